// SPDX-License-Identifier: MIT
// Code page 932's characters of two bytes, both ways (cp932_table.cpp,
// written by tools/make-cp932-table).
#pragma once

#include <cstddef>
#include <cstdint>

// The lead bytes run 0x81 to 0x9F and 0xE0 to 0xFC, the second bytes 0x40
// to 0xFC.
constexpr std::size_t CP932_LEAD_COUNT = 60;
constexpr std::size_t CP932_TRAIL_COUNT = 189;

// How many characters of two bytes there are.
constexpr std::size_t CP932_PAIR_COUNT = 9206;

// The character of each pair of bytes, lead by lead, 0 for a pair that is
// none.
extern const std::uint16_t CP932_TO_UNICODE[CP932_LEAD_COUNT * CP932_TRAIL_COUNT];

// Each character and the pair Windows writes it as (lead byte high), in the
// order of the characters.
extern const std::uint16_t UNICODE_TO_CP932[CP932_PAIR_COUNT * 2];
