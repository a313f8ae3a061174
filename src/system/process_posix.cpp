// SPDX-License-Identifier: MIT
// The process on POSIX.
#include "system/process.h"

#include <ctime>

#include <unistd.h>

void process_take_arguments(int* /*argc*/, char*** /*argv*/)
{
    // Names are bytes here, and the arguments are those bytes already.
}

long long process_clock_ms()
{
    // clock_gettime rather than <chrono>, whose clock alone would bring the
    // whole C++ library into every run's start.
    struct timespec now = {};
    (void)clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

unsigned long process_id()
{
    return static_cast<unsigned long>(getpid());
}
