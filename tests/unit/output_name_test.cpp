// SPDX-License-Identifier: MIT
// Which names from a list stay in the folder the tool runs in, by the rules
// of each platform; both sets of rules are tried on every build.
#include <gtest/gtest.h>

#include "output/output.h"

namespace {

struct NameCase {
    const char* name;
    bool stays_on_posix;
    bool stays_on_windows;
};

const NameCase NAME_CASES[] = {
    {"kick.pcm", true, true},
    {"./kick.pcm", true, true},
    {"sub/kick.pcm", true, true},
    {"sub\\kick.pcm", true, true},
    {"sub//kick.pcm", true, true},
    // Dots are a ".." part only when they are the whole part.
    {"a..b.pcm", true, true},
    {"..hidden.pcm", true, true},
    {"kick..", true, true},
    {"...", true, true},
    {"sub/..x/kick.pcm", true, true},
    // An empty name stays, and fails to open as it always did.
    {"", true, true},
    {"../up.pcm", false, false},
    {"sub/../../up.pcm", false, false},
    {"sub/../kick.pcm", false, false},
    {"..", false, false},
    {"sub/..", false, false},
    {"sub/../", false, false},
    {"/abs.pcm", false, false},
    {"//server/share/x.pcm", false, false},
    // The backslash parts folders and ':' leaves the folder on Windows only;
    // elsewhere they are bytes of a name like any other.
    {"..\\x.pcm", true, false},
    {"sub\\..\\..\\x.pcm", true, false},
    {"sub/..\\x.pcm", true, false},
    {"\\x.pcm", true, false},
    {"\\\\server\\share\\x.pcm", true, false},
    {"\\\\?\\C:\\x.pcm", true, false},
    {"C:evil.bat", true, false},
    {"C:\\x.pcm", true, false},
    {"c:/x.pcm", true, false},
    {"kick.pcm:x", true, false},
    // ソ in UTF-8, and in code page 932, whose second byte is a backslash.
    {"\xe3\x82\xbd.pcm", true, true},
    {"\x83\\.pcm", true, true},
};

TEST(StaysBelowCurrentFolder, RefusesAbsoluteNamesParentPartsAndWindowsColons)
{
    for (const NameCase& c : NAME_CASES) {
        EXPECT_EQ(stays_below_current_folder(c.name, POSIX_NAME_RULES), c.stays_on_posix)
            << "POSIX, \"" << c.name << "\"";
        EXPECT_EQ(stays_below_current_folder(c.name, WINDOWS_NAME_RULES), c.stays_on_windows)
            << "Windows, \"" << c.name << "\"";
    }
}

// Names Windows would change or take for a device: refused there, where a
// list would otherwise write a file it does not report, or none at all.
TEST(IsKeptAsItIs, WindowsDevicesAndTrailingDotsAreRefusedThereOnly)
{
    const struct {
        const char* name;
        bool kept_on_windows;
    } cases[] = {
        {"kick.pcm", true},      {"CON", false},
        {"con.pcm", false},      {"sub/Nul.txt", false},
        {"sub\\aux", false},     {"PRN  .x", false},
        {"CONIN$", false},       {"COM1", false},
        {"lpt9.pcm", false},     {"COM\xC2\xB9.pcm", false},  // COM with a superscript one
        {"COM0", true},          {"COM10", true},
        {"CONSOLE.pcm", true},   {"xCON", true},
        {"CON/kick.pcm", true},  // only the last part is the file
        {"kick.pcm.", false},    {"kick.pcm ", false},
        {"sub./kick.pcm", true}, {"", true},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(is_kept_as_it_is(c.name, POSIX_NAME_RULES)) << "POSIX, \"" << c.name << "\"";
        EXPECT_EQ(is_kept_as_it_is(c.name, WINDOWS_NAME_RULES), c.kept_on_windows) << "Windows, \"" << c.name << "\"";
    }
}

// A backslash in a list's name parts folders on every system; one that is
// the second byte of a code page 932 character does not, in a name kept as
// code page 932 bytes, whose characters split as Windows splits them.
TEST(SystemPath, BackslashesPartFoldersButInsideACharacter)
{
    const struct {
        const char* name;
        NameHeld held;
        const char* path;
    } cases[] = {
        {"kick.pcm", NAME_HELD_UTF8, "kick.pcm"},
        {"sub\\kick.pcm", NAME_HELD_UTF8, "sub/kick.pcm"},
        {"..\\evil.pcm", NAME_HELD_UTF8, "../evil.pcm"},
        {"\\x.pcm", NAME_HELD_UTF8, "/x.pcm"},
        {"a\\b/c\\d", NAME_HELD_UTF8, "a/b/c/d"},
        {"\xe3\x82\xbd\\x.pcm", NAME_HELD_UTF8, "\xe3\x82\xbd/x.pcm"},  // ソ in UTF-8
        {"\x83\\.pcm", NAME_HELD_CP932, "\x83\\.pcm"},                  // ソ in code page 932
        {"\x83\\\\x.pcm", NAME_HELD_CP932, "\x83\\/x.pcm"},
        {"\xff\\x.pcm", NAME_HELD_CP932, "\xff/x.pcm"},  // a byte that starts no character
        // Bytes that are UTF-8 too are split as they are held: Á, '\', b
        // and Ƈ in UTF-8; ﾃ, ―, b, ﾆ and a byte that makes nothing in code
        // page 932.
        {"\xc3\x81\\b\xc6\x87.pcm", NAME_HELD_CP932, "\xc3\x81\\b\xc6\x87.pcm"},
        {"\xc3\x81\\b\xc6\x87.pcm", NAME_HELD_UTF8, "\xc3\x81/b\xc6\x87.pcm"},
        // A pair the table leaves empty is one character all the same: the
        // backslash after it parts folders.
        {"a\x87\xf0\\b.pcm", NAME_HELD_CP932, "a\x87\xf0/b.pcm"},
        {"a\x87\xe2\\b.pcm", NAME_HELD_CP932, "a\x87\xe2/b.pcm"},
        {"a\x87\xe2\\\\b.pcm", NAME_HELD_CP932, "a\x87\xe2//b.pcm"},
        {"\x81\x7f\\b.pcm", NAME_HELD_CP932, "\x81\x7f/b.pcm"},  // DEL is no second byte
    };
    for (const auto& c : cases) {
        char path[64];
        ASSERT_TRUE(system_path({c.name, c.held}, path, sizeof path)) << c.name;
        EXPECT_STREQ(path, c.path) << testing::PrintToString(std::string(c.name));
    }
    char small[4];
    EXPECT_FALSE(system_path({"abcd", NAME_HELD_UTF8}, small, sizeof small));
}

}  // namespace
