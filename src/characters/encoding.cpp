// SPDX-License-Identifier: MIT
// The characters of names. Code page 932 is read and written through a table
// of its own rather than the system's converters: Windows has no iconv, the
// C libraries that do have one do not all know code page 932, and with one
// table a list gives the same names, byte for byte, on every system.
#include "characters/encoding.h"

#include <cstring>

#include "characters/cp932_table.h"
#include "characters/eucjp_table.h"

namespace {

// The half-width katakana, one byte each, and where they stand in Unicode.
constexpr unsigned FIRST_KANA_BYTE = 0xA1;
constexpr unsigned LAST_KANA_BYTE = 0xDF;
constexpr std::int32_t FIRST_KANA = 0xFF61;

bool is_lead_byte(unsigned byte)
{
    return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

std::size_t lead_index(unsigned byte)
{
    return byte <= 0x9F ? byte - 0x81 : byte - 0xE0 + (0x9F - 0x81 + 1);
}

}  // namespace

bool is_high_surrogate(std::uint16_t unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool is_low_surrogate(std::uint16_t unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

ListStart read_list_start(const unsigned char* bytes, std::size_t count)
{
    struct Mark {
        const char* bytes;
        std::size_t size;
        ListEncoding encoding;
    };
    constexpr Mark MARKS[] = {
        {"\xEF\xBB\xBF", 3, LIST_UTF8},
        {"\xFF\xFE", 2, LIST_UTF16LE},
        {"\xFE\xFF", 2, LIST_UTF16BE},
    };
    for (const Mark& mark : MARKS) {
        const std::size_t compared = count < mark.size ? count : mark.size;
        if (std::memcmp(bytes, mark.bytes, compared) != 0)
            continue;
        if (compared == mark.size)
            return {mark.encoding, mark.size, true};
        // The bytes so far begin this mark; only the next ones can tell.
        return {LIST_CP932, 0, false};
    }
    return {LIST_CP932, 0, true};
}

std::uint16_t utf16_unit(const unsigned char* bytes, ListEncoding encoding)
{
    const unsigned high = encoding == LIST_UTF16BE ? bytes[0] : bytes[1];
    const unsigned low = encoding == LIST_UTF16BE ? bytes[1] : bytes[0];
    return static_cast<std::uint16_t>(high << 8 | low);
}

std::int32_t utf16_code_point(const std::uint16_t* units, std::size_t count)
{
    if (count == 1)
        return is_high_surrogate(units[0]) || is_low_surrogate(units[0]) ? -1 : units[0];
    if (!is_high_surrogate(units[0]) || !is_low_surrogate(units[1]))
        return -1;
    return 0x10000 + ((units[0] - 0xD800) << 10 | (units[1] - 0xDC00));
}

void check_utf8(Utf8Check* check, unsigned char byte)
{
    if (byte >= 0x80)
        check->beyond_ascii = true;
    if (check->expected > 0) {
        if (byte < check->low || byte > check->high)
            check->valid = false;
        --check->expected;
        check->low = 0x80;
        check->high = 0xBF;
        return;
    }
    // The lead byte tells how many bytes follow, and the range of the first
    // of them rules out longer forms than needed, surrogates and code
    // points past U+10FFFF.
    if (byte < 0x80)
        return;
    if (byte >= 0xC2 && byte <= 0xDF) {
        check->expected = 1;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
        check->expected = 2;
        check->low = byte == 0xE0 ? 0xA0 : 0x80;
        check->high = byte == 0xED ? 0x9F : 0xBF;
    } else if (byte >= 0xF0 && byte <= 0xF4) {
        check->expected = 3;
        check->low = byte == 0xF0 ? 0x90 : 0x80;
        check->high = byte == 0xF4 ? 0x8F : 0xBF;
    } else {
        check->valid = false;
    }
}

bool is_utf8(const char* text, std::size_t length)
{
    // ASCII is UTF-8 as it stands: only what follows it needs the check.
    std::size_t i = 0;
    while (i < length && static_cast<unsigned char>(text[i]) < 0x80)
        ++i;
    Utf8Check check;
    for (; i < length && check.valid; ++i)
        check_utf8(&check, static_cast<unsigned char>(text[i]));
    return check.valid && check.expected == 0;
}

std::size_t decode_utf8(const char* text, std::size_t length, std::int32_t* code_point)
{
    Utf8Check check;
    std::size_t size = 0;
    do {
        if (size == length)
            return 0;
        check_utf8(&check, static_cast<unsigned char>(text[size++]));
        if (!check.valid)
            return 0;
    } while (check.expected > 0);
    // The lead byte keeps the bits below its count; each byte after it six.
    const auto lead = static_cast<unsigned char>(text[0]);
    const unsigned char lead_bits[] = {0x7F, 0x1F, 0x0F, 0x07};
    std::int32_t value = static_cast<std::int32_t>(lead & lead_bits[size - 1]);
    for (std::size_t i = 1; i < size; ++i)
        value = value << 6 | (static_cast<unsigned char>(text[i]) & 0x3F);
    *code_point = value;
    return size;
}

std::size_t encode_utf8(std::int32_t code_point, char* out)
{
    const auto c = static_cast<std::uint32_t>(code_point);
    if (c < 0x80) {
        out[0] = static_cast<char>(c);
        return 1;
    }
    // The lead byte carries the count of bytes in its high bits; every
    // byte after it carries six bits behind 10.
    std::size_t size = 2;
    unsigned char lead = 0xC0;
    if (c >= 0x10000) {
        size = 4;
        lead = 0xF0;
    } else if (c >= 0x800) {
        size = 3;
        lead = 0xE0;
    }
    for (std::size_t i = size - 1; i > 0; --i)
        out[i] = static_cast<char>(0x80 | ((c >> (6 * (size - 1 - i))) & 0x3F));
    out[0] = static_cast<char>(lead | (c >> (6 * (size - 1))));
    return size;
}

std::size_t decode_cp932(const char* text, std::int32_t* code_point)
{
    const auto byte = static_cast<unsigned char>(text[0]);
    if (byte < 0x80) {
        *code_point = byte;
        return 1;
    }
    if (byte >= FIRST_KANA_BYTE && byte <= LAST_KANA_BYTE) {
        *code_point = FIRST_KANA + static_cast<std::int32_t>(byte - FIRST_KANA_BYTE);
        return 1;
    }
    const auto trail = static_cast<unsigned char>(text[1]);
    if (!is_lead_byte(byte) || trail < 0x40 || trail > 0xFC)
        return 0;
    const std::uint16_t found = CP932_TO_UNICODE[lead_index(byte) * CP932_TRAIL_COUNT + (trail - 0x40U)];
    if (found == 0)
        return 0;
    *code_point = found;
    return 2;
}

std::size_t cp932_character_size(const char* text)
{
    const auto trail = static_cast<unsigned char>(text[1]);
    return is_lead_byte(static_cast<unsigned char>(text[0])) && trail >= 0x40 && trail <= 0xFC && trail != 0x7F ? 2 : 1;
}

std::size_t encode_cp932(std::int32_t code_point, char* out)
{
    // Characters that input methods of other systems type where Windows
    // would type the code page's own: the wave dash, the double bar, the
    // minus sign, the cent, pound and not signs. Code page 932 reads its
    // bytes back as the full-width forms, but a person reads them alike.
    constexpr struct {
        std::int32_t code_point;
        unsigned bytes;
    } EXPECTED_FORMS[] = {
        {0x301C, 0x8160}, {0x2016, 0x8161}, {0x2212, 0x817C}, {0x00A2, 0x8191}, {0x00A3, 0x8192}, {0x00AC, 0x81CA},
    };
    for (const auto& form : EXPECTED_FORMS) {
        if (form.code_point == code_point) {
            out[0] = static_cast<char>(form.bytes >> 8);
            out[1] = static_cast<char>(form.bytes & 0xFF);
            return 2;
        }
    }
    if (code_point >= 0 && code_point < 0x80) {
        out[0] = static_cast<char>(code_point);
        return 1;
    }
    if (code_point >= FIRST_KANA &&
        code_point <= FIRST_KANA + static_cast<std::int32_t>(LAST_KANA_BYTE - FIRST_KANA_BYTE)) {
        out[0] = static_cast<char>(FIRST_KANA_BYTE + static_cast<unsigned>(code_point - FIRST_KANA));
        return 1;
    }
    // The pairs stand in the order of their characters.
    std::size_t low = 0;
    std::size_t high = CP932_PAIR_COUNT;
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        const std::int32_t found = UNICODE_TO_CP932[2 * middle];
        if (found == code_point) {
            const unsigned bytes = UNICODE_TO_CP932[2 * middle + 1];
            out[0] = static_cast<char>(bytes >> 8);
            out[1] = static_cast<char>(bytes & 0xFF);
            return 2;
        }
        if (found < code_point)
            low = middle + 1;
        else
            high = middle;
    }
    return 0;
}

std::size_t declared_size(ListEncoding encoding, unsigned char first)
{
    if (first < 0x80)
        return 1;
    if (encoding == LIST_CP932)
        return is_lead_byte(first) ? 2 : 1;
    if (encoding == LIST_EUCJP)
        return first == 0x8F ? 3 : first == 0x8E || (first >= 0xA1 && first <= 0xFE) ? 2 : 1;
    return first >= 0xF0 && first <= 0xF4   ? 4
           : first >= 0xE0 && first <= 0xEF ? 3
           : first >= 0xC2 && first <= 0xDF ? 2
                                            : 1;
}

bool continues_character(ListEncoding encoding, unsigned char byte)
{
    if (encoding == LIST_CP932)
        return byte >= 0x40 && byte != 0x7F && byte <= 0xFC;
    if (encoding == LIST_EUCJP)
        return byte >= 0xA1 && byte <= 0xFE;
    return byte >= 0x80 && byte <= 0xBF;
}

std::size_t character_size(ListEncoding encoding, const char* text, std::size_t length)
{
    const std::size_t declared = declared_size(encoding, static_cast<unsigned char>(text[0]));
    std::size_t size = 1;
    while (size < declared && size < length && continues_character(encoding, static_cast<unsigned char>(text[size])))
        ++size;
    return size;
}

std::int32_t decode_character(ListEncoding encoding, const char* text, std::size_t size)
{
    std::int32_t c = -1;
    std::size_t taken = 0;
    if (encoding == LIST_CP932)
        taken = size == declared_size(encoding, static_cast<unsigned char>(text[0])) ? decode_cp932(text, &c) : 0;
    else if (encoding == LIST_EUCJP)
        taken = decode_eucjp(text, size, &c);
    else
        taken = decode_utf8(text, size, &c);
    return taken == size ? c : -1;
}

const char* full_width_blank(ListEncoding encoding)
{
    return encoding == LIST_CP932 ? "\x81\x40" : encoding == LIST_EUCJP ? "\xA1\xA1" : "\xE3\x80\x80";
}

std::size_t decode_eucjp(const char* text, std::size_t length, std::int32_t* code_point)
{
    const auto first = static_cast<unsigned char>(text[0]);
    if (first < 0x80) {
        *code_point = first;
        return 1;
    }
    const std::size_t size = declared_size(LIST_EUCJP, first);
    if (size == 1 || length < size)
        return 0;
    const auto second = static_cast<unsigned char>(text[1]);
    // 0x8E brings a half-width katakana.
    if (first == 0x8E) {
        if (second < FIRST_KANA_BYTE || second > LAST_KANA_BYTE)
            return 0;
        *code_point = FIRST_KANA + static_cast<std::int32_t>(second - FIRST_KANA_BYTE);
        return 2;
    }
    const auto lead = static_cast<unsigned char>(text[size - 2]);
    const auto trail = static_cast<unsigned char>(text[size - 1]);
    if (!continues_character(LIST_EUCJP, lead) || !continues_character(LIST_EUCJP, trail))
        return 0;
    const std::uint16_t* table = size == 3 ? EUCJP_THREE_BYTES : EUCJP_TWO_BYTES;
    const std::uint16_t found = table[(lead - 0xA1U) * EUCJP_ROW_SIZE + (trail - 0xA1U)];
    if (found == 0)
        return 0;
    *code_point = found;
    return size;
}

std::size_t encode_eucjp(std::int32_t code_point, char* out)
{
    // What iconv writes for characters that neither set holds but that
    // stand for one of theirs, or for an ASCII byte.
    constexpr struct {
        std::int32_t code_point;
        unsigned bytes;  // with 0x8F first when three
    } STAND_INS[] = {
        {0x00A2, 0xA1F1}, {0x00A3, 0xA1F2}, {0x00A5, 0x5C}, {0x00A6, 0x8FA2C3}, {0x00AC, 0xA2CC},
        {0x2014, 0xA1BD}, {0x2016, 0xA1C2}, {0x203E, 0x7E}, {0x2212, 0xA1DD},   {0x301C, 0xA1C1},
    };
    for (const auto& stand_in : STAND_INS) {
        if (stand_in.code_point != code_point)
            continue;
        const std::size_t size = stand_in.bytes > 0xFFFF ? 3 : stand_in.bytes > 0xFF ? 2 : 1;
        for (std::size_t i = 0; i < size; ++i)
            out[i] = static_cast<char>(stand_in.bytes >> (8 * (size - 1 - i)));
        return size;
    }
    // ASCII and the C1 controls but the two that start characters.
    if (code_point >= 0 && code_point < 0xA0 && code_point != 0x8E && code_point != 0x8F) {
        out[0] = static_cast<char>(code_point);
        return 1;
    }
    if (code_point >= FIRST_KANA &&
        code_point <= FIRST_KANA + static_cast<std::int32_t>(LAST_KANA_BYTE - FIRST_KANA_BYTE)) {
        out[0] = static_cast<char>(0x8E);
        out[1] = static_cast<char>(FIRST_KANA_BYTE + static_cast<unsigned>(code_point - FIRST_KANA));
        return 2;
    }
    // The characters stand in their order.
    std::size_t low = 0;
    std::size_t high = EUCJP_CHARACTER_COUNT;
    while (low < high) {
        const std::size_t middle = (low + high) / 2;
        const std::int32_t found = UNICODE_TO_EUCJP[middle * 2];
        if (found == code_point) {
            std::size_t place = UNICODE_TO_EUCJP[middle * 2 + 1];
            std::size_t size = 2;
            if (place >= EUCJP_ROW_SIZE * EUCJP_ROW_SIZE) {
                place -= EUCJP_ROW_SIZE * EUCJP_ROW_SIZE;
                *out++ = static_cast<char>(0x8F);
                size = 3;
            }
            out[0] = static_cast<char>(0xA1 + place / EUCJP_ROW_SIZE);
            out[1] = static_cast<char>(0xA1 + place % EUCJP_ROW_SIZE);
            return size;
        }
        if (found < code_point)
            low = middle + 1;
        else
            high = middle;
    }
    return 0;
}

bool name_to_utf8(ListEncoding encoding, const char* name, char* out, std::size_t size)
{
    bool whole = true;
    std::size_t used = 0;
    // A character of code page 932 or EUC-JP takes three bytes of UTF-8 at
    // the most.
    for (std::size_t at = 0; name[at] != '\0' && used + 3 < size;) {
        std::int32_t c = static_cast<unsigned char>(name[at]);
        std::size_t taken = 1;
        // ASCII is the same in all, and most names are nothing else.
        if (c < 0x80) {
            out[used++] = static_cast<char>(c);
        } else {
            const std::size_t rest = name[at + 1] == '\0' ? 1 : name[at + 2] == '\0' ? 2 : 3;
            taken = encoding == LIST_EUCJP ? decode_eucjp(name + at, rest, &c) : decode_cp932(name + at, &c);
            if (taken == 0) {
                whole = false;
                c = '?';
                taken = cp932_character_size(name + at);
            }
            used += encode_utf8(c, out + used);
        }
        at += taken;
        if (name[at] != '\0' && used + 3 >= size)
            whole = false;
    }
    out[used] = '\0';
    return whole;
}

bool cp932_to_utf8(const char* name, char* out, std::size_t size)
{
    return name_to_utf8(LIST_CP932, name, out, size);
}

bool drives_terminal(std::int32_t code_point)
{
    return code_point < 0x20 || (code_point >= 0x7F && code_point <= 0x9F) ||
           (code_point >= 0x202A && code_point <= 0x202E) || (code_point >= 0x2066 && code_point <= 0x2069);
}

namespace {

// The next character of a name as the stream shows it, from name + *at:
// writes its bytes to out (4 at the most), moves *at past it and returns
// how many it wrote.
std::size_t shown_character(const char* name, std::size_t* at, const NameShow& show, char* out)
{
    const char* here = name + *at;
    if (is_printable_ascii(here[0])) {
        out[0] = here[0];
        ++*at;
        return 1;
    }
    std::int32_t c = -1;
    std::size_t size = 0;
    // A name of unknown bytes is still looked at as UTF-8 on a terminal:
    // that is how a terminal of today would read it. Bytes of code page 932
    // that make no character go as one, split as Windows splits them.
    if (show.held == NAME_HELD_CP932) {
        size = decode_cp932(here, &c);
        if (size == 0) {
            size = cp932_character_size(here);
            c = -1;
        }
    } else {
        size = decode_utf8(here, std::strlen(here), &c);
    }
    if (size == 0) {
        size = 1;
        c = show.held == NAME_HELD_BYTES && static_cast<unsigned char>(here[0]) < 0x80 ? here[0] : -1;
    }
    *at += size;
    // A file or a pipe gets the bytes of a name that is no UTF-8 as they
    // are. On a terminal, so do bytes of unknown encoding, but for whatever
    // could drive it; a byte that makes no character of code page 932 could
    // drive it in its own encoding (0x9B starts an escape sequence where C1
    // controls are bytes).
    const bool drives = c < 0 ? show.held != NAME_HELD_BYTES : drives_terminal(c);
    if (show.on_terminal && drives) {
        out[0] = '?';
        return 1;
    }
    // A name in UTF-8 needs no change on a stream that takes UTF-8 either.
    if (name_shows_as_bytes(show) || (show.held == NAME_HELD_UTF8 && show.form == NAME_UTF8)) {
        std::memcpy(out, here, size);
        return size;
    }
    const std::size_t written = show.form == NAME_UTF8 ? encode_utf8(c, out) : encode_cp932(c, out);
    if (written > 0)
        return written;
    out[0] = '?';
    return 1;
}

}  // namespace

NameShow name_show(HeldName name, NameForm form, bool on_terminal)
{
    const bool typed_utf8 = name.held == NAME_HELD_BYTES && is_utf8(name.bytes, std::strlen(name.bytes));
    return {form, on_terminal, typed_utf8 ? NAME_HELD_UTF8 : name.held};
}

bool name_shows_as_bytes(const NameShow& show)
{
    return show.held == NAME_HELD_BYTES || (show.held == NAME_HELD_CP932 && !show.on_terminal);
}

std::size_t show_name(const char* name, std::size_t* at, const NameShow& show, char* out, std::size_t size)
{
    std::size_t used = 0;
    // No character takes more than four bytes, shown or held.
    while (name[*at] != '\0' && used + 4 <= size)
        used += shown_character(name, at, show, out + used);
    return used;
}
