// SPDX-License-Identifier: MIT
// Files on POSIX, by their descriptors: reading, writing, making, naming
// and copying them. Linux's unnamed files and copies inside the kernel are
// used where the build found them (BANKCUT_HAVE_*); elsewhere the output
// layer writes under a hidden name and copies through its own memory.
#include "system/files_posix.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#if BANKCUT_HAVE_SENDFILE
#include <sys/sendfile.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

int g_error = 0;

namespace {

// The most one copy call in the system is asked for, so that a signal is
// seen between calls of a long copy.
constexpr std::size_t SYSTEM_COPY_STEP = std::size_t{1} << 30;

// The build asks for large-file offsets, so that a bank past 2 GiB reads and
// copies on a 32-bit machine as on any other.
static_assert(sizeof(off_t) == 8, "a file's offsets are 64 bits");

#if BANKCUT_HAVE_O_TMPFILE
bool g_link_by_path = false;  // the kernel refused to link a descriptor
#endif

// Where a file's status keeps its times: Darwin and the BSDs name them
// st_ctimespec and st_mtimespec, POSIX st_ctim and st_mtim.
using Status = struct stat;
#if BANKCUT_HAVE_ST_TIMESPEC
constexpr auto CHANGED_AT = &Status::st_ctimespec;
constexpr auto MODIFIED_AT = &Status::st_mtimespec;
#else
constexpr auto CHANGED_AT = &Status::st_ctim;
constexpr auto MODIFIED_AT = &Status::st_mtim;
#endif

// One of those times in nanoseconds.
std::int64_t nanoseconds(const struct timespec& time)
{
    return std::int64_t{time.tv_sec} * 1000000000 + time.tv_nsec;
}

std::int64_t change_time(const struct stat& status)
{
    return nanoseconds(status.*CHANGED_AT);
}

void take_identity(const struct stat& status, FileIdentity* identity)
{
    identity->device = static_cast<std::uint64_t>(status.st_dev);
    identity->file = status.st_ino;
    identity->changed = change_time(status);
    identity->size = static_cast<std::uint64_t>(status.st_size);
    identity->modified = nanoseconds(status.*MODIFIED_AT);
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

// One call of a copy inside the kernel: copy_file_range, else sendfile;
// ENOSYS for a way this build does not have.
ssize_t copy_once(bool by_range, int from, off_t* at, int to, std::size_t step)
{
    if (by_range) {
#if BANKCUT_HAVE_COPY_FILE_RANGE
        return copy_file_range(from, at, to, nullptr, step, 0);
#else
        errno = ENOSYS;
        return -1;
#endif
    }
#if BANKCUT_HAVE_SENDFILE
    return sendfile(to, from, at, step);
#else
    (void)from;
    (void)at;
    (void)to;
    (void)step;
    errno = ENOSYS;
    return -1;
#endif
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
    const int flags = OPEN_TO_LOOK | O_DIRECTORY | O_CLOEXEC;
    const int fd = beneath ? open_beneath(folder, flags, 0) : open(folder, flags);
    return fd >= 0 ? fd : failed(NO_FILE);
}

void file_close_folder(SystemFile folder)
{
    if (folder != CURRENT_FOLDER)
        close(fd_of(folder));
}

#if BANKCUT_HAVE_O_TMPFILE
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
#else
// A system without unnamed files: the caller makes the file under a hidden
// name instead, and gives it its name by file_rename_new.
SystemFile file_make_unnamed(SystemFile /*folder*/, const char* /*name*/)
{
    g_error = EOPNOTSUPP;
    return NO_FILE;
}

bool file_give_name(SystemFile /*file*/, SystemFile /*folder*/, const char* /*last*/)
{
    g_error = EOPNOTSUPP;
    return false;
}
#endif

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
    const int fd = open_beneath(name, OPEN_TO_LOOK | O_CLOEXEC, 0);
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
        const ssize_t count = copy_once(by_range, fd_of(from), &at, fd_of(to), step);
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

void file_let_go_before_rename(SystemFile* /*file*/) { }

bool file_rename(SystemFile folder, const char* from, const char* to)
{
    return renameat(fd_of(folder), from, fd_of(folder), to) == 0 || failed(false);
}

bool file_rename_new(SystemFile folder, const char* from, const char* to)
{
    const int fd = fd_of(folder);
#if BANKCUT_HAVE_RENAMEAT2
    if (renameat2(fd, from, fd, to, RENAME_NOREPLACE) == 0)
        return true;
    // A file system that cannot rename so says EINVAL.
    if (!is_refused(errno))
        return failed(false);
#elif BANKCUT_HAVE_RENAMEATX_NP
    if (renameatx_np(fd, from, fd, to, RENAME_EXCL) == 0)
        return true;
    if (!is_refused(errno))
        return failed(false);
#endif
    // A second name never replaces either. Should the process end between
    // the two calls, the whole file is left under both names.
    if (linkat(fd, from, fd, to, 0) != 0)
        return failed(false);
    (void)unlinkat(fd, from, 0);
    return true;
}
