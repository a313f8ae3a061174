// SPDX-License-Identifier: MIT
// The bank's directory: an offset and a length for each PCM number.
#include "bank/bank.h"

namespace {

std::uint32_t big_endian_32(const unsigned char* bytes)
{
    return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 | std::uint32_t{bytes[2]} << 8 |
           std::uint32_t{bytes[3]};
}

}  // namespace

BankEntry decode_bank_entry(const unsigned char* bytes)
{
    return BankEntry{big_endian_32(bytes), big_endian_32(bytes + 4)};
}

std::int64_t directory_position(std::int32_t number)
{
    return std::int64_t{number} * static_cast<std::int64_t>(BANK_ENTRY_SIZE);
}

bool is_seekable(std::int64_t position)
{
    // Offsets are signed 32-bit values, whatever the platform's long is, so
    // a position taken from an unsigned field never wraps to another place.
    return position >= 0 && position <= INT32_MAX;
}
