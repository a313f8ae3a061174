// SPDX-License-Identifier: MIT
// The ways a process is ended from outside (signals on POSIX, the console's
// control events on Windows), and what runs before it ends.
#pragma once

// Makes every outside end of the process call on_stop first, then put the
// console's mode back, and end as it would have. A file-size limit shows as
// a short write instead of ending the process. on_stop may run at any
// moment between two instructions of the tool (a signal handler) or on a
// thread of its own (Windows): it only reads what stops_hold() guards and
// makes calls that are safe there. Called once, before any file is written.
void stops_guard(void (*on_stop)());

// Holds the outside ends off until stops_release(), so that what on_stop
// reads changes in one step. On POSIX pairs do not nest; on Windows, where
// the hold is a lock, the file calls hold again within a caller's hold.
void stops_hold();
void stops_release();

// Ends the process as the interrupt key does, after on_stop.
[[noreturn]] void stops_end_by_interrupt();
