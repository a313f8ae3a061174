// SPDX-License-Identifier: MIT
// Security on Windows: what a new file is given of the file it replaces,
// its attributes, its streams, its owner, group and access control list,
// its integrity label and its audit list.
#include "system/files_win32.h"

#include <algorithm>
#include <cstring>
#include <cwchar>

#include <aclapi.h>

namespace {

// The buffer a stream of a replaced file is copied through.
constexpr std::size_t COPY_BUFFER_SIZE = std::size_t{256} * 1024;

// The attributes a new file is given as the file it replaces has them. The
// archive bit is not among them: the new bytes are not backed up, and the
// system marks them so whatever the old file showed. Others (compressed,
// encrypted, sparse…) come with how the file is stored, not with a bit.
constexpr DWORD GIVEN_ATTRIBUTES = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                   FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_TEMPORARY;

unsigned char g_copy_buffer[COPY_BUFFER_SIZE];

// Whether this run may read and set the audit lists of files: the user
// holds the right, which the tool turns on the first time it asks.
bool g_audits_asked = false;
bool g_audits = false;

// The streams of a file, as the system lists them.
alignas(FILE_STREAM_INFO) unsigned char g_streams[64 * 1024];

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

// Copies a stream of the file old into a stream of the same name made in
// the file made, each opened relative to its file held open: no path is
// looked up again.
bool copy_stream(HANDLE old, HANDLE made, const wchar_t* stream)
{
    HANDLE source = INVALID_HANDLE_VALUE;
    HANDLE target = INVALID_HANDLE_VALUE;
    if (!open_in(old, stream, GENERIC_READ, SHARE_ALL, FILE_OPEN, FILE_NON_DIRECTORY_FILE, 0, &source))
        return false;
    LARGE_INTEGER size = {};
    const bool copied = open_in(made, stream, GENERIC_WRITE, 0, FILE_CREATE, FILE_NON_DIRECTORY_FILE, 0, &target) &&
                        GetFileSizeEx(source, &size) != FALSE &&
                        copy_whole(source, target, static_cast<std::uint64_t>(size.QuadPart));
    if (target != INVALID_HANDLE_VALUE)
        CloseHandle(target);
    CloseHandle(source);
    return copied;
}

// Gives the hidden new file each stream the old one has besides its data
// (the mark of a file from the internet, "Zone.Identifier", among them),
// with its bytes; *any tells whether there was one. Each stream opens
// relative to its file held open. A file system that lists no streams
// (FAT, Wine) has none but the data.
bool carry_streams(HANDLE old, HANDLE made, bool* any)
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
    wchar_t name[WIDE_PATH_SIZE];
    const unsigned char* entry = g_streams;
    for (;;) {
        const auto* stream = reinterpret_cast<const FILE_STREAM_INFO*>(entry);
        const std::size_t length = stream->StreamNameLength / sizeof(wchar_t);
        const bool is_data = length == DATA_LENGTH && std::wmemcmp(stream->StreamName, DATA, DATA_LENGTH) == 0;
        if (!is_data) {
            if (length <= TYPE_LENGTH ||
                std::wmemcmp(stream->StreamName + length - TYPE_LENGTH, TYPE, TYPE_LENGTH) != 0 ||
                length >= WIDE_PATH_SIZE) {
                g_error = FILE_UNSUPPORTED;
                return false;
            }
            std::wmemcpy(name, stream->StreamName, length);
            name[length] = L'\0';
            if (!copy_stream(old, made, name))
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
    // The rename opens the new file by its name in its folder, which its
    // new security judges now: where it would refuse that, the swap could
    // not be finished.
    HANDLE opened = INVALID_HANDLE_VALUE;
    if (!open_in(g_hidden_folder, g_hidden_name, DELETE | FILE_WRITE_ATTRIBUTES, SHARE_ALL, FILE_OPEN,
                 FILE_NON_DIRECTORY_FILE, 0, &opened))
        return false;
    CloseHandle(opened);
    return true;
}

// Whether two system lists hold the same entries: none and an empty one
// alike, the rest byte for byte.
bool is_same_system_list(PACL a, PACL b)
{
    const bool a_empty = a == nullptr || a->AceCount == 0;
    const bool b_empty = b == nullptr || b->AceCount == 0;
    return a_empty || b_empty ? a_empty == b_empty : is_same_list(a, b);
}

// Turns on the user's right to read and set audit lists, once; whether the
// user holds it.
bool may_audit()
{
    if (g_audits_asked)
        return g_audits;
    g_audits_asked = true;
    HANDLE token = nullptr;
    TOKEN_PRIVILEGES privileges = {};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token) == FALSE)
        return false;
    // The call succeeds for a right the user does not hold, and says so
    // only by its last error.
    g_audits = LookupPrivilegeValueW(nullptr, L"SeSecurityPrivilege", &privileges.Privileges[0].Luid) != FALSE &&
               AdjustTokenPrivileges(token, FALSE, &privileges, sizeof privileges, nullptr, nullptr) != FALSE &&
               GetLastError() == ERROR_SUCCESS;
    CloseHandle(token);
    return g_audits;
}

// Gives the new file the old one's system list of one kind where they
// differ, its integrity label (which keeps programs of a lower level from
// writing it) or its audit list, and checks that it took. A file system
// without security (FAT) has none.
bool carry_system_list(HANDLE old, HANDLE made, SECURITY_INFORMATION which)
{
    PSECURITY_DESCRIPTOR was_descriptor = nullptr;
    PSECURITY_DESCRIPTOR now_descriptor = nullptr;
    PACL was = nullptr;
    PACL now = nullptr;
    const DWORD read = GetSecurityInfo(old, SE_FILE_OBJECT, which, nullptr, nullptr, nullptr, &was, &was_descriptor);
    if (read == ERROR_INVALID_FUNCTION || read == ERROR_NOT_SUPPORTED)
        return true;
    bool same = read == ERROR_SUCCESS &&
                GetSecurityInfo(made, SE_FILE_OBJECT, which, nullptr, nullptr, nullptr, &now, &now_descriptor) ==
                    ERROR_SUCCESS &&
                is_same_system_list(was, now);
    if (!same && read == ERROR_SUCCESS && now_descriptor != nullptr &&
        SetSecurityInfo(made, SE_FILE_OBJECT, which, nullptr, nullptr, nullptr, was) == ERROR_SUCCESS) {
        LocalFree(now_descriptor);
        now_descriptor = nullptr;
        same = GetSecurityInfo(made, SE_FILE_OBJECT, which, nullptr, nullptr, nullptr, &now, &now_descriptor) ==
                   ERROR_SUCCESS &&
               is_same_system_list(was, now);
    }
    if (was_descriptor != nullptr)
        LocalFree(was_descriptor);
    if (now_descriptor != nullptr)
        LocalFree(now_descriptor);
    if (!same)
        g_error = FILE_UNSUPPORTED;
    return same;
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

// The access to the audit list that a file replaced and its new file are
// opened with: only where the user may audit.
ACCESS_MASK audit_access()
{
    return may_audit() ? ACCESS_SYSTEM_SECURITY : 0;
}

bool file_carry_over(SystemFile old, SystemFile made)
{
    // Only the hidden file of file_make_unnamed. The streams come before
    // the security, which could refuse their making. Read-only, and the
    // hidden bit taken off, wait until the file gets its name
    // (file_give_name). The whole security descriptor goes over: owner,
    // group, access control list, integrity label and, where the user may
    // audit, the audit list.
    HANDLE from = handle_of(old);
    HANDLE to = handle_of(made);
    DWORD shown = 0;
    bool streams = false;
    bool security = false;
    if (to != g_hidden_file || has_extended_attributes(from)) {
        g_error = FILE_UNSUPPORTED;
        return false;
    }
    if (!carry_attributes(from, to, &shown) || !carry_streams(from, to, &streams) ||
        !carry_system_list(from, to, LABEL_SECURITY_INFORMATION) ||
        (may_audit() && !carry_system_list(from, to, SACL_SECURITY_INFORMATION)) ||
        !carry_security(from, to, &security))
        return false;
    g_carried_attributes = shown;
    return true;
}
