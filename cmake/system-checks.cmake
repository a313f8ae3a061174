# SPDX-License-Identifier: MIT
# What the C library and kernel the tool is built for offer beyond POSIX,
# found by compiling a use of each, never told by the system's name. Each
# one found is defined as BANKCUT_HAVE_<NAME> for the system layer's POSIX
# files, which fall back to POSIX's own calls where one is missing.
#
# BANKCUT_PORTABLE finds none of Linux's own calls, so that the path of a
# system without them (macOS, the BSDs) is built and tested on Linux too.
include(CheckCXXSourceCompiles)

set(BANKCUT_SYSTEM_DEFINITIONS "")

# Defines BANKCUT_HAVE_<name> where the source compiles and links. A call
# of Linux's own is not looked for in a portable build; one that other
# systems share in the same form (SHARED) still is.
function(bankcut_check name kind source)
  if(BANKCUT_PORTABLE AND NOT kind STREQUAL "SHARED")
    return()
  endif()
  set(CMAKE_REQUIRED_DEFINITIONS -D_FILE_OFFSET_BITS=64)
  set(CMAKE_REQUIRED_QUIET ON)
  check_cxx_source_compiles("${source}" BANKCUT_HAVE_${name})
  if(BANKCUT_HAVE_${name})
    set(BANKCUT_SYSTEM_DEFINITIONS ${BANKCUT_SYSTEM_DEFINITIONS} BANKCUT_HAVE_${name}=1 PARENT_SCOPE)
  endif()
endfunction()

if(NOT WIN32)
  # Unnamed files, named afterwards by their descriptor.
  bankcut_check(O_TMPFILE LINUX "
    #include <fcntl.h>
    #include <unistd.h>
    int main() { int fd = openat(AT_FDCWD, \".\", O_TMPFILE | O_RDWR, 0666);
                 return linkat(fd, \"\", AT_FDCWD, \"x\", AT_EMPTY_PATH); }")
  # A descriptor that only names a file or folder, opened without reading.
  bankcut_check(O_PATH LINUX "
    #include <fcntl.h>
    int main() { return open(\".\", O_PATH | O_DIRECTORY); }")
  # Opening a name with every part of it resolved below a folder.
  bankcut_check(OPENAT2 LINUX "
    #include <linux/openat2.h>
    #include <sys/syscall.h>
    #include <unistd.h>
    int main() { struct open_how how = {}; how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
                 return static_cast<int>(syscall(SYS_openat2, -100, \".\", &how, sizeof how)); }")
  # Copying between two files inside the kernel.
  bankcut_check(COPY_FILE_RANGE LINUX "
    #include <sys/types.h>
    #include <unistd.h>
    int main() { off_t at = 0; return static_cast<int>(copy_file_range(0, &at, 1, nullptr, 1, 0)); }")
  # sendfile from a file to any file, in the form Linux shares with Solaris
  # (the BSDs' and macOS's send only to a socket).
  bankcut_check(SENDFILE SHARED "
    #include <sys/sendfile.h>
    #include <sys/types.h>
    int main() { off_t at = 0; return static_cast<int>(sendfile(1, 0, &at, 1)); }")
  # A rename that never replaces: Linux's, and macOS's.
  bankcut_check(RENAMEAT2 LINUX "
    #include <cstdio>
    #include <fcntl.h>
    int main() { return renameat2(AT_FDCWD, \"a\", AT_FDCWD, \"b\", RENAME_NOREPLACE); }")
  bankcut_check(RENAMEATX_NP MACOS "
    #include <cstdio>
    #include <fcntl.h>
    int main() { return renameatx_np(AT_FDCWD, \"a\", AT_FDCWD, \"b\", RENAME_EXCL); }")
  # The signal calls themselves, past the C library, which reach the
  # signals it keeps for its threads (Linux's rt_sigaction and its kin).
  bankcut_check(RAW_SIGNALS LINUX "
    #include <sys/syscall.h>
    #include <unistd.h>
    int main() { return static_cast<int>(SYS_rt_sigaction + SYS_rt_sigprocmask + SYS_tgkill + SYS_gettid); }")
  # A wait for a descriptor that lets signals in for the wait alone.
  bankcut_check(PPOLL LINUX "
    #include <csignal>
    #include <poll.h>
    int main() { struct pollfd f = {0, POLLIN, 0}; sigset_t m; sigemptyset(&m); return ppoll(&f, 1, nullptr, &m); }")
  # Extended attributes as Linux names them, and as macOS does (with a
  # position and options). Linux has no other way to hand them on, so a
  # portable build keeps its own.
  bankcut_check(LINUX_XATTR SHARED "
    #include <sys/xattr.h>
    int main() { char v[8]; return static_cast<int>(fgetxattr(0, \"user.a\", v, sizeof v) + flistxattr(0, v, sizeof v)); }")
  bankcut_check(MACOS_XATTR MACOS "
    #include <sys/xattr.h>
    int main() { char v[8]; return static_cast<int>(fgetxattr(0, \"a\", v, sizeof v, 0, 0) + flistxattr(0, v, sizeof v, 0)); }")
  # The flags a user sets on a file: Linux's through an ioctl, the BSDs' and
  # macOS's in the file's status.
  bankcut_check(FS_IOC_FLAGS SHARED "
    #include <linux/fs.h>
    #include <sys/ioctl.h>
    int main() { int f = 0; return ioctl(0, FS_IOC_GETFLAGS, &f) + FS_NODUMP_FL; }")
  bankcut_check(ST_FLAGS MACOS "
    #include <sys/stat.h>
    #include <unistd.h>
    int main() { struct stat s = {}; return fchflags(0, s.st_flags | UF_NODUMP); }")
  # An access control list kept apart from the extended attributes (macOS's).
  bankcut_check(EXTENDED_ACL MACOS "
    #include <sys/acl.h>
    int main() { acl_t a = acl_get_fd_np(0, ACL_TYPE_EXTENDED); return acl_free(a); }")
  # The times of a file's status under the names Darwin and the BSDs give
  # them (POSIX's st_ctim and st_mtim elsewhere).
  bankcut_check(ST_TIMESPEC MACOS "
    #include <sys/stat.h>
    int main() { struct stat s = {}; return static_cast<int>(s.st_ctimespec.tv_sec + s.st_mtimespec.tv_nsec); }")
  # iconv is in the C library on Linux, and a library of its own on macOS
  # and the BSDs.
  check_cxx_source_compiles("
    #include <iconv.h>
    int main() { iconv_t c = iconv_open(\"UTF-8\", \"CP932\"); return iconv_close(c); }" BANKCUT_ICONV_IN_C_LIBRARY)
  message(STATUS "bankcut's system calls beyond POSIX: ${BANKCUT_SYSTEM_DEFINITIONS}")
endif()
