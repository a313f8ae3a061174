# SPDX-License-Identifier: MIT
# What the system the tool is built for offers for signals, the console's
# wait, and what a replaced file hands on: each found by compiling a use of
# it, not told by the system's name, and passed to src/system/*_posix.cpp as
# a BANKCUT_HAVE_* definition. BANKCUT_PORTABLE leaves out what only Linux
# has where a portable way stands in for it, so that the portable way runs
# the whole suite here too.
include(CheckCXXSourceCompiles)

# What a check found is kept apart from what the build takes, so that a
# folder configured once with BANKCUT_PORTABLE and once without takes each.
function(bankcut_feature name portable_stands_in code)
  check_cxx_source_compiles("${code}" ${name}_FOUND)
  set(found ${${name}_FOUND})
  if(BANKCUT_PORTABLE AND portable_stands_in)
    set(found OFF)
  endif()
  if(found)
    target_compile_definitions(bankcut_core PRIVATE ${name})
  endif()
  set(${name} ${found} PARENT_SCOPE)
endfunction()

# The signal calls themselves, past the C library, which reach the signals
# it keeps for its threads (Linux's rt_sigaction and its kin).
bankcut_feature(BANKCUT_HAVE_RAW_SIGNALS ON "
#include <sys/syscall.h>
#include <unistd.h>
int main() { return static_cast<int>(SYS_rt_sigaction + SYS_rt_sigprocmask + SYS_tgkill + SYS_gettid); }")

# A wait for a descriptor that lets signals in for the wait alone.
bankcut_feature(BANKCUT_HAVE_PPOLL ON "
#include <csignal>
#include <poll.h>
int main() { struct pollfd f = {0, POLLIN, 0}; sigset_t m; sigemptyset(&m); return ppoll(&f, 1, nullptr, &m); }")

# Extended attributes as Linux names them, and as macOS does (with a
# position and options).
bankcut_feature(BANKCUT_HAVE_LINUX_XATTR OFF "
#include <sys/xattr.h>
int main() { char v[8]; return static_cast<int>(fgetxattr(0, \"user.a\", v, sizeof v) + flistxattr(0, v, sizeof v)); }")
bankcut_feature(BANKCUT_HAVE_MACOS_XATTR OFF "
#include <sys/xattr.h>
int main() { char v[8]; return static_cast<int>(fgetxattr(0, \"a\", v, sizeof v, 0, 0) + flistxattr(0, v, sizeof v, 0)); }")

# The flags a user sets on a file: Linux's through an ioctl, the BSDs' and
# macOS's in the file's status.
bankcut_feature(BANKCUT_HAVE_FS_IOC_FLAGS OFF "
#include <linux/fs.h>
#include <sys/ioctl.h>
int main() { int f = 0; return ioctl(0, FS_IOC_GETFLAGS, &f) + FS_NODUMP_FL; }")
bankcut_feature(BANKCUT_HAVE_ST_FLAGS OFF "
#include <sys/stat.h>
#include <unistd.h>
int main() { struct stat s = {}; return fchflags(0, s.st_flags | UF_NODUMP); }")

# An access control list kept apart from the extended attributes (macOS's).
bankcut_feature(BANKCUT_HAVE_EXTENDED_ACL OFF "
#include <sys/acl.h>
int main() { acl_t a = acl_get_fd_np(0, ACL_TYPE_EXTENDED); return acl_free(a); }")

# iconv is in the C library on Linux, and a library of its own on macOS
# and the BSDs.
check_cxx_source_compiles("
#include <iconv.h>
int main() { iconv_t c = iconv_open(\"UTF-8\", \"CP932\"); return iconv_close(c); }" BANKCUT_ICONV_IN_C_LIBRARY)
if(NOT BANKCUT_ICONV_IN_C_LIBRARY)
  target_link_libraries(bankcut_core PUBLIC iconv)
endif()
