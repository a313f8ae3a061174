// SPDX-License-Identifier: MIT
// The rule by which the Windows build tells whether what it opened lies in
// the folder it runs in: the final path Windows gives for it against the
// folder's. Wine makes no junctions nor symbolic links of Windows' own, so
// the paths they would lead to are tried here.
#include <gtest/gtest.h>

#include <string>

#include "system/final_path.h"

namespace {

std::string shown(const wchar_t* path)
{
    std::string text;
    for (const wchar_t* p = path; *p != L'\0'; ++p)
        text += *p < 0x80 ? static_cast<char>(*p) : '?';
    return text;
}

struct FinalPathCase {
    const wchar_t* folder;  // the current folder's final path
    const wchar_t* path;    // the final path of what was opened
    bool below;             // the folder itself or below it
    bool in;                // right in it
};

const FinalPathCase FINAL_PATH_CASES[] = {
    {L"\\\\?\\C:\\work\\run", L"\\\\?\\C:\\work\\run\\x.pcm", true, true},
    {L"\\\\?\\C:\\work\\run", L"\\\\?\\C:\\work\\run\\sub\\x.pcm", true, false},
    // The folder itself: a link to "." leads there.
    {L"\\\\?\\C:\\work\\run", L"\\\\?\\C:\\work\\run", true, false},
    // A longer name that starts like the folder's is another folder.
    {L"\\\\?\\C:\\work\\run", L"\\\\?\\C:\\work\\runner\\x.pcm", false, false},
    {L"\\\\?\\C:\\work\\run", L"\\\\?\\C:\\work\\runx.pcm", false, false},
    {L"\\\\?\\C:\\work\\run", L"\\\\?\\C:\\work\\x.pcm", false, false},
    {L"\\\\?\\C:\\work\\run", L"\\\\?\\C:\\work", false, false},
    {L"\\\\?\\C:\\work\\run", L"\\\\?\\D:\\work\\run\\x.pcm", false, false},
    // Letter case is kept apart: the same folder always gives its names as
    // stored, and a folder that differs in case may be another one.
    {L"\\\\?\\C:\\work\\run", L"\\\\?\\C:\\work\\RUN\\x.pcm", false, false},
    {L"\\\\?\\C:\\Work\\run", L"\\\\?\\C:\\work\\run\\x.pcm", false, false},
    {L"\\\\?\\C:\\work\\run", L"\\\\?\\c:\\work\\run\\x.pcm", false, false},
    // A share of a server.
    {L"\\\\?\\UNC\\server\\share\\run", L"\\\\?\\UNC\\server\\share\\run\\x.pcm", true, true},
    {L"\\\\?\\UNC\\server\\share\\run", L"\\\\?\\UNC\\server\\share\\run\\sub\\x.pcm", true, false},
    {L"\\\\?\\UNC\\server\\share\\run", L"\\\\?\\UNC\\server\\share\\x.pcm", false, false},
    {L"\\\\?\\UNC\\server\\share\\run", L"\\\\?\\UNC\\server\\shared\\run\\x.pcm", false, false},
    {L"\\\\?\\UNC\\server\\share\\run", L"\\\\?\\UNC\\other\\share\\run\\x.pcm", false, false},
    {L"\\\\?\\UNC\\server\\share\\run", L"\\\\?\\C:\\run\\x.pcm", false, false},
    // Trailing separators: the root of a drive ends with one, and either
    // path may.
    {L"\\\\?\\C:\\", L"\\\\?\\C:\\x.pcm", true, true},
    {L"\\\\?\\C:\\", L"\\\\?\\C:\\work\\x.pcm", true, false},
    {L"\\\\?\\C:\\", L"\\\\?\\D:\\x.pcm", false, false},
    {L"\\\\?\\C:\\work\\run\\", L"\\\\?\\C:\\work\\run\\x.pcm", true, true},
    {L"\\\\?\\C:\\work\\run\\", L"\\\\?\\C:\\work\\runner\\x.pcm", false, false},
    {L"\\\\?\\C:\\work\\run", L"\\\\?\\C:\\work\\run\\", true, false},
    {L"\\\\?\\C:\\work\\run", L"\\\\?\\C:\\work\\run\\sub\\", true, true},
    {L"\\\\?\\C:\\work\\run", L"\\\\?\\C:\\work\\run\\\\x.pcm", true, true},
    // The folder's path unknown: nothing is below it.
    {L"", L"\\\\?\\C:\\work\\run\\x.pcm", false, false},
    {L"", L"", false, false},
};

TEST(FinalPath, OnlyPathsBelowTheFolderAreBelowIt)
{
    for (const FinalPathCase& c : FINAL_PATH_CASES) {
        SCOPED_TRACE(shown(c.folder) + " and " + shown(c.path));
        EXPECT_EQ(is_final_path_below(c.folder, c.path), c.below);
        EXPECT_EQ(is_final_path_in(c.folder, c.path), c.in);
    }
}

struct NameInFolderCase {
    const wchar_t* folder;
    const wchar_t* last;
    const wchar_t* path;
    bool of;  // the path is that name right in the folder
};

// What a name in a folder held open leads to, against where it stands:
// anything else is a link the system followed by itself.
TEST(FinalPath, OnlyTheNameItselfIsTheNameInTheFolder)
{
    const NameInFolderCase cases[] = {
        {L"\\\\?\\C:\\work\\run", L"x.pcm", L"\\\\?\\C:\\work\\run\\x.pcm", true},
        {L"\\\\?\\C:\\work\\run\\real", L"x.pcm", L"\\\\?\\C:\\work\\run\\real\\x.pcm", true},
        // A link to a file beside it, below it, or outside.
        {L"\\\\?\\C:\\work\\run", L"x.pcm", L"\\\\?\\C:\\work\\run\\real.pcm", false},
        {L"\\\\?\\C:\\work\\run", L"x.pcm", L"\\\\?\\C:\\work\\run\\sub\\x.pcm", false},
        {L"\\\\?\\C:\\work\\run", L"x.pcm", L"\\\\?\\C:\\work\\x.pcm", false},
        // The name as the list wrote it, the file as it is stored.
        {L"\\\\?\\C:\\work\\run", L"X.PCM", L"\\\\?\\C:\\work\\run\\x.pcm", false},
        {L"\\\\?\\C:\\work\\run", L"", L"\\\\?\\C:\\work\\run", false},
    };
    for (const NameInFolderCase& c : cases) {
        SCOPED_TRACE(shown(c.last) + " in " + shown(c.folder) + " as " + shown(c.path));
        EXPECT_EQ(is_final_path_of(c.folder, c.last, c.path), c.of);
    }
}

struct NormalCase {
    const wchar_t* name;
    const wchar_t* below;  // nullptr: it leaves the folder, or names a drive or a stream
};

TEST(FinalPath, NamesBelowTheFolderAreReadAsWindowsReadsThem)
{
    const NormalCase cases[] = {
        {L"", L""},
        {L".", L""},
        {L"x.pcm", L"x.pcm"},
        {L"sub\\x.pcm", L"sub\\x.pcm"},
        {L"sub/x.pcm", L"sub\\x.pcm"},
        {L"sub\\\\.\\x.pcm\\", L"sub\\x.pcm"},
        {L"sub\\..\\x.pcm", L"x.pcm"},
        {L"a\\b\\..\\..\\x.pcm", L"x.pcm"},
        {L"sub\\..", L""},
        {L"..", nullptr},
        {L"..\\run\\x.pcm", nullptr},
        {L"sub\\..\\..\\x.pcm", nullptr},
        {L"x.pcm:Zone.Identifier", nullptr},
        {L"C:x.pcm", nullptr},
        // Three dots are a name like any other.
        {L"...\\x.pcm", L"...\\x.pcm"},
    };
    for (const NormalCase& c : cases) {
        SCOPED_TRACE(shown(c.name));
        wchar_t below[64];
        EXPECT_EQ(normalize_below(c.name, below, 64), c.below != nullptr);
        if (c.below != nullptr) {
            EXPECT_EQ(shown(below), shown(c.below));
        }
    }
    wchar_t small[6];
    EXPECT_TRUE(normalize_below(L"abcde", small, 6));
    EXPECT_FALSE(normalize_below(L"abcdef", small, 6));
}

struct LinkCase {
    const char* what;
    const wchar_t* link_folder;  // where the link stands, below the current folder
    const wchar_t* target;       // the text the system reports for the link
    bool relative;               // a symbolic link whose target is relative
    const wchar_t* below;        // where it leads below the current folder; nullptr: refused
};

// Links are judged by the text of their targets, as Windows reports them
// for a junction (a mount point) and a symbolic link, with the current
// folder's final path "\\?\C:\work\run". Wine shows neither, so each kind
// is tried here on that text.
TEST(FinalPath, LinksAreJudgedByTheirTargetsText)
{
    const LinkCase cases[] = {
        {"relative link beside it", L"", L"real", true, L"real"},
        {"relative link in a folder", L"sub", L"..\\real\\x.pcm", true, L"real\\x.pcm"},
        {"relative link up and back", L"sub", L"..\\..\\run\\real", true, nullptr},
        {"relative link out", L"", L"..\\out", true, nullptr},
        {"relative link to the drive's root", L"", L"\\work\\run\\real", true, nullptr},
        {"relative link to a stream", L"", L"x.pcm:hidden", true, nullptr},
        {"junction below", L"sub", L"\\??\\C:\\work\\run\\real", false, L"real"},
        {"junction to the folder itself", L"sub", L"\\??\\C:\\work\\run", false, L""},
        {"junction in another case", L"", L"\\??\\c:\\WORK\\Run\\real", false, L"real"},
        {"junction out", L"", L"\\??\\C:\\work\\out", false, nullptr},
        {"junction to a folder that starts alike", L"", L"\\??\\C:\\work\\runner", false, nullptr},
        {"junction up and back", L"", L"\\??\\C:\\work\\run\\..\\out", false, nullptr},
        {"junction to another drive", L"", L"\\??\\D:\\work\\run\\real", false, nullptr},
        {"junction to a volume", L"", L"\\??\\Volume{01234567-89ab-cdef-0123-456789abcdef}\\run", false, nullptr},
        {"absolute link below", L"", L"C:\\work\\run\\real\\x.pcm", false, L"real\\x.pcm"},
        {"absolute link, long form", L"", L"\\\\?\\C:\\work\\run\\x.pcm", false, L"x.pcm"},
        {"link to a share", L"", L"\\??\\UNC\\host\\share\\x.pcm", false, nullptr},
        {"link to a share, long form", L"", L"\\\\?\\UNC\\host\\share", false, nullptr},
        {"link to a share by its name", L"", L"\\\\host\\share\\x.pcm", false, nullptr},
        {"link to a device", L"", L"\\\\.\\C:\\work\\run\\x.pcm", false, nullptr},
        {"link to the drive's root", L"", L"\\work\\run\\x.pcm", false, nullptr},
    };
    for (const LinkCase& c : cases) {
        SCOPED_TRACE(c.what);
        wchar_t below[128];
        EXPECT_EQ(link_target_below(L"\\\\?\\C:\\work\\run", c.link_folder, c.target, c.relative, below, 128),
                  c.below != nullptr);
        if (c.below != nullptr) {
            EXPECT_EQ(shown(below), shown(c.below));
        }
    }
    // Run on a share, no absolute link is followed: none could be judged
    // without asking the server.
    wchar_t below[128];
    EXPECT_FALSE(
        link_target_below(L"\\\\?\\UNC\\host\\share\\run", L"", L"\\??\\UNC\\host\\share\\run\\x", false, below, 128));
    EXPECT_TRUE(link_target_below(L"\\\\?\\UNC\\host\\share\\run", L"", L"x.pcm", true, below, 128));
}

}  // namespace
