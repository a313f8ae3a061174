// SPDX-License-Identifier: MIT
// The printers of the texts (texts.h): one place decides which stream each
// text goes to and how it is written.
#include "messages/messages.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "characters/encoding.h"
#include "system/console.h"

namespace {

// Room for the code page 932 bytes of every text, each with its
// terminator: a character takes no more bytes in code page 932 than in
// UTF-8.
constexpr std::size_t readable_size() noexcept
{
    std::size_t size = 0;
    for (const MessageText& text : MESSAGE_TEXTS)
        size += std::char_traits<char>::length(text.readable) + 1;
    return size;
}

char g_text_bytes[readable_size()];               // the texts' code page 932 bytes, one after another
const char* g_message_bytes[MESSAGE_COUNT] = {};  // where each text starts in them; null until made

// Makes the code page 932 bytes of every text, the first time it is asked
// to.
void make_text_bytes()
{
    if (g_message_bytes[0] != nullptr)
        return;
    char* out = g_text_bytes;
    for (std::size_t i = 0; i < MESSAGE_COUNT; ++i) {
        const std::size_t room = sizeof g_text_bytes - static_cast<std::size_t>(out - g_text_bytes);
        (void)text_to_cp932(MESSAGE_TEXTS[i].readable, out, room);
        g_message_bytes[i] = out;
        out += std::strlen(out) + 1;
    }
}

// Writes a name as the stream shows it, in the encoding of the text around
// it, so that a line never mixes two. A stream of an encoding of its own,
// to which the console converts the texts, gets names in UTF-8, which shows
// every character that encoding has.
void print_name(std::FILE* stream, HeldName name, bool utf8)
{
    // A name of printable ASCII alone goes out in one piece.
    std::size_t plain = 0;
    while (is_printable_ascii(name.bytes[plain]))
        ++plain;
    if (name.bytes[plain] == '\0') {
        console_write(stream, name.bytes, plain, utf8 ? TEXT_UTF8 : TEXT_CP932);
        return;
    }
    const bool names_utf8 = utf8 || console_converts_utf8(stream);
    const NameShow show = name_show(name, names_utf8 ? NAME_UTF8 : NAME_CP932, console_is_terminal(stream));
    // Bytes of a name kept as they are go out unconverted.
    const TextEncoding encoding = name_shows_as_bytes(show) ? TEXT_BYTES : names_utf8 ? TEXT_UTF8 : TEXT_CP932;
    char shown[1024];
    for (std::size_t at = 0; name.bytes[at] != '\0';) {
        const std::size_t length = show_name(name.bytes, &at, show, shown, sizeof shown);
        console_write(stream, shown, length, encoding);
    }
}

// Prints a text to the stream, with the name where "%s" stands.
void print_with_name(std::FILE* stream, Message message, HeldName name)
{
    // A stream that shows UTF-8 gets the texts' UTF-8 form as it stands, so
    // that no converter has to be loaded for it. '%' never occurs inside a
    // code page 932 character, so a plain byte search finds the place of the
    // name in either form.
    const bool utf8 = console_takes_utf8(stream);
    const char* bytes = utf8 ? MESSAGE_TEXTS[message].readable : message_bytes(message);
    const TextEncoding encoding = utf8 ? TEXT_UTF8 : TEXT_CP932;
    const char* slot = std::strstr(bytes, "%s");
    if (slot == nullptr || name.bytes == nullptr) {
        console_write(stream, bytes, std::strlen(bytes), encoding);
        return;
    }
    console_write(stream, bytes, static_cast<std::size_t>(slot - bytes), encoding);
    print_name(stream, name, utf8);
    console_write(stream, slot + 2, std::strlen(slot + 2), encoding);
}

void print_on_its_stream(Message message, HeldName name)
{
    const MessageText& entry = MESSAGE_TEXTS[message];
    // Whatever standard output holds goes first, so that the reports stand
    // before a question on the console, and in their order when both
    // streams go to one file.
    if (!entry.on_stdout)
        (void)std::fflush(stdout);
    print_with_name(entry.on_stdout ? stdout : stderr, message, name);
}

}  // namespace

void start_printing()
{
    make_text_bytes();
    console_start(g_message_bytes, MESSAGE_COUNT);
}

bool text_to_cp932(const char* readable, char* out, std::size_t size)
{
    bool whole = true;
    std::size_t used = 0;
    for (std::size_t at = 0, length = std::strlen(readable); at < length;) {
        std::int32_t code_point = 0;
        std::size_t taken = decode_utf8(readable + at, length - at, &code_point);
        char bytes[2];
        std::size_t count = taken > 0 ? encode_cp932(code_point, bytes) : 0;
        if (count == 0) {
            // Bytes that are no character go as one '?' each.
            taken = taken > 0 ? taken : 1;
            bytes[0] = '?';
            count = 1;
            whole = false;
        }
        if (used + count >= size) {
            whole = false;
            break;
        }
        std::memcpy(out + used, bytes, count);
        used += count;
        at += taken;
    }
    if (size > 0)
        out[used] = '\0';
    return whole && size > 0;
}

const char* message_bytes(Message message)
{
    make_text_bytes();
    return g_message_bytes[message];
}

void print_text(std::FILE* stream, Message message, HeldName name)
{
    print_with_name(stream, message, name);
}

void print_message(Message message, HeldName name)
{
    print_on_its_stream(message, name);
}
