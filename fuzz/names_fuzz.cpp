// SPDX-License-Identifier: MIT
// Completing a name with its default extension, reading the PCM number of
// the command line, and showing a name, against models written here.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bank/bank.h"
#include "bank/extension.h"
#include "characters/encoding.h"

namespace {

// What completion should give: the extension goes on when the part after the
// last '/' or '\' holds no dot.
std::string completed(const std::string& name, bool is_bank)
{
    const std::size_t separator = name.find_last_of("/\\");
    const std::size_t tail = separator == std::string::npos ? 0 : separator + 1;
    if (name.find('.', tail) != std::string::npos)
        return name;
    return name + (is_bank ? ".PDX" : ".PDL");
}

void check_completion(const std::string& name, bool is_bank)
{
    // Exactly the room the tool gives a name, so that a write past it is
    // caught by the address sanitizer.
    char* buffer = static_cast<char*>(std::malloc(name.size() + EXTENSION_ROOM));
    std::memcpy(buffer, name.c_str(), name.size() + 1);
    if (add_default_extension(buffer, is_bank) != buffer || completed(name, is_bank) != buffer)
        std::abort();
    std::free(buffer);
}

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// What the number should read as: the value of the leading digits after
// blanks and a sign, held at the nearest 32-bit limit.
std::int32_t number_of(const std::string& text)
{
    std::size_t i = 0;
    while (i < text.size() && is_blank(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    __int128 value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        if (value < (__int128{1} << 64))
            value = value * 10 + (text[i] - '0');
    if (negative)
        value = -value;
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return static_cast<std::int32_t>(value);
}

// The name as a stream shows it, whole.
std::string shown(const std::string& name, NameForm form, bool on_terminal)
{
    // A byte of a name shows as three bytes at the most (a half-width
    // katakana of code page 932 in UTF-8), so this is room enough for
    // show_name to take the whole of it in one call.
    std::string result(3 * name.size() + 4, '\0');
    std::size_t at = 0;
    // As a list holds it: UTF-8 where it is, else kept code page 932 bytes.
    const NameHeld held = is_utf8(name.data(), name.size()) ? NAME_HELD_UTF8 : NAME_HELD_CP932;
    const NameShow show = name_show({name.c_str(), held}, form, on_terminal);
    result.resize(show_name(name.c_str(), &at, show, result.data(), result.size()));
    return result;
}

// Whether anything in the text could drive a terminal: a byte below 0x20 or
// 0x7F, or a character of UTF-8 that drives_terminal() names.
bool could_drive(const std::string& text)
{
    for (std::size_t at = 0; at < text.size();) {
        std::int32_t c = 0;
        std::size_t size = decode_utf8(text.data() + at, text.size() - at, &c);
        if (size == 0) {
            c = static_cast<unsigned char>(text[at]) < 0x80 ? static_cast<unsigned char>(text[at]) : 0x100;
            size = 1;
        }
        if (drives_terminal(c))
            return true;
        at += size;
    }
    return false;
}

// A name shows exactly in a UTF-8 pipe; in code page 932 as characters of
// that code page, or as its own bytes when it is no UTF-8; on a terminal,
// with nothing that could drive it.
void check_shown_name(const std::string& name)
{
    const bool utf8 = is_utf8(name.data(), name.size());
    if (shown(name, NAME_UTF8, false) != name)
        std::abort();
    const std::string cp932 = shown(name, NAME_CP932, false);
    if (!utf8 && cp932 != name)
        std::abort();
    if (utf8) {
        for (std::size_t at = 0; at < cp932.size();) {
            std::int32_t c = 0;
            const std::size_t size = decode_cp932(cp932.c_str() + at, &c);
            if (size == 0)
                std::abort();
            at += size;
        }
    }
    // On a terminal a name of UTF-8 shows no longer than it is; one of code
    // page 932 bytes shows its characters in the terminal's form, three
    // bytes of UTF-8 at the most for each of its bytes.
    for (const NameForm form : {NAME_UTF8, NAME_CP932}) {
        const std::string on_terminal = shown(name, form, true);
        if (on_terminal.size() > (utf8 ? 1 : 3) * name.size() || (form == NAME_UTF8 && could_drive(on_terminal)))
            std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // A name or an argument never holds a NUL byte: the text ends at one.
    const std::string text(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
    check_completion(text, true);
    check_completion(text, false);
    if (parse_pcm_number(text.c_str()) != number_of(text))
        std::abort();
    check_shown_name(text);
    return 0;
}
