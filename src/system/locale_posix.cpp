// SPDX-License-Identifier: MIT
// The locale on POSIX: it tells the encoding the terminal shows. The texts
// and names go to standard output and error, and to the terminal, in that
// encoding, and the keys typed in it are read from it.
//
// The C library's locales and iconv tell and convert the encodings; a build
// linked whole (BANKCUT_OWN_LOCALE), whose C library finds neither on the
// machine it runs on, reads the locale's name itself and converts with the
// tool's own tables of UTF-8, EUC-JP and code page 932.
#include "system/locale_posix.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include <strings.h>
#include <unistd.h>

#ifndef BANKCUT_OWN_LOCALE
#include <clocale>

#include <iconv.h>
#include <langinfo.h>
#endif

#include "characters/encoding.h"
#include "characters/locale_name.h"
#include "system/console.h"

namespace {

#ifdef BANKCUT_OWN_LOCALE

// The conversions the tool's tables make: its texts and names into EUC-JP,
// the only encoding besides UTF-8 and code page 932 they have, and the keys
// typed in EUC-JP back into characters.
enum Converter { NO_CONVERTER, CP932_TO_EUCJP, UTF8_TO_EUCJP, EUCJP_TO_UTF32LE };

Converter open_converter(const char* to, const char* from)
{
    const bool to_euc_jp = std::strcmp(to, "EUC-JP-MS") == 0;
    if (to_euc_jp && std::strcmp(from, "CP932") == 0)
        return CP932_TO_EUCJP;
    if (to_euc_jp && std::strcmp(from, "UTF-8") == 0)
        return UTF8_TO_EUCJP;
    if (std::strcmp(to, "UTF-32LE") == 0 && std::strcmp(from, "EUC-JP-MS") == 0)
        return EUCJP_TO_UTF32LE;
    return NO_CONVERTER;
}

void close_converter(Converter /*converter*/) { }

// The tables keep no state between calls.
void reset_converter(Converter /*converter*/) { }

// Converts as iconv() does: returns 0 when all the input is converted, or
// (size_t)-1 with errno EILSEQ where a character does not convert (or the
// bytes make none), EINVAL where the input ends inside one, and E2BIG where
// the output has no room for the next; *in and *out stand past what was
// converted.
std::size_t convert(Converter converter, char** in, std::size_t* in_left, char** out, std::size_t* out_left)
{
    while (*in_left > 0) {
        std::int32_t code_point = 0;
        std::size_t taken = 0;
        if (converter == CP932_TO_EUCJP) {
            if (declared_size(LIST_CP932, static_cast<unsigned char>(**in)) > *in_left) {
                errno = EINVAL;
                return static_cast<std::size_t>(-1);
            }
            taken = decode_cp932(*in, &code_point);
        } else if (converter == UTF8_TO_EUCJP) {
            taken = decode_utf8(*in, *in_left, &code_point);
        } else {
            taken = decode_eucjp(*in, *in_left, &code_point);
        }
        char bytes[4];
        std::size_t size = 0;
        if (taken > 0 && converter == EUCJP_TO_UTF32LE) {
            for (std::size_t i = 0; i < 4; ++i)
                bytes[i] = static_cast<char>(static_cast<std::uint32_t>(code_point) >> (8 * i));
            size = 4;
        } else if (taken > 0) {
            size = encode_eucjp(code_point, bytes);
        }
        if (size == 0) {
            errno = EILSEQ;
            return static_cast<std::size_t>(-1);
        }
        if (size > *out_left) {
            errno = E2BIG;
            return static_cast<std::size_t>(-1);
        }
        std::memcpy(*out, bytes, size);
        *out += size;
        *out_left -= size;
        *in += taken;
        *in_left -= taken;
    }
    return 0;
}

// The terminal's encoding as the locale's name tells it, nullptr when it
// tells none the tables have.
const char* locale_encoding()
{
    const char* locale = chosen_locale(std::getenv("LC_ALL"), std::getenv("LC_CTYPE"), std::getenv("LANG"));
    switch (locale != nullptr ? locale_name_encoding(locale) : NAMED_NONE) {
    case NAMED_UTF8:
        return "UTF-8";
    case NAMED_EUCJP:
        return "EUC-JP";
    case NAMED_CP932:
        return "CP932";
    case NAMED_NONE:
    case NAMED_OTHER:
        break;
    }
    return nullptr;
}

#else

using Converter = iconv_t;

// What open_converter() returns when it cannot convert.
const iconv_t NO_CONVERTER = reinterpret_cast<iconv_t>(-1);  // NOLINT(performance-no-int-to-ptr): iconv's own value

Converter open_converter(const char* to, const char* from)
{
    return iconv_open(to, from);
}

void close_converter(Converter converter)
{
    (void)iconv_close(converter);
}

void reset_converter(Converter converter)
{
    iconv(converter, nullptr, nullptr, nullptr, nullptr);
}

std::size_t convert(Converter converter, char** in, std::size_t* in_left, char** out, std::size_t* out_left)
{
    return iconv(converter, in, in_left, out, out_left);
}

// The encoding the locale's name asks for when the locale itself is not
// installed: UTF-8 when the name says so, whatever its case or spelling.
const char* named_encoding()
{
    const char* locale = chosen_locale(std::getenv("LC_ALL"), std::getenv("LC_CTYPE"), std::getenv("LANG"));
    return locale != nullptr && locale_name_encoding(locale) == NAMED_UTF8 ? "UTF-8" : nullptr;
}

// The terminal's encoding as the locale tells it. A locale that is named
// but not installed (common on a fresh container reached over ssh) still
// tells it by its name. nullptr when nothing tells it.
const char* locale_encoding()
{
    return std::setlocale(LC_CTYPE, "") != nullptr ? nl_langinfo(CODESET) : named_encoding();
}

#endif

Converter g_converter = NO_CONVERTER;       // code page 932 to the locale's encoding, while one is in use
Converter g_utf8_converter = NO_CONVERTER;  // UTF-8 to the same, for names
bool g_utf8 = false;                        // the locale's encoding is UTF-8
bool g_stdout_terminal = false;             // whether standard output is a terminal
bool g_stderr_terminal = false;             // whether standard error is a terminal

const char* g_text_codeset = nullptr;    // what g_converter converts the texts to
Converter g_key_decoder = NO_CONVERTER;  // that encoding to UTF-32LE, for keys
bool g_key_decoder_tried = false;        // whether g_key_decoder was looked for already

// A piece of text in the locale's encoding. The pieces of the fixed texts
// come thousands of times in a run (the report on each sample), so each is
// converted once and kept; a name passing through the same buffer is told
// apart by its bytes.
struct ConvertedPiece {
    const char* text;  // where the piece starts
    std::size_t length;
    char source[512];  // its bytes
    std::size_t size;  // bytes of its converted form
    char bytes[512];
};

ConvertedPiece g_pieces[24];  // the pieces converted so far, in the order they came
std::size_t g_piece_count = 0;

// The converted form of a piece of a fixed text: the one kept, or made now
// and kept. nullptr when it cannot be kept: no room is left, it is too
// long, or it does not convert.
const ConvertedPiece* converted_piece(const char* text, std::size_t length)
{
    for (std::size_t i = 0; i < g_piece_count; ++i)
        if (g_pieces[i].text == text && g_pieces[i].length == length &&
            std::memcmp(g_pieces[i].source, text, length) == 0)
            return &g_pieces[i];
    if (g_piece_count == std::size(g_pieces))
        return nullptr;
    ConvertedPiece& piece = g_pieces[g_piece_count];
    if (length > sizeof piece.source)
        return nullptr;
    char* in = const_cast<char*>(text);
    std::size_t in_left = length;
    char* out = piece.bytes;
    std::size_t out_left = sizeof piece.bytes;
    reset_converter(g_converter);
    if (convert(g_converter, &in, &in_left, &out, &out_left) == static_cast<std::size_t>(-1))
        return nullptr;
    piece.text = text;
    piece.length = length;
    std::memcpy(piece.source, text, length);
    piece.size = sizeof piece.bytes - out_left;
    ++g_piece_count;
    return &piece;
}

// Whether the whole text converts; the converter's state is reset first.
bool converts(const char* text)
{
    char buffer[1024];
    char* in = const_cast<char*>(text);
    std::size_t in_left = std::strlen(text);
    reset_converter(g_converter);
    while (in_left > 0) {
        char* out = buffer;
        std::size_t out_left = sizeof buffer;
        if (convert(g_converter, &in, &in_left, &out, &out_left) == static_cast<std::size_t>(-1) && errno != E2BIG)
            return false;
    }
    return true;
}

// Whether the encoding is code page 932 or a name for it, so the texts need
// no conversion at all.
bool is_code_page_932(const char* codeset)
{
    const char* const names[] = {"CP932", "WINDOWS-31J", "SHIFT_JIS", "SHIFT-JIS", "SJIS", "MS_KANJI"};
    return std::any_of(std::begin(names), std::end(names),
                       [codeset](const char* name) { return strcasecmp(codeset, name) == 0; });
}

// Whether the encoding is EUC-JP, by any of its names.
bool is_euc_jp(const char* codeset)
{
    return strcasecmp(codeset, "EUC-JP") == 0 || strcasecmp(codeset, "EUCJP") == 0 ||
           strcasecmp(codeset, "EUC-JP-MS") == 0;
}

// Writes code page 932 bytes, or UTF-8 ones when from_utf8, converted to
// the locale's encoding. Every text was tried at start; a character of a
// name that the locale's encoding lacks shows as '?'.
void write_converted(std::FILE* stream, const char* bytes, std::size_t length, bool from_utf8)
{
    const Converter converter = from_utf8 ? g_utf8_converter : g_converter;
    char buffer[1024];
    char* in = const_cast<char*>(bytes);
    std::size_t in_left = length;
    reset_converter(converter);
    while (in_left > 0) {
        char* out = buffer;
        std::size_t out_left = sizeof buffer;
        const std::size_t result = convert(converter, &in, &in_left, &out, &out_left);
        (void)std::fwrite(buffer, 1, sizeof buffer - out_left, stream);
        if (result == static_cast<std::size_t>(-1) && errno != E2BIG) {
            // The pieces end between characters, so a lead byte has its
            // second byte.
            std::int32_t code_point = 0;
            std::size_t skipped = from_utf8      ? decode_utf8(in, in_left, &code_point)
                                  : in_left >= 2 ? cp932_character_size(in)
                                                 : 1;
            if (skipped == 0)
                skipped = 1;
            (void)std::fputc('?', stream);
            in += skipped;
            in_left -= skipped;
        }
    }
}

}  // namespace

char32_t locale_key(const unsigned char* bytes, std::size_t count, std::size_t* length)
{
    *length = 1;
    // Every encoding a terminal uses here has ASCII as it is.
    if (bytes[0] < 0x80)
        return bytes[0];
    const char* text = reinterpret_cast<const char*>(bytes);
    std::int32_t code_point = 0;
    if (g_utf8 && (*length = decode_utf8(text, count, &code_point)) > 0)
        return static_cast<char32_t>(code_point);
    if (!g_utf8 && g_converter == NO_CONVERTER && (count >= 2 || (bytes[0] >= 0xA1 && bytes[0] <= 0xDF)) &&
        (*length = decode_cp932(text, &code_point)) > 0)
        return static_cast<char32_t>(code_point);
    // The decoder is made for the first key that needs it: most runs read
    // none.
    if (!g_key_decoder_tried && g_converter != NO_CONVERTER) {
        g_key_decoder = open_converter("UTF-32LE", g_text_codeset);
        g_key_decoder_tried = true;
    }
    if (!g_utf8 && g_key_decoder != NO_CONVERTER) {
        unsigned char wide[4];
        char* in = reinterpret_cast<char*>(const_cast<unsigned char*>(bytes));
        std::size_t in_left = count;
        char* out = reinterpret_cast<char*>(wide);
        std::size_t out_left = sizeof wide;
        reset_converter(g_key_decoder);
        // Room for one character: the rest of the burst stops the call.
        (void)convert(g_key_decoder, &in, &in_left, &out, &out_left);
        if (out_left == 0) {
            *length = count - in_left;
            return static_cast<char32_t>(wide[0] | wide[1] << 8 | wide[2] << 16 | wide[3] << 24);
        }
    }
    std::size_t end = 1;
    while (end < count && bytes[end] >= 0x20 && bytes[end] != 0x7F)
        ++end;
    *length = end;
    return KEY_UNREAD;
}

void console_start(const char* const* cp932_texts, std::size_t count)
{
    g_stdout_terminal = isatty(STDOUT_FILENO) != 0;
    g_stderr_terminal = isatty(STDERR_FILENO) != 0;
    // Standard output to a file or a pipe keeps what is printed until its
    // buffer fills or the run ends, with every C library: glibc does so by
    // itself, musl (the static build) would send the banner's first line at
    // once, and a reader that has gone away would end the run there.
    if (!g_stdout_terminal)
        (void)std::setvbuf(stdout, nullptr, _IOFBF, BUFSIZ);
    const char* codeset = locale_encoding();
    if (codeset == nullptr || is_code_page_932(codeset))
        return;
    // UTF-8 shows every character of code page 932, and the texts and names
    // come in UTF-8 already: no converter is needed.
    if (strcasecmp(codeset, "UTF-8") == 0) {
        g_utf8 = true;
        return;
    }
    // EUC-JP terminals get what text made on Windows needs: ～ and 〜 both
    // as A1C1, the NEC and IBM characters where EUC-JP-MS has them.
    g_text_codeset = is_euc_jp(codeset) ? "EUC-JP-MS" : codeset;
    g_converter = open_converter(g_text_codeset, "CP932");
    if (g_converter == NO_CONVERTER)
        g_converter = open_converter(g_text_codeset = codeset, "CP932");
    if (g_converter == NO_CONVERTER)
        return;
    // Another encoding that cannot show every text would mix two encodings
    // in one run; then all texts go out as code page 932 bytes.
    for (std::size_t i = 0; i < count; ++i) {
        if (!converts(cp932_texts[i])) {
            close_converter(g_converter);
            g_converter = NO_CONVERTER;
            return;
        }
    }
    // Names go from UTF-8, so that a character code page 932 lacks still
    // shows where the locale's encoding has it (é in EUC-JP's characters
    // of three bytes). What code page 932 has converts alike either way.
    g_utf8_converter = open_converter(g_text_codeset, "UTF-8");
}

bool console_takes_utf8(std::FILE* /*stream*/)
{
    return g_utf8;
}

bool console_converts_utf8(std::FILE* /*stream*/)
{
    return g_utf8_converter != NO_CONVERTER;
}

bool console_is_terminal(std::FILE* stream)
{
    if (stream == stdout)
        return g_stdout_terminal;
    if (stream == stderr)
        return g_stderr_terminal;
    // The question's console, which is one.
    return isatty(fileno(stream)) != 0;
}

void console_write(std::FILE* stream, const char* bytes, std::size_t length, TextEncoding encoding)
{
    if (encoding == TEXT_UTF8 && g_utf8_converter != NO_CONVERTER) {
        write_converted(stream, bytes, length, true);
        return;
    }
    if (encoding != TEXT_CP932 || g_converter == NO_CONVERTER) {
        (void)std::fwrite(bytes, 1, length, stream);
        return;
    }
    if (const ConvertedPiece* piece = converted_piece(bytes, length)) {
        (void)std::fwrite(piece->bytes, 1, piece->size, stream);
        return;
    }
    // A piece too long to keep, one more than there is room for, or a name.
    write_converted(stream, bytes, length, false);
}
