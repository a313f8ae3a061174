// SPDX-License-Identifier: MIT
// Opening a name below the current folder on POSIX: by openat2 where the
// build found it and the kernel has it, else part by part.
#include "system/files_posix.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if BANKCUT_HAVE_OPENAT2
#include <linux/openat2.h>
#include <sys/syscall.h>
#endif

namespace {

// How many symbolic links one name may pass through, as the kernel allows.
constexpr int MAX_LINKS = 40;

#if BANKCUT_HAVE_OPENAT2
bool g_no_openat2 = false;  // the kernel has no openat2 (before 5.6)
#endif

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
    const int next = openat(walk->folder, part, OPEN_TO_LOOK | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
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
    walk.folder = open(".", OPEN_TO_LOOK | O_DIRECTORY | O_CLOEXEC);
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

}  // namespace

#if BANKCUT_HAVE_O_PATH
const int OPEN_TO_LOOK = O_PATH;
#else
const int OPEN_TO_LOOK = O_RDONLY | O_NONBLOCK | O_NOCTTY;
#endif

// Opens the name with every part of it resolved below the current folder:
// no link may take it out (nor any absolute link, nor one of /proc's), and
// ".." never climbs above it. Fails with ELOOP where the name would leave.
int open_beneath(const char* name, int flags, mode_t mode)
{
#if BANKCUT_HAVE_OPENAT2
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
#endif
    return open_beneath_by_walk(name, flags, mode);
}
