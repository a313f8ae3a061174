# SPDX-License-Identifier: MIT
# Cross-builds bankcut for 64-bit little-endian MIPS (Debian's mips64el),
# whose kernel takes a signal set of 128 bits.
set(CMAKE_SYSTEM_PROCESSOR mips64el)
set(BANKCUT_CROSS_TRIPLE mips64el-linux-gnuabi64)
set(BANKCUT_CROSS_QEMU qemu-mips64el-static)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
