// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "bank/bank.h"

namespace {

// One directory entry's eight bytes, with the offset and length they should decode to.
struct EntryCase {
    unsigned char bytes[BANK_ENTRY_SIZE];
    std::uint32_t offset;
    std::uint32_t length;
};

// All zeros, small values, eight distinct bytes that show any mix-up of order, and the top bit set
// in both words.
const EntryCase ENTRY_CASES[] = {
    {{0, 0, 0, 0, 0, 0, 0, 0}, 0, 0},
    {{0, 0, 0x01, 0x00, 0, 0, 0, 0x10}, 0x100, 0x10},
    {{0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0}, 0x12345678, 0x9ABCDEF0},
    {{0x80, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}, 0x80000000, 0xFFFFFFFF},
};

// The first four bytes are the offset and the last four the length, each most significant first:
// 00 00 01 00 gives 0x100.
TEST(DecodeBankEntry, ReadsTwoBigEndianWords)
{
    for (const EntryCase& c : ENTRY_CASES) {
        const BankEntry entry = decode_bank_entry(c.bytes);
        EXPECT_EQ(entry.offset, c.offset);
        EXPECT_EQ(entry.length, c.length);
    }
}

// 21 × 8 = 168. 268435456 × 8 = 2^31 is already past INT32_MAX, so the product must be kept in 64
// bits.
TEST(DirectoryPosition, IsEightTimesTheNumberWithoutWrapping)
{
    EXPECT_EQ(directory_position(0), 0);
    EXPECT_EQ(directory_position(21), 168);
    EXPECT_EQ(directory_position(8255), 66040);
    EXPECT_EQ(directory_position(268435455), 2147483640);
    EXPECT_EQ(directory_position(268435456), 2147483648);
    EXPECT_EQ(directory_position(INT32_MAX), 17179869176);
}

// Only 0 through INT32_MAX pass; INT32_MAX + 1, UINT32_MAX and every negative value fail.
TEST(IsSeekable, TakesSigned32BitPositionsOnly)
{
    struct Case {
        std::int64_t position;
        bool seekable;
    };
    const Case cases[] = {
        {0, true},           {168, true},        {INT32_MAX, true}, {std::int64_t{INT32_MAX} + 1, false},
        {UINT32_MAX, false}, {INT64_MAX, false}, {-1, false},       {INT64_MIN, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(is_seekable(c.position), c.seekable) << c.position;
}

}  // namespace
