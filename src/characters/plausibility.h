// SPDX-License-Identifier: MIT
// How much a reading of a list's names looks like names people give: the
// judgement that picks the encoding of a list of bytes.
#pragma once

#include <cstdint>

#include "characters/encoding.h"

// What one reading of names costs so far: the less, the more they look like
// names people give.
struct Plausibility {
    long cost = 0;
    int script = 0;           // the script of the letter before, 0 after anything else
    bool after_kana = false;  // the character before is a half-width katakana
};

// Weighs the next character of a name.
void weigh_character(Plausibility* reading, std::int32_t code_point);

// Ends a name: what follows starts a word of its own.
void end_name(Plausibility* reading);

// The most plausible of the readings of a list in code page 932, UTF-8 and
// EUC-JP (indexed by their ListEncoding), of those that are valid: the one
// that costs least; on a tie the first in that order, code page 932 being
// the format's own. A list none reads is code page 932's.
ListEncoding most_plausible(const long costs[BYTE_ENCODINGS], const bool valid[BYTE_ENCODINGS]);
