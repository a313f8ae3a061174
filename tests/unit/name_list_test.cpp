// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "bank/bank.h"
#include "common/convert.h"

namespace {

struct NumberCase {
    const char* text;
    std::int32_t expected;
};

const NumberCase NUMBER_CASES[] = {
    {"0", 0},
    {"21", 21},
    {"8255", 8255},
    {"0021", 21},
    {"21x", 21},
    {" 21", 21},
    {"\t\n 21", 21},
    {"+21", 21},
    {"-1", -1},
    {"abc", 0},
    {"", 0},
    {"-", 0},
    {"+-5", 0},
    {"2147483647", INT32_MAX},
    {"2147483648", INT32_MAX},
    {"99999999999999999999999", INT32_MAX},
    {"-2147483648", INT32_MIN},
    {"-99999999999999999999999", INT32_MIN},
    {"4294967317", INT32_MAX},  // 2^32 + 21 must not come out as 21
};

TEST(ParsePcmNumber, ReadsLeadingDecimalAndSaturates)
{
    for (const NumberCase& c : NUMBER_CASES)
        EXPECT_EQ(parse_pcm_number(c.text), c.expected) << "text \"" << c.text << "\"";
}

struct LineCase {
    const char* line;
    bool is_entry;
    std::int32_t number;
    const char* name;
};

const LineCase LINE_CASES[] = {
    {"21 kick.pcm\n", true, 21, "kick.pcm"},
    {"21=kick.pcm\n", true, 21, "kick.pcm"},
    {"0021 = kick drum.pcm * bass drum\n", true, 21, "kickdrum.pcm"},
    {"21a b.pcm\n", true, 21, "b.pcm"},
    {"21 *kick.pcm\n", true, 21, ""},
    {"* 21 kick.pcm\n", false, 0, ""},
    {" 21 kick.pcm\n", false, 0, ""},
    {"\t21 kick.pcm\n", false, 0, ""},
    {"\n", false, 0, ""},
    {"", false, 0, ""},
    {"kick 21\n", false, 0, ""},
    {"\x82\x50 kick.pcm\n", false, 0, ""},
    {"21 kick.pcm", true, 21, "kick.pcm"},
    {"21kick.pcm\n", true, 21, ""},
    {"21*x b.pcm\n", true, 21, "b.pcm"},
    {"21 a\tb.pcm\n", true, 21, "a\tb.pcm"},
    {"21 = = a = b = \n", true, 21, "ab"},
    {"21 dir/\x83T\x83\x93\x83v\x83\x8b.pcm\n", true, 21, "dir/\x83T\x83\x93\x83v\x83\x8b.pcm"},
    {"99999999999 big.pcm\n", true, INT32_MAX, "big.pcm"},
};

TEST(ParseListLine, SplitsNumberAndName)
{
    for (const LineCase& c : LINE_CASES) {
        ListEntry entry = {-7, "unchanged"};
        EXPECT_EQ(parse_list_line(c.line, LIST_CP932, &entry), c.is_entry) << "line \"" << c.line << "\"";
        if (c.is_entry) {
            EXPECT_EQ(entry.number, c.number) << "line \"" << c.line << "\"";
            EXPECT_STREQ(entry.name, c.name) << "line \"" << c.line << "\"";
        }
    }
}

// A full-width blank (U+3000), as an input method types it, is a blank:
// it ends the number field and is dropped from the name, in each encoding,
// but only as a whole character: its bytes can end one and begin the next.
TEST(ParseListLine, FullWidthBlankIsABlank)
{
    const struct {
        ListEncoding encoding;
        std::string line;
        const char* name;  // in the line's encoding
    } cases[] = {
        {LIST_UTF8, "21\u3000kick.pcm\n", "kick.pcm"},
        {LIST_UTF8, "21 kick.pcm\u3000\n", "kick.pcm"},
        {LIST_UTF8, "21\u3000=\u3000キック\u3000.pcm\u3000* comment\n", "キック.pcm"},
        {LIST_UTF8, "21\u3001kick.pcm\n", ""},
        {LIST_CP932, "21\x81\x40kick.pcm\x81\x40\n", "kick.pcm"},
        {LIST_CP932, "21 \x83\x81\x40.pcm\n", "\x83\x81@.pcm"},  // メ and @
        {LIST_CP932, "21\x83\x81\x40.pcm\n", ""},                // no blank: no name
        {LIST_EUCJP, "21\xA1\xA1\xA5\xAD.pcm\xA1\xA1\n", "\xA5\xAD.pcm"},
        {LIST_EUCJP, "21 \xB0\xA1\xA1\xA1.pcm\n", "\xB0\xA1.pcm"},          // 亜, then the blank
        {LIST_EUCJP, "21 \xB0\xA1\xA1\xA2.pcm\n", "\xB0\xA1\xA1\xA2.pcm"},  // 亜、
        {LIST_UTF16LE, "21\u3000kick.pcm\u3000\n", "kick.pcm"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.line) + " in encoding " + std::to_string(c.encoding));
        ListEntry entry = {-7, "unchanged"};
        ASSERT_TRUE(parse_list_line(c.line.c_str(), c.encoding, &entry));
        EXPECT_EQ(entry.number, 21);
        EXPECT_STREQ(entry.name, c.name);
    }
}

TEST(ParseListLine, LongestLineGivesANameThatFitsTheBuffer)
{
    const std::string line = "1 " + std::string(LIST_LINE_SIZE - 3, 'n');
    ListEntry entry;
    ASSERT_TRUE(parse_list_line(line.c_str(), LIST_CP932, &entry));
    EXPECT_EQ(std::string(entry.name), std::string(LIST_LINE_SIZE - 3, 'n'));
}

using Lines = std::vector<std::string>;

// Every line that read_list_line yields from a file holding the bytes, and
// what it found after the last of them.
struct ListLines {
    Lines lines;
    ListRead last = LIST_LINE;

    bool operator==(const ListLines& other) const = default;
};

void PrintTo(const ListLines& read, std::ostream* out)
{
    *out << ::testing::PrintToString(read.lines) << " then "
         << (read.last == LIST_END      ? "end"
             : read.last == LIST_BROKEN ? "broken"
                                        : "a line");
}

// The encoding a reading of the whole list takes: the one its mark names,
// or the one its names are judged to be in.
ListEncoding encoding_of(const std::string& bytes)
{
    ListReading reading;
    reading.bytes = reinterpret_cast<const unsigned char*>(bytes.data());
    reading.size = bytes.size();
    if (start_list_reading(&reading)) {
        ListJudgement judgement;
        judge_list_bytes(&judgement, reading.bytes, reading.size);
        return judged_encoding(&judgement);
    }
    return reading.encoding;
}

// The lines of the list, its bytes given to the reader a window of the
// given size at a time behind what it left of the last (the first window
// holds three bytes at least, for the byte-order mark), as a run reads a
// file.
ListLines read_list(const std::string& bytes, std::size_t window = SIZE_MAX)
{
    ListLines read;
    std::size_t given = std::min(bytes.size(), std::max<std::size_t>(window, 3));
    std::string held = bytes.substr(0, given);
    ListReading reading;
    reading.bytes = reinterpret_cast<const unsigned char*>(held.data());
    reading.size = held.size();
    reading.more_to_come = given < bytes.size();
    (void)start_list_reading(&reading);
    reading.encoding = encoding_of(bytes);
    char line[LIST_LINE_SIZE];
    // The bound only keeps a reader that never ends from hanging the test.
    while (read.lines.size() < 100000) {
        read.last = read_list_line(&reading, line);
        if (read.last == LIST_MORE) {
            if (!reading.more_to_come) {
                ADD_FAILURE() << "more asked for past the end";
                break;
            }
            held = held.substr(reading.at) + bytes.substr(given, window);
            given = std::min(bytes.size(), given + window);
            reading.bytes = reinterpret_cast<const unsigned char*>(held.data());
            reading.size = held.size();
            reading.at = 0;
            reading.more_to_come = given < bytes.size();
            continue;
        }
        if (read.last != LIST_LINE)
            break;
        read.lines.emplace_back(line);
    }
    return read;
}

// The lines of a list of bytes, which always ends without a fault.
Lines read_all_lines(const std::string& bytes)
{
    const ListLines read = read_list(bytes);
    EXPECT_EQ(read.last, LIST_END);
    return read.lines;
}

TEST(ReadListLine, CarriageReturnsAreDroppedWhereverTheyStand)
{
    const Lines expected = {"1 a\n", "2 b\n", "3 c"};
    EXPECT_EQ(read_all_lines("1 a\n2 b\n3 c"), expected);
    EXPECT_EQ(read_all_lines("1 a\r\n2 b\r\n3 c"), expected);
    EXPECT_EQ(read_all_lines("1\r a\r\r\n2 b\n3 c\r"), expected);
}

TEST(ReadListLine, EndOfTextByteEndsTheList)
{
    EXPECT_EQ(read_all_lines("1 a\r\n\x1A"
                             "2 b\r\n"),
              Lines{"1 a\n"});
    EXPECT_EQ(read_all_lines("1 a\x1A"
                             "2 b\n"),
              Lines{"1 a"});
    EXPECT_EQ(read_all_lines("\x1A"
                             "1 a\n"),
              Lines{});
}

TEST(ReadListLine, LongLinesComeIn255BytePieces)
{
    const std::string first = "1 " + std::string(253, 'x');
    const std::string rest = "2 tail.pcm\n";
    EXPECT_EQ(read_all_lines(first + rest), (Lines{first, rest}));
    // A line feed that does not fit comes as a line of its own, also after
    // a carriage return.
    EXPECT_EQ(read_all_lines(first + "\n"), (Lines{first, "\n"}));
    EXPECT_EQ(read_all_lines(first + "\r\n"), (Lines{first, "\n"}));
    const std::string fits = "1 " + std::string(252, 'x') + "\n";
    EXPECT_EQ(read_all_lines(fits), Lines{fits});
}

TEST(ReadListLine, EmptyFileGivesNoLine)
{
    EXPECT_EQ(read_all_lines(""), Lines{});
    EXPECT_EQ(read_all_lines("\r\r"), Lines{});
}

struct StartCase {
    std::string bytes;
    ListStart expected;
};

TEST(ReadListStart, FindsTheByteOrderMarkOrNone)
{
    using namespace std::string_literals;
    const StartCase cases[] = {
        {"", {LIST_CP932, 0, false}},
        {"\xEF", {LIST_CP932, 0, false}},
        {"\xEF\xBB", {LIST_CP932, 0, false}},
        {"\xEF\xBB\xBF", {LIST_UTF8, 3, true}},
        {"\xEF\xBB\xBF\xFF\xFE", {LIST_UTF8, 3, true}},
        {"\xEF\xBB\xBE", {LIST_CP932, 0, true}},
        {"\xEF\xBB\r", {LIST_CP932, 0, true}},
        {"\xEF\n", {LIST_CP932, 0, true}},
        {"\xBB\xBF", {LIST_CP932, 0, true}},
        {"\xFF", {LIST_CP932, 0, false}},
        {"\xFF\xFE", {LIST_UTF16LE, 2, true}},
        {"\xFF\xFE\x00\x00"s, {LIST_UTF16LE, 2, true}},
        {"\xFF\xFF", {LIST_CP932, 0, true}},
        {"\xFE", {LIST_CP932, 0, false}},
        {"\xFE\xFF", {LIST_UTF16BE, 2, true}},
        {"\xFE\xFE", {LIST_CP932, 0, true}},
        {"1 a.pcm", {LIST_CP932, 0, true}},
        {"\x82\xA0", {LIST_CP932, 0, true}},
    };
    for (const StartCase& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.bytes));
        const ListStart start = read_list_start(reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bytes.size());
        EXPECT_EQ(start.encoding, c.expected.encoding);
        EXPECT_EQ(start.mark_size, c.expected.mark_size);
        EXPECT_EQ(start.decided, c.expected.decided);
    }
}

TEST(Utf16Unit, TakesTheListsByteOrder)
{
    const unsigned char bytes[] = {0xAD, 0x30};
    EXPECT_EQ(utf16_unit(bytes, LIST_UTF16LE), 0x30AD);
    EXPECT_EQ(utf16_unit(bytes, LIST_UTF16BE), 0xAD30);
}

struct CodePointCase {
    std::vector<std::uint16_t> units;
    std::int32_t expected;
};

TEST(Utf16CodePoint, JoinsSurrogatePairsAndRefusesLoneSurrogates)
{
    const CodePointCase cases[] = {
        {{0x0000}, 0x0000},
        {{0x0041}, 0x0041},
        {{0x30AD}, 0x30AD},
        {{0xD7FF}, 0xD7FF},
        {{0xE000}, 0xE000},
        {{0xFFFF}, 0xFFFF},
        {{0xD800}, -1},
        {{0xDBFF}, -1},
        {{0xDC00}, -1},
        {{0xDFFF}, -1},
        {{0xD800, 0xDC00}, 0x10000},
        {{0xD83D, 0xDE00}, 0x1F600},
        {{0xDBFF, 0xDFFF}, 0x10FFFF},
        {{0xD800, 0x0041}, -1},
        {{0xD800, 0xD800}, -1},
        {{0xD800, 0xE000}, -1},
        {{0xDC00, 0xD800}, -1},
        {{0x0041, 0xDC00}, -1},
    };
    for (const CodePointCase& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.units));
        EXPECT_EQ(utf16_code_point(c.units.data(), c.units.size()), c.expected);
    }
}

struct Utf8Case {
    std::int32_t code_point;
    std::string expected;
};

TEST(EncodeUtf8, WritesOneToFourBytes)
{
    const Utf8Case cases[] = {
        {0x0000, std::string(1, '\0')},
        {0x0041, "A"},
        {0x007F, "\x7F"},
        {0x0080, "\xC2\x80"},
        {0x00E9, "\xC3\xA9"},
        {0x07FF, "\xDF\xBF"},
        {0x0800, "\xE0\xA0\x80"},
        {0x30AD, "\xE3\x82\xAD"},
        {0xFFFF, "\xEF\xBF\xBF"},
        {0x10000, "\xF0\x90\x80\x80"},
        {0x1F600, "\xF0\x9F\x98\x80"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
    };
    for (const Utf8Case& c : cases) {
        char out[4] = {};
        const std::size_t size = encode_utf8(c.code_point, out);
        EXPECT_EQ(std::string(out, size), c.expected) << "U+" << std::hex << c.code_point;
    }
}

// A list as a Windows editor saves it: the text (written in UTF-8 here) in
// the given encoding, behind its byte-order mark.
std::string saved_as(const std::string& utf8, ListEncoding encoding)
{
    if (encoding == LIST_UTF16LE)
        return "\xFF\xFE" + convert(utf8, "UTF-8", "UTF-16LE");
    if (encoding == LIST_UTF16BE)
        return "\xFE\xFF" + convert(utf8, "UTF-8", "UTF-16BE");
    return "\xEF\xBB\xBF" + utf8;
}

struct SavedCase {
    const char* what;
    std::string text;
    Lines expected;
};

// Lines behind a byte-order mark follow the rules of lines of bytes: the
// mark is passed over, and UTF-16 text is read as its UTF-8.
TEST(ReadListLine, ListsBehindAByteOrderMarkReadAsUtf8)
{
    const std::string smile = "\U0001F600";  // a surrogate pair in UTF-16
    const std::string xs(253, 'x');
    const SavedCase cases[] = {
        {"CR LF and LF", "1 a\r\n2 b\n3 c", {"1 a\n", "2 b\n", "3 c"}},
        {"lone carriage returns", "1\r a\r\r\n2 b\r", {"1 a\n", "2 b"}},
        {"U+001A ends the list",
         "1 a\r\n\x1A"
         "2 b\r\n",
         {"1 a\n"}},
        {"names stay whole",
         "1 キック.pcm\n2 café.pcm\n3 " + smile + ".pcm\n",
         {"1 キック.pcm\n", "2 café.pcm\n", "3 " + smile + ".pcm\n"}},
        // Characters whose UTF-16 units hold the bytes 0x0A, 0x0D or 0x1A.
        {"no byte of a unit counts alone", "1 \u0A0D\u0D0A\u1A0A\u0A1A\n", {"1 \u0A0D\u0D0A\u1A0A\u0A1A\n"}},
        {"a mark again is a character", "\uFEFF1 a\n", {"\uFEFF1 a\n"}},
        {"mark alone", "", {}},
        {"255 bytes", "1 " + xs + "2 b\n", {"1 " + xs, "2 b\n"}},
        {"carriage return at the piece's end", "1 " + xs + "\r\n", {"1 " + xs, "\n"}},
    };
    for (const ListEncoding encoding : {LIST_UTF8, LIST_UTF16LE, LIST_UTF16BE}) {
        for (const SavedCase& c : cases) {
            SCOPED_TRACE(std::string(c.what) + " in encoding " + std::to_string(encoding));
            EXPECT_EQ(read_list(saved_as(c.text, encoding)), (ListLines{c.expected, LIST_END}));
        }
    }
}

// The text repeated count times.
std::string repeated(const std::string& text, int count)
{
    std::string result;
    for (int i = 0; i < count; ++i)
        result += text;
    return result;
}

// A piece of a UTF-8 or UTF-16 line ends before a character whose UTF-8
// would run past 255 bytes, and that character starts the next piece.
TEST(ReadListLine, PiecesOfUtf8AndUtf16NeverSplitACharacter)
{
    const std::string e = "é";                // 2 bytes in UTF-8
    const std::string ki = "キ";              // 3 bytes
    const std::string smile = "\U0001F600";   // 4 bytes
    const std::string es = repeated(e, 126);  // 252 bytes each
    const std::string kis = repeated(ki, 84);
    const std::string smiles = repeated(smile, 63);
    const SavedCase cases[] = {
        {"2-byte character past 255 bytes", "1 " + es + e + "\n", {"1 " + es, e + "\n"}},
        {"2-byte character up to 255 bytes", "1 a" + es + e + "\n", {"1 a" + es, e + "\n"}},
        {"3-byte character past 255 bytes", "1 " + kis + ki + "\n", {"1 " + kis, ki + "\n"}},
        {"3-byte character up to 255 bytes", "1 a" + kis + ki + "\n", {"1 a" + kis, ki + "\n"}},
        {"4-byte character past 255 bytes", "1 " + smiles + smile + "\n", {"1 " + smiles, smile + "\n"}},
        {"4-byte character up to 255 bytes", "1 a" + smiles + smile + "\n", {"1 a" + smiles, smile + "\n"}},
        {"carriage return before the character", "1 " + kis + "\r" + ki, {"1 " + kis, ki}},
        {"a later piece full of whole characters", "1 " + kis + kis + ki + "\n", {"1 " + kis, kis + ki, "\n"}},
    };
    for (const ListEncoding encoding : {LIST_UTF8, LIST_UTF16LE, LIST_UTF16BE}) {
        for (const SavedCase& c : cases) {
            SCOPED_TRACE(std::string(c.what) + " in encoding " + std::to_string(encoding));
            EXPECT_EQ(read_list(saved_as(c.text, encoding)), (ListLines{c.expected, LIST_END}));
        }
    }
}

// The same for the characters of two bytes of code page 932 and of two and
// three of EUC-JP, in lists whose names tell their encoding: a piece never
// ends after a lead byte, not even one that leads nothing (a line feed
// follows it).
TEST(ReadListLine, PiecesOfCp932AndEucJpNeverSplitACharacter)
{
    const std::string so = cp932("ソ");  // 83 5C: its second byte is '\\'
    const std::string sos = repeated(so, 126);
    const std::string ki = convert("キ", "UTF-8", "EUC-JP-MS");
    const std::string kis = repeated(ki, 126);
    const std::string e = convert("é", "UTF-8", "EUC-JP-MS");  // 8F AB B1
    const std::string es = repeated(e, 84);
    const std::string ka = convert("ｶ", "UTF-8", "EUC-JP-MS");  // 8E B6
    const std::string kas = repeated(ka, 126);
    const struct {
        const char* what;
        std::string list;
        Lines expected;
    } cases[] = {
        {"code page 932 past 255 bytes", "1 " + sos + so + "\n", {"1 " + sos, so + "\n"}},
        {"code page 932 up to 255 bytes", "1 a" + sos + so + "\n", {"1 a" + sos, so + "\n"}},
        {"a lead byte before a line feed", "1 " + sos + "\x83\n", {"1 " + sos, "\x83\n"}},
        {"EUC-JP of two bytes", "1 " + kis + ki + "\n2 " + kis + "\n", {"1 " + kis, ki + "\n", "2 " + kis + "\n"}},
        {"EUC-JP of three bytes", "1 " + es + e + ki + "\n", {"1 " + es, e + ki + "\n"}},
        {"EUC-JP of three bytes, one byte further", "1 a" + es + e + ki + "\n", {"1 a" + es, e + ki + "\n"}},
        {"EUC-JP half-width katakana",
         "1 " + kas + ka + "\n" + "2 " + kis + "\n",
         {"1 " + kas, ka + "\n", "2 " + kis + "\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(read_list(c.list), (ListLines{c.expected, LIST_END}));
    }
}

// However the list comes in windows, even of a byte, it reads alike: a line,
// a character of any encoding and a UTF-16 unit wait whole for the next.
TEST(ReadListLine, WindowsOfAnySizeReadAlike)
{
    const std::string long_name = repeated("キ", 90);
    const std::string text = "* ドラム\r\n0 キック.pcm\r\n1 " + long_name + "\n2 \U0001F941.pcm\r\n\r\n3 a\r\r\n";
    const std::string lists[] = {
        text,
        cp932(text.substr(0, text.find("2 "))),
        convert(text.substr(0, text.find("2 ")), "UTF-8", "EUC-JP-MS"),
        saved_as(text, LIST_UTF16LE),
        saved_as(text, LIST_UTF16BE),
        saved_as(text, LIST_UTF8),
        std::string("0 a\r\n1 b\x1A") + "2 c\n",
    };
    for (const std::string& list : lists) {
        const ListLines whole = read_list(list);
        EXPECT_EQ(whole.last, LIST_END);
        for (std::size_t window = 1; window <= 9; ++window) {
            SCOPED_TRACE(::testing::PrintToString(list) + " in windows of " + std::to_string(window));
            EXPECT_EQ(read_list(list, window), whole);
        }
    }
}

TEST(ReadListLine, EveryCharacterOfUtf16ReadsAsItsUtf8)
{
    // Every code point but the surrogates, in one UTF-16 list; the reader
    // drops its carriage return and stops at its U+001A, so they are left out.
    std::string utf32;
    for (std::uint32_t c = 1; c < 0x110000; ++c) {
        if (c == '\r' || c == 0x1A || (c >= 0xD800 && c <= 0xDFFF))
            continue;
        for (int shift = 0; shift < 32; shift += 8)
            utf32 += static_cast<char>((c >> shift) & 0xFF);
    }
    const std::string utf8 = convert(utf32, "UTF-32LE", "UTF-8");
    for (const ListEncoding encoding : {LIST_UTF16LE, LIST_UTF16BE}) {
        SCOPED_TRACE(encoding);
        const ListLines read = read_list(saved_as(utf8, encoding));
        EXPECT_EQ(read.last, LIST_END);
        std::string joined;
        for (const std::string& line : read.lines) {
            // No piece starts within a character.
            ASSERT_FALSE(static_cast<unsigned char>(line[0]) >= 0x80 && static_cast<unsigned char>(line[0]) < 0xC0);
            joined += line;
        }
        EXPECT_EQ(joined, utf8);
    }
}

struct BrokenCase {
    const char* what;
    std::string text;  // UTF-16LE, behind its mark
    Lines before;      // the lines read before the fault
};

// A UTF-16 list that ends in an odd byte or holds a surrogate without its
// partner is broken where the reader meets the fault; the lines before it
// are read, the line it stands in is not.
TEST(ReadListLine, BrokenUtf16IsAFaultWhereItStands)
{
    using namespace std::string_literals;
    const std::string a = "1\0 \0a\0\n\0"s;
    const std::string name = "2\0 \0b\0"s;
    const std::string line_feed = "\n\0"s;
    const std::string high = "\x00\xD8"s;
    const std::string low = "\x00\xDC"s;
    const BrokenCase cases[] = {
        {"odd last byte after a line", a + "x", {"1 a\n"}},
        {"odd last byte in a line", a + name + "x", {"1 a\n"}},
        {"odd byte alone", "x", {}},
        {"high surrogate at the end", a + high, {"1 a\n"}},
        {"high surrogate and an odd byte", a + high + "x", {"1 a\n"}},
        {"high surrogate before a letter", a + name + high + name + line_feed, {"1 a\n"}},
        {"high surrogate before a line feed", a + name + high + line_feed, {"1 a\n"}},
        {"two high surrogates", a + name + high + high + low + line_feed, {"1 a\n"}},
        {"low surrogate alone", a + name + low + line_feed, {"1 a\n"}},
        {"low surrogate before a high one", a + low + high, {"1 a\n"}},
    };
    for (const BrokenCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(read_list("\xFF\xFE" + c.text), (ListLines{c.before, LIST_BROKEN}));
        // The same list in the other byte order.
        std::string swapped = c.text;
        for (std::size_t i = 0; i + 1 < swapped.size(); i += 2)
            std::swap(swapped[i], swapped[i + 1]);
        EXPECT_EQ(read_list("\xFE\xFF" + swapped), (ListLines{c.before, LIST_BROKEN}));
    }
}

// The bytes that were read while looking for a mark, and turned out to be
// none, are the list's first bytes, under the usual rules.
TEST(ReadListLine, BytesThatMakeNoMarkAreRead)
{
    const std::string xs(253, 'x');
    EXPECT_EQ(read_all_lines("\xEF\xBB"
                             "1 a\n"),
              Lines{"\xEF\xBB"
                    "1 a\n"});
    EXPECT_EQ(read_all_lines("\xEF\xBB" + xs + "1 a\n"), (Lines{"\xEF\xBB" + xs, "1 a\n"}));
    EXPECT_EQ(read_all_lines("\xEF\r\xBB\xBF"
                             "1 a\n"),
              Lines{"\xEF\xBB\xBF"
                    "1 a\n"});
    EXPECT_EQ(read_all_lines("\xFF\n1 a\n"), (Lines{"\xFF\n", "1 a\n"}));
    EXPECT_EQ(read_all_lines("\xFE\x1A"
                             "1 a\n"),
              Lines{"\xFE"});
    EXPECT_EQ(read_all_lines("\xFE"), Lines{"\xFE"});
    EXPECT_EQ(read_all_lines("\xEF\xBB"), Lines{"\xEF\xBB"});
    // Only the first mark is one: a second one, or a UTF-16 mark behind a
    // UTF-8 one, is read as bytes.
    EXPECT_EQ(read_all_lines("\xEF\xBB\xBF\xEF\xBB\xBF"
                             "1 a\n"),
              Lines{"\xEF\xBB\xBF"
                    "1 a\n"});
    EXPECT_EQ(read_all_lines("\xEF\xBB\xBF\xFF\xFE"
                             "1 a\n"),
              Lines{"\xFF\xFE"
                    "1 a\n"});
}

}  // namespace
