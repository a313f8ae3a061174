# SPDX-License-Identifier: MIT
# Cross-builds bankcut for 64-bit ARM (Debian's arm64).
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(BANKCUT_CROSS_TRIPLE aarch64-linux-gnu)
set(BANKCUT_CROSS_QEMU qemu-aarch64-static)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
