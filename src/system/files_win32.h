// SPDX-License-Identifier: MIT
// What the three parts of the Windows file layer share: the handles, the
// last failure, names on their way to the system, opening relative to a
// folder held open, and the hidden file of a new sample. Only *_win32.cpp
// files include it.
#pragma once

#include "system/files.h"

#include <cstddef>

#include <windows.h>

#include <winternl.h>
// winternl.h names a status of an open FILE_EXISTS too; the tool's cause
// of that name is meant here.
#undef FILE_EXISTS

// The most UTF-16 units of a path Windows takes, its terminator included.
constexpr std::size_t WIDE_PATH_SIZE = 32768;

// The most UTF-16 units of a hidden name the tool gives, its terminator
// included.
constexpr std::size_t HIDDEN_NAME_SIZE = 64;

// The most one WriteFile is asked to write.
constexpr std::size_t WRITE_STEP = std::size_t{1} << 30;

// Statuses of the system's own calls (ntstatus.h cannot be included beside
// windows.h).
constexpr NTSTATUS STATUS_WAS_ACCESS_DENIED = static_cast<NTSTATUS>(0xC0000022L);
constexpr NTSTATUS STATUS_WAS_NOT_A_DIRECTORY = static_cast<NTSTATUS>(0xC0000103L);

// What a look at a name is opened with: no access to its contents.
constexpr ACCESS_MASK LOOK_ACCESS = FILE_READ_ATTRIBUTES | SYNCHRONIZE;
constexpr ULONG SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

extern FileError g_error;  // why the last operation failed
extern NTSTATUS g_status;  // the status of the system's own calls that last failed

// The name of the hidden file of a new sample in its folder, as the caller
// gave it; that file, while it is open, and the folder held open that it
// stands in.
extern wchar_t g_hidden_name[HIDDEN_NAME_SIZE];
extern HANDLE g_hidden_file;
extern HANDLE g_hidden_folder;
// Whether it has a second name, made by file_give_name, that must be
// removed by that name.
extern bool g_hidden_linked;

// What the hidden file was given of a file it is to replace: the
// attributes it is to show under its name (0 for those of a new sample).
extern DWORD g_carried_attributes;

// The current folder, held open from the first look on.
extern HANDLE g_current_folder;

// The handle a file of the tool is, and the file a handle is.
HANDLE handle_of(SystemFile file);
SystemFile file_of(HANDLE handle);

// The tool's cause of a system error.
FileError error_of(DWORD error);

// A name as the system takes it, in g_wide_name; nullptr when it does not
// convert or is too long for any path: no file can have it.
const wchar_t* widen(const char* name);

// Notes a status of the system's own calls as the last failure.
bool failed_status(NTSTATUS status);

// Opens a name relative to a folder held open (or a stream relative to a
// file held open), as CreateFileW would open a path, never by a path; a
// synchronous handle. false, with the cause noted, when it does not open.
bool open_in(HANDLE root, const wchar_t* name, ACCESS_MASK access, ULONG share, ULONG disposition, ULONG options,
             ULONG attributes, HANDLE* opened);

// Gives the file held open a second name (link) or a new one in the folder
// held open, never replacing what stands there unless replace; false, the
// cause noted, when the system refuses.
bool name_in(HANDLE file, HANDLE folder, const wchar_t* name, bool link, bool replace);

// The facts of an open handle; false for anything that is not on a disk.
bool facts_of(HANDLE file, FileIdentity* identity);

// Reads up to size bytes from the position on, without regard to where the
// handle stands; *count is 0 at the end of the file.
bool read_at(HANDLE file, std::uint64_t position, unsigned char* bytes, std::size_t size, std::size_t* count);

// Writes all the bytes where the file stands, each step under
// stops_hold() when held is true, so that a file the control handler took
// back is written no more.
bool write_all(HANDLE file, const unsigned char* bytes, std::size_t size, bool held);

// Sets the length of the file without moving where it stands.
bool set_length(HANDLE file, std::uint64_t length);

// Marks the file behind a handle to be deleted once the handle is closed,
// whatever path led to it, or takes the mark back; the handle must have been
// opened with DELETE access.
bool delete_on_close(HANDLE file, bool is_to_go);

// Whether two open handles are of the same file.
bool is_same_file_of(HANDLE a, HANDLE b);

// The handle of a folder held open and a name's last part in it, as the
// system takes them; false when there is no such folder or the name does
// not convert.
bool name_in_folder(SystemFile folder, const char* last, HANDLE* root, const wchar_t** wide);

// Opens what stands at a name in a folder held open to look at it, itself
// (a link as a link), with no access to its contents.
bool look_in(HANDLE root, const wchar_t* wide, HANDLE* opened);

// Notes the system's last error as the last failure and returns what the
// caller returns.
template <typename Result> Result failed(Result result)
{
    g_error = error_of(GetLastError());
    return result;
}

// Paths and final paths (paths_win32.cpp).

// The path the system has for an open file or folder, its links followed,
// into path (WIDE_PATH_SIZE units).
bool final_path(HANDLE file, wchar_t* path);

// The handle of a folder held open, the current folder's for
// CURRENT_FOLDER; INVALID_HANDLE_VALUE for none.
HANDLE root_of(SystemFile folder);

// Whether an open file lies below the current folder, wherever the links
// on its way led: its final path starts with the current folder's.
// FILE_LEAVES when it does not.
bool is_beneath(HANDLE file);

// Whether an open file stands right in a folder held open (or the current
// folder): a file made by a path lands wherever that path leads when it is
// made, which may no longer be the folder that was opened and checked.
// FILE_LEAVES when it does not.
bool is_in_folder(HANDLE file, SystemFile folder);

// Whether what was opened at a name in a folder held open is what stands
// there itself, not what a link there leads to, which the system followed
// by itself (Wine follows those of the file system below it) or which it
// marks as a reparse point of a name (a symbolic link, a junction).
bool is_link_at(HANDLE opened, HANDLE folder, const wchar_t* last);

// Opens a name below the current folder one part at a time, each in the
// folder held open before it, so that no part is looked up by path again.
// A link on the way is judged by what it says before anything is opened
// through it, and its target walked from the current folder; where the
// system follows a link by itself (Wine), what it led to must lie below
// the current folder. An absolute name (a link's target) must lead below
// it too. With to_folder, the last part is a folder to make files in, held
// like the others (the current folder's own handle when the name leads
// there); else it is looked at, as file_look does, its links followed.
// FILE_LEAVES when the name would leave the folder.
bool open_below(const char* name, bool to_folder, HANDLE* opened);

// Security (security_win32.cpp).

// Who may do what with an open file, in the facts the tool keeps: digests
// of its access control list, its owner and its group; all 0 when the
// handle may not read them (one opened only to look).
bool security_of(HANDLE file, FileIdentity* identity);

// The access to the audit list that a file replaced and its new file are
// opened with: only where the user may audit.
ACCESS_MASK audit_access();
