# SPDX-License-Identifier: MIT
# What the C library and kernel the tool is built for offer beyond POSIX,
# found by compiling a use of each, never told by the system's name. Each
# one found is defined as BANKCUT_HAVE_<NAME> for the system layer's POSIX
# files, which fall back to POSIX's own calls where one is missing.
#
# BANKCUT_PORTABLE finds none of Linux's own calls, so that the path of a
# system without them (macOS, the BSDs) is built and tested on Linux too.
include(CheckCXXSourceCompiles)

option(BANKCUT_PORTABLE "Leave out every call Linux alone has, as on a system without them" OFF)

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
  message(STATUS "bankcut's system calls beyond POSIX: ${BANKCUT_SYSTEM_DEFINITIONS}")
endif()
