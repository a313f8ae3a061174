// SPDX-License-Identifier: MIT
// The program entry: the command line, and the walk over the name list.
#pragma once

#include <cstdint>

// The largest PCM number the command line accepts.
constexpr std::int32_t MAX_PCM_NUMBER = 8255;

// Runs the tool on the command line and ends the process with its status.
[[noreturn]] void run_main(int argc, char** argv);
