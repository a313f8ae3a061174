// SPDX-License-Identifier: MIT
// The texts are written once, readably; the bytes the tool prints are made
// from them by its own code page 932 table. Each must convert whole, and to
// what another converter makes of it.
#include <gtest/gtest.h>

#include <string>

#include "common/convert.h"
#include "messages/messages.h"

namespace {

TEST(FixedTexts, EveryTextConvertsWhole)
{
    for (const MessageText& text : MESSAGE_TEXTS) {
        char bytes[2048];
        EXPECT_TRUE(text_to_cp932(text.readable, bytes, sizeof bytes)) << text.readable;
    }
}

TEST(FixedTexts, PrintedBytesAreTheCodePageFormOfTheReadableText)
{
    for (int i = 0; i < MESSAGE_COUNT; ++i) {
        const auto message = static_cast<Message>(i);
        EXPECT_EQ(message_bytes(message), cp932(MESSAGE_TEXTS[message].readable)) << MESSAGE_TEXTS[message].readable;
    }
}

TEST(FixedTexts, WaveDashIsTheCodePageByteTwin)
{
    // The usage text shows the range as "0 ～ 8255", with the code page's own
    // wave dash, which reads as the full-width tilde.
    EXPECT_NE(std::string(message_bytes(MSG_USAGE)).find("0 \x81\x60 8255"), std::string::npos);
}

struct ConversionCase {
    const char* readable;
    std::size_t size;  // room given, terminator included
    const char* bytes;
    bool whole;
};

const ConversionCase CONVERSION_CASES[] = {
    {"a\xce\xb2", 4, "a\x83\xc0", true},  // ASCII and a Greek letter of two bytes
    {"\xef\xbd\xb1", 2, "\xb1", true},    // a half-width katakana goes as one byte
    {"a\xc3\xa9z", 8, "a?z", false},      // é: the code page lacks it
    {"a\xffz", 8, "a?z", false},          // a byte that is no UTF-8
    {"ab\xe3\x81\x82", 4, "ab", false},   // あ does not fit: the text is cut before it
    {"abc", 3, "ab", false},              // nor does the terminator after c
    {"", 1, "", true},
};

TEST(FixedTexts, ConversionMarksWhatIsNotWhole)
{
    for (const ConversionCase& c : CONVERSION_CASES) {
        char bytes[16];
        EXPECT_EQ(text_to_cp932(c.readable, bytes, c.size), c.whole) << c.readable;
        EXPECT_STREQ(bytes, c.bytes) << c.readable;
    }
}

}  // namespace
