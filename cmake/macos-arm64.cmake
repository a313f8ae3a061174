# SPDX-License-Identifier: MIT
# Cross-builds bankcut for macOS on Apple's own processors, with zig.
set(CMAKE_SYSTEM_PROCESSOR arm64)
set(BANKCUT_ZIG_TARGET aarch64-macos)
include(${CMAKE_CURRENT_LIST_DIR}/zig-macos.cmake)
