// SPDX-License-Identifier: MIT
// The characters of EUC-JP as Windows reads it, of two bytes and of three
// (eucjp_table.cpp, written by tools/make-eucjp-table).
#pragma once

#include <cstddef>
#include <cstdint>

// Each byte of a character runs 0xA1 to 0xFE: 94 rows of 94.
constexpr std::size_t EUCJP_ROW_SIZE = 94;

// The character of each pair of bytes, row by row, 0 for a pair that is
// none; the three-byte set is the pair after 0x8F.
extern const std::uint16_t EUCJP_TWO_BYTES[EUCJP_ROW_SIZE * EUCJP_ROW_SIZE];
extern const std::uint16_t EUCJP_THREE_BYTES[EUCJP_ROW_SIZE * EUCJP_ROW_SIZE];
