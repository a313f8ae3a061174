// SPDX-License-Identifier: MIT
// The name list: lines of a PCM number and a file name, with comments after
// an asterisk.
#include <cstdint>
#include <cstring>

#include "bank/bank.h"

namespace {

// The byte that ends a text file in the old DOS way (in UTF-16, the
// character U+001A).
constexpr int END_OF_TEXT = 0x1A;

// The full-width blank, which a list line takes for a blank.
constexpr std::int32_t FULL_WIDTH_BLANK = 0x3000;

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
constexpr std::int32_t NEEDS_MORE = -3;

// Reads the UTF-16 character at *at: its code point, AT_END, BROKEN when
// the list ends in an odd byte or a surrogate has no partner, or NEEDS_MORE
// when the window ends inside it and the list goes on. Moves *at past it.
std::int32_t read_utf16_character(const ListReading* reading, std::size_t* at)
{
    std::uint16_t units[2];
    std::size_t count = 0;
    do {
        if (reading->size - *at < 2 && reading->more_to_come)
            return NEEDS_MORE;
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

// Reads a line of a list of bytes into line, from reading->line_count on.
// false when the window ran out before the line ended and more is to come.
bool read_byte_line(ListReading* reading, char* line)
{
    std::size_t count = reading->line_count;
    bool ended = !reading->more_to_come;
    while (reading->at < reading->size) {
        const unsigned char byte = reading->bytes[reading->at];
        if (byte == END_OF_TEXT) {
            ended = true;
            break;
        }
        if (byte == '\r') {
            ++reading->at;
            continue;
        }
        if (reading->character_left > 0 && continues_character(reading->encoding, byte)) {
            --reading->character_left;
        } else {
            // A character that does not fit waits for the next piece.
            const std::size_t size = byte < 0x80 ? 1 : declared_size(reading->encoding, byte);
            if (count + size > LIST_LINE_SIZE - 1) {
                ended = true;
                break;
            }
            reading->character_left = size - 1;
        }
        ++reading->at;
        line[count++] = static_cast<char>(byte);
        if (byte == '\n') {
            ended = true;
            break;
        }
    }
    reading->line_count = count;
    return ended;
}

// Reads a line of a UTF-16 list as UTF-8 into line, from
// reading->line_count on: true when it ended, false when the window ran
// out before; *broken when the list is.
bool read_utf16_line(ListReading* reading, char* line, bool* broken)
{
    std::size_t count = reading->line_count;
    bool ended = true;
    while (count < LIST_LINE_SIZE - 1) {
        std::size_t next = reading->at;
        const std::int32_t c = read_utf16_character(reading, &next);
        if (c == NEEDS_MORE) {
            ended = false;
            break;
        }
        if (c == BROKEN) {
            *broken = true;
            break;
        }
        if (c == AT_END || c == END_OF_TEXT)
            break;
        char bytes[4];
        const std::size_t size = encode_utf8(c, bytes);
        // A character that does not fit waits for the next piece.
        if (count + size > LIST_LINE_SIZE - 1)
            break;
        reading->at = next;
        if (c == '\r')
            continue;
        std::memcpy(line + count, bytes, size);
        count += size;
        if (c == '\n')
            break;
    }
    reading->line_count = count;
    return ended;
}

// Where a reading of the judgement stands in its line.
enum JudgedField {
    FIELD_NONE,    // in no entry: a line that is no entry, a comment
    FIELD_NUMBER,  // in the number field of an entry
    FIELD_NAME,    // in the name field
};

// The next character of a reading's line, -1 for bytes that make none.
void judge_character(ReadingJudgement* reading, std::int32_t c)
{
    reading->pending_count = 0;
    if (reading->field == FIELD_NONE)
        return;
    // The blank that ends the number field is found by each reading on its
    // own; what stands before it counts as the name does, so that a
    // reading which finds none, and so no name, still pays for the line.
    if (c == ' ' || c == '=' || c == FULL_WIDTH_BLANK) {
        reading->field = FIELD_NAME;
        return;
    }
    // A name ends at a comment (an asterisk in the number field does not),
    // and a line at a NUL byte, as every name does.
    if ((c == '*' && reading->field == FIELD_NAME) || c == 0) {
        end_name(&reading->plausibility);
        reading->field = FIELD_NONE;
    } else if (c < 0) {
        reading->valid = false;
    } else {
        weigh_character(&reading->plausibility, c);
    }
}

// A line of a reading ends: a character it cut short makes none.
void judge_line_end(ReadingJudgement* reading)
{
    if (reading->pending_count > 0)
        judge_character(reading, -1);
    end_name(&reading->plausibility);
    reading->field = FIELD_NONE;
}

void judge_byte(ReadingJudgement* reading, ListEncoding encoding, unsigned char byte)
{
    if (reading->pending_count > 0) {
        const auto first = static_cast<unsigned char>(reading->pending[0]);
        if (continues_character(encoding, byte)) {
            reading->pending[reading->pending_count++] = static_cast<char>(byte);
            if (reading->pending_count == declared_size(encoding, first))
                judge_character(reading, decode_character(encoding, reading->pending, reading->pending_count));
            return;
        }
        judge_character(reading, -1);
    }
    if (byte == '\n') {
        judge_line_end(reading);
        return;
    }
    reading->pending[0] = static_cast<char>(byte);
    reading->pending_count = 1;
    if (declared_size(encoding, byte) == 1)
        judge_character(reading, decode_character(encoding, reading->pending, 1));
}

// Where the line starting at bytes[at] ends when it is ASCII to its line
// feed, which tells nothing of an encoding; else at itself.
std::size_t past_ascii_line(const unsigned char* bytes, std::size_t at, std::size_t count)
{
    for (std::size_t i = at; i < count; ++i) {
        if (bytes[i] == '\n')
            return i;
        if (bytes[i] >= 0x80 || bytes[i] == END_OF_TEXT)
            return at;
    }
    return at;
}

}  // namespace

void judge_list_bytes(ListJudgement* judgement, const unsigned char* bytes, std::size_t count)
{
    for (std::size_t i = 0; i < count && !judgement->ended; ++i) {
        if (judgement->line_start)
            i = past_ascii_line(bytes, i, count);
        const unsigned char byte = bytes[i];
        if (byte == '\r')
            continue;
        if (byte == END_OF_TEXT) {
            judgement->ended = true;
            break;
        }
        if (judgement->line_start) {
            // Only a line that starts with a digit holds an entry.
            if (byte != '\n') {
                judgement->line_start = false;
                for (ReadingJudgement& reading : judgement->readings)
                    reading.field = is_digit(static_cast<char>(byte)) ? FIELD_NUMBER : FIELD_NONE;
            }
            continue;
        }
        for (int e = 0; e < BYTE_ENCODINGS; ++e)
            judge_byte(&judgement->readings[e], static_cast<ListEncoding>(e), byte);
        judgement->line_start = byte == '\n';
    }
}

ListEncoding judged_encoding(ListJudgement* judgement)
{
    long costs[BYTE_ENCODINGS];
    bool valid[BYTE_ENCODINGS];
    for (int e = 0; e < BYTE_ENCODINGS; ++e) {
        ReadingJudgement* reading = &judgement->readings[e];
        if (!judgement->line_start)
            judge_line_end(reading);
        costs[e] = reading->plausibility.cost;
        valid[e] = reading->valid;
    }
    judgement->line_start = true;
    return most_plausible(costs, valid);
}

bool start_list_reading(ListReading* reading)
{
    // A list too short to tell is one of bytes, which is what an undecided
    // start gives.
    const ListStart start = read_list_start(reading->bytes, reading->size);
    reading->encoding = start.encoding;
    reading->at = start.mark_size;
    return start.mark_size == 0;
}

ListRead read_list_line(ListReading* reading, char* line)
{
    // The list is a DOS text file whatever the platform: carriage returns
    // are dropped wherever they stand and 0x1A ends it, so a list reads the
    // same with CR LF and LF line ends. The end and 0x1A are never passed,
    // so every later read meets them too.
    bool broken = false;
    const bool ended =
        reading->encoding <= LIST_EUCJP ? read_byte_line(reading, line) : read_utf16_line(reading, line, &broken);
    if (broken)
        return LIST_BROKEN;
    if (!ended)
        return LIST_MORE;
    const std::size_t count = reading->line_count;
    reading->line_count = 0;
    reading->character_left = 0;
    line[count] = '\0';
    if (count > 0)
        return LIST_LINE;
    // A stream that failed ends where its bytes ran out, unless the list
    // ended before.
    return reading->failed && reading->at == reading->size ? LIST_BROKEN : LIST_END;
}

ListEncoding line_encoding(ListEncoding encoding)
{
    return encoding <= LIST_EUCJP ? encoding : LIST_UTF8;
}

NameHeld take_list_name(ListEncoding encoding, const char* field, char* name, bool names_are_bytes)
{
    const std::size_t length = std::strlen(field);
    if (line_encoding(encoding) == LIST_UTF8) {
        std::memcpy(name, field, length + 1);
        return is_utf8(field, length) ? NAME_HELD_UTF8 : NAME_HELD_CP932;
    }
    if (name_to_utf8(encoding, field, name, FILE_NAME_SIZE) || !names_are_bytes)
        return NAME_HELD_UTF8;
    std::memcpy(name, field, length + 1);
    return NAME_HELD_CP932;
}

namespace {

// Whether a full-width blank stands at the character of size bytes.
bool is_full_width_blank(const char* text, std::size_t size, ListEncoding encoding)
{
    const char* blank = full_width_blank(encoding);
    return size == std::strlen(blank) && std::memcmp(text, blank, size) == 0;
}

}  // namespace

bool parse_list_line(const char* line, ListEncoding encoding, ListEntry* entry)
{
    // The line ends at its line feed; like any C string it also ends at a
    // NUL byte, since no file name can hold one.
    std::size_t length = 0;
    while (line[length] != '\0' && line[length] != '\n')
        ++length;
    if (length == 0 || !is_digit(line[0]))
        return false;
    entry->number = parse_pcm_number(line);
    // A full-width blank is one only as a whole character: its bytes can
    // end one character and begin the next.
    encoding = line_encoding(encoding);
    std::size_t i = 0;
    std::size_t size = 1;
    for (; i < length && line[i] != ' ' && line[i] != '='; i += size) {
        size = character_size(encoding, line + i, length - i);
        if (is_full_width_blank(line + i, size, encoding))
            break;
    }
    // A line with neither a blank nor '=' gives an empty name, so that a
    // mistyped line such as "21kick.pcm" is reported when the name will not
    // open rather than passed over in silence.
    std::size_t taken = 0;
    for (; i < length && line[i] != '*'; i += size) {
        size = character_size(encoding, line + i, length - i);
        if (line[i] == ' ' || line[i] == '=' || is_full_width_blank(line + i, size, encoding))
            continue;
        std::memcpy(entry->name + taken, line + i, size);
        taken += size;
    }
    entry->name[taken] = '\0';
    return true;
}
