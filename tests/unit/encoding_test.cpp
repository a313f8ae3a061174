// SPDX-License-Identifier: MIT
#include "bank/bank.h"
#include "characters/encoding.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "characters/cp932_table.h"
#include "common/convert.h"

namespace {

// The name as a stream shows it, whole.
std::string shown(const std::string& name, NameHeld held, NameForm form, bool on_terminal)
{
    // A byte of a name shows as three bytes at the most (a half-width
    // katakana of code page 932 in UTF-8), so this is room enough for
    // show_name to take the whole of it in one call.
    std::string result(3 * name.size() + 4, '\0');
    std::size_t at = 0;
    const NameShow show = name_show({name.c_str(), held}, form, on_terminal);
    result.resize(show_name(name.c_str(), &at, show, result.data(), result.size()));
    return result;
}

// How the list reader holds a name of these bytes: as UTF-8 where they are
// UTF-8, else as code page 932 bytes that make no name of characters.
NameHeld held_from_list(const std::string& name)
{
    return is_utf8(name.data(), name.size()) ? NAME_HELD_UTF8 : NAME_HELD_CP932;
}

// The character of code page 932 bytes, or -1.
std::int32_t cp932_character(const std::string& bytes)
{
    std::int32_t c = -1;
    return decode_cp932(bytes.c_str(), &c) == bytes.size() ? c : -1;
}

std::string cp932_bytes(std::int32_t code_point)
{
    char out[2];
    return {out, encode_cp932(code_point, out)};
}

TEST(Cp932, ReadsTheCodePagesCharacters)
{
    const struct {
        std::string bytes;
        std::int32_t expected;
    } cases[] = {
        {"A", 'A'},
        {"\\", 0x5C},
        {"\x82\xA0", 0x3042},  // あ
        {"\x83\x5C", 0x30BD},  // ソ, whose second byte is a backslash
        {"\x81\x60", 0xFF5E},  // the wave dash of the usage text
        {"\xA1", 0xFF61},      // the first half-width katakana
        {"\xDF", 0xFF9F},      // the last
        {"\x87\x40", 0x2460},  // ①, NEC's row 13
        {"\xED\x40", 0x7E8A},  // NEC's copy of an IBM extension
        {"\xFA\x5C", 0x7E8A},  // the IBM extension itself
        {"\xF0\x40", 0xE000},  // the first user-defined character
        {"\x80", -1},          // single bytes that are no character
        {"\xA0", -1},
        {"\xFD", -1},
        {"\xFF", -1},
        {"\x81\x7F", -1},                // no second byte
        {"\x85\x40", -1},                // an empty row
        {std::string("\x81\0", 2), -1},  // a lead byte at the end of a name
    };
    for (const auto& c : cases)
        EXPECT_EQ(cp932_character(c.bytes), c.expected) << ::testing::PrintToString(c.bytes);
}

// The table agrees with the C library's code page 932 on every pair of
// bytes, both ways, and writes each character as Windows does.
TEST(Cp932, AgreesWithTheSystemsConverter)
{
    for (unsigned lead = 0x81; lead <= 0xFC; ++lead) {
        if (lead > 0x9F && lead < 0xE0)
            continue;
        for (unsigned trail = 0x40; trail <= 0xFC; ++trail) {
            const std::string bytes = {static_cast<char>(lead), static_cast<char>(trail)};
            std::string system;
            const bool known = try_convert(bytes, "CP932", "UTF-32LE", &system);
            const std::int32_t c = cp932_character(bytes);
            ASSERT_EQ(c >= 0, known) << std::hex << lead << " " << trail;
            if (!known)
                continue;
            const auto expected = static_cast<std::int32_t>(static_cast<unsigned char>(system[0]) |
                                                            static_cast<unsigned char>(system[1]) << 8);
            ASSERT_EQ(c, expected) << std::hex << lead << " " << trail;
            std::string written;
            char utf8[4];
            ASSERT_TRUE(try_convert(std::string(utf8, encode_utf8(c, utf8)), "UTF-8", "CP932", &written));
            ASSERT_EQ(cp932_bytes(c), written) << std::hex << "U+" << c;
        }
    }
    EXPECT_EQ(cp932_bytes(0x2170), "\xFA\x40");  // ⅰ: IBM's pair, not NEC's copy
    EXPECT_EQ(cp932_bytes(0xFFE2), "\x81\xCA");  // ¬: the code page's own
    EXPECT_EQ(cp932_bytes(0xFF71), "\xB1");      // ｱ
    EXPECT_EQ(cp932_bytes(0x00E9), "");          // é
    // The forms other systems' input methods type, as people expect them.
    const struct {
        std::int32_t code_point;
        const char* bytes;
    } expected_forms[] = {
        {0x301C, "\x81\x60"}, {0x2016, "\x81\x61"}, {0x2212, "\x81\x7C"},
        {0x00A2, "\x81\x91"}, {0x00A3, "\x81\x92"}, {0x00AC, "\x81\xCA"},
    };
    for (const auto& form : expected_forms)
        EXPECT_EQ(cp932_bytes(form.code_point), form.bytes) << std::hex << "U+" << form.code_point;
    EXPECT_EQ(cp932_bytes(0x00A5), "");  // ¥: no best fit
    EXPECT_EQ(cp932_bytes(0x0080), "");
}

// Code page 932 splits bytes into characters by their ranges alone, as
// Windows does, whether its table defines the pair or not.
TEST(Cp932, SplitsBytesAsWindowsDoes)
{
    const struct {
        const char* bytes;
        std::size_t expected;
    } cases[] = {
        {"a", 1},        {"\\", 1},       {"\x82\xA0", 2},  // あ
        {"\x83\\", 2},                                      // ソ, whose second byte is a backslash
        {"\x81\\", 2},                                      // ―, likewise
        {"\x87\xF0", 2},                                    // a pair the table leaves empty
        {"\x87\xE2", 2},                                    // another, whose second byte could lead
        {"\x85\x40", 2},                                    // and one more
        {"\x81\x40", 2}, {"\x81\x7E", 2}, {"\x81\x80", 2}, {"\x81\xFC", 2}, {"\x9F\x40", 2}, {"\xE0\x40", 2},
        {"\xFC\xFC", 2}, {"\x81\x3F", 1},  // below the second bytes
        {"\x81\x7F", 1},                   // DEL is none
        {"\x81\xFD", 1},                   // above them
        {"\x81", 1},                       // a lead byte at the end
        {"\x80\x40", 1}, {"\xA0\x40", 1}, {"\xA1\x40", 1}, {"\xDF\x40", 1}, {"\xFD\x40", 1}, {"\xFF\x40", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cp932_character_size(c.bytes), c.expected) << testing::PrintToString(std::string(c.bytes));
}

TEST(Cp932, NamesBecomeUtf8)
{
    char out[64];
    EXPECT_TRUE(cp932_to_utf8(cp932("キック.pcm").c_str(), out, sizeof out));
    EXPECT_STREQ(out, "キック.pcm");
    EXPECT_TRUE(cp932_to_utf8(cp932("ﾊｲﾊｯﾄ\\ソ.pcm").c_str(), out, sizeof out));
    EXPECT_STREQ(out, "ﾊｲﾊｯﾄ\\ソ.pcm");
    // Each byte that starts no character is '?'.
    EXPECT_FALSE(cp932_to_utf8("bad\x81", out, sizeof out));
    EXPECT_STREQ(out, "bad?");
    EXPECT_FALSE(cp932_to_utf8("a\x80"
                               "b",
                               out, sizeof out));
    EXPECT_STREQ(out, "a?b");
    // A pair the table leaves empty is one '?' for both its bytes, and the
    // backslash after it stays a character of its own.
    EXPECT_FALSE(cp932_to_utf8("a\x85\x40"
                               "b",
                               out, sizeof out));
    EXPECT_STREQ(out, "a?b");
    EXPECT_FALSE(cp932_to_utf8("a\x87\xF0\\b", out, sizeof out));
    EXPECT_STREQ(out, "a?\\b");
    // Three bytes for each one, and the terminator, always fit.
    EXPECT_TRUE(cp932_to_utf8("\xB1\xB1", out, 7));
    EXPECT_STREQ(out, "ｱｱ");
}

TEST(ShownName, TakesTheEncodingOfItsStreamAndCannotDriveATerminal)
{
    const std::string kick = "キック.pcm";
    const std::string raw = cp932(kick);  // no UTF-8: a name of other bytes
    const struct {
        const char* what;
        std::string name;
        NameForm form;
        bool on_terminal;
        std::string expected;
    } cases[] = {
        {"UTF-8 as it is", kick, NAME_UTF8, false, kick},
        {"UTF-8 to code page 932", kick, NAME_CP932, false, raw},
        {"a character code page 932 lacks", "José.pcm", NAME_CP932, false, "Jos?.pcm"},
        {"beyond 16 bits", "\U0001F941.pcm", NAME_CP932, false, "?.pcm"},
        {"other bytes stay", raw, NAME_UTF8, false, raw},
        {"other bytes stay in code page 932", raw, NAME_CP932, false, raw},
        {"escape in a pipe", "a\x1b[31m", NAME_UTF8, false, "a\x1b[31m"},
        {"escape on a terminal", "a\x1b[31m", NAME_UTF8, true, "a?[31m"},
        {"DEL and a tab on a terminal", "a\x7F\tb", NAME_CP932, true, "a??b"},
        {"CSI in a pipe",
         "a\xC2\x9B"
         "31m",
         NAME_UTF8, false,
         "a\xC2\x9B"
         "31m"},
        {"CSI on a terminal",
         "a\xC2\x9B"
         "31m",
         NAME_UTF8, true, "a?31m"},
        {"first and last C1 control", "\xC2\x80\xC2\x9F\xC2\xA0", NAME_UTF8, true, "??\xC2\xA0"},
        {"bidirectional controls", "\u202A\u202E\u2066\u2069", NAME_UTF8, true, "????"},
        {"their neighbours", "\u2029\u202F\u2065\u206A", NAME_UTF8, true, "\u2029\u202F\u2065\u206A"},
        {"right-to-left override in code page 932", "a\u202Eb", NAME_CP932, true, "a?b"},
        {"control bytes among other bytes", raw + "\x1b", NAME_CP932, true, raw + "?"},
        // A list's name that is no UTF-8 is code page 932: on a terminal each
        // of its characters shows in the terminal's form, and a byte that
        // makes none (0x9B, the one-byte CSI, here) as '?'.
        {"CSI among other bytes", "\x83\xC2\x9B", NAME_UTF8, true, "\u03B4?"},
        {"one-byte CSI in code page 932",
         "x\x9B"
         "31m.pcm",
         NAME_CP932, true, "x?31m.pcm"},
        {"one-byte OSC and ST in code page 932",
         "y\x9D"
         "0;T\x9C.pcm",
         NAME_CP932, true, "y?0;T?.pcm"},
        {"one-byte CSI on a UTF-8 terminal",
         "x\x9B"
         "31m.pcm",
         NAME_UTF8, true, "x?31m.pcm"},
        {"one-byte CSI in a pipe",
         "x\x9B"
         "31m.pcm",
         NAME_CP932, false,
         "x\x9B"
         "31m.pcm"},
        {"code page 932 characters on a UTF-8 terminal", raw + "\xFD", NAME_UTF8, true, kick + "?"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shown(c.name, held_from_list(c.name), c.form, c.on_terminal), c.expected) << c.what;
}

// A name shows as it is held, whatever its bytes would also be: bytes kept
// from a code page 932 list show their code page 932 reading on a terminal,
// split as Windows splits them, '?' for each pair or byte that makes no
// character, never a UTF-8 reading; in a pipe they go as they are.
TEST(ShownName, BytesKeptFromACodePage932ListShowAsCodePage932)
{
    const struct {
        const char* what;
        std::string name;
        NameHeld held;
        NameForm form;
        bool on_terminal;
        std::string expected;
    } cases[] = {
        {"UTF-8 bytes on a UTF-8 terminal", "\xC6\x87.pcm", NAME_HELD_CP932, NAME_UTF8, true, "ﾆ?.pcm"},
        {"the same name held as UTF-8", "\xC6\x87.pcm", NAME_HELD_UTF8, NAME_UTF8, true, "Ƈ.pcm"},
        {"UTF-8 bytes on a code page 932 terminal", "\xC6\x87.pcm", NAME_HELD_CP932, NAME_CP932, true, "\xC6?.pcm"},
        {"an empty pair before a backslash", "a\x87\xF0\\b.pcm", NAME_HELD_CP932, NAME_UTF8, true, "a?\\b.pcm"},
        {"another", "a\x87\xE2\\b.pcm", NAME_HELD_CP932, NAME_UTF8, true, "a?\\b.pcm"},
        {"a backslash as second byte", "\xC3\x81\\\xC6\x87", NAME_HELD_CP932, NAME_UTF8, true, "ﾃ―ﾆ?"},
        {"a lead byte before a byte that is no second byte", "\x87\x7F", NAME_HELD_CP932, NAME_UTF8, true, "??"},
        {"a lead byte at the end", "a\x87", NAME_HELD_CP932, NAME_UTF8, true, "a?"},
        {"in a pipe, as they are", "a\x87\xF0\\b.pcm", NAME_HELD_CP932, NAME_UTF8, false, "a\x87\xF0\\b.pcm"},
        {"in a code page 932 pipe", "\xC6\x87.pcm", NAME_HELD_CP932, NAME_CP932, false, "\xC6\x87.pcm"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shown(c.name, c.held, c.form, c.on_terminal), c.expected) << c.what;
}

// A name typed on the command line is in the encoding of whoever typed it:
// its bytes stay as they are, on a terminal too, but for what would drive
// the terminal read as ASCII or UTF-8.
TEST(ShownName, TypedBytesStayButForWhatDrivesATerminal)
{
    const struct {
        const char* what;
        std::string name;
        bool on_terminal;
        std::string expected;
    } cases[] = {
        {"EUC-JP bytes", "\xA5\xAD\xA5\xC3\xA5\xAF.PDX", true, "\xA5\xAD\xA5\xC3\xA5\xAF.PDX"},
        {"CSI in UTF-8 among other bytes", "\x83\xC2\x9B", true, "\x83?"},
        {"escape among other bytes", "\xA5\x1B[2J", true, "\xA5?[2J"},
        {"escape in a pipe", "\xA5\x1B[2J", false, "\xA5\x1B[2J"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shown(c.name, NAME_HELD_BYTES, NAME_CP932, c.on_terminal), c.expected) << c.what;
}

TEST(DecodeUtf8, ReadsOneCharacter)
{
    std::int32_t c = 0;
    EXPECT_EQ(decode_utf8("A", 1, &c), 1U);
    EXPECT_EQ(c, 'A');
    EXPECT_EQ(decode_utf8("\xE3\x82\xAD", 3, &c), 3U);
    EXPECT_EQ(c, 0x30AD);
    EXPECT_EQ(decode_utf8("\xF0\x9F\xA5\x81", 4, &c), 4U);
    EXPECT_EQ(c, 0x1F941);
    EXPECT_EQ(decode_utf8("\xE3\x82", 2, &c), 0U);
    EXPECT_EQ(decode_utf8("\x82", 1, &c), 0U);
}

}  // namespace
