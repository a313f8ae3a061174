// SPDX-License-Identifier: MIT
// The answer to the overwrite question: which first key is a yes, and which
// Enter still belongs to the answer before.
#include <gtest/gtest.h>

#include "question/question.h"

namespace {

TEST(YesKey, YInEitherCaseAndItsFullWidthForms)
{
    const struct {
        char32_t key;
        bool yes;
    } cases[] = {
        {'y', true},  {'Y', true},     {0xFF39, true},  {0xFF59, true},             // y, Y, Ｙ, ｙ
        {'n', false}, {'N', false},    {'\r', false},   {0x1B, false},              // Enter, Esc
        {' ', false}, {0xFF2E, false}, {0x0443, false}, {0xFF39 + 0x10000, false},  // Ｎ, Cyrillic u
        {0, false},  // a key without a character, or none
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_yes_key(c.key), c.yes) << "key " << std::hex << static_cast<unsigned>(c.key);
}

TEST(AnswerEnter, OnlyAnEnterRightAfterAnAnswerBelongsToIt)
{
    const struct {
        const char* what;
        char32_t first;
        char32_t second;
        long long ms_since_answer;
        std::size_t dropped;
    } cases[] = {
        {"CR", U'\r', 0, 300, 1},
        {"LF", U'\n', 0, 300, 1},
        {"CR LF", U'\r', U'\n', 300, 2},
        {"CR then a key", U'\r', U'n', 300, 1},
        {"LF CR is an Enter and another", U'\n', U'\r', 300, 1},
        {"CR CR is an Enter and another", U'\r', U'\r', 300, 1},
        {"at once", U'\r', 0, 0, 1},
        {"at half a second", U'\r', U'\n', ANSWER_ENTER_MS, 2},
        {"just after half a second", U'\r', U'\n', ANSWER_ENTER_MS + 1, 0},
        {"long after", U'\r', 0, 60000, 0},
        {"no answer before", U'\r', U'\n', -1, 0},
        {"a key", U'n', U'\r', 100, 0},
        {"Esc", 0x1B, U'[', 100, 0},
        {"a key without character", 0, 0, 100, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(answer_enter_length(c.first, c.second, c.ms_since_answer), c.dropped) << c.what;
}

}  // namespace
