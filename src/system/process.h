// SPDX-License-Identifier: MIT
// The process: its arguments and its clock.
#pragma once

// Makes the command line's arguments names as the tool holds them: as they
// are on POSIX; on Windows, taken from the system as UTF-16 and held as
// UTF-8, so that any name Windows can hold works.
void process_take_arguments(int* argc, char*** argv);

// Milliseconds on a clock that only goes forward.
long long process_clock_ms();

// The number the system knows this process by.
unsigned long process_id();
