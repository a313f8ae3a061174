# SPDX-License-Identifier: MIT
# Cross-builds bankcut.exe for 64-bit Windows with MinGW-w64.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# One file to copy: the C++ and GCC runtimes go into the executable, so it
# needs no DLL beyond those Windows has.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# A Release build leaves out the debug sections that the static runtimes
# bring along, which would otherwise be most of the executable.
set(CMAKE_EXE_LINKER_FLAGS_RELEASE_INIT "-s")
