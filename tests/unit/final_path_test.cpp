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

}  // namespace
