// SPDX-License-Identifier: MIT
// Paths on Windows: the current folder and the folders held open, the
// walk of a name below the current folder link by link, and what a link
// says.
#include "system/files_win32.h"

#include <algorithm>
#include <cstring>
#include <cwchar>

#include "system/final_path.h"

namespace {

// A symbolic link whose target is relative to the folder it stands in.
constexpr ULONG LINK_IS_RELATIVE = 1;

// What a link held open says, as the system reports it.
alignas(ULONG) unsigned char g_reparse[MAXIMUM_REPARSE_DATA_BUFFER_SIZE];

// A name being walked below the current folder, what of it was walked, a
// link's target, and the name a link makes of the rest.
wchar_t g_pending[WIDE_PATH_SIZE];
wchar_t g_walked[WIDE_PATH_SIZE];
wchar_t g_target[WIDE_PATH_SIZE];
wchar_t g_rest[WIDE_PATH_SIZE];

// How many links a name below the current folder may pass through, as
// Windows allows.
constexpr int MAX_LINKS = 63;

// What a folder held open is opened with: enough to make files in it and
// to look at it, and shared with anyone but one who would rename or remove
// it.
constexpr ACCESS_MASK FOLDER_ACCESS = FILE_TRAVERSE | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
constexpr ULONG FOLDER_SHARE = FILE_SHARE_READ | FILE_SHARE_WRITE;

// The folders held open by file_open_folder. Every file is made, named and
// looked at relative to one of them (or to the current folder), never by a
// path that could lead elsewhere by then; none of them can be renamed or
// removed while it is held.
HANDLE g_folders[FOLDERS_HELD_AT_ONCE] = {INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE};

// The current folder's path as the system names it, its links followed:
// what every name resolved below it starts with.
wchar_t g_current_path[WIDE_PATH_SIZE];
bool g_current_known = false;

// The current folder held open, and its final path, found once: the tool
// never changes its folder.
bool know_current_folder()
{
    if (g_current_known)
        return true;
    if (g_current_folder == INVALID_HANDLE_VALUE) {
        g_current_folder =
            CreateFileW(L".", FOLDER_ACCESS, FOLDER_SHARE, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (g_current_folder == INVALID_HANDLE_VALUE)
            return failed(false);
    }
    g_current_known = final_path(g_current_folder, g_current_path);
    return g_current_known;
}

// Whether the file held open is a link of a name: a symbolic link or a
// junction (a reparse point that stands for another name).
bool is_name_link(HANDLE file)
{
    FILE_ATTRIBUTE_TAG_INFO tag = {};
    return GetFileInformationByHandleEx(file, FileAttributeTagInfo, &tag, sizeof tag) != FALSE &&
           (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsReparseTagNameSurrogate(tag.ReparseTag);
}

// Reads what the link held open says into target (size units): the text of
// a symbolic link or a junction, and whether it is relative to the link's
// folder. false for any other kind of reparse point.
bool link_text(HANDLE link, wchar_t* target, std::size_t size, bool* relative)
{
    DWORD got = 0;
    if (DeviceIoControl(link, FSCTL_GET_REPARSE_POINT, nullptr, 0, g_reparse, sizeof g_reparse, &got, nullptr) == FALSE)
        return failed(false);
    // The reparse data: its tag, lengths, and for a symbolic link and a
    // junction where the name to substitute lies in the units that follow
    // (a symbolic link has its flags before them).
    ULONG tag = 0;
    USHORT offset = 0;
    USHORT length = 0;
    ULONG flags = 0;
    std::memcpy(&tag, g_reparse, sizeof tag);
    std::memcpy(&offset, g_reparse + 8, sizeof offset);
    std::memcpy(&length, g_reparse + 10, sizeof length);
    std::size_t units = 16;
    if (tag == IO_REPARSE_TAG_SYMLINK) {
        std::memcpy(&flags, g_reparse + 16, sizeof flags);
        units = 20;
    } else if (tag != IO_REPARSE_TAG_MOUNT_POINT) {
        g_error = FILE_LEAVES;
        return false;
    }
    const std::size_t count = length / sizeof(wchar_t);
    if (units + offset + length > got || count >= size) {
        g_error = FILE_OTHER;
        return false;
    }
    std::memcpy(target, g_reparse + units + offset, length);
    target[count] = L'\0';
    *relative = tag == IO_REPARSE_TAG_SYMLINK && (flags & LINK_IS_RELATIVE) != 0;
    return true;
}

// Makes g_pending the name below the current folder that the link held
// open leads to, followed by the rest of g_pending after the link's part
// (which starts at part and is length units long); the link's folder is
// what comes before that part. FILE_LEAVES when the link leads out.
bool follow_link(HANDLE link, const wchar_t* part, std::size_t length)
{
    const auto walked = static_cast<std::size_t>(part - g_pending);
    std::copy_n(g_pending, walked, g_walked);
    g_walked[walked] = L'\0';
    bool relative = false;
    if (!link_text(link, g_target, WIDE_PATH_SIZE, &relative) ||
        !link_target_below(g_current_path, g_walked, g_target, relative, g_rest, WIDE_PATH_SIZE)) {
        g_error = FILE_LEAVES;
        return false;
    }
    const std::size_t rest_length = std::wcslen(g_rest);
    const wchar_t* after = part + length;
    const std::size_t after_length = std::wcslen(after);
    if (rest_length + after_length + 1 >= WIDE_PATH_SIZE) {
        g_error = FILE_OTHER;
        return false;
    }
    std::copy_n(after, after_length + 1, g_rest + rest_length);
    std::copy_n(g_rest, rest_length + after_length + 1, g_pending);
    return true;
}

// Walks g_pending from the current folder, each part opened in the folder
// before it: *opened is what the last part is (the current folder's own
// handle for an empty name), or INVALID_HANDLE_VALUE when a link on the way
// was followed and g_pending is to be walked again.
bool walk_pending(bool to_folder, HANDLE* opened)
{
    HANDLE at = g_current_folder;
    *opened = INVALID_HANDLE_VALUE;
    for (const wchar_t* part = g_pending; *part != L'\0';) {
        std::size_t length = 0;
        while (part[length] != L'\0' && part[length] != L'\\')
            ++length;
        const bool as_folder = part[length] != L'\0' || to_folder;
        std::copy_n(part, length, g_target);
        g_target[length] = L'\0';
        HANDLE next = INVALID_HANDLE_VALUE;
        const bool is_open =
            open_in(at, g_target, as_folder ? FOLDER_ACCESS : LOOK_ACCESS, as_folder ? FOLDER_SHARE : SHARE_ALL,
                    FILE_OPEN, FILE_OPEN_REPARSE_POINT | (as_folder ? FILE_DIRECTORY_FILE : 0), 0, &next);
        if (at != g_current_folder)
            CloseHandle(at);
        if (!is_open)
            return false;
        if (is_name_link(next)) {
            const bool followed = follow_link(next, part, length);
            CloseHandle(next);
            return followed;
        }
        if (!is_beneath(next)) {
            CloseHandle(next);
            return false;
        }
        at = next;
        part += length;
        if (*part == L'\\')
            ++part;
    }
    *opened = at;
    return true;
}

}  // namespace

// The path the system has for an open file or folder, its links followed,
// into path (WIDE_PATH_SIZE units).
bool final_path(HANDLE file, wchar_t* path)
{
    const DWORD length = GetFinalPathNameByHandleW(file, path, static_cast<DWORD>(WIDE_PATH_SIZE), 0);
    return (length > 0 && length < WIDE_PATH_SIZE) || failed(false);
}

// The handle of a folder held open, the current folder's for
// CURRENT_FOLDER; INVALID_HANDLE_VALUE for none.
HANDLE root_of(SystemFile folder)
{
    if (folder == CURRENT_FOLDER)
        return know_current_folder() ? g_current_folder : INVALID_HANDLE_VALUE;
    for (HANDLE held : g_folders)
        if (held != INVALID_HANDLE_VALUE && held == handle_of(folder))
            return held;
    g_error = FILE_OTHER;
    return INVALID_HANDLE_VALUE;
}

// Whether an open file lies below the current folder, wherever the links
// on its way led: its final path starts with the current folder's.
// FILE_LEAVES when it does not.
bool is_beneath(HANDLE file)
{
    wchar_t path[WIDE_PATH_SIZE];
    if (!know_current_folder() || !final_path(file, path))
        return false;
    const bool below = is_final_path_below(g_current_path, path);
    if (!below)
        g_error = FILE_LEAVES;
    return below;
}

// Whether an open file stands right in a folder held open (or the current
// folder): a file made by a path lands wherever that path leads when it is
// made, which may no longer be the folder that was opened and checked.
// FILE_LEAVES when it does not.
bool is_in_folder(HANDLE file, SystemFile folder)
{
    const HANDLE root = root_of(folder);
    wchar_t folder_path[WIDE_PATH_SIZE];
    wchar_t path[WIDE_PATH_SIZE];
    if (root == INVALID_HANDLE_VALUE || !final_path(root, folder_path) || !final_path(file, path))
        return false;
    const bool in = is_final_path_in(folder_path, path);
    if (!in)
        g_error = FILE_LEAVES;
    return in;
}

// Whether what was opened at a name in a folder held open is what stands
// there itself, not what a link there leads to, which the system followed
// by itself (Wine follows those of the file system below it) or which it
// marks as a reparse point of a name (a symbolic link, a junction).
bool is_link_at(HANDLE opened, HANDLE folder, const wchar_t* last)
{
    if (is_name_link(opened))
        return true;
    wchar_t folder_path[WIDE_PATH_SIZE];
    wchar_t path[WIDE_PATH_SIZE];
    return final_path(folder, folder_path) && final_path(opened, path) && !is_final_path_of(folder_path, last, path);
}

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
bool open_below(const char* name, bool to_folder, HANDLE* opened)
{
    *opened = INVALID_HANDLE_VALUE;
    const wchar_t* wide = widen(name);
    if (wide == nullptr || !know_current_folder())
        return false;
    const bool absolute = wide[0] == L'\\' || wide[0] == L'/' || (wide[0] != L'\0' && wide[1] == L':');
    if (!(absolute ? link_target_below(g_current_path, L"", wide, false, g_pending, WIDE_PATH_SIZE)
                   : normalize_below(wide, g_pending, WIDE_PATH_SIZE))) {
        g_error = FILE_LEAVES;
        return false;
    }
    for (int link = 0; link <= MAX_LINKS; ++link) {
        if (!walk_pending(to_folder, opened))
            return false;
        if (*opened != INVALID_HANDLE_VALUE)
            return true;
    }
    g_error = FILE_OTHER;
    return false;
}

HANDLE g_current_folder = INVALID_HANDLE_VALUE;

SystemFile file_open_folder(const char* folder, bool /*beneath*/)
{
    // Every folder is opened below the current one, part by part: a name
    // of a list and a link's target alike.
    if (std::strcmp(folder, ".") == 0)
        return CURRENT_FOLDER;
    HANDLE* slot = nullptr;
    for (HANDLE& held : g_folders)
        if (held == INVALID_HANDLE_VALUE)
            slot = &held;
    if (slot == nullptr) {
        g_error = FILE_OTHER;
        return NO_FILE;
    }
    HANDLE opened = INVALID_HANDLE_VALUE;
    if (!open_below(folder, true, &opened)) {
        // Something that is no folder stands on the way.
        if (g_status == STATUS_WAS_NOT_A_DIRECTORY)
            g_error = FILE_MISSING;
        return NO_FILE;
    }
    if (opened == g_current_folder)
        return CURRENT_FOLDER;
    *slot = opened;
    return file_of(opened);
}

void file_close_folder(SystemFile folder)
{
    for (HANDLE& held : g_folders)
        if (held != INVALID_HANDLE_VALUE && held == handle_of(folder)) {
            CloseHandle(held);
            held = INVALID_HANDLE_VALUE;
        }
}

bool file_look_through(const char* name, FileIdentity* identity)
{
    HANDLE file = INVALID_HANDLE_VALUE;
    if (!open_below(name, false, &file))
        return false;
    const bool known = facts_of(file, identity);
    if (file != g_current_folder)
        CloseHandle(file);
    return known;
}

bool file_link_target(SystemFile folder, const char* last, char* target, std::size_t size)
{
    // What a symbolic link or a junction says, as it says it: relative to
    // its folder, or absolute ("\??\C:\..."), which only a name below the
    // current folder may be (file_open_folder). Where the system followed
    // the link by itself (Wine), the final path of what it led to.
    HANDLE root = INVALID_HANDLE_VALUE;
    const wchar_t* wide = nullptr;
    HANDLE link = INVALID_HANDLE_VALUE;
    if (!name_in_folder(folder, last, &root, &wide) || !look_in(root, wide, &link))
        return false;
    FILE_ATTRIBUTE_TAG_INFO tag = {};
    bool relative = false;
    const bool is_reparse = GetFileInformationByHandleEx(link, FileAttributeTagInfo, &tag, sizeof tag) != FALSE &&
                            (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    const bool read = is_reparse ? link_text(link, g_target, WIDE_PATH_SIZE, &relative)
                                 : is_link_at(link, root, wide) && final_path(link, g_target);
    CloseHandle(link);
    if (!read)
        return false;
    const int count = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, g_target, -1, target, static_cast<int>(size),
                                          nullptr, nullptr);
    if (count <= 0) {
        g_error = FILE_OTHER;
        return false;
    }
    return true;
}
