// SPDX-License-Identifier: MIT
// The hidden file of a new sample on Windows, which stands for the unnamed
// file Windows cannot make: made deleted with its handle, given its name
// at the end, and taken back.
#include "system/files_win32.h"

#include <cwchar>

#include "system/stops.h"

namespace {

// Whether the hidden file goes with its handle by the mark it was made
// with, which nothing takes back (false: by one set afterwards, which its
// naming by a rename takes back).
bool g_hidden_by_flag = true;

// Removes the name in the folder held open, only while it leads to the
// file held open: it goes when the handle opened here closes.
bool remove_name(HANDLE held, SystemFile folder, const char* last)
{
    HANDLE root = INVALID_HANDLE_VALUE;
    const wchar_t* wide = nullptr;
    HANDLE named = INVALID_HANDLE_VALUE;
    if (!name_in_folder(folder, last, &root, &wide) ||
        !open_in(root, wide, DELETE | FILE_READ_ATTRIBUTES, SHARE_ALL, FILE_OPEN,
                 FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, 0, &named))
        return g_error == FILE_MISSING;
    const bool removed = !is_same_file_of(named, held) || delete_on_close(named, true);
    CloseHandle(named);
    return removed;
}

}  // namespace

SystemFile file_make_unnamed(SystemFile folder, const char* hidden)
{
    // Windows makes no file without a name. This one stands under the
    // hidden name given, in the folder held open where it is to have its
    // name, and is deleted when its handle closes, from its first moment
    // on: whatever ends the process, TerminateProcess included, takes it
    // with it. Where the file system
    // makes second names, the mark it is made with does that, and nothing
    // takes it back; elsewhere (FAT, exFAT) one set at once, which its
    // naming by a rename takes back. A second name it gets may be renamed
    // over a file it replaces, which opens that name to delete it: the file
    // is shared for that alone. The handle may also give the file the
    // security of a file it replaces (file_carry_over); the creator of a
    // file is given what it asks for, and should a system refuse that all
    // the same, the file is made without it.
    const HANDLE root = root_of(folder);
    const wchar_t* wide = widen(hidden);
    if (root == INVALID_HANDLE_VALUE || wide == nullptr)
        return NO_FILE;
    if (std::wcslen(wide) >= HIDDEN_NAME_SIZE) {
        g_error = FILE_OTHER;
        return NO_FILE;
    }
    std::wmemcpy(g_hidden_name, wide, std::wcslen(wide) + 1);
    // The file systems known to make no second names, by the name the
    // system gives them (Wine shows no flag for second names on file
    // systems that make them).
    wchar_t system_name[16] = {};
    const bool by_flag =
        GetVolumeInformationByHandleW(root, nullptr, 0, nullptr, nullptr, nullptr, system_name, 16) == FALSE ||
        (std::wcsncmp(system_name, L"FAT", 3) != 0 && std::wcscmp(system_name, L"exFAT") != 0);
    const ACCESS_MASK access = GENERIC_READ | GENERIC_WRITE | DELETE;
    const ULONG options = FILE_NON_DIRECTORY_FILE | (by_flag ? FILE_DELETE_ON_CLOSE : 0);
    HANDLE file = INVALID_HANDLE_VALUE;
    stops_hold();
    bool made = open_in(root, g_hidden_name, access | WRITE_DAC | WRITE_OWNER | audit_access(), FILE_SHARE_DELETE,
                        FILE_CREATE, options, FILE_ATTRIBUTE_HIDDEN, &file);
    if (!made && g_status == STATUS_WAS_ACCESS_DENIED)
        made =
            open_in(root, g_hidden_name, access, FILE_SHARE_DELETE, FILE_CREATE, options, FILE_ATTRIBUTE_HIDDEN, &file);
    // Marked before any way out may come, so that none leaves it.
    if (made && !by_flag && !delete_on_close(file, true)) {
        CloseHandle(file);
        made = false;
    }
    stops_release();
    if (!made)
        return NO_FILE;
    if (!is_in_folder(file, folder)) {
        // Deleted as it closes.
        CloseHandle(file);
        return NO_FILE;
    }
    g_hidden_file = file;
    g_hidden_folder = root;
    g_hidden_by_flag = by_flag;
    g_hidden_linked = false;
    g_carried_attributes = 0;
    return file_of(file);
}

bool file_give_name(SystemFile file, SystemFile folder, const char* last)
{
    HANDLE hidden = handle_of(file);
    const HANDLE root = root_of(folder);
    const wchar_t* wide = widen(last);
    if (hidden != g_hidden_file || root == INVALID_HANDLE_VALUE || wide == nullptr) {
        g_error = FILE_OTHER;
        return false;
    }
    // The attributes belong to the file, not to the name: a new sample is
    // not to be hidden under its own, and one that replaces a file shows
    // what that file showed (file_carry_over), read-only included, which
    // waited until now. A file system that keeps no attributes (Wine's on
    // one without extended attributes) refuses, and has nothing hidden;
    // one that took the old file's a moment ago does not.
    FILE_BASIC_INFO shown = {};
    shown.FileAttributes = g_carried_attributes != 0 ? g_carried_attributes : FILE_ATTRIBUTE_NORMAL;
    if (SetFileInformationByHandle(hidden, FileBasicInfo, &shown, sizeof shown) == FALSE && g_carried_attributes != 0)
        return failed(false);
    // A second name in the folder held open, made in one step that fails
    // when the name is taken. When the handle closes, the hidden name goes
    // and the sample stays under its own.
    stops_hold();
    bool named = name_in(hidden, root, wide, true, false);
    g_hidden_linked = named;
    stops_release();
    if (named || g_error == FILE_EXISTS)
        return named;
    // Where the file system makes no second names (FAT, exFAT) the file
    // itself is renamed, by the rename that does not replace, and kept
    // from then on; no file is made by a path. Its mark taken back first,
    // it would stay under the hidden name if the process were forced to
    // end at that moment: the control handler waits.
    if (g_hidden_by_flag)
        return false;
    stops_hold();
    named = delete_on_close(hidden, false) && name_in(hidden, root, wide, false, false);
    const FileError error = g_error;
    if (!named)
        (void)delete_on_close(hidden, true);
    g_error = error;
    stops_release();
    return named;
}

bool file_remove_held(SystemFile file, SystemFile folder, const char* last)
{
    // Emptied first, so that no other link to it shows part of a sample;
    // one that cannot be emptied stays, names and all. A hidden file that
    // was given a second name then loses that name, by the name itself,
    // only while it is this very file: the mark on the handle removes only
    // the name it was opened by. Last it is marked to be deleted with its
    // handle, which deletes the file held open and nothing else, whatever
    // name it has by then. A handle without the right to delete fails the
    // mark, and the file stays.
    HANDLE held = handle_of(file);
    if (!set_length(held, 0))
        return false;
    const bool second = held == g_hidden_file && g_hidden_linked;
    const bool unnamed = !second || remove_name(held, folder, last);
    if (unnamed)
        g_hidden_linked = g_hidden_linked && !second;
    return delete_on_close(held, true) && unnamed;
}

bool file_unname(SystemFile file, SystemFile folder, const char* last)
{
    // Marked to be deleted with its handle: it goes whatever its name is
    // by then, and can be read until it closes; a second name the tool
    // gave it goes by that name.
    HANDLE held = handle_of(file);
    const bool second = held == g_hidden_file && g_hidden_linked;
    if (second && !remove_name(held, folder, last))
        return false;
    if (second)
        g_hidden_linked = false;
    return delete_on_close(held, true);
}
