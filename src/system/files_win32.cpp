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
#include "system/stops.h"

namespace {

// The most UTF-16 units of a path Windows takes, its terminator included.
constexpr std::size_t WIDE_PATH_SIZE = 32768;

// The most UTF-16 units of a hidden name the tool gives, its terminator
// included.
constexpr std::size_t HIDDEN_NAME_SIZE = 64;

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
NTSTATUS g_status = 0;           // the status of the system's own calls that last failed

// Statuses of the system's own calls (ntstatus.h cannot be included beside
// windows.h).
constexpr NTSTATUS STATUS_WAS_ACCESS_DENIED = static_cast<NTSTATUS>(0xC0000022L);
constexpr NTSTATUS STATUS_WAS_NOT_A_DIRECTORY = static_cast<NTSTATUS>(0xC0000103L);

// A symbolic link whose target is relative to the folder it stands in.
constexpr ULONG LINK_IS_RELATIVE = 1;

wchar_t g_wide_name[WIDE_PATH_SIZE];  // a name on its way to the system
// The name of the hidden file of a new sample in its folder, as the caller
// gave it.
wchar_t g_hidden_name[HIDDEN_NAME_SIZE];
HANDLE g_hidden_file = INVALID_HANDLE_VALUE;    // that file, while it is open
HANDLE g_hidden_folder = INVALID_HANDLE_VALUE;  // the folder held open that it stands in
// Whether the hidden file goes with its handle by the mark it was made
// with, which nothing takes back (false: by one set afterwards, which its
// naming by a rename takes back), and whether it has a second name, made
// by file_give_name, that must be removed by that name.
bool g_hidden_by_flag = true;
bool g_hidden_linked = false;

// What the hidden file was given of a file it is to replace: the
// attributes it is to show under its name (0 for those of a new sample),
// and whether it holds streams or security that a copy of its bytes under
// another name would not have.
DWORD g_carried_attributes = 0;

unsigned char g_copy_buffer[COPY_BUFFER_SIZE];

// What a link held open says, as the system reports it.
alignas(ULONG) unsigned char g_reparse[MAXIMUM_REPARSE_DATA_BUFFER_SIZE];

// A name being walked below the current folder, what of it was walked, a
// link's target, and the name a link makes of the rest.
wchar_t g_pending[WIDE_PATH_SIZE];
wchar_t g_walked[WIDE_PATH_SIZE];
wchar_t g_target[WIDE_PATH_SIZE];
wchar_t g_rest[WIDE_PATH_SIZE];

// A second name or a new one for a file, as the system takes it.
alignas(FILE_RENAME_INFORMATION) unsigned char g_naming[sizeof(FILE_RENAME_INFORMATION) + WIDE_PATH_SIZE * 2];

// Whether this run may read and set the audit lists of files: the user
// holds the right, which the tool turns on the first time it asks.
bool g_audits_asked = false;
bool g_audits = false;

// The streams of a file, as the system lists them.
alignas(FILE_STREAM_INFO) unsigned char g_streams[64 * 1024];

// The folders held open by file_open_folder. Every file is made, named and
// looked at relative to one of them (or to the current folder), never by a
// path that could lead elsewhere by then; none of them can be renamed or
// removed while it is held.
HANDLE g_folders[FOLDERS_HELD_AT_ONCE] = {INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE};

// The current folder, held open the same way from the first look on, and
// its path as the system names it, its links followed: what every name
// resolved below it starts with.
HANDLE g_current_folder = INVALID_HANDLE_VALUE;
wchar_t g_current_path[WIDE_PATH_SIZE];
bool g_current_known = false;

// How many links a name below the current folder may pass through, as
// Windows allows.
constexpr int MAX_LINKS = 63;

// What a folder held open is opened with: enough to make files in it and
// to look at it, and shared with anyone but one who would rename or remove
// it.
constexpr ACCESS_MASK FOLDER_ACCESS = FILE_TRAVERSE | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
constexpr ULONG FOLDER_SHARE = FILE_SHARE_READ | FILE_SHARE_WRITE;

// What a look at a name is opened with: no access to its contents.
constexpr ACCESS_MASK LOOK_ACCESS = FILE_READ_ATTRIBUTES | SYNCHRONIZE;
constexpr ULONG SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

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

// Whether the file held open is a link of a name: a symbolic link or a
// junction (a reparse point that stands for another name).
bool is_name_link(HANDLE file)
{
    FILE_ATTRIBUTE_TAG_INFO tag = {};
    return GetFileInformationByHandleEx(file, FileAttributeTagInfo, &tag, sizeof tag) != FALSE &&
           (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsReparseTagNameSurrogate(tag.ReparseTag);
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

// The access to the audit list that a file replaced and its new file are
// opened with: only where the user may audit.
ACCESS_MASK audit_access()
{
    return may_audit() ? ACCESS_SYSTEM_SECURITY : 0;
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

SystemFile file_make_unnamed(SystemFile folder, const char* hidden)
{
    // Windows makes no file without a name. This one stands under the
    // hidden name given, in the folder held open where it is to have its
    // name, and is deleted when its
    // handle closes, from its first moment on: whatever ends the process,
    // TerminateProcess included, takes it with it. Where the file system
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
    const bool renamed = name_in(file, root, wide, false, true);
    CloseHandle(file);
    return renamed;
}
