# SPDX-License-Identifier: MIT
# Cross-builds bankcut for macOS on Intel machines, with zig.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(BANKCUT_ZIG_TARGET x86_64-macos)
include(${CMAKE_CURRENT_LIST_DIR}/zig-macos.cmake)
