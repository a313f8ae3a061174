// SPDX-License-Identifier: MIT
// Files on Windows, by their handles. Names are held as UTF-8 inside the
// tool and reach the system as UTF-16, so a name means the same on every
// Windows whatever its code page.
#include "system/files_win32.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "system/stops.h"

namespace {

wchar_t g_wide_name[WIDE_PATH_SIZE];  // a name on its way to the system

// A second name or a new one for a file, as the system takes it.
alignas(FILE_RENAME_INFORMATION) unsigned char g_naming[sizeof(FILE_RENAME_INFORMATION) + WIDE_PATH_SIZE * 2];

}  // namespace

FileError g_error = FILE_OTHER;
NTSTATUS g_status = 0;
wchar_t g_hidden_name[HIDDEN_NAME_SIZE];
HANDLE g_hidden_file = INVALID_HANDLE_VALUE;
HANDLE g_hidden_folder = INVALID_HANDLE_VALUE;
bool g_hidden_linked = false;
DWORD g_carried_attributes = 0;

HANDLE handle_of(SystemFile file)
{
    return reinterpret_cast<HANDLE>(file);  // NOLINT(performance-no-int-to-ptr): a handle is what it holds
}

SystemFile file_of(HANDLE handle)
{
    return reinterpret_cast<SystemFile>(handle);
}

FileError error_of(DWORD error)
{
    switch (error) {
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return FILE_EXISTS;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return FILE_MISSING;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_FILE_TOO_LARGE:
        return FILE_NO_ROOM;
    case ERROR_NOT_SUPPORTED:
        return FILE_UNSUPPORTED;
    default:
        return FILE_OTHER;
    }
}

// A name as the system takes it, in g_wide_name; nullptr when it does not
// convert or is too long for any path: no file can have it.
const wchar_t* widen(const char* name)
{
    const int count =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, g_wide_name, static_cast<int>(WIDE_PATH_SIZE));
    if (count > 0)
        return g_wide_name;
    g_error = FILE_OTHER;
    return nullptr;
}

// Notes a status of the system's own calls as the last failure.
bool failed_status(NTSTATUS status)
{
    g_status = status;
    g_error = error_of(RtlNtStatusToDosError(status));
    return false;
}

// Opens a name relative to a folder held open (or a stream relative to a
// file held open), as CreateFileW would open a path, never by a path; a
// synchronous handle. false, with the cause noted, when it does not open.
bool open_in(HANDLE root, const wchar_t* name, ACCESS_MASK access, ULONG share, ULONG disposition, ULONG options,
             ULONG attributes, HANDLE* opened)
{
    UNICODE_STRING text = {};
    text.Buffer = const_cast<PWSTR>(name);  // NOLINT(cppcoreguidelines-pro-type-const-cast): the system only reads it
    text.Length = static_cast<USHORT>(std::wcslen(name) * sizeof(wchar_t));
    text.MaximumLength = text.Length;
    OBJECT_ATTRIBUTES object = {};
    InitializeObjectAttributes(&object, &text, OBJ_CASE_INSENSITIVE, root, nullptr);
    IO_STATUS_BLOCK status = {};
    *opened = INVALID_HANDLE_VALUE;
    HANDLE handle = nullptr;
    const NTSTATUS result = NtCreateFile(&handle, access | SYNCHRONIZE, &object, &status, nullptr, attributes, share,
                                         disposition, options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    if (result < 0)
        return failed_status(result);
    *opened = handle;
    return true;
}

// Gives the file held open a second name (link) or a new one in the folder
// held open, never replacing what stands there unless replace; false, the
// cause noted, when the system refuses.
bool name_in(HANDLE file, HANDLE folder, const wchar_t* name, bool link, bool replace)
{
    const std::size_t length = std::wcslen(name);
    if (length >= WIDE_PATH_SIZE) {
        g_error = FILE_OTHER;
        return false;
    }
    // The two records are laid out alike: whether to replace, the folder,
    // and the name's length and units.
    auto* naming = reinterpret_cast<FILE_RENAME_INFORMATION*>(g_naming);
    naming->ReplaceIfExists = replace ? TRUE : FALSE;
    naming->RootDirectory = folder;
    naming->FileNameLength = static_cast<ULONG>(length * sizeof(wchar_t));
    std::wmemcpy(naming->FileName, name, length);
    IO_STATUS_BLOCK status = {};
    const NTSTATUS result =
        NtSetInformationFile(file, &status, naming, static_cast<ULONG>(sizeof(FILE_RENAME_INFORMATION) + length * 2),
                             link ? FileLinkInformation : FileRenameInformation);
    return result >= 0 || failed_status(result);
}

// The facts of an open handle; false for anything that is not on a disk.
bool facts_of(HANDLE file, FileIdentity* identity)
{
    BY_HANDLE_FILE_INFORMATION information;
    FILE_BASIC_INFO basic;
    if (GetFileType(file) != FILE_TYPE_DISK) {
        g_error = FILE_UNSUPPORTED;
        return false;
    }
    if (GetFileInformationByHandle(file, &information) == FALSE ||
        GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic) == FALSE)
        return failed(false);
    identity->device = information.dwVolumeSerialNumber;
    identity->file = std::uint64_t{information.nFileIndexHigh} << 32 | information.nFileIndexLow;
    identity->changed = basic.ChangeTime.QuadPart;
    identity->size = std::uint64_t{information.nFileSizeHigh} << 32 | information.nFileSizeLow;
    identity->modified = basic.LastWriteTime.QuadPart;
    identity->is_folder = (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    identity->is_regular = !identity->is_folder;
    identity->is_link = (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    identity->links = information.nNumberOfLinks;
    // Known from an open file alone (file_identify).
    identity->mode = 0;
    identity->owner = 0;
    identity->group = 0;
    return true;
}

// Reads up to size bytes from the position on, without regard to where the
// handle stands; *count is 0 at the end of the file.
bool read_at(HANDLE file, std::uint64_t position, unsigned char* bytes, std::size_t size, std::size_t* count)
{
    OVERLAPPED place = {};
    place.Offset = static_cast<DWORD>(position);
    place.OffsetHigh = static_cast<DWORD>(position >> 32);
    DWORD got = 0;
    *count = 0;
    if (ReadFile(file, bytes, static_cast<DWORD>(std::min(size, WRITE_STEP)), &got, &place) != FALSE) {
        *count = got;
        return true;
    }
    return GetLastError() == ERROR_HANDLE_EOF || failed(false);
}

// Writes all the bytes where the file stands, each step under
// stops_hold() when held is true, so that a file the control handler took
// back is written no more.
bool write_all(HANDLE file, const unsigned char* bytes, std::size_t size, bool held)
{
    while (size > 0) {
        DWORD written = 0;
        if (held)
            stops_hold();
        const bool wrote =
            WriteFile(file, bytes, static_cast<DWORD>(std::min(size, WRITE_STEP)), &written, nullptr) != FALSE;
        // A write that takes nothing is a full disk too.
        const FileError error = !wrote ? error_of(GetLastError()) : FILE_NO_ROOM;
        if (held)
            stops_release();
        if (!wrote || written == 0) {
            g_error = error;
            return false;
        }
        bytes += written;
        size -= written;
    }
    return true;
}

// Sets the length of the file without moving where it stands.
bool set_length(HANDLE file, std::uint64_t length)
{
    FILE_END_OF_FILE_INFO end = {};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(length);
    return SetFileInformationByHandle(file, FileEndOfFileInfo, &end, sizeof end) != FALSE || failed(false);
}

// Marks the file behind a handle to be deleted once the handle is closed,
// whatever path led to it, or takes the mark back; the handle must have been
// opened with DELETE access.
bool delete_on_close(HANDLE file, bool is_to_go)
{
    FILE_DISPOSITION_INFO disposition = {};
    disposition.DeleteFile = is_to_go ? TRUE : FALSE;
    return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition) != FALSE ||
           failed(false);
}

// Whether two open handles are of the same file.
bool is_same_file_of(HANDLE a, HANDLE b)
{
    BY_HANDLE_FILE_INFORMATION one;
    BY_HANDLE_FILE_INFORMATION other;
    return GetFileInformationByHandle(a, &one) != FALSE && GetFileInformationByHandle(b, &other) != FALSE &&
           one.dwVolumeSerialNumber == other.dwVolumeSerialNumber && one.nFileIndexHigh == other.nFileIndexHigh &&
           one.nFileIndexLow == other.nFileIndexLow;
}

// The handle of a folder held open and a name's last part in it, as the
// system takes them; false when there is no such folder or the name does
// not convert.
bool name_in_folder(SystemFile folder, const char* last, HANDLE* root, const wchar_t** wide)
{
    *root = root_of(folder);
    *wide = widen(last);
    return *root != INVALID_HANDLE_VALUE && *wide != nullptr;
}

// Opens what stands at a name in a folder held open to look at it, itself
// (a link as a link), with no access to its contents.
bool look_in(HANDLE root, const wchar_t* wide, HANDLE* opened)
{
    return open_in(root, wide, LOOK_ACCESS, SHARE_ALL, FILE_OPEN, FILE_OPEN_REPARSE_POINT, 0, opened);
}

const NameRules SYSTEM_NAME_RULES = WINDOWS_NAME_RULES;

FileError file_error()
{
    return g_error;
}

SystemFile file_open_to_read(const char* name)
{
    // As the C runtime opens a file to read, others may go on reading,
    // writing and even deleting it. Windows opens no folder this way.
    const wchar_t* wide = widen(name);
    if (wide == nullptr)
        return NO_FILE;
    HANDLE file = CreateFileW(wide, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    return file != INVALID_HANDLE_VALUE ? file_of(file) : failed(NO_FILE);
}

bool file_read_at(SystemFile file, std::uint64_t position, unsigned char* bytes, std::size_t size, std::size_t* count)
{
    return read_at(handle_of(file), position, bytes, size, count);
}

bool file_read(SystemFile file, unsigned char* bytes, std::size_t size, std::size_t* count)
{
    DWORD got = 0;
    *count = 0;
    if (ReadFile(handle_of(file), bytes, static_cast<DWORD>(std::min(size, WRITE_STEP)), &got, nullptr) != FALSE) {
        *count = got;
        return true;
    }
    // A pipe whose writer is gone is at its end.
    const DWORD error = GetLastError();
    return error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF || failed(false);
}

bool file_write(SystemFile file, const unsigned char* bytes, std::size_t size)
{
    return write_all(handle_of(file), bytes, size, true);
}

SystemFile file_make_exclusive(SystemFile folder, const char* last)
{
    // Shared for reading only, like a file opened to be replaced. A link
    // standing at the name is not followed: it is taken.
    HANDLE root = INVALID_HANDLE_VALUE;
    const wchar_t* wide = nullptr;
    HANDLE file = INVALID_HANDLE_VALUE;
    if (!name_in_folder(folder, last, &root, &wide) ||
        !open_in(root, wide, GENERIC_WRITE | DELETE, FILE_SHARE_READ, FILE_CREATE,
                 FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, FILE_ATTRIBUTE_NORMAL, &file))
        return NO_FILE;
    return file_of(file);
}

SystemFile file_open_existing(SystemFile folder, const char* last)
{
    // Nobody else may write the file or delete it while it is open: a
    // second run that wants to replace it too cannot open it. Without the
    // right to delete it, it is written all the same, as the user asked,
    // and file_remove_held can then only empty it. A link at the name is
    // not followed: the tool found its target itself, and a link standing
    // there now is another file. Where the system follows one all the same
    // (Wine), what it led to is not the name in the folder.
    HANDLE root = INVALID_HANDLE_VALUE;
    const wchar_t* wide = nullptr;
    if (!name_in_folder(folder, last, &root, &wide))
        return NO_FILE;
    const ULONG options = FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT;
    const ACCESS_MASK access = GENERIC_WRITE | FILE_READ_ATTRIBUTES;
    HANDLE file = INVALID_HANDLE_VALUE;
    bool opened = open_in(root, wide, access | DELETE | audit_access(), FILE_SHARE_READ, FILE_OPEN, options, 0, &file);
    if (!opened && audit_access() != 0 && g_status == STATUS_WAS_ACCESS_DENIED)
        opened = open_in(root, wide, access | DELETE, FILE_SHARE_READ, FILE_OPEN, options, 0, &file);
    if (!opened && g_status == STATUS_WAS_ACCESS_DENIED)
        opened = open_in(root, wide, access, FILE_SHARE_READ, FILE_OPEN, options, 0, &file);
    if (!opened)
        return NO_FILE;
    if (!is_beneath(file) || is_link_at(file, root, wide)) {
        CloseHandle(file);
        g_error = FILE_LEAVES;
        return NO_FILE;
    }
    return file_of(file);
}

bool file_lock(SystemFile /*file*/)
{
    // The share mode of the open is the lock.
    return true;
}

bool file_look(SystemFile folder, const char* last, FileIdentity* identity)
{
    // What stands at the name is looked at itself, a link as a link; where
    // the system follows a link all the same (Wine follows those of the
    // file system below it), its final path is elsewhere: it is a link
    // too, and outside the folder it is no file of the folder to ask about.
    HANDLE root = INVALID_HANDLE_VALUE;
    const wchar_t* wide = nullptr;
    HANDLE file = INVALID_HANDLE_VALUE;
    if (!name_in_folder(folder, last, &root, &wide) || !look_in(root, wide, &file))
        return false;
    const bool known = is_beneath(file) && facts_of(file, identity);
    if (known && is_link_at(file, root, wide))
        identity->is_link = true;
    CloseHandle(file);
    return known;
}

bool file_identify(SystemFile file, FileIdentity* identity)
{
    if (!facts_of(handle_of(file), identity))
        return false;
    // Windows keeps no permission bits nor owner numbers: who may do what
    // is in the file's security descriptor, which only an open file's
    // handle may read; a look's handle has no access at all.
    (void)security_of(handle_of(file), identity);
    return true;
}

bool file_set_length(SystemFile file, std::uint64_t length)
{
    // Under the hold, so that a file taken back is not made longer again.
    stops_hold();
    const bool done = set_length(handle_of(file), length);
    stops_release();
    return done;
}

bool file_copy_in_system(SystemFile /*from*/, std::uint64_t /*position*/, std::uint64_t /*length*/, SystemFile /*to*/,
                         std::uint64_t* copied)
{
    // Windows has no copy between two open handles: the bytes pass through
    // the tool.
    *copied = 0;
    g_error = FILE_UNSUPPORTED;
    return false;
}

bool file_close(SystemFile file)
{
    // Under the hold: the control handler may still be using the handle.
    HANDLE handle = handle_of(file);
    stops_hold();
    if (handle == g_hidden_file) {
        g_hidden_file = INVALID_HANDLE_VALUE;
        g_hidden_folder = INVALID_HANDLE_VALUE;
        g_hidden_linked = false;
        g_carried_attributes = 0;
    }
    const bool closed = CloseHandle(handle) != FALSE || failed(false);
    stops_release();
    return closed;
}

bool file_keep_mode(SystemFile /*file*/, std::uint32_t /*mode*/)
{
    // A write takes nothing away from who may do what with a file.
    return true;
}

// Windows replaces no file that is open, by anyone (FILE_SHARE_DELETE
// does not help, Wine alike).
void file_let_go_before_rename(SystemFile* file)
{
    (void)file_close(*file);
    *file = NO_FILE;
}

namespace {

// Renames the file at from in the folder to to, replacing what stands there
// or not.
bool rename_in(SystemFile folder, const char* from, const char* to, bool replace)
{
    // The file at from is opened in the folder held open and renamed there,
    // by its handle: neither name is looked up by a path.
    const HANDLE root = root_of(folder);
    wchar_t wide_from[WIDE_PATH_SIZE];
    const wchar_t* wide = widen(from);
    if (root == INVALID_HANDLE_VALUE || wide == nullptr)
        return false;
    std::wmemcpy(wide_from, wide, std::wcslen(wide) + 1);
    wide = widen(to);
    HANDLE file = INVALID_HANDLE_VALUE;
    if (wide == nullptr || !open_in(root, wide_from, DELETE | FILE_READ_ATTRIBUTES, SHARE_ALL, FILE_OPEN,
                                    FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, 0, &file))
        return false;
    const bool renamed = name_in(file, root, wide, false, replace);
    CloseHandle(file);
    return renamed;
}

}  // namespace

bool file_rename(SystemFile folder, const char* from, const char* to)
{
    return rename_in(folder, from, to, true);
}

bool file_rename_new(SystemFile folder, const char* from, const char* to)
{
    return rename_in(folder, from, to, false);
}
