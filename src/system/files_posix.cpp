// SPDX-License-Identifier: MIT
// Files on POSIX, by their descriptors.
#include "system/files.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/openat2.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// The most one copy call in the system is asked for, so that a signal is
// seen between calls of a long copy.
constexpr std::size_t SYSTEM_COPY_STEP = std::size_t{1} << 30;

// How many symbolic links one name may pass through, as the kernel allows.
constexpr int MAX_LINKS = 40;

// The most bytes of the names of a file's extended attributes, and of one
// attribute's value, as Linux keeps them.
constexpr std::size_t NAMES_SIZE = 65536;
constexpr std::size_t VALUE_SIZE = 65536;

static_assert(CURRENT_FOLDER == AT_FDCWD, "the current folder is the kernel's own");

int g_error = 0;              // errno of the last failure
bool g_no_openat2 = false;    // the kernel has no openat2 (before 5.6)
bool g_link_by_path = false;  // the kernel refused to link a descriptor

int fd_of(SystemFile file)
{
    return static_cast<int>(file);
}

// Notes errno as the last failure and returns what the caller returns.
template <typename Result> Result failed(Result result)
{
    g_error = errno;
    return result;
}

std::int64_t change_time(const struct stat& status)
{
    return std::int64_t{status.st_ctim.tv_sec} * 1000000000 + status.st_ctim.tv_nsec;
}

void take_identity(const struct stat& status, FileIdentity* identity)
{
    identity->device = status.st_dev;
    identity->file = status.st_ino;
    identity->changed = change_time(status);
    identity->size = static_cast<std::uint64_t>(status.st_size);
    identity->modified = std::int64_t{status.st_mtim.tv_sec} * 1000000000 + status.st_mtim.tv_nsec;
    identity->is_folder = S_ISDIR(status.st_mode);
    identity->is_regular = S_ISREG(status.st_mode);
    identity->is_link = S_ISLNK(status.st_mode);
    identity->links = status.st_nlink;
    identity->mode = status.st_mode & 07777;
    identity->owner = status.st_uid;
    identity->group = status.st_gid;
}

// Whether the kernel refuses a way of copying for these files.
bool is_refused(int error)
{
    return error == EXDEV || error == ENOSYS || error == EINVAL || error == EOPNOTSUPP || error == ENOTSUP;
}

// A walk over the parts of a name, from the current folder down: the
// folder reached, how many folders below the current one it is, how many
// links were followed, and the parts still to walk (the name, with each
// link's text put in front of what was left after the link).
struct Walk {
    int folder;
    int depth;
    int links;
    char rest[2 * PATH_MAX];
    std::size_t at;
};

// Takes the next part of the walk into part (NAME_MAX + 1 bytes); *last
// tells whether nothing follows it. false when it is too long.
bool next_part(Walk* walk, char* part, bool* last)
{
    while (walk->rest[walk->at] == '/')
        ++walk->at;
    const std::size_t start = walk->at;
    while (walk->rest[walk->at] != '\0' && walk->rest[walk->at] != '/')
        ++walk->at;
    const std::size_t length = walk->at - start;
    while (walk->rest[walk->at] == '/')
        ++walk->at;
    *last = walk->rest[walk->at] == '\0';
    if (length > NAME_MAX)
        return false;
    std::memcpy(part, walk->rest + start, length);
    part[length] = '\0';
    return true;
}

// Puts the text of a link in front of what is left of the walk. false with
// errno set when it leaves (an absolute link, too many links) or is too
// long.
bool follow_link(Walk* walk, const char* target, std::size_t length)
{
    if (++walk->links > MAX_LINKS || target[0] == '/') {
        errno = ELOOP;
        return false;
    }
    const std::size_t left = std::strlen(walk->rest + walk->at);
    if (length + 1 + left >= sizeof walk->rest) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::memmove(walk->rest + length + 1, walk->rest + walk->at, left + 1);
    std::memcpy(walk->rest, target, length);
    walk->rest[length] = left > 0 ? '/' : '\0';
    walk->at = 0;
    return true;
}

// Moves the walk into a folder of the one it stands in, or up by "..",
// never above the current folder. false with errno set when it cannot.
bool enter(Walk* walk, const char* part)
{
    const bool up = std::strcmp(part, "..") == 0;
    if (up && walk->depth == 0) {
        errno = ELOOP;
        return false;
    }
    const int next = openat(walk->folder, part, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0)
        return false;
    close(walk->folder);
    walk->folder = next;
    walk->depth += up ? -1 : 1;
    return true;
}

// What one part of a walk came to.
enum Step { STEP_ON, STEP_OPENED, STEP_FAILED };

// Takes one part of the walk: a folder to enter, ".." to climb, a link to
// follow, or at the end the file to open with flags (into *fd).
Step take_step(Walk* walk, const char* part, bool last, int flags, mode_t mode, int* fd)
{
    const bool here = part[0] == '\0' || std::strcmp(part, ".") == 0;
    if (here || std::strcmp(part, "..") == 0) {
        if (!here && !enter(walk, part))
            return STEP_FAILED;
        if (!last)
            return STEP_ON;
        *fd = openat(walk->folder, ".", flags, mode);
        return STEP_OPENED;
    }
    // An exclusive create never follows a link at the name's end.
    const bool follows = !last || (flags & (O_CREAT | O_EXCL)) != (O_CREAT | O_EXCL);
    char target[PATH_MAX];
    const ssize_t length = readlinkat(walk->folder, part, target, sizeof target - 1);
    if (length > 0 && follows)
        return follow_link(walk, target, static_cast<std::size_t>(length)) ? STEP_ON : STEP_FAILED;
    if (last) {
        *fd = openat(walk->folder, part, flags | O_NOFOLLOW, mode);
        return STEP_OPENED;
    }
    return enter(walk, part) ? STEP_ON : STEP_FAILED;
}

// Opens the name the way openat2 does below, part by part from the current
// folder, for a kernel without it: a link is followed only while it stays
// below the current folder (and never when it is absolute), and ".." never
// climbs above it. Fails with ELOOP where the name would leave.
int open_beneath_by_walk(const char* name, int flags, mode_t mode)
{
    const std::size_t length = std::strlen(name);
    static Walk walk;
    if (length >= sizeof walk.rest) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(walk.rest, name, length + 1);
    walk.at = 0;
    walk.depth = 0;
    walk.links = 0;
    walk.folder = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (walk.folder < 0)
        return -1;
    int fd = -1;
    Step step = STEP_ON;
    while (step == STEP_ON) {
        char part[NAME_MAX + 1];
        bool last = false;
        if (!next_part(&walk, part, &last)) {
            errno = ENAMETOOLONG;
            break;
        }
        step = take_step(&walk, part, last, flags, mode, &fd);
    }
    const int error = errno;
    close(walk.folder);
    errno = error;
    return fd;
}

// Opens the name with every part of it resolved below the current folder:
// no link may take it out (nor any absolute link, nor one of /proc's), and
// ".." never climbs above it. Fails with ELOOP where the name would leave.
int open_beneath(const char* name, int flags, mode_t mode)
{
    if (!g_no_openat2) {
        struct open_how how = {};
        how.flags = static_cast<std::uint64_t>(flags);
        how.mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? mode : 0;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
        const long fd = syscall(SYS_openat2, AT_FDCWD, name, &how, sizeof how);
        if (fd >= 0 || errno != ENOSYS) {
            // The kernel says EXDEV where the name would leave.
            if (fd < 0 && errno == EXDEV)
                errno = ELOOP;
            return static_cast<int>(fd);
        }
        g_no_openat2 = true;
    }
    return open_beneath_by_walk(name, flags, mode);
}

// The names of a file's extended attributes into names, one after another,
// each with its terminator; *length is how many bytes they take. None on a
// file system that keeps none.
bool attribute_names(int fd, char* names, std::size_t size, std::size_t* length)
{
    const ssize_t listed = flistxattr(fd, names, size);
    if (listed < 0 && (errno == ENOTSUP || errno == ENOSYS)) {
        *length = 0;
        return true;
    }
    if (listed < 0)
        return failed(false);
    *length = static_cast<std::size_t>(listed);
    return true;
}

// The value of one extended attribute into value (VALUE_SIZE bytes); -1
// with errno ENODATA when the file has none of that name.
ssize_t attribute_value(int fd, const char* name, char* value)
{
    return fgetxattr(fd, name, value, VALUE_SIZE);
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
        if (size < 0 && errno == ENODATA)
            continue;
        if (size < 0)
            return failed(false);
        const ssize_t has = attribute_value(to, name, present);
        if (has == size && std::memcmp(value, present, static_cast<std::size_t>(size)) == 0)
            continue;
        if (fsetxattr(to, name, value, static_cast<std::size_t>(size), 0) != 0)
            return failed(false);
    }
    if (!attribute_names(to, names, sizeof names, &length))
        return false;
    for (std::size_t at = 0; at < length; at += std::strlen(names + at) + 1) {
        const char* name = names + at;
        if (attribute_value(from, name, value) >= 0 || errno != ENODATA)
            continue;
        if (fremovexattr(to, name) != 0 && errno != ENODATA)
            return failed(false);
    }
    return true;
}

// Gives the new file the flags of the old one that a user sets on a file
// and that leave it writable (chattr's d, A, S, c, m, C, j). None where
// the file system keeps none.
bool carry_flags(int from, int to)
{
    constexpr int CARRIED =
        FS_NODUMP_FL | FS_NOATIME_FL | FS_SYNC_FL | FS_COMPR_FL | FS_NOCOMP_FL | FS_NOCOW_FL | FS_JOURNAL_DATA_FL;
    int was = 0;
    int now = 0;
    if (ioctl(from, FS_IOC_GETFLAGS, &was) != 0)
        return errno == ENOTTY || errno == ENOTSUP || errno == ENOSYS || errno == EINVAL || failed(false);
    if (ioctl(to, FS_IOC_GETFLAGS, &now) != 0)
        return (was & CARRIED) == 0 || failed(false);
    if ((was & CARRIED) == (now & CARRIED))
        return true;
    int flags = (now & ~CARRIED) | (was & CARRIED);
    return ioctl(to, FS_IOC_SETFLAGS, &flags) == 0 || failed(false);
}

}  // namespace

const NameRules SYSTEM_NAME_RULES = POSIX_NAME_RULES;

FileError file_error()
{
    switch (g_error) {
    case EEXIST:
        return FILE_EXISTS;
    case ENOENT:
    case ENOTDIR:
        return FILE_MISSING;
    case EISDIR:
        return FILE_IS_FOLDER;
    case ENOSPC:
    case EFBIG:
    case EDQUOT:
        return FILE_NO_ROOM;
    case EOPNOTSUPP:
        return FILE_NO_UNNAMED;
    case EXDEV:
        return FILE_UNSUPPORTED;
    case ELOOP:
        return FILE_LEAVES;
    default:
        return FILE_OTHER;
    }
}

SystemFile file_open_to_read(const char* name)
{
    const int fd = open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return failed(NO_FILE);
    // Linux opens a directory for reading, and every read of it then fails
    // or finds nothing; for this tool a directory is never the file asked
    // for.
    struct stat status;
    if (fstat(fd, &status) == 0 && S_ISDIR(status.st_mode)) {
        close(fd);
        g_error = EISDIR;
        return NO_FILE;
    }
    return fd;
}

bool file_read_at(SystemFile file, std::uint64_t position, unsigned char* bytes, std::size_t size, std::size_t* count)
{
    ssize_t read = 0;
    do {
        read = pread(fd_of(file), bytes, size, static_cast<off_t>(position));
    } while (read < 0 && errno == EINTR);
    if (read < 0)
        return failed(false);
    *count = static_cast<std::size_t>(read);
    return true;
}

bool file_read(SystemFile file, unsigned char* bytes, std::size_t size, std::size_t* count)
{
    ssize_t got = 0;
    do {
        got = read(fd_of(file), bytes, size);
    } while (got < 0 && errno == EINTR);
    if (got < 0)
        return failed(false);
    *count = static_cast<std::size_t>(got);
    return true;
}

bool file_write(SystemFile file, const unsigned char* bytes, std::size_t size)
{
    while (size > 0) {
        const ssize_t count = write(fd_of(file), bytes, size);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return failed(false);
        bytes += count;
        size -= static_cast<std::size_t>(count);
    }
    return true;
}

SystemFile file_open_folder(const char* folder, bool beneath)
{
    if (std::strcmp(folder, ".") == 0)
        return CURRENT_FOLDER;
    const int flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    const int fd = beneath ? open_beneath(folder, flags, 0) : open(folder, flags);
    return fd >= 0 ? fd : failed(NO_FILE);
}

void file_close_folder(SystemFile folder)
{
    if (folder != CURRENT_FOLDER)
        close(fd_of(folder));
}

SystemFile file_make_unnamed(SystemFile folder, const char* /*name*/)
{
    const int fd = openat(fd_of(folder), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd >= 0)
        return fd;
    g_error = errno;
    // A file system without unnamed files (vfat, FUSE, some network file
    // systems) says so in one of these ways.
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)
        g_error = EOPNOTSUPP;
    return NO_FILE;
}

bool file_give_name(SystemFile file, SystemFile folder, const char* last)
{
    const int fd = fd_of(file);
    if (!g_link_by_path && linkat(fd, "", fd_of(folder), last, AT_EMPTY_PATH) == 0)
        return true;
    // A kernel that lets only privileged processes link a descriptor refuses
    // with ENOENT; the descriptor's path under /proc does the same for all.
    if (g_link_by_path || errno == ENOENT || errno == EPERM) {
        char path[32];
        (void)std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
        if (linkat(AT_FDCWD, path, fd_of(folder), last, AT_SYMLINK_FOLLOW) == 0) {
            g_link_by_path = true;
            return true;
        }
    }
    return failed(false);
}

SystemFile file_make_exclusive(SystemFile folder, const char* last)
{
    const int fd = openat(fd_of(folder), last, O_RDWR | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
    return fd >= 0 ? fd : failed(NO_FILE);
}

SystemFile file_open_existing(SystemFile folder, const char* last)
{
    // Without blocking: a FIFO nobody reads fails here instead of hanging
    // the run; the flag is taken off again for the writes.
    const int fd = openat(fd_of(folder), last, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return failed(NO_FILE);
    if (fcntl(fd, F_SETFL, 0) != 0) {
        g_error = errno;
        close(fd);
        return NO_FILE;
    }
    return fd;
}

bool file_lock(SystemFile file)
{
    return flock(fd_of(file), LOCK_EX | LOCK_NB) == 0 || failed(false);
}

bool file_look(SystemFile folder, const char* last, FileIdentity* identity)
{
    struct stat status;
    if (fstatat(fd_of(folder), last, &status, AT_SYMLINK_NOFOLLOW) != 0)
        return failed(false);
    take_identity(status, identity);
    return true;
}

bool file_look_through(const char* name, FileIdentity* identity)
{
    const int fd = open_beneath(name, O_PATH | O_CLOEXEC, 0);
    if (fd < 0)
        return failed(false);
    const bool known = file_identify(fd, identity);
    close(fd);
    return known;
}

bool file_identify(SystemFile file, FileIdentity* identity)
{
    struct stat status;
    if (fstat(fd_of(file), &status) != 0)
        return failed(false);
    take_identity(status, identity);
    return true;
}

bool file_link_target(SystemFile folder, const char* last, char* target, std::size_t size)
{
    const ssize_t length = readlinkat(fd_of(folder), last, target, size - 1);
    if (length <= 0 || static_cast<std::size_t>(length) >= size - 1)
        return failed(false);
    target[length] = '\0';
    return true;
}

bool file_set_length(SystemFile file, std::uint64_t length)
{
    return ftruncate(fd_of(file), static_cast<off_t>(length)) == 0 || failed(false);
}

bool file_copy_in_system(SystemFile from, std::uint64_t position, std::uint64_t length, SystemFile to,
                         std::uint64_t* copied)
{
    // A way the kernel refused is not tried again for this file, but is
    // for the next: a device or a pipe among the outputs refuses
    // copy_file_range, which shares a regular file's blocks or copies it on
    // its server.
    bool no_copy_range = false;
    bool no_sendfile = false;
    auto at = static_cast<off_t>(position);
    *copied = 0;
    while (*copied < length) {
        const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(length - *copied, SYSTEM_COPY_STEP));
        const bool by_range = !no_copy_range;
        if (!by_range && no_sendfile) {
            g_error = EXDEV;
            return false;
        }
        const ssize_t count = by_range ? copy_file_range(fd_of(from), &at, fd_of(to), nullptr, step, 0)
                                       : sendfile(fd_of(to), fd_of(from), &at, step);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0 && is_refused(errno)) {
            (by_range ? no_copy_range : no_sendfile) = true;
            continue;
        }
        if (count < 0)
            return failed(false);
        if (count == 0)
            break;
        *copied += static_cast<std::uint64_t>(count);
    }
    return true;
}

bool file_remove_held(SystemFile file, SystemFile folder, const char* last)
{
    // Emptied first, so that no other name of it (a hard link) shows a part
    // of a sample, and removed only while the name still leads to it.
    if (ftruncate(fd_of(file), 0) != 0)
        return false;
    return file_unname(file, folder, last);
}

bool file_unname(SystemFile file, SystemFile folder, const char* last)
{
    struct stat held;
    struct stat at;
    if (fstat(fd_of(file), &held) != 0 || fstatat(fd_of(folder), last, &at, AT_SYMLINK_NOFOLLOW) != 0)
        return true;
    if (at.st_dev != held.st_dev || at.st_ino != held.st_ino || change_time(at) != change_time(held))
        return true;
    return unlinkat(fd_of(folder), last, 0) == 0 || errno == ENOENT || failed(false);
}

bool file_close(SystemFile file)
{
    return close(fd_of(file)) == 0 || failed(false);
}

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
    return (status.st_mode & 07777) == mode || fchmod(fd_of(file), mode) == 0 || failed(false);
}

void file_let_go_before_rename(SystemFile* /*file*/) { }

bool file_rename(SystemFile folder, const char* from, const char* to)
{
    return renameat(fd_of(folder), from, fd_of(folder), to) == 0 || failed(false);
}
