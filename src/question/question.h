// SPDX-License-Identifier: MIT
// The overwrite question: asked at the console, answered by one key.
#pragma once

#include <cstddef>

#include "characters/encoding.h"

// How long after an answer's key the Enter typed with it may still come.
constexpr long long ANSWER_ENTER_MS = 500;

// How many keys at the start of a key press are the Enter that was typed
// with the answer before: 2 for CR LF, 1 for CR or LF, 0 when the press does
// not start with an Enter or came more than ANSWER_ENTER_MS after that
// answer's key. ms_since_answer is negative when there was no answer before.
// Those keys are dropped, so that a quick "y, Enter" never answers the next
// question.
constexpr std::size_t answer_enter_length(char32_t first, char32_t second, long long ms_since_answer)
{
    if (ms_since_answer < 0 || ms_since_answer > ANSWER_ENTER_MS)
        return 0;
    if (first == U'\r')
        return second == U'\n' ? 2 : 1;
    return first == U'\n' ? 1 : 0;
}

// Whether the key that answered allows the overwrite: y or Y, or the
// full-width Ｙ or ｙ that a Japanese input method types for that key. 0 is
// a key without a character, or none.
bool is_yes_key(char32_t key);

// Whether a key shows on the console as typed text when it is echoed: a
// character that is no control.
bool is_shown_key(char32_t key);

// Asks at the console whether the file at the name may be replaced: the
// question on standard error (and on the console, when standard error is
// not there), one key read, the answer's line ended. true only for a yes
// typed at the console; without a console, or with one the question cannot
// be shown on or the key read from, the answer is no.
bool ask_to_replace(HeldName name);
