# SPDX-License-Identifier: MIT
# Cross-builds bankcut for macOS with zig's C++ compiler, which carries the
# macOS headers, stubs of its C library to link against, and builds the C++
# library from its sources for each machine. Debian has no SDK of Apple's;
# zig is what `tools/get-zig` fetches. A toolchain file of one machine names
# BANKCUT_ZIG_TARGET, then includes this one; BANKCUT_ZIG (on the command
# line, or ZIG in the environment) names zig itself.
#
# CMake takes the compiler, the archiver and the indexer as one program
# each: small scripts in the build folder run zig's own with the target.
set(CMAKE_SYSTEM_NAME Darwin)

if(NOT BANKCUT_ZIG)
  set(BANKCUT_ZIG "$ENV{ZIG}")
endif()
if(NOT BANKCUT_ZIG)
  message(FATAL_ERROR "name zig: -DBANKCUT_ZIG=path (tools/get-zig fetches it)")
endif()
set(BANKCUT_ZIG "${BANKCUT_ZIG}" CACHE FILEPATH "zig, whose C++ compiler builds for macOS")
# The checks CMake compiles in folders of their own see the same zig.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES BANKCUT_ZIG)

set(bankcut_zig_tools "${CMAKE_BINARY_DIR}/zig-tools")
foreach(tool IN ITEMS c++ ar ranlib)
  set(arguments "${tool}")
  set(dropped "")
  if(tool STREQUAL "c++")
    set(arguments "c++ -target ${BANKCUT_ZIG_TARGET}")
    # zig's linker takes no -v, which CMake asks for when it looks at the
    # compiler: without the answer it would not know the size of a pointer.
    set(dropped "for argument; do shift; [ \"$argument\" = -Wl,-v ] || set -- \"$@\" \"$argument\"; done\n")
  endif()
  file(CONFIGURE OUTPUT "${bankcut_zig_tools}/zig-${tool}"
    CONTENT "#!/bin/sh\n${dropped}exec \"${BANKCUT_ZIG}\" ${arguments} \"$@\"\n" @ONLY)
  file(CHMOD "${bankcut_zig_tools}/zig-${tool}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
    GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endforeach()

set(CMAKE_CXX_COMPILER "${bankcut_zig_tools}/zig-c++")
set(CMAKE_AR "${bankcut_zig_tools}/zig-ar" CACHE FILEPATH "archiver")
set(CMAKE_RANLIB "${bankcut_zig_tools}/zig-ranlib" CACHE FILEPATH "indexer")
# The system's iconv is a library apart, of which zig has no stub: the
# folder beside this file has one.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-L${CMAKE_CURRENT_LIST_DIR}/macos")
# No SDK of Apple's to look for: zig brings its own.
set(CMAKE_OSX_SYSROOT "" CACHE PATH "" FORCE)
set(CMAKE_OSX_ARCHITECTURES "" CACHE STRING "" FORCE)

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
