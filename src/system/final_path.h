// SPDX-License-Identifier: MIT
// Where a final path lies, as Windows gives it for an open file
// (GetFinalPathNameByHandleW: "\\?\C:\work\run\x.pcm", or
// "\\?\UNC\server\share\x.pcm"), against the final path of a folder. Plain
// comparisons of two paths, with no system call, so that they can be tried
// on every system.
#pragma once

// Whether the path is the folder itself or lies below it. The comparison is
// exact, letter case included: both paths come from the same system, which
// gives every name as it is stored, and a folder may keep names that differ
// only in case apart. A folder that is merely a longer name ("run" and
// "runner") is not below. An empty folder has nothing below it.
bool is_final_path_below(const wchar_t* folder, const wchar_t* path);

// Whether the path names something right in the folder, no deeper: the
// folder's path, a separator, and one part.
bool is_final_path_in(const wchar_t* folder, const wchar_t* path);
