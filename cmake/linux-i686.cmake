# SPDX-License-Identifier: MIT
# Cross-builds bankcut for 32-bit x86 (Debian's i386).
set(CMAKE_SYSTEM_PROCESSOR i686)
set(BANKCUT_CROSS_TRIPLE i686-linux-gnu)
set(BANKCUT_CROSS_QEMU qemu-i386-static)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
