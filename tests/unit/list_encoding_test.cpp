// SPDX-License-Identifier: MIT
// How a list of bytes is judged to be written: code page 932, UTF-8 or
// EUC-JP, by how plausible the names of each reading are; and EUC-JP read
// as Windows reads it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "bank/bank.h"
#include "characters/encoding.h"
#include "characters/plausibility.h"
#include "common/convert.h"

namespace {

const char* encoding_name(ListEncoding encoding)
{
    return encoding == LIST_CP932 ? "code page 932" : encoding == LIST_UTF8 ? "UTF-8" : "EUC-JP";
}

std::string eucjp(const std::string& utf8)
{
    return convert(utf8, "UTF-8", "EUC-JP-MS");
}

std::string saved(const std::string& utf8, ListEncoding encoding)
{
    return encoding == LIST_CP932 ? cp932(utf8) : encoding == LIST_EUCJP ? eucjp(utf8) : utf8;
}

// The judgement of the whole list, fed in one piece and a byte at a time,
// which must agree.
ListEncoding judged(const std::string& list)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(list.data());
    ListJudgement whole;
    judge_list_bytes(&whole, bytes, list.size());
    ListJudgement bytewise;
    for (std::size_t i = 0; i < list.size(); ++i)
        judge_list_bytes(&bytewise, bytes + i, 1);
    const ListEncoding encoding = judged_encoding(&whole);
    EXPECT_EQ(judged_encoding(&bytewise), encoding) << "fed a byte at a time";
    return encoding;
}

std::string repeated(const std::string& text, int count)
{
    std::string result;
    for (int i = 0; i < count; ++i)
        result += text;
    return result;
}

struct JudgementCase {
    const char* what;
    std::string text;  // the list, in UTF-8 here
    ListEncoding saved_in;
    ListEncoding read_as;
};

// Each way a list was misread, and the other way round: the lists of the
// encoding it was taken for, whose bytes the other reading holds too.
TEST(ListJudgement, TakesTheMostPlausibleReading)
{
    const std::string long_name = repeated("鼓", 85);  // 255 bytes of UTF-8
    const JudgementCase cases[] = {
        // EUC-JP lists were never read; code page 932 reads their kana as
        // half-width punctuation and katakana, their kanji as half-width
        // katakana or none.
        {"EUC-JP katakana", "0 キック.pcm\n1 スネア.pcm\n", LIST_EUCJP, LIST_EUCJP},
        {"EUC-JP kanji", "0 太鼓.pcm\n1 鈴.pcm\n", LIST_EUCJP, LIST_EUCJP},
        {"EUC-JP kanji and hiragana", "0 太鼓.pcm\n1 たいこ.pcm\n", LIST_EUCJP, LIST_EUCJP},
        {"EUC-JP of three bytes", "0 Café.pcm\n1 キック.pcm\n", LIST_EUCJP, LIST_EUCJP},
        // One kanji of EUC-JP and two half-width katakana of code page 932
        // are the same bytes, and as plausible: the tie is code page 932's.
        {"half-width katakana that are EUC-JP kanji", "0 ﾀﾑ.pcm\n1 ﾍﾞｰｽ.pcm\n", LIST_CP932, LIST_CP932},
        {"half-width katakana after ASCII", "0 TOM1_ﾀﾑ.pcm\n", LIST_CP932, LIST_CP932},
        {"one EUC-JP name of kanji alone", "0 太鼓.pcm\n", LIST_EUCJP, LIST_CP932},
        // UTF-8 of two bytes that code page 932 reads as half-width
        // katakana.
        {"lower-case Cyrillic", "0 кик.pcm\n", LIST_UTF8, LIST_UTF8},
        {"Greek", "0 βιολί.pcm\n", LIST_UTF8, LIST_UTF8},
        {"degree sign", "0 Pad°.pcm\n", LIST_UTF8, LIST_UTF8},
        {"one half", "0 Bass½.pcm\n", LIST_UTF8, LIST_UTF8},
        {"yen sign", "0 ¥100.pcm\n", LIST_UTF8, LIST_UTF8},
        {"copyright sign", "0 Kick©.pcm\n", LIST_UTF8, LIST_UTF8},
        {"superscript one", "0 lpt¹.pcm\n", LIST_UTF8, LIST_UTF8},
        {"Latin letters with marks", "0 José.pcm\n1 Renée.pcm\n", LIST_UTF8, LIST_UTF8},
        // Code page 932 half-width katakana whose UTF-8 reading holds a
        // Latin letter.
        {"ﾈｺ, as UTF-8 Ⱥ", "0 ﾈｺ.pcm\n", LIST_CP932, LIST_CP932},
        {"ﾃｨ, as UTF-8 è", "0 ﾃｨ.pcm\n", LIST_CP932, LIST_CP932},
        {"ﾄｷ, as UTF-8 ķ", "0 ﾄｷ.pcm\n", LIST_CP932, LIST_CP932},
        {"ﾅｶ, as UTF-8 Ŷ", "0 ﾅｶ.pcm\n", LIST_CP932, LIST_CP932},
        {"half-width katakana among ASCII names", "0 kick.pcm\n1 ﾊｲﾊｯﾄ.pcm\n", LIST_CP932, LIST_CP932},
        // UTF-8 kana and kanji, which code page 932 reads as rarer kanji,
        // katakana and signs.
        {"UTF-8 katakana", "0 スネア.pcm\n", LIST_UTF8, LIST_UTF8},
        {"UTF-8 hiragana", "0 おと.pcm\n", LIST_UTF8, LIST_UTF8},
        {"UTF-8 kanji", "0 拍手.pcm\n", LIST_UTF8, LIST_UTF8},
        {"Latin letter before a symbol of code page 932", "0 Çello.pcm\n", LIST_UTF8, LIST_UTF8},
        {"code page 932 kanji", "0 拍手.pcm\n1 スネア.pcm\n", LIST_CP932, LIST_CP932},
        // Whole lines decide: a long name that a piece would cut inside a
        // character.
        {"a long name", "0 " + long_name + ".pcm\n1 スネア.pcm\n", LIST_UTF8, LIST_UTF8},
        // A full-width blank is a blank: it ends the number field.
        {"UTF-8 full-width blanks", "0\u3000スネア.pcm\u3000\n", LIST_UTF8, LIST_UTF8},
        {"code page 932 full-width blanks", "0\u3000スネア.pcm\u3000\n", LIST_CP932, LIST_CP932},
        {"EUC-JP full-width blanks", "0\u3000スネア.pcm\n1\u3000たいこ.pcm\n", LIST_EUCJP, LIST_EUCJP},
        // Only names decide: comments and lines without an entry play no part.
        {"UTF-8 only in comments", "* スネア\n0 キック.pcm * ドラム\n", LIST_CP932, LIST_CP932},
        {"ASCII", "0 kick.pcm\n", LIST_CP932, LIST_CP932},
    };
    for (const JudgementCase& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ", saved in " + encoding_name(c.saved_in));
        EXPECT_STREQ(encoding_name(judged(saved(c.text, c.saved_in))), encoding_name(c.read_as));
    }
}

TEST(ListJudgement, OnlyNamesOfWholeLinesDecide)
{
    using namespace std::string_literals;
    const struct {
        const char* what;
        std::string list;
        ListEncoding read_as;
    } cases[] = {
        {"empty", "", LIST_CP932},
        {"a code page 932 comment line in a UTF-8 list", cp932("* 作成：山田\r\n") + "0 スネア.pcm\r\n", LIST_UTF8},
        {"a code page 932 comment after an entry", "0 スネア.pcm " + cp932("* 作成：山田") + "\r\n", LIST_UTF8},
        {"a code page 932 title line", cp932("ドラム\r\n") + "0 スネア.pcm\r\n", LIST_UTF8},
        {"UTF-8 then code page 932", "0 キック.pcm\r\n" + cp932("1 キック.pcm\r\n"), LIST_CP932},
        {"carriage return within a character", "0 \xE3\r\x82\xAD.pcm\n", LIST_UTF8},
        {"0x1A ends what counts", "0 キック.pcm\x1A" + cp932("1 ｱ.pcm\n"), LIST_UTF8},
        {"a character cut by the line's end", "0 スネア\xE3\x82\n1 スネア\n", LIST_CP932},
        {"a character cut by the list's end", "0 スネア\xE3\x82", LIST_CP932},
        // What a number field holds but digits counts as its name does, so
        // that a reading which finds no blank in a line does not miss the
        // cost of its name.
        {"a number field of other bytes", "0\xFF\xFF スネア.pcm\n", LIST_CP932},
        {"a number field of UTF-8", "0ス スネア.pcm\n", LIST_UTF8},
        {"bytes that no encoding reads", "0 \xFF\xFF.pcm\n", LIST_CP932},
        // A name ends at a NUL byte, as every name does.
        {"NUL bytes", "0 キ\0\xFF"s, LIST_UTF8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_STREQ(encoding_name(judged(c.list)), encoding_name(c.read_as));
    }
}

// Each valid reading counts; a reading that is not valid never wins, and
// a tie goes to the first of code page 932, UTF-8 and EUC-JP.
TEST(MostPlausible, TakesTheLeastCostAmongValidReadings)
{
    const struct {
        long costs[BYTE_ENCODINGS];
        bool valid[BYTE_ENCODINGS];
        ListEncoding expected;
    } cases[] = {
        {{5, 4, 6}, {true, true, true}, LIST_UTF8},    {{5, 5, 4}, {true, true, true}, LIST_EUCJP},
        {{4, 4, 4}, {true, true, true}, LIST_CP932},   {{5, 4, 4}, {true, true, true}, LIST_UTF8},
        {{5, 1, 1}, {true, false, false}, LIST_CP932}, {{1, 5, 6}, {false, true, true}, LIST_UTF8},
        {{1, 5, 4}, {false, false, true}, LIST_EUCJP}, {{1, 2, 3}, {false, false, false}, LIST_CP932},
    };
    for (const auto& c : cases)
        EXPECT_EQ(most_plausible(c.costs, c.valid), c.expected);
}

// Every character of two and of three bytes that the C library's EUC-JP-MS
// knows, the tool reads alike; and no other.
TEST(EucJp, AgreesWithTheSystemsConverter)
{
    for (const bool three : {false, true}) {
        for (unsigned lead = 0xA1; lead <= 0xFE; ++lead) {
            for (unsigned trail = 0xA1; trail <= 0xFE; ++trail) {
                std::string bytes = three ? "\x8F" : "";
                bytes += static_cast<char>(lead);
                bytes += static_cast<char>(trail);
                std::string utf8;
                const bool known = try_convert(bytes, "EUC-JP-MS", "UTF-8", &utf8);
                std::int32_t c = 0;
                const std::size_t size = decode_eucjp(bytes.c_str(), bytes.size(), &c);
                SCOPED_TRACE(::testing::PrintToString(bytes));
                ASSERT_EQ(size, known ? bytes.size() : 0);
                if (known) {
                    char out[4];
                    ASSERT_EQ(std::string(out, encode_utf8(c, out)), utf8);
                }
            }
        }
    }
    std::int32_t c = 0;
    EXPECT_EQ(decode_eucjp("\x8E\xB1", 2, &c), 2U);
    EXPECT_EQ(c, 0xFF71);
    EXPECT_EQ(decode_eucjp("\x8E\xE0", 2, &c), 0U);
    EXPECT_EQ(decode_eucjp("\xB0", 1, &c), 0U);
    EXPECT_EQ(decode_eucjp("\x8F\xB0", 2, &c), 0U);
    EXPECT_EQ(decode_eucjp("\xFF\xA1", 2, &c), 0U);
}

// Every character below U+10000 but the surrogates is written as the C
// library's EUC-JP-MS writes it, or lacking where it lacks it: the first of
// two places, the stand-ins for characters of other systems, the C1
// controls as their byte.
TEST(EucJp, WritesEveryCharacterAsTheSystemsConverter)
{
    for (std::int32_t c = 0x01; c <= 0xFFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF)
            continue;
        char utf8[4];
        std::string expected;
        const bool known = try_convert(std::string(utf8, encode_utf8(c, utf8)), "UTF-8", "EUC-JP-MS", &expected);
        char out[3];
        const std::size_t size = encode_eucjp(c, out);
        ASSERT_EQ(std::string(out, size), known ? expected : "") << std::hex << "U+" << c;
    }
    char out[3];
    EXPECT_EQ(std::string(out, encode_eucjp(0x2252, out)), "\xA2\xE2");      // ≒: the row of symbols, not NEC's copy
    EXPECT_EQ(std::string(out, encode_eucjp(0x2170, out)), "\x8F\xF3\xF3");  // ⅰ: three bytes
    EXPECT_EQ(encode_eucjp(0x10000, out), 0U);
}

TEST(EucJp, NamesBecomeUtf8)
{
    char out[FILE_NAME_SIZE];
    EXPECT_TRUE(name_to_utf8(LIST_EUCJP, eucjp("キック é ｶ.pcm").c_str(), out, sizeof out));
    EXPECT_STREQ(out, "キック é ｶ.pcm");
    EXPECT_FALSE(name_to_utf8(LIST_EUCJP, "a\xA1\xA0z", out, sizeof out));
    EXPECT_STREQ(out, "a??z");
}

}  // namespace
