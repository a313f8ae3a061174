// SPDX-License-Identifier: MIT
// The name-list reader over a whole list: every entry it yields has a name
// the tool can use, held as UTF-8 (or, from code page 932 that makes no
// characters, as its bytes); the same list reads alike with CR LF and LF
// line ends, behind a UTF-8 byte-order mark when it is UTF-8 or ASCII, and,
// when it is ASCII, as UTF-16.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bank/bank.h"

namespace {

struct Entry {
    std::int32_t number;
    std::string name;  // as the tool holds it

    bool operator==(const Entry& other) const = default;
};

// A held name is UTF-8, or else the field's own bytes where they make no
// characters (from a list of code page 932 or EUC-JP, or a UTF-8 list's name
// that is no UTF-8), and is said to be held so. A name from code page 932,
// written back in it, reads as the same name.
void check_held_name(ListEncoding encoding, const std::string& field, const std::string& name, NameHeld held)
{
    if (line_encoding(encoding) == LIST_UTF8) {
        if (name != field || held != (is_utf8(field.data(), field.size()) ? NAME_HELD_UTF8 : NAME_HELD_CP932))
            std::abort();
        return;
    }
    char decoded[FILE_NAME_SIZE];
    if (!name_to_utf8(encoding, field.c_str(), decoded, sizeof decoded)) {
        if (name != field || held != NAME_HELD_CP932)
            std::abort();
        return;
    }
    if (name != decoded || held != NAME_HELD_UTF8)
        std::abort();
    if (encoding != LIST_CP932)
        return;
    std::string written;
    for (std::size_t at = 0; at < name.size();) {
        std::int32_t c = 0;
        at += decode_utf8(name.data() + at, name.size() - at, &c);
        char bytes[2];
        const std::size_t size = encode_cp932(c, bytes);
        if (size == 0)
            std::abort();
        written.append(bytes, size);
    }
    char again[FILE_NAME_SIZE];
    if (!cp932_to_utf8(written.c_str(), again, sizeof again) || name != again)
        std::abort();
}

// The encoding of the list as a run takes it: the one its mark names, or the
// one its names are judged to be in.
ListEncoding start_reading(ListReading* reading, const std::string& bytes)
{
    reading->bytes = reinterpret_cast<const unsigned char*>(bytes.data());
    reading->size = bytes.size();
    if (start_list_reading(reading)) {
        ListJudgement judgement;
        judge_list_bytes(&judgement, reading->bytes, reading->size);
        reading->encoding = judged_encoding(&judgement);
    }
    return reading->encoding;
}

// Reads every entry of the list the way a run walks it.
std::vector<Entry> read_entries(const std::string& bytes)
{
    std::vector<Entry> entries;
    ListReading reading;
    (void)start_reading(&reading, bytes);
    char line[LIST_LINE_SIZE];
    while (read_list_line(&reading, line) == LIST_LINE) {
        const std::size_t length = std::strlen(line);
        if (length > LIST_LINE_SIZE - 1 || std::strchr(line, '\r') != nullptr)
            std::abort();
        ListEntry entry;
        if (!parse_list_line(line, reading.encoding, &entry))
            continue;
        const std::string field = entry.name;
        if (field.size() > NAME_SIZE - 1 || field.find_first_of("\r\n =*") != std::string::npos)
            std::abort();
        char name[FILE_NAME_SIZE];
        const NameHeld held = take_list_name(reading.encoding, entry.name, name, true);
        check_held_name(reading.encoding, field, name, held);
        entries.push_back({entry.number, name});
    }
    return entries;
}

// The list with each line feed written as CR LF.
std::string with_crlf(const std::string& bytes)
{
    std::string result;
    for (const char c : bytes) {
        if (c == '\n')
            result += '\r';
        result += c;
    }
    return result;
}

// The list without any carriage return.
std::string without_cr(std::string bytes)
{
    std::erase(bytes, '\r');
    return bytes;
}

// Whether the list starts with a byte-order mark, or with bytes that could
// begin one.
bool starts_like_a_mark(const std::string& bytes)
{
    const ListStart start =
        read_list_start(reinterpret_cast<const unsigned char*>(bytes.data()), std::min<std::size_t>(bytes.size(), 3));
    return start.mark_size > 0 || !start.decided;
}

// Each byte of an ASCII list as a UTF-16 unit, behind the mark of its order.
std::string as_utf16(const std::string& ascii, bool big_endian)
{
    std::string result = big_endian ? "\xFE\xFF" : "\xFF\xFE";
    for (const char c : ascii) {
        result += big_endian ? '\0' : c;
        result += big_endian ? c : '\0';
    }
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::vector<Entry> entries = read_entries(bytes);
    // Carriage returns only count at the start, where they keep bytes from
    // making a byte-order mark.
    const std::string crlf = with_crlf(bytes);
    const std::string no_cr = without_cr(bytes);
    if (!starts_like_a_mark(bytes) && !starts_like_a_mark(crlf) && !starts_like_a_mark(no_cr)) {
        if (read_entries(crlf) != entries || read_entries(no_cr) != entries)
            std::abort();
        // A UTF-8 mark in front of a list that is UTF-8 already, or ASCII,
        // changes nothing, and neither does UTF-16 for a list of ASCII.
        const bool ascii = std::none_of(bytes.begin(), bytes.end(), [](char c) { return (c & 0x80) != 0; });
        ListReading reading;
        const bool utf8 = start_reading(&reading, bytes) == LIST_UTF8;
        if ((ascii || utf8) && read_entries("\xEF\xBB\xBF" + bytes) != entries)
            std::abort();
        if (ascii &&
            (read_entries(as_utf16(bytes, false)) != entries || read_entries(as_utf16(bytes, true)) != entries))
            std::abort();
    }
    return 0;
}
