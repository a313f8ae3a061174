// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <string>

#include "bank/extension.h"

namespace {

struct ExtensionCase {
    const char* name;
    // True asks for ".PDX", false for ".PDL".
    bool is_bank;
    const char* expected;
};

// The extension goes on only when the name's last part, after the last slash or backslash, has no
// dot; a colon parts nothing, so "c:bos" becomes "c:bos.PDX", and an empty name becomes ".PDL".
const ExtensionCase EXTENSION_CASES[] = {
    {"bos", true, "bos.PDX"},
    {"bos", false, "bos.PDL"},
    {"bos.pdx", true, "bos.pdx"},
    {"bos.pdl", false, "bos.pdl"},
    {"bos.", true, "bos."},
    {"bos.tar.gz", false, "bos.tar.gz"},
    {".hidden", true, ".hidden"},
    {"old.dir\\bos", true, "old.dir\\bos.PDX"},
    {"old.dir\\bos.x", true, "old.dir\\bos.x"},
    {"dir.x/bos", true, "dir.x/bos.PDX"},
    {"./bos", false, "./bos.PDL"},
    {"../bos", true, "../bos.PDX"},
    {"a.b/c.d\\e", false, "a.b/c.d\\e.PDL"},
    {"dir/", true, "dir/.PDX"},
    {"c:bos", true, "c:bos.PDX"},
    {"", false, ".PDL"},
};

TEST(AddDefaultExtension, CompletesOnlyANameWithoutADot)
{
    for (const ExtensionCase& c : EXTENSION_CASES) {
        std::string buffer(c.name);
        // The extension is written in place, so the buffer gets EXTENSION_ROOM zero bytes past the
        // name, which also keep the result terminated.
        buffer.resize(buffer.size() + EXTENSION_ROOM, '\0');
        EXPECT_STREQ(add_default_extension(buffer.data(), c.is_bank), c.expected) << "name \"" << c.name << "\"";
    }
}

TEST(AddDefaultExtension, ReturnsTheBufferItWasGiven)
{
    char buffer[16] = "bos";
    // The same pointer comes back, not a copy.
    EXPECT_EQ(add_default_extension(buffer, true), buffer);
}

}  // namespace
