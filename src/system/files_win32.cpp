// SPDX-License-Identifier: MIT
// Files on Windows, by their handles. Names are held as UTF-8 inside the
// tool and reach the system as UTF-16, so a name means the same on every
// Windows whatever its code page.
#include "system/files.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include <windows.h>

#include <aclapi.h>
#include <winternl.h>
// winternl.h names a status of an open FILE_EXISTS too; the tool's cause
// of that name is meant here.
#undef FILE_EXISTS

#include "system/final_path.h"
#include "system/process.h"
#include "system/stops.h"

namespace {

// The most UTF-16 units of a path Windows takes, its terminator included.
constexpr std::size_t WIDE_PATH_SIZE = 32768;

// How many hidden names a new file tries, one after another, when each is
// taken (by a file left by a run that had the same process number).
constexpr int HIDDEN_NAME_ATTEMPTS = 16;

// The length of a hidden name past its folder: ".bankcut-", two numbers of
// eight hexadecimal digits with a dot after each, and "tmp".
constexpr std::size_t HIDDEN_NAME_LENGTH = 9 + 2 * 9 + 3;

// The most one WriteFile is asked to write.
constexpr std::size_t WRITE_STEP = std::size_t{1} << 30;

// The buffer of a sample written once more under its name.
constexpr std::size_t COPY_BUFFER_SIZE = std::size_t{256} * 1024;

FileError g_error = FILE_OTHER;  // why the last operation failed

wchar_t g_wide_name[WIDE_PATH_SIZE];          // a name on its way to the system
wchar_t g_hidden_name[WIDE_PATH_SIZE];        // the name of the hidden file of a new sample
HANDLE g_hidden_file = INVALID_HANDLE_VALUE;  // that file, while it is open
std::uint32_t g_hidden_count = 0;             // how many hidden names this run has made

unsigned char g_copy_buffer[COPY_BUFFER_SIZE];

// The folders held open by file_open_folder, each with its name: Windows
// makes files by path, so a name in a folder is the folder's name and the
// name's last part.
struct HeldFolder {
    HANDLE handle;  // INVALID_HANDLE_VALUE for a free slot
    char name[WIDE_PATH_SIZE];
};
HeldFolder g_folders[2] = {{INVALID_HANDLE_VALUE, {}}, {INVALID_HANDLE_VALUE, {}}};

// The current folder as the system names it, its links followed: what
// every name resolved below it starts with.
wchar_t g_current_path[WIDE_PATH_SIZE];
bool g_current_known = false;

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

// Notes the system's last error as the last failure and returns what the
// caller returns.
template <typename Result> Result failed(Result result)
{
    g_error = error_of(GetLastError());
    return result;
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

// A digest of bytes (FNV-1a), to tell whether two files have the same
// access control list, owner or group; 0 for none.
std::uint32_t digest(const void* bytes, std::size_t size)
{
    if (bytes == nullptr)
        return 0;
    std::uint32_t hash = 2166136261U;
    for (std::size_t i = 0; i < size; ++i) {
        hash ^= static_cast<const unsigned char*>(bytes)[i];
        hash *= 16777619U;
    }
    return hash | 1U;
}

// Who may do what with an open file, in the facts the tool keeps: digests
// of its access control list, its owner and its group; all 0 when the
// handle may not read them (one opened only to look).
bool security_of(HANDLE file, FileIdentity* identity)
{
    PSID owner = nullptr;
    PSID group = nullptr;
    PACL list = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    identity->mode = 0;
    identity->owner = 0;
    identity->group = 0;
    if (GetSecurityInfo(file, SE_FILE_OBJECT,
                        OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                        &group, &list, nullptr, &descriptor) != ERROR_SUCCESS)
        return false;
    // A list that lets everyone do everything (none at all) differs from
    // an empty one, which lets nobody.
    identity->mode = list != nullptr ? digest(list, list->AclSize) : 1U;
    identity->owner = owner != nullptr ? digest(owner, GetLengthSid(owner)) : 0;
    identity->group = group != nullptr ? digest(group, GetLengthSid(group)) : 0;
    LocalFree(descriptor);
    return true;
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

// The path the system has for an open file or folder, its links followed,
// into path (WIDE_PATH_SIZE units).
bool final_path(HANDLE file, wchar_t* path)
{
    const DWORD length = GetFinalPathNameByHandleW(file, path, static_cast<DWORD>(WIDE_PATH_SIZE), 0);
    return (length > 0 && length < WIDE_PATH_SIZE) || failed(false);
}

// Opens what stands at a wide name without any access to its contents, as
// a look does; a folder too.
HANDLE open_to_look(const wchar_t* name, bool follow_link)
{
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow_link ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    return CreateFileW(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, flags,
                       nullptr);
}

// The current folder's final path, found once: the tool never changes its
// folder.
bool know_current_folder()
{
    if (g_current_known)
        return true;
    HANDLE here = open_to_look(L".", true);
    if (here == INVALID_HANDLE_VALUE)
        return failed(false);
    g_current_known = final_path(here, g_current_path);
    CloseHandle(here);
    return g_current_known;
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

// The slot of a folder held open, or nullptr for the current folder.
HeldFolder* held_folder(SystemFile folder)
{
    for (HeldFolder& held : g_folders)
        if (held.handle != INVALID_HANDLE_VALUE && held.handle == handle_of(folder))
            return &held;
    return nullptr;
}

// Whether an open file stands right in a folder held open (or the current
// folder): a file made by a path lands wherever that path leads when it is
// made, which may no longer be the folder that was opened and checked.
// FILE_LEAVES when it does not.
bool is_in_folder(HANDLE file, SystemFile folder)
{
    const HeldFolder* held = held_folder(folder);
    wchar_t folder_path[WIDE_PATH_SIZE];
    wchar_t path[WIDE_PATH_SIZE];
    if (held == nullptr ? !know_current_folder() : !final_path(held->handle, folder_path))
        return false;
    if (!final_path(file, path))
        return false;
    const bool in = is_final_path_in(held == nullptr ? g_current_path : folder_path, path);
    if (!in)
        g_error = FILE_LEAVES;
    return in;
}

// A name in a folder held open as the system takes it, in g_wide_name.
const wchar_t* widen_in(SystemFile folder, const char* last)
{
    const HeldFolder* held = held_folder(folder);
    if (held == nullptr)
        return widen(last);
    char joined[WIDE_PATH_SIZE];
    const int length = std::snprintf(joined, sizeof joined, "%s\\%s", held->name, last);
    if (length < 0 || static_cast<std::size_t>(length) >= sizeof joined) {
        g_error = FILE_OTHER;
        return nullptr;
    }
    return widen(joined);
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

bool is_taken(DWORD error)
{
    return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS;
}

// Writes a hidden name beside the given one into g_hidden_name: the name's
// folder, then the tool's mark, the process and a count in hexadecimal.
// False when that would be too long for any path.
bool name_hidden_file(const wchar_t* name)
{
    std::size_t folder = 0;
    for (std::size_t i = 0; name[i] != L'\0'; ++i)
        if (name[i] == L'\\' || name[i] == L'/' || name[i] == L':')
            folder = i + 1;
    if (folder + HIDDEN_NAME_LENGTH >= WIDE_PATH_SIZE)
        return false;
    wchar_t* end = std::wmemcpy(g_hidden_name, name, folder) + folder;
    for (const wchar_t* mark = L".bankcut-"; *mark != L'\0'; ++mark)
        *end++ = *mark;
    for (const std::uint32_t number : {static_cast<std::uint32_t>(process_id()), g_hidden_count++}) {
        for (int shift = 28; shift >= 0; shift -= 4)
            *end++ = L"0123456789abcdef"[(number >> shift) & 0xF];
        *end++ = L'.';
    }
    std::wmemcpy(end, L"tmp", 4);
    return true;
}

// Copies the first length bytes of one file into another, by their
// handles; false when the first has fewer.
bool copy_whole(HANDLE from, HANDLE to, std::uint64_t length)
{
    std::uint64_t done = 0;
    while (done < length) {
        const auto step = static_cast<std::size_t>(std::min<std::uint64_t>(length - done, COPY_BUFFER_SIZE));
        std::size_t count = 0;
        if (!read_at(from, done, g_copy_buffer, step, &count) || count == 0 ||
            !write_all(to, g_copy_buffer, count, false))
            return false;
        done += count;
    }
    return true;
}

// Writes the finished sample once more, under its name, where no hard link
// could be made (a file system without them, or a name that cannot be):
// the file is made there in one step that fails when anything stands
// there, and marked to be deleted until it is complete. The control handler
// waits while the two are made, so that no end of the process leaves an
// empty file under the name.
bool copy_to_name(HANDLE from, const wchar_t* name, std::uint64_t length)
{
    stops_hold();
    HANDLE named = CreateFileW(name, GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    const DWORD error = GetLastError();
    const bool marked = named != INVALID_HANDLE_VALUE && delete_on_close(named, true);
    stops_release();
    // Nothing that can be made there (a name no file may have, a name too
    // long) is refused as a folder is: the name cannot be opened.
    if (named == INVALID_HANDLE_VALUE) {
        g_error = is_taken(error) ? FILE_EXISTS : FILE_OTHER;
        return false;
    }
    const bool whole = marked && copy_whole(from, named, length) && delete_on_close(named, false);
    if (!whole)
        (void)delete_on_close(named, true);
    CloseHandle(named);
    if (!whole)
        g_error = FILE_UNFINISHED;
    return whole;
}

// Whether the file has more than a new file in its folder would have.
bool has_more_than_a_new_file(HANDLE held)
{
    // What a new file in the same folder would not have: extended
    // attributes, a stream besides the data, attributes besides the archive
    // bit (read-only, hidden, system, compressed, encrypted, sparse…), or a
    // security descriptor this handle cannot read, which cannot then be
    // compared. Whatever cannot be told counts as carried.
    FileIdentity security = {};
    FILE_BASIC_INFO basic = {};
    FILE_EA_INFORMATION extended = {};
    IO_STATUS_BLOCK status = {};
    if (!security_of(held, &security) ||
        GetFileInformationByHandleEx(held, FileBasicInfo, &basic, sizeof basic) == FALSE ||
        (basic.FileAttributes &
         ~static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NORMAL | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED)) != 0)
        return true;
    if (NtQueryInformationFile(held, &status, &extended, sizeof extended, FileEaInformation) >= 0 &&
        extended.EaSize != 0)
        return true;
    // One stream, the data, fits in a FILE_STREAM_INFO with room for its
    // name "::$DATA"; a second does not.
    alignas(FILE_STREAM_INFO) unsigned char streams[sizeof(FILE_STREAM_INFO) + 64 * sizeof(wchar_t)];
    if (GetFileInformationByHandleEx(held, FileStreamInfo, streams, sizeof streams) == FALSE)
        return GetLastError() == ERROR_MORE_DATA;
    return reinterpret_cast<const FILE_STREAM_INFO*>(streams)->NextEntryOffset != 0;
}

}  // namespace

// Windows parts folders at a backslash as well as at a slash, and a name
// that starts with either is absolute, from the root of the current drive
// to a server's share and the long-path prefix. ':' names a drive ("C:x.pcm"
// is a file in the current folder of drive C) or a stream hidden inside a
// file ("kick.pcm:x").
const NameRules SYSTEM_NAME_RULES = {"/\\", ":", false, true, true};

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

SystemFile file_open_folder(const char* folder, bool beneath)
{
    if (std::strcmp(folder, ".") == 0)
        return CURRENT_FOLDER;
    HeldFolder* slot = nullptr;
    for (HeldFolder& held : g_folders)
        if (held.handle == INVALID_HANDLE_VALUE)
            slot = &held;
    const std::size_t length = std::strlen(folder);
    const wchar_t* wide = widen(folder);
    if (slot == nullptr || length >= sizeof slot->name || wide == nullptr) {
        g_error = FILE_OTHER;
        return NO_FILE;
    }
    HANDLE opened = open_to_look(wide, true);
    if (opened == INVALID_HANDLE_VALUE)
        return failed(NO_FILE);
    BY_HANDLE_FILE_INFORMATION information;
    const bool is_folder = GetFileInformationByHandle(opened, &information) != FALSE &&
                           (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (!is_folder)
        g_error = FILE_MISSING;
    if (!is_folder || (beneath && !is_beneath(opened))) {
        CloseHandle(opened);
        return NO_FILE;
    }
    slot->handle = opened;
    std::memcpy(slot->name, folder, length + 1);
    return file_of(opened);
}

void file_close_folder(SystemFile folder)
{
    HeldFolder* held = held_folder(folder);
    if (held == nullptr)
        return;
    CloseHandle(held->handle);
    held->handle = INVALID_HANDLE_VALUE;
}

SystemFile file_make_unnamed(SystemFile folder, const char* name)
{
    // Windows makes no file without a name. This one is hidden, beside the
    // name it is to have, and deleted when its handle closes, from its first
    // moment on: whatever ends the process, TerminateProcess included,
    // takes it with it. A second name it gets may be renamed over a file it
    // replaces, which opens that name to delete it: the file is shared for
    // that alone.
    const wchar_t* wide = widen(name);
    if (wide == nullptr)
        return NO_FILE;
    for (int attempt = 0; attempt < HIDDEN_NAME_ATTEMPTS; ++attempt) {
        if (!name_hidden_file(wide)) {
            g_error = FILE_OTHER;
            return NO_FILE;
        }
        HANDLE file = CreateFileW(g_hidden_name, GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_DELETE, nullptr,
                                  CREATE_NEW, FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (file != INVALID_HANDLE_VALUE && !is_in_folder(file, folder)) {
            // Deleted as it closes: nothing stays where the path led.
            CloseHandle(file);
            return NO_FILE;
        }
        if (file != INVALID_HANDLE_VALUE) {
            g_hidden_file = file;
            return file_of(file);
        }
        if (GetLastError() != ERROR_FILE_EXISTS)
            return failed(NO_FILE);
    }
    return failed(NO_FILE);
}

bool file_give_name(SystemFile file, SystemFile /*folder*/, const char* name, const char* /*last*/,
                    std::uint64_t length)
{
    HANDLE hidden = handle_of(file);
    const wchar_t* wide = widen(name);
    if (hidden != g_hidden_file || wide == nullptr) {
        g_error = FILE_OTHER;
        return false;
    }
    // The attributes belong to the file, not to the name: the sample is
    // not to be hidden under its own. A file system that keeps no
    // attributes (Wine's on one without extended attributes) refuses, and
    // has nothing hidden.
    FILE_BASIC_INFO shown = {};
    shown.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    (void)SetFileInformationByHandle(hidden, FileBasicInfo, &shown, sizeof shown);
    // A second name, made in one step that fails when the name is taken.
    // When the handle closes, the hidden name goes and the sample stays
    // under its own. The mark made with the file cannot be taken back
    // (Wine, and Windows before 10, know no way), so a rename would not
    // keep it.
    if (CreateHardLinkW(wide, g_hidden_name, nullptr) != FALSE)
        return true;
    if (is_taken(GetLastError())) {
        g_error = FILE_EXISTS;
        return false;
    }
    return copy_to_name(hidden, wide, length);
}

SystemFile file_make_exclusive(SystemFile folder, const char* last)
{
    // Shared for reading only, like a file opened to be replaced. A link
    // standing at the name is not followed: it is taken.
    const wchar_t* wide = widen_in(folder, last);
    if (wide == nullptr)
        return NO_FILE;
    HANDLE file = CreateFileW(wide, GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    return file != INVALID_HANDLE_VALUE ? file_of(file) : failed(NO_FILE);
}

SystemFile file_open_existing(SystemFile folder, const char* last)
{
    // Nobody else may write the file or delete it while it is open: a
    // second run that wants to replace it too cannot open it. Without the
    // right to delete it, it is written all the same, as the user asked,
    // and file_remove_held can then only empty it.
    const wchar_t* wide = widen_in(folder, last);
    if (wide == nullptr)
        return NO_FILE;
    const DWORD share = FILE_SHARE_READ;
    HANDLE file = CreateFileW(wide, GENERIC_WRITE | DELETE | FILE_READ_ATTRIBUTES, share, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED)
        file = CreateFileW(wide, GENERIC_WRITE | FILE_READ_ATTRIBUTES, share, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return failed(NO_FILE);
    if (!is_beneath(file)) {
        CloseHandle(file);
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
    const wchar_t* wide = widen_in(folder, last);
    if (wide == nullptr)
        return false;
    // What stands at the name is looked at itself, a link as a link; where
    // the system follows a link all the same (Wine follows those of the
    // file system below it), its final path is elsewhere, and outside the
    // folder it is no file of the folder to ask about.
    HANDLE file = open_to_look(wide, false);
    if (file == INVALID_HANDLE_VALUE)
        return failed(false);
    const bool known = is_beneath(file) && facts_of(file, identity);
    CloseHandle(file);
    return known;
}

bool file_look_through(const char* name, FileIdentity* identity)
{
    const wchar_t* wide = widen(name);
    if (wide == nullptr)
        return false;
    HANDLE file = open_to_look(wide, true);
    if (file == INVALID_HANDLE_VALUE) {
        const FileError error = error_of(GetLastError());
        // A link that leads nowhere has no final path to show that it stays
        // in the folder, and no file could be written through it here (see
        // file_link_target): it is taken for one that leaves.
        HANDLE link = error == FILE_MISSING ? open_to_look(wide, false) : INVALID_HANDLE_VALUE;
        g_error = error;
        if (link != INVALID_HANDLE_VALUE) {
            g_error = FILE_LEAVES;
            CloseHandle(link);
        }
        return false;
    }
    const bool known = is_beneath(file) && facts_of(file, identity);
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

bool file_link_target(SystemFile /*folder*/, const char* /*last*/, char* /*target*/, std::size_t /*size*/)
{
    // A link that leads nowhere is not followed here: what it would lead to
    // was never asked about.
    g_error = FILE_UNSUPPORTED;
    return false;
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

bool file_remove_held(SystemFile file, SystemFile /*folder*/, const char* /*last*/)
{
    // Emptied first, so that no other link to it shows part of a sample,
    // then marked to be deleted with its handle, which deletes the file held
    // open and nothing else, whatever name it has by then. A handle without
    // the right to delete fails the mark, and the file stays.
    HANDLE held = handle_of(file);
    (void)set_length(held, 0);
    return delete_on_close(held, true);
}

bool file_unname(SystemFile file, SystemFile /*folder*/, const char* /*last*/)
{
    // Marked to be deleted with its handle: it goes whatever its name is
    // by then, and can be read until it closes.
    return delete_on_close(handle_of(file), true);
}

bool file_close(SystemFile file)
{
    // Under the hold: the control handler may still be using the handle.
    HANDLE handle = handle_of(file);
    stops_hold();
    if (handle == g_hidden_file)
        g_hidden_file = INVALID_HANDLE_VALUE;
    const bool closed = CloseHandle(handle) != FALSE || failed(false);
    stops_release();
    return closed;
}

bool file_carry_over(SystemFile old, SystemFile made)
{
    // Neither an owner nor an access control list is given yet: the new
    // file must already have the old one's, as it has when the old one's
    // came from the folder alone; and the old one may have nothing else a
    // new file has not.
    FileIdentity was = {};
    FileIdentity now = {};
    if (has_more_than_a_new_file(handle_of(old)) || !security_of(handle_of(old), &was) ||
        !security_of(handle_of(made), &now) || was.owner != now.owner || was.mode != now.mode) {
        g_error = FILE_UNSUPPORTED;
        return false;
    }
    return true;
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

bool file_rename(SystemFile folder, const char* from, const char* to)
{
    wchar_t wide_from[WIDE_PATH_SIZE];
    const wchar_t* wide = widen_in(folder, from);
    if (wide == nullptr)
        return false;
    std::wmemcpy(wide_from, wide, std::wcslen(wide) + 1);
    wide = widen_in(folder, to);
    return wide != nullptr && (MoveFileExW(wide_from, wide, MOVEFILE_REPLACE_EXISTING) != FALSE || failed(false));
}
