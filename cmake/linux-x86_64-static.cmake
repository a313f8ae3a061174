# SPDX-License-Identifier: MIT
# Builds one static bankcut for x86_64 Linux that runs on any distribution:
# musl and libc++ linked whole, by zig's C++ compiler (zig 0.11, which
# tools/get-zig fetches). BANKCUT_ZIG names zig. CMake wants a compiler of
# one word, so a small script in the build folder stands for
# `zig c++ -target x86_64-linux-musl`.
#
# Such a binary finds no C library locales and no iconv converters on the
# machine it runs on, so it reads the locale's name itself and converts
# with the tool's own tables (BANKCUT_OWN_LOCALE).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

if(NOT BANKCUT_ZIG)
  message(FATAL_ERROR "the static build needs -DBANKCUT_ZIG=<path of zig> (tools/get-zig DIR prints it)")
endif()
# The compilers' checks configure projects of their own, which read this
# file again and need zig too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES BANKCUT_ZIG)

set(wrapper "${CMAKE_BINARY_DIR}/zig-c++")
set(script "#!/bin/sh\nexec \"${BANKCUT_ZIG}\" c++ -target x86_64-linux-musl \"$@\"\n")
set(written "")
if(EXISTS "${wrapper}")
  file(READ "${wrapper}" written)
endif()
if(NOT written STREQUAL script)
  file(WRITE "${wrapper}.new" "${script}")
  file(CHMOD "${wrapper}.new" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                          WORLD_READ WORLD_EXECUTE)
  file(RENAME "${wrapper}.new" "${wrapper}")
endif()
set(CMAKE_CXX_COMPILER "${wrapper}")

# Linked whole: musl and libc++ go into the binary, which needs nothing of
# the machine but its kernel. A Release build is stripped.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_EXE_LINKER_FLAGS_RELEASE_INIT "-s")

set(BANKCUT_OWN_LOCALE ON CACHE BOOL "Read the locale's name and convert with the tool's own tables")
