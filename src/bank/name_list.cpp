// SPDX-License-Identifier: MIT
// The name list: lines of a PCM number and a file name, with comments after
// an asterisk.
#include <cstring>

#include "bank/bank.h"
#include "guarded_io/guarded_io.h"
#include "platform/platform.h"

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

bool is_high_surrogate(std::uint16_t unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool is_low_surrogate(std::uint16_t unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// What next_character gives besides characters.
constexpr std::int32_t AT_END = -1;
constexpr std::int32_t BROKEN = -2;

// The reading of the one list a run walks, started by its first line.
ListReading g_list;

// Reads the first bytes of a list as far as they could make a byte-order
// mark. The mark is passed over; bytes that make none wait to be read as
// the list's first characters, so a list without a mark reads as before.
void start_list(std::FILE* list, ListReading* reading)
{
    unsigned char bytes[3] = {};
    std::size_t count = 0;
    ListStart start = read_list_start(bytes, count);
    while (!start.decided) {
        const int c = std::getc(list);
        if (c == EOF)
            break;
        bytes[count++] = static_cast<unsigned char>(c);
        start = read_list_start(bytes, count);
    }
    reading->started = true;
    reading->encoding = start.encoding;
    // Behind a UTF-8 mark the bytes are UTF-8; a UTF-16 list is read as
    // UTF-8. Without a mark the bytes are whatever the list holds.
    reading->names_in_utf8 = start.mark_size > 0;
    for (std::size_t i = start.mark_size; i < count; ++i)
        reading->waiting[reading->waiting_count++] = bytes[i];
}

// Reads one character of a UTF-16 list: its code point, AT_END, or BROKEN
// when the list ends in an odd byte or a surrogate has no partner.
std::int32_t read_utf16_character(std::FILE* list, ListEncoding encoding)
{
    std::uint16_t units[2];
    std::size_t count = 0;
    do {
        unsigned char bytes[2];
        const int first = std::getc(list);
        if (first == EOF)
            return count == 0 ? AT_END : BROKEN;
        const int second = std::getc(list);
        if (second == EOF)
            return BROKEN;
        bytes[0] = static_cast<unsigned char>(first);
        bytes[1] = static_cast<unsigned char>(second);
        units[count++] = utf16_unit(bytes, encoding);
    } while (count == 1 && is_high_surrogate(units[0]));
    const std::int32_t code_point = utf16_code_point(units, count);
    return code_point < 0 ? BROKEN : code_point;
}

// The next character of the list, left waiting until take_character: a
// byte of a list of bytes, a code point of a UTF-16 list, AT_END or BROKEN.
std::int32_t next_character(std::FILE* list, ListReading* reading)
{
    if (!reading->started)
        start_list(list, reading);
    if (reading->waiting_count == 0) {
        const int c = reading->encoding == LIST_BYTES ? std::getc(list) : read_utf16_character(list, reading->encoding);
        reading->waiting[reading->waiting_count++] = c == EOF ? AT_END : c;
    }
    return reading->waiting[0];
}

void take_character(ListReading* reading)
{
    --reading->waiting_count;
    for (std::size_t i = 0; i < reading->waiting_count; ++i)
        reading->waiting[i] = reading->waiting[i + 1];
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

ListStart read_list_start(const unsigned char* bytes, std::size_t count)
{
    struct Mark {
        const char* bytes;
        std::size_t size;
        ListEncoding encoding;
    };
    // A UTF-8 mark only says the bytes are UTF-8, which a list of bytes
    // holds as it is.
    constexpr Mark MARKS[] = {
        {"\xEF\xBB\xBF", 3, LIST_BYTES},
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
        return {LIST_BYTES, 0, false};
    }
    return {LIST_BYTES, 0, true};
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

namespace {

// Reads a line of a list of bytes straight from the stream, when nothing
// waits: the common case, and a list of thousands of lines spends most of
// the tool's own time here. Returns the count of bytes put in line.
std::size_t read_byte_line(std::FILE* list, ListReading* reading, char* line)
{
    std::size_t count = 0;
    while (count < LIST_LINE_SIZE - 1) {
        const int byte = std::getc(list);
        if (byte == EOF || byte == END_OF_TEXT) {
            reading->waiting[reading->waiting_count++] = byte == EOF ? AT_END : byte;
            break;
        }
        if (byte == '\r')
            continue;
        line[count++] = static_cast<char>(byte);
        if (byte == '\n')
            break;
    }
    return count;
}

// Reads a line character by character: of a UTF-16 list, or of a list of
// bytes whose first bytes wait from the look for a byte-order mark. Sets
// *count to the bytes put in line; false when the list is broken.
bool read_character_line(std::FILE* list, ListReading* reading, char* line, std::size_t* count)
{
    while (*count < LIST_LINE_SIZE - 1) {
        const std::int32_t c = next_character(list, reading);
        if (c == BROKEN)
            return false;
        if (c == AT_END || c == END_OF_TEXT)
            break;
        char bytes[4];
        std::size_t size = 1;
        if (reading->encoding == LIST_BYTES)
            bytes[0] = static_cast<char>(c);
        else
            size = encode_utf8(c, bytes);
        // A character that does not fit waits for the next piece.
        if (*count + size > LIST_LINE_SIZE - 1)
            break;
        take_character(reading);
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

ListRead read_list_line(std::FILE* list, ListReading* reading, char* line)
{
    // The list is a DOS text file whatever the platform: carriage returns
    // are dropped wherever they stand and 0x1A ends it, so a list reads the
    // same with CR LF and LF line ends. The end and 0x1A are never taken, so
    // every later read meets them too.
    if (!reading->started)
        start_list(list, reading);
    std::size_t count = 0;
    if (reading->encoding == LIST_BYTES && reading->waiting_count == 0)
        count = read_byte_line(list, reading, line);
    else if (!read_character_line(list, reading, line, &count))
        return LIST_BROKEN;
    line[count] = '\0';
    return count > 0 ? LIST_LINE : LIST_END;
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

int read_list_entry(std::int32_t* number, char* name, std::FILE* list, bool take_all)
{
    char line[LIST_LINE_SIZE];
    const ListRead read = read_list_line(list, &g_list, line);
    if (read != LIST_LINE) {
        if (read == LIST_BROKEN || std::ferror(list) != 0) {
            print_message(MSG_LIST_ACCESS_FAILURE);
            end_run(-1);
        }
        print_message(MSG_FINISHED);
        end_run(0);
    }
    ListEntry entry;
    if (!parse_list_line(line, &entry))
        return 0;
    if (!take_all && entry.number != *number)
        return 0;
    *number = entry.number;
    // Every name is handed on here: UTF-8 from a list with a byte-order
    // mark, the list's own bytes from any other, made the platform's kind
    // of name.
    std::memcpy(name, entry.name, NAME_SIZE);
    platform_take_list_name(name, FILE_NAME_SIZE, g_list.names_in_utf8);
    return 1;
}
