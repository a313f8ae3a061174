# SPDX-License-Identifier: MIT
# Cross-builds bankcut for IBM Z, a big-endian machine (Debian's s390x).
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(BANKCUT_CROSS_TRIPLE s390x-linux-gnu)
set(BANKCUT_CROSS_QEMU qemu-s390x-static)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
