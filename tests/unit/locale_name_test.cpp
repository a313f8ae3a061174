// SPDX-License-Identifier: MIT
#include "characters/locale_name.h"

#include <gtest/gtest.h>

namespace {

// Each case's expected result shows how locale_name_encoding reads a name: only the part after the
// dot counts, with any "@" suffix dropped and letter case ignored ("Utf-8", "eucJP"); no dot, or
// nothing after it, gives NAMED_NONE, and a set it does not know gives NAMED_OTHER.
TEST(LocaleName, TellsTheEncodingOfItsCharacterSet)
{
    const struct {
        const char* name;
        NamedEncoding expected;
    } cases[] = {
        {"C", NAMED_NONE},
        {"POSIX", NAMED_NONE},
        {"ja_JP", NAMED_NONE},
        {"", NAMED_NONE},
        {"ja_JP.", NAMED_NONE},
        {"C.UTF-8", NAMED_UTF8},
        {"ja_JP.utf8", NAMED_UTF8},
        {"de_DE.Utf-8@euro", NAMED_UTF8},
        {"ja_JP.EUC-JP", NAMED_EUCJP},
        {"ja_JP.eucJP", NAMED_EUCJP},
        {"ja_JP.ujis", NAMED_EUCJP},
        {"ja_JP.EUC-JP-MS", NAMED_EUCJP},
        {"ja_JP.SJIS", NAMED_CP932},
        {"ja_JP.Shift_JIS", NAMED_CP932},
        {"ja_JP.CP932", NAMED_CP932},
        {"ja_JP.WINDOWS-31J", NAMED_CP932},
        {"en_US.ISO-8859-1", NAMED_OTHER},
        {"ja_JP.UTF-16", NAMED_OTHER},
        {"ja_JP.UTF-8x", NAMED_OTHER},
        {"xx_XX.a-character-set-name-longer-than-any-known", NAMED_OTHER},
    };
    // Streaming the name marks which case failed.
    for (const auto& c : cases)
        EXPECT_EQ(locale_name_encoding(c.name), c.expected) << c.name;
}

// chosen_locale returns the first argument that is neither null nor empty, so a set-but-empty one
// is passed over like an unset one.
TEST(LocaleName, TheFirstSetAndNotEmptyIsChosen)
{
    EXPECT_STREQ(chosen_locale("C", "ja_JP.SJIS", "ja_JP.UTF-8"), "C");
    EXPECT_STREQ(chosen_locale(nullptr, "ja_JP.SJIS", "ja_JP.UTF-8"), "ja_JP.SJIS");
    EXPECT_STREQ(chosen_locale("", "", "ja_JP.UTF-8"), "ja_JP.UTF-8");
    EXPECT_STREQ(chosen_locale("", nullptr, "ja_JP.UTF-8"), "ja_JP.UTF-8");
    // When no argument qualifies, the result is null rather than an empty string.
    EXPECT_EQ(chosen_locale(nullptr, "", nullptr), nullptr);
}

}  // namespace
