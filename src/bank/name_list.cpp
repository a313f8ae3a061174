// SPDX-License-Identifier: MIT
// The name list: lines of a PCM number and a file name, with comments after
// an asterisk.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "bank/bank.h"

namespace {

// The byte that ends a text file in the old DOS way (in UTF-16, the
// character U+001A).
constexpr int END_OF_TEXT = 0x1A;

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

bool is_space(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// What a UTF-16 character read gives besides characters.
constexpr std::int32_t AT_END = -1;
constexpr std::int32_t BROKEN = -2;

// Reads the UTF-16 character at *at: its code point, AT_END, or BROKEN when
// the list ends in an odd byte or a surrogate has no partner. Moves *at
// past it.
std::int32_t read_utf16_character(const ListReading* reading, std::size_t* at)
{
    std::uint16_t units[2];
    std::size_t count = 0;
    do {
        if (*at == reading->size)
            return count == 0 ? AT_END : BROKEN;
        if (reading->size - *at < 2)
            return BROKEN;
        units[count++] = utf16_unit(reading->bytes + *at, reading->encoding);
        *at += 2;
    } while (count == 1 && is_high_surrogate(units[0]));
    const std::int32_t code_point = utf16_code_point(units, count);
    return code_point < 0 ? BROKEN : code_point;
}

}  // namespace

std::int32_t parse_pcm_number(const char* text)
{
    while (is_space(*text))
        ++text;
    const bool negative = *text == '-';
    if (*text == '+' || *text == '-')
        ++text;
    // Counting stops just past the largest magnitude 32 bits hold, so a long
    // run of digits stays beyond every limit instead of wrapping round.
    constexpr std::int64_t CEILING = std::int64_t{INT32_MAX} + 1;
    std::int64_t value = 0;
    for (; is_digit(*text); ++text) {
        value = value * 10 + (*text - '0');
        if (value > CEILING)
            value = CEILING;
    }
    if (negative)
        return static_cast<std::int32_t>(-value);
    return static_cast<std::int32_t>(value > INT32_MAX ? INT32_MAX : value);
}

namespace {

// Reads a line of a list of bytes. Returns the count of bytes put in line.
std::size_t read_byte_line(ListReading* reading, char* line)
{
    std::size_t count = 0;
    while (count < LIST_LINE_SIZE - 1 && reading->at < reading->size) {
        const unsigned char byte = reading->bytes[reading->at];
        if (byte == END_OF_TEXT)
            break;
        ++reading->at;
        if (byte == '\r')
            continue;
        line[count++] = static_cast<char>(byte);
        if (byte == '\n')
            break;
    }
    return count;
}

// Reads a line of a UTF-16 list as UTF-8. Sets *count to the bytes put in
// line; false when the list is broken.
bool read_utf16_line(ListReading* reading, char* line, std::size_t* count)
{
    while (*count < LIST_LINE_SIZE - 1) {
        std::size_t next = reading->at;
        const std::int32_t c = read_utf16_character(reading, &next);
        if (c == BROKEN)
            return false;
        if (c == AT_END || c == END_OF_TEXT)
            break;
        char bytes[4];
        const std::size_t size = encode_utf8(c, bytes);
        // A character that does not fit waits for the next piece.
        if (*count + size > LIST_LINE_SIZE - 1)
            break;
        reading->at = next;
        if (c == '\r')
            continue;
        std::memcpy(line + *count, bytes, size);
        *count += size;
        if (c == '\n')
            break;
    }
    return true;
}

}  // namespace

bool list_names_are_utf8(const unsigned char* bytes, std::size_t size)
{
    // A list of ASCII alone is no UTF-8 list, and reads the same either
    // way: one look over its bytes tells, without reading its lines.
    if (std::none_of(bytes, bytes + size, [](unsigned char byte) { return byte >= 0x80; }))
        return false;
    ListReading reading;
    reading.bytes = bytes;
    reading.size = size;
    NamesCheck check;
    char line[LIST_LINE_SIZE];
    for (std::size_t count = 0; (count = read_byte_line(&reading, line)) > 0;) {
        line[count] = '\0';
        ListEntry entry;
        if (parse_list_line(line, &entry))
            check_name(&check, entry.name, std::strlen(entry.name));
    }
    return names_are_utf8(check);
}

void start_list_reading(ListReading* reading, const unsigned char* bytes, std::size_t size, bool failed)
{
    *reading = ListReading{};
    reading->bytes = bytes;
    reading->size = size;
    reading->failed = failed;
    // UTF-16 or UTF-8 behind a byte-order mark; without one, its names
    // decide, once, before the first entry.
    // A list too short to tell is one of bytes, which is what an undecided
    // start gives.
    const ListStart start = read_list_start(bytes, size);
    reading->encoding = start.encoding;
    reading->at = start.mark_size;
    reading->names_in_utf8 = start.mark_size > 0 || list_names_are_utf8(bytes + reading->at, size - reading->at);
}

ListRead read_list_line(ListReading* reading, char* line)
{
    // The list is a DOS text file whatever the platform: carriage returns
    // are dropped wherever they stand and 0x1A ends it, so a list reads the
    // same with CR LF and LF line ends. The end and 0x1A are never passed,
    // so every later read meets them too.
    std::size_t count = 0;
    if (reading->encoding == LIST_BYTES)
        count = read_byte_line(reading, line);
    else if (!read_utf16_line(reading, line, &count))
        return LIST_BROKEN;
    line[count] = '\0';
    if (count > 0)
        return LIST_LINE;
    // A stream that failed ends where its bytes ran out, unless the list
    // ended before.
    return reading->failed && reading->at == reading->size ? LIST_BROKEN : LIST_END;
}

NameHeld take_list_name(const ListReading* reading, const char* field, char* name, bool names_are_bytes)
{
    const std::size_t length = std::strlen(field);
    if (reading->names_in_utf8) {
        std::memcpy(name, field, length + 1);
        return is_utf8(field, length) ? NAME_HELD_UTF8 : NAME_HELD_CP932;
    }
    if (cp932_to_utf8(field, name, FILE_NAME_SIZE) || !names_are_bytes)
        return NAME_HELD_UTF8;
    std::memcpy(name, field, length + 1);
    return NAME_HELD_CP932;
}

bool parse_list_line(const char* line, ListEntry* entry)
{
    // The line ends at its line feed; like any C string it also ends at a
    // NUL byte, since no file name can hold one.
    std::size_t length = 0;
    while (line[length] != '\0' && line[length] != '\n')
        ++length;
    if (length == 0 || !is_digit(line[0]))
        return false;
    entry->number = parse_pcm_number(line);
    std::size_t i = 0;
    while (i < length && line[i] != ' ' && line[i] != '=')
        ++i;
    // A line with neither a blank nor '=' gives an empty name, so that a
    // mistyped line such as "21kick.pcm" is reported when the name will not
    // open rather than passed over in silence.
    std::size_t size = 0;
    for (; i < length && line[i] != '*'; ++i)
        if (line[i] != ' ' && line[i] != '=')
            entry->name[size++] = line[i];
    entry->name[size] = '\0';
    return true;
}
