# SPDX-License-Identifier: MIT
# Cross-builds bankcut for another of Debian's architectures with Debian's
# own cross compilers (g++-<triple>), whose libraries stand in /usr/<triple>.
# A toolchain file of one architecture names BANKCUT_CROSS_TRIPLE and
# BANKCUT_CROSS_QEMU, then includes this one. The tests of such a build run
# under qemu's user-mode emulator, which finds the libraries in the same
# folder.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${BANKCUT_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${BANKCUT_CROSS_TRIPLE}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${BANKCUT_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR ${BANKCUT_CROSS_QEMU} -L /usr/${BANKCUT_CROSS_TRIPLE})
