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

// The attributes a new file is given as the file it replaces has them. The
// archive bit is not among them: the new bytes are not backed up, and the
// system marks them so whatever the old file showed. Others (compressed,
// encrypted, sparse…) come with how the file is stored, not with a bit.
constexpr DWORD GIVEN_ATTRIBUTES = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                   FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_TEMPORARY;

FileError g_error = FILE_OTHER;  // why the last operation failed

wchar_t g_wide_name[WIDE_PATH_SIZE];          // a name on its way to the system
wchar_t g_hidden_name[WIDE_PATH_SIZE];        // the name of the hidden file of a new sample
HANDLE g_hidden_file = INVALID_HANDLE_VALUE;  // that file, while it is open
std::uint32_t g_hidden_count = 0;             // how many hidden names this run has made

// What the hidden file was given of a file it is to replace: the
// attributes it is to show under its name (0 for those of a new sample),
// and whether it holds streams or security that a copy of its bytes under
// another name would not have.
DWORD g_carried_attributes = 0;
bool g_carries_more = false;

unsigned char g_copy_buffer[COPY_BUFFER_SIZE];

// The streams of a file, as the system lists them.
alignas(FILE_STREAM_INFO) unsigned char g_streams[64 * 1024];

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

// Who may do what with a file: its owner, its group and its access control
// list, all held in the descriptor the system gave, which LocalFree lets go
// of.
struct Security {
    PSECURITY_DESCRIPTOR descriptor;
    PSID owner;
    PSID group;
    PACL list;          // nullptr: everyone may do everything
    bool is_protected;  // the list takes nothing from its folder's
};

constexpr SECURITY_INFORMATION SECURITY_PARTS =
    OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;

// Reads the security of an open file; the system's error, ERROR_SUCCESS
// when it was read. The handle needs READ_CONTROL, which GENERIC_READ and
// GENERIC_WRITE both hold.
DWORD read_security(HANDLE file, Security* security)
{
    *security = {};
    const DWORD result = GetSecurityInfo(file, SE_FILE_OBJECT, SECURITY_PARTS, &security->owner, &security->group,
                                         &security->list, nullptr, &security->descriptor);
    if (result != ERROR_SUCCESS) {
        *security = {};
        return result;
    }
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    security->is_protected = GetSecurityDescriptorControl(security->descriptor, &control, &revision) != FALSE &&
                             (control & SE_DACL_PROTECTED) != 0;
    return ERROR_SUCCESS;
}

bool is_same_sid(PSID a, PSID b)
{
    return a == nullptr || b == nullptr ? a == b : EqualSid(a, b) != FALSE;
}

// Whether two access control lists hold the same entries, in the same
// order; the room a list has past its entries does not count.
bool is_same_list(PACL a, PACL b)
{
    if (a == nullptr || b == nullptr)
        return a == b;
    ACL_SIZE_INFORMATION a_size = {};
    ACL_SIZE_INFORMATION b_size = {};
    if (GetAclInformation(a, &a_size, sizeof a_size, AclSizeInformation) == FALSE ||
        GetAclInformation(b, &b_size, sizeof b_size, AclSizeInformation) == FALSE)
        return false;
    return a->AclRevision == b->AclRevision && a->AceCount == b->AceCount &&
           a_size.AclBytesInUse == b_size.AclBytesInUse && a_size.AclBytesInUse >= sizeof(ACL) &&
           std::memcmp(a + 1, b + 1, a_size.AclBytesInUse - sizeof(ACL)) == 0;
}

// Who may do what with an open file, in the facts the tool keeps: digests
// of its access control list, its owner and its group; all 0 when the
// handle may not read them (one opened only to look).
bool security_of(HANDLE file, FileIdentity* identity)
{
    Security security = {};
    identity->mode = 0;
    identity->owner = 0;
    identity->group = 0;
    if (read_security(file, &security) != ERROR_SUCCESS)
        return false;
    // A list that lets everyone do everything (none at all) differs from
    // an empty one, which lets nobody.
    identity->mode = security.list != nullptr ? digest(security.list, security.list->AclSize) : 1U;
    identity->owner = security.owner != nullptr ? digest(security.owner, GetLengthSid(security.owner)) : 0;
    identity->group = security.group != nullptr ? digest(security.group, GetLengthSid(security.group)) : 0;
    LocalFree(security.descriptor);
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
// empty file under the name. attributes, unless 0, are what the copy is to
// show: set while it is still marked, so that it goes when they cannot be.
bool copy_to_name(HANDLE from, const wchar_t* name, std::uint64_t length, DWORD attributes)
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
    FILE_BASIC_INFO shown = {};
    shown.FileAttributes = attributes;
    const bool whole =
        marked && copy_whole(from, named, length) &&
        (attributes == 0 || SetFileInformationByHandle(named, FileBasicInfo, &shown, sizeof shown) != FALSE) &&
        delete_on_close(named, false);
    if (!whole)
        (void)delete_on_close(named, true);
    CloseHandle(named);
    if (!whole)
        g_error = FILE_UNFINISHED;
    return whole;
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

// Gives the new file the old one's attributes (GIVEN_ATTRIBUTES), and
// checks that they took; *shown is what it is to show under its name. It
// stays hidden until it has that name, and becomes read-only only then,
// once it is written. What comes with how a file is stored (compressed,
// encrypted, sparse…) cannot be given this way: there the two must already
// agree.
bool carry_attributes(HANDLE old, HANDLE made, DWORD* shown)
{
    FILE_BASIC_INFO was = {};
    FILE_BASIC_INFO now = {};
    if (GetFileInformationByHandleEx(old, FileBasicInfo, &was, sizeof was) == FALSE ||
        GetFileInformationByHandleEx(made, FileBasicInfo, &now, sizeof now) == FALSE)
        return failed(false);
    const DWORD stored = ~(GIVEN_ATTRIBUTES | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NORMAL);
    const DWORD given = was.FileAttributes & GIVEN_ATTRIBUTES;
    const DWORD now_given = given & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    // The times stay as they are: they are 0 here.
    FILE_BASIC_INFO set = {};
    set.FileAttributes = now_given | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE;
    if (((was.FileAttributes ^ now.FileAttributes) & stored) != 0 ||
        SetFileInformationByHandle(made, FileBasicInfo, &set, sizeof set) == FALSE ||
        GetFileInformationByHandleEx(made, FileBasicInfo, &now, sizeof now) == FALSE ||
        (now.FileAttributes & now_given) != now_given) {
        g_error = FILE_UNSUPPORTED;
        return false;
    }
    *shown = given | FILE_ATTRIBUTE_ARCHIVE;
    return true;
}

// Copies the stream at one path into a stream made at the other, as long
// as the first is a stream of the file old.
bool copy_stream(HANDLE old, const wchar_t* from, const wchar_t* to)
{
    HANDLE source = CreateFileW(from, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (source == INVALID_HANDLE_VALUE)
        return failed(false);
    HANDLE target = CreateFileW(to, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    LARGE_INTEGER size = {};
    g_error = target == INVALID_HANDLE_VALUE ? error_of(GetLastError()) : FILE_OTHER;
    // The old file's path was read a moment ago: what it leads to now
    // must still be that file.
    const bool copied = target != INVALID_HANDLE_VALUE && is_same_file_of(source, old) &&
                        GetFileSizeEx(source, &size) != FALSE &&
                        copy_whole(source, target, static_cast<std::uint64_t>(size.QuadPart));
    if (target != INVALID_HANDLE_VALUE)
        CloseHandle(target);
    CloseHandle(source);
    return copied;
}

// Gives the hidden new file each stream the old one has besides its data
// (the mark of a file from the internet, "Zone.Identifier", among them),
// with its bytes; *any tells whether there was one. Streams open by path:
// the old file's final path, and the hidden file's name. A file system
// that lists no streams (FAT, Wine) has none but the data.
bool carry_streams(HANDLE old, bool* any)
{
    *any = false;
    if (GetFileInformationByHandleEx(old, FileStreamInfo, g_streams, sizeof g_streams) == FALSE) {
        const DWORD error = GetLastError();
        if (error == ERROR_INVALID_FUNCTION || error == ERROR_INVALID_PARAMETER || error == ERROR_NOT_SUPPORTED)
            return true;
        // More streams than the list holds, or none to be listed: not given.
        g_error = FILE_UNSUPPORTED;
        return false;
    }
    static const wchar_t DATA[] = L"::$DATA";  // the data itself, which is the file's bytes
    static const wchar_t TYPE[] = L":$DATA";   // the type of every stream of bytes
    constexpr std::size_t DATA_LENGTH = sizeof DATA / sizeof DATA[0] - 1;
    constexpr std::size_t TYPE_LENGTH = sizeof TYPE / sizeof TYPE[0] - 1;
    wchar_t from[WIDE_PATH_SIZE];
    wchar_t to[WIDE_PATH_SIZE];
    if (!final_path(old, from))
        return false;
    const std::size_t from_length = std::wcslen(from);
    const std::size_t to_length = std::wcslen(g_hidden_name);
    std::wmemcpy(to, g_hidden_name, to_length);
    const unsigned char* entry = g_streams;
    for (;;) {
        const auto* stream = reinterpret_cast<const FILE_STREAM_INFO*>(entry);
        const std::size_t length = stream->StreamNameLength / sizeof(wchar_t);
        const bool is_data = length == DATA_LENGTH && std::wmemcmp(stream->StreamName, DATA, DATA_LENGTH) == 0;
        if (!is_data) {
            if (length <= TYPE_LENGTH ||
                std::wmemcmp(stream->StreamName + length - TYPE_LENGTH, TYPE, TYPE_LENGTH) != 0 ||
                from_length + length >= WIDE_PATH_SIZE || to_length + length >= WIDE_PATH_SIZE) {
                g_error = FILE_UNSUPPORTED;
                return false;
            }
            std::wmemcpy(from + from_length, stream->StreamName, length);
            from[from_length + length] = L'\0';
            std::wmemcpy(to + to_length, stream->StreamName, length);
            to[to_length + length] = L'\0';
            if (!copy_stream(old, from, to))
                return false;
            *any = true;
        }
        if (stream->NextEntryOffset == 0)
            return true;
        entry += stream->NextEntryOffset;
    }
}

// Gives the new file the old one's owner, group and access control list
// where they differ, and whether its list takes entries from the folder's,
// then checks that they took: an owner the user may not give refuses, and
// a system may take them only in part (Wine keeps its own). *given tells
// whether any was set. A file system without security (FAT) has none.
bool carry_security(HANDLE old, HANDLE made, bool* given)
{
    *given = false;
    Security was = {};
    Security now = {};
    const DWORD read = read_security(old, &was);
    if (read == ERROR_INVALID_FUNCTION || read == ERROR_NOT_SUPPORTED)
        return true;
    if (read != ERROR_SUCCESS || read_security(made, &now) != ERROR_SUCCESS) {
        if (was.descriptor != nullptr)
            LocalFree(was.descriptor);
        g_error = FILE_UNSUPPORTED;
        return false;
    }
    // Only what differs is set, so that the handle needs no right to
    // change an owner it leaves as it is.
    SECURITY_INFORMATION parts = 0;
    if (!is_same_sid(was.owner, now.owner))
        parts |= OWNER_SECURITY_INFORMATION;
    if (!is_same_sid(was.group, now.group))
        parts |= GROUP_SECURITY_INFORMATION;
    if (!is_same_list(was.list, now.list) || was.is_protected != now.is_protected)
        parts |= DACL_SECURITY_INFORMATION |
                 (was.is_protected ? PROTECTED_DACL_SECURITY_INFORMATION : UNPROTECTED_DACL_SECURITY_INFORMATION);
    LocalFree(now.descriptor);
    bool same = parts == 0;
    if (!same &&
        SetSecurityInfo(made, SE_FILE_OBJECT, parts, was.owner, was.group, was.list, nullptr) == ERROR_SUCCESS) {
        *given = true;
        if (read_security(made, &now) == ERROR_SUCCESS) {
            same = is_same_sid(was.owner, now.owner) && is_same_sid(was.group, now.group) &&
                   is_same_list(was.list, now.list) && was.is_protected == now.is_protected;
            LocalFree(now.descriptor);
        }
    }
    LocalFree(was.descriptor);
    if (!same) {
        g_error = FILE_UNSUPPORTED;
        return false;
    }
    if (!*given)
        return true;
    // The second name and the rename open the new file by its path, which
    // its new security judges now: where it would refuse them, the swap
    // could not be finished.
    HANDLE opened = CreateFileW(g_hidden_name, DELETE | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (opened == INVALID_HANDLE_VALUE)
        return failed(false);
    CloseHandle(opened);
    return true;
}

// Whether the file has extended attributes, which are not given to a new
// file. A file system that cannot tell has none.
bool has_extended_attributes(HANDLE file)
{
    FILE_EA_INFORMATION extended = {};
    IO_STATUS_BLOCK status = {};
    return NtQueryInformationFile(file, &status, &extended, sizeof extended, FileEaInformation) >= 0 &&
           extended.EaSize != 0;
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
    // that alone. The handle may also give the file the owner and the
    // access control list of a file it replaces (file_carry_over); the
    // creator of a file is given what it asks for, and should a system
    // refuse that all the same, the file is made without them.
    const wchar_t* wide = widen(name);
    if (wide == nullptr)
        return NO_FILE;
    const DWORD access = GENERIC_READ | GENERIC_WRITE | DELETE;
    const DWORD flags = FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE;
    for (int attempt = 0; attempt < HIDDEN_NAME_ATTEMPTS; ++attempt) {
        if (!name_hidden_file(wide)) {
            g_error = FILE_OTHER;
            return NO_FILE;
        }
        HANDLE file = CreateFileW(g_hidden_name, access | WRITE_DAC | WRITE_OWNER, FILE_SHARE_DELETE, nullptr,
                                  CREATE_NEW, flags, nullptr);
        if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED)
            file = CreateFileW(g_hidden_name, access, FILE_SHARE_DELETE, nullptr, CREATE_NEW, flags, nullptr);
        if (file != INVALID_HANDLE_VALUE && !is_in_folder(file, folder)) {
            // Deleted as it closes: nothing stays where the path led.
            CloseHandle(file);
            return NO_FILE;
        }
        if (file != INVALID_HANDLE_VALUE) {
            g_hidden_file = file;
            g_carried_attributes = 0;
            g_carries_more = false;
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
    // A second name, made in one step that fails when the name is taken.
    // When the handle closes, the hidden name goes and the sample stays
    // under its own. The mark made with the file cannot be taken back
    // (Wine, and Windows before 10, know no way), so a rename would not
    // keep it.
    if (CreateHardLinkW(wide, g_hidden_name, nullptr) != FALSE)
        return true;
    const DWORD error = GetLastError();
    if (is_taken(error)) {
        g_error = FILE_EXISTS;
        return false;
    }
    // A copy of the bytes would not have the streams and the security the
    // file was given; the attributes it is given again.
    if (g_carries_more) {
        g_error = error_of(error);
        return false;
    }
    return copy_to_name(hidden, wide, length, g_carried_attributes);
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
    if (handle == g_hidden_file) {
        g_hidden_file = INVALID_HANDLE_VALUE;
        g_carried_attributes = 0;
        g_carries_more = false;
    }
    const bool closed = CloseHandle(handle) != FALSE || failed(false);
    stops_release();
    return closed;
}

bool file_carry_over(SystemFile old, SystemFile made)
{
    // Only the hidden file of file_make_unnamed, whose name its streams
    // are made by. The streams come before the security, which could
    // refuse their making by path. Read-only, and the hidden bit taken
    // off, wait until the file gets its name (file_give_name).
    HANDLE from = handle_of(old);
    HANDLE to = handle_of(made);
    DWORD shown = 0;
    bool streams = false;
    bool security = false;
    if (to != g_hidden_file || has_extended_attributes(from)) {
        g_error = FILE_UNSUPPORTED;
        return false;
    }
    if (!carry_attributes(from, to, &shown) || !carry_streams(from, &streams) || !carry_security(from, to, &security))
        return false;
    g_carried_attributes = shown;
    g_carries_more = streams || security;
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
