// SPDX-License-Identifier: MIT
// The characters of EUC-JP as Windows reads it, of two bytes and of three
// (eucjp_table.cpp, written by tools/make-eucjp-table), both ways.
#pragma once

#include <cstddef>
#include <cstdint>

// Each byte of a character runs 0xA1 to 0xFE: 94 rows of 94.
constexpr std::size_t EUCJP_ROW_SIZE = 94;

// The character of each pair of bytes, row by row, 0 for a pair that is
// none; the three-byte set is the pair after 0x8F.
extern const std::uint16_t EUCJP_TWO_BYTES[EUCJP_ROW_SIZE * EUCJP_ROW_SIZE];
extern const std::uint16_t EUCJP_THREE_BYTES[EUCJP_ROW_SIZE * EUCJP_ROW_SIZE];

// How many characters the two sets hold, each counted once.
constexpr std::size_t EUCJP_CHARACTER_COUNT = 14991;

// Each character and where its bytes stand, in the order of the characters:
// the place in EUCJP_TWO_BYTES, or EUCJP_ROW_SIZE squared plus the place in
// EUCJP_THREE_BYTES. A character of two places has the first, two bytes
// before three.
extern const std::uint16_t UNICODE_TO_EUCJP[EUCJP_CHARACTER_COUNT * 2];
