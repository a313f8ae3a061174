// SPDX-License-Identifier: MIT
// Where a final path lies, as Windows gives it for an open file
// (GetFinalPathNameByHandleW: "\\?\C:\work\run\x.pcm", or
// "\\?\UNC\server\share\x.pcm"), against the final path of a folder. Plain
// comparisons of two paths, with no system call, so that they can be tried
// on every system.
#pragma once

#include <cstddef>

// Whether the path is the folder itself or lies below it. The comparison is
// exact, letter case included: both paths come from the same system, which
// gives every name as it is stored, and a folder may keep names that differ
// only in case apart. A folder that is merely a longer name ("run" and
// "runner") is not below. An empty folder has nothing below it.
bool is_final_path_below(const wchar_t* folder, const wchar_t* path);

// Whether the path names something right in the folder, no deeper: the
// folder's path, a separator, and one part.
bool is_final_path_in(const wchar_t* folder, const wchar_t* path);

// Whether the final path names the file of the given last part right in the
// folder: what a name in a folder held open leads to unless the system
// followed a link there by itself. The last part is compared exactly.
bool is_final_path_of(const wchar_t* folder, const wchar_t* last, const wchar_t* path);

// Writes a name below a folder, its parts parted by backslashes (a slash
// parts them too), into below (size units, its terminator included): "."
// parts and empty ones are left out, and each ".." takes the part before
// it away, as Windows reads a path before it looks at any folder. false
// when a ".." would leave the folder, when a part holds ':' (which names a
// drive or a stream), or when it does not fit. An empty name is the folder
// itself.
bool normalize_below(const wchar_t* name, wchar_t* below, std::size_t size);

// Where the target of a link leads, judged by the text the link holds
// before anything is opened through it, written as a name below the
// current folder into below (as normalize_below writes it). current is the
// current folder's final path. A relative target leads on from the folder
// the link stands in, link_folder (a name below the current folder, empty
// for the current folder). An absolute one, as a junction or a symbolic
// link holds it ("\??\C:\work\run\real") or as a path ("C:\...",
// "\\?\C:\..."), must start with the current folder's final path (ASCII
// letters of either case alike: the file system takes them so). false for
// a target that leaves the folder, starts at the root of the current drive,
// names a drive or a volume of its own, or a network path ("\??\UNC\...",
// "\\server\share"), which a look through it would already connect to.
bool link_target_below(const wchar_t* current, const wchar_t* link_folder, const wchar_t* target, bool relative,
                       wchar_t* below, std::size_t size);
