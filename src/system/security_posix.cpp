// SPDX-License-Identifier: MIT
// What a replaced file hands on to the file that takes its place on POSIX:
// owner, group, extended attributes (access lists and labels among them),
// the flags a user sets, and the permissions.
#include "system/files_posix.h"

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>
#if defined(BANKCUT_HAVE_LINUX_XATTR) || defined(BANKCUT_HAVE_MACOS_XATTR)
#include <sys/xattr.h>
#endif
#ifdef BANKCUT_HAVE_FS_IOC_FLAGS
#include <linux/fs.h>
#include <sys/ioctl.h>
#endif
#ifdef BANKCUT_HAVE_EXTENDED_ACL
#include <sys/acl.h>
#endif

namespace {

// The most bytes of the names of a file's extended attributes, and of one
// attribute's value, as Linux keeps them. A larger one (a resource fork on
// macOS) cannot be read whole, and the file is not replaced by another.
constexpr std::size_t NAMES_SIZE = 65536;
constexpr std::size_t VALUE_SIZE = 65536;

#if defined(BANKCUT_HAVE_LINUX_XATTR)
// What the system says of a name the file has no attribute of.
constexpr int NO_ATTRIBUTE = ENODATA;

ssize_t list_attributes(int fd, char* names, std::size_t size)
{
    return flistxattr(fd, names, size);
}

ssize_t get_attribute(int fd, const char* name, char* value, std::size_t size)
{
    return fgetxattr(fd, name, value, size);
}

int set_attribute(int fd, const char* name, const char* value, std::size_t size)
{
    return fsetxattr(fd, name, value, size, 0);
}

int remove_attribute(int fd, const char* name)
{
    return fremovexattr(fd, name);
}
#elif defined(BANKCUT_HAVE_MACOS_XATTR)
// macOS's calls take a position, which only a resource fork has, and
// options; the names come and go as Linux's do.
constexpr int NO_ATTRIBUTE = ENOATTR;

ssize_t list_attributes(int fd, char* names, std::size_t size)
{
    return flistxattr(fd, names, size, 0);
}

ssize_t get_attribute(int fd, const char* name, char* value, std::size_t size)
{
    return fgetxattr(fd, name, value, size, 0, 0);
}

int set_attribute(int fd, const char* name, const char* value, std::size_t size)
{
    return fsetxattr(fd, name, value, size, 0, 0);
}

int remove_attribute(int fd, const char* name)
{
    return fremovexattr(fd, name, 0);
}
#else
// No calls for extended attributes were found: whether the old file has
// any cannot be told, so none can be carried over, and the file is
// rewritten in place instead, which keeps whatever it has.
constexpr int NO_ATTRIBUTE = ENOENT;

ssize_t list_attributes(int /*fd*/, char* /*names*/, std::size_t /*size*/)
{
    errno = EOPNOTSUPP;
    return -1;
}

ssize_t get_attribute(int /*fd*/, const char* /*name*/, char* /*value*/, std::size_t /*size*/)
{
    errno = EOPNOTSUPP;
    return -1;
}

int set_attribute(int /*fd*/, const char* /*name*/, const char* /*value*/, std::size_t /*size*/)
{
    errno = EOPNOTSUPP;
    return -1;
}

int remove_attribute(int /*fd*/, const char* /*name*/)
{
    errno = EOPNOTSUPP;
    return -1;
}
#endif

// Whether the calls above are the system's own: without them a file whose
// attributes cannot be listed may still have some.
constexpr bool has_attribute_calls()
{
#if defined(BANKCUT_HAVE_LINUX_XATTR) || defined(BANKCUT_HAVE_MACOS_XATTR)
    return true;
#else
    return false;
#endif
}

// The names of a file's extended attributes into names, one after another,
// each with its terminator; *length is how many bytes they take. None on a
// file system that keeps none.
bool attribute_names(int fd, char* names, std::size_t size, std::size_t* length)
{
    const ssize_t listed = list_attributes(fd, names, size);
    if (listed < 0 && (errno == ENOTSUP || errno == ENOSYS) && has_attribute_calls()) {
        *length = 0;
        return true;
    }
    if (listed < 0)
        return failed(false);
    *length = static_cast<std::size_t>(listed);
    return true;
}

// The value of one extended attribute into value (VALUE_SIZE bytes); -1
// with errno NO_ATTRIBUTE when the file has none of that name.
ssize_t attribute_value(int fd, const char* name, char* value)
{
    return get_attribute(fd, name, value, VALUE_SIZE);
}

// Gives the new file every extended attribute of the old one, the same
// value under the same name, and takes away those it got that the old one
// had not (an access control list its folder passed on, a label of its
// own). An attribute the tool cannot read, set or take away fails it.
bool carry_attributes(int from, int to)
{
    static char names[NAMES_SIZE];
    static char value[VALUE_SIZE];
    static char present[VALUE_SIZE];
    std::size_t length = 0;
    if (!attribute_names(from, names, sizeof names, &length))
        return false;
    for (std::size_t at = 0; at < length; at += std::strlen(names + at) + 1) {
        const char* name = names + at;
        const ssize_t size = attribute_value(from, name, value);
        if (size < 0 && errno == NO_ATTRIBUTE)
            continue;
        if (size < 0)
            return failed(false);
        const ssize_t has = attribute_value(to, name, present);
        if (has == size && std::memcmp(value, present, static_cast<std::size_t>(size)) == 0)
            continue;
        if (set_attribute(to, name, value, static_cast<std::size_t>(size)) != 0)
            return failed(false);
    }
    if (!attribute_names(to, names, sizeof names, &length))
        return false;
    for (std::size_t at = 0; at < length; at += std::strlen(names + at) + 1) {
        const char* name = names + at;
        if (attribute_value(from, name, value) >= 0 || errno != NO_ATTRIBUTE)
            continue;
        if (remove_attribute(to, name) != 0 && errno != NO_ATTRIBUTE)
            return failed(false);
    }
    return true;
}

#if defined(BANKCUT_HAVE_FS_IOC_FLAGS)
// The requests of ioctl(): glibc takes them as an unsigned long, musl (the
// static build's C library) as an int.
#ifdef __GLIBC__
using IoctlRequest = unsigned long;
#else
using IoctlRequest = int;
#endif
constexpr auto GET_FLAGS = static_cast<IoctlRequest>(FS_IOC_GETFLAGS);
constexpr auto SET_FLAGS = static_cast<IoctlRequest>(FS_IOC_SETFLAGS);

// Gives the new file the flags of the old one that a user sets on a file
// and that leave it writable (chattr's d, A, S, c, m, C, j). None where
// the file system keeps none.
bool carry_flags(int from, int to)
{
    constexpr int CARRIED =
        FS_NODUMP_FL | FS_NOATIME_FL | FS_SYNC_FL | FS_COMPR_FL | FS_NOCOMP_FL | FS_NOCOW_FL | FS_JOURNAL_DATA_FL;
    int was = 0;
    int now = 0;
    if (ioctl(from, GET_FLAGS, &was) != 0)
        return errno == ENOTTY || errno == ENOTSUP || errno == ENOSYS || errno == EINVAL || failed(false);
    if (ioctl(to, GET_FLAGS, &now) != 0)
        return (was & CARRIED) == 0 || failed(false);
    if ((was & CARRIED) == (now & CARRIED))
        return true;
    int flags = (now & ~CARRIED) | (was & CARRIED);
    return ioctl(to, SET_FLAGS, &flags) == 0 || failed(false);
}
#elif defined(BANKCUT_HAVE_ST_FLAGS)
// Gives the new file the flags of the old one that a user sets on a file
// and that leave it writable: not to be backed up, and hidden from the
// file browser where the system has that. Compression is the system's own
// flag there, true only of the data it compressed itself.
bool carry_flags(int from, int to)
{
#ifdef UF_HIDDEN
    constexpr unsigned long CARRIED = UF_NODUMP | UF_HIDDEN;
#else
    constexpr unsigned long CARRIED = UF_NODUMP;
#endif
    struct stat was;
    struct stat now;
    if (fstat(from, &was) != 0 || fstat(to, &now) != 0)
        return failed(false);
    if ((was.st_flags & CARRIED) == (now.st_flags & CARRIED))
        return true;
    const unsigned long flags = (now.st_flags & ~CARRIED) | (was.st_flags & CARRIED);
    return fchflags(to, static_cast<decltype(now.st_flags)>(flags)) == 0 || failed(false);
}
#else
// No way to read a file's flags was found: the old file keeps its own,
// rewritten in place.
bool carry_flags(int /*from*/, int /*to*/)
{
    g_error = EOPNOTSUPP;
    return false;
}
#endif

#ifdef BANKCUT_HAVE_EXTENDED_ACL
// Whether the file has an access control list kept apart from its extended
// attributes (macOS's), which no list of them shows. One that cannot be
// read counts as one.
bool has_separate_acl(int fd)
{
    acl_t acl = acl_get_fd_np(fd, ACL_TYPE_EXTENDED);
    if (acl == nullptr)
        return errno != ENOENT;
    acl_entry_t entry = nullptr;
    const bool has_entries = acl_get_entry(acl, ACL_FIRST_ENTRY, &entry) == 0;
    (void)acl_free(acl);
    return has_entries;
}
#else
// Where access control lists are extended attributes (Linux's), or there
// are none, there is no list apart from them.
bool has_separate_acl(int /*fd*/)
{
    return false;
}
#endif

}  // namespace

bool file_carry_over(SystemFile old, SystemFile made)
{
    const int from = fd_of(old);
    const int to = fd_of(made);
    struct stat was;
    struct stat now;
    if (fstat(from, &was) != 0 || fstat(to, &now) != 0)
        return failed(false);
    // The owner first: a change of owner takes away the set-user and
    // set-group bits, and a file capability.
    if ((now.st_uid != was.st_uid || now.st_gid != was.st_gid) && fchown(to, was.st_uid, was.st_gid) != 0)
        return failed(false);
    // Such a list is not handed on: the old file is rewritten in place and
    // keeps its own, when either file has one (the new one may have its
    // folder's).
    if (has_separate_acl(from) || has_separate_acl(to)) {
        g_error = EOPNOTSUPP;
        return false;
    }
    if (!carry_attributes(from, to) || !carry_flags(from, to))
        return false;
    // The permissions last, which also set the mask of an access control
    // list. The system drops a set-group bit the tool may not give without a
    // word: what it kept is looked at.
    if (fchmod(to, was.st_mode & 07777) != 0 || fstat(to, &now) != 0)
        return failed(false);
    if ((now.st_mode & 07777) != (was.st_mode & 07777)) {
        g_error = EPERM;
        return false;
    }
    return true;
}

bool file_keep_mode(SystemFile file, std::uint32_t mode)
{
    struct stat status;
    if (fstat(fd_of(file), &status) != 0)
        return failed(false);
    return (status.st_mode & 07777) == mode || fchmod(fd_of(file), static_cast<mode_t>(mode)) == 0 || failed(false);
}
