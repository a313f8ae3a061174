// SPDX-License-Identifier: MIT
// The console's control events: Ctrl+C, Ctrl+Break, closing the window,
// logging off. Windows runs the handler on a thread of its own, so what it
// reads is guarded by a lock rather than by a held-off signal.
#include "system/stops.h"

#include <atomic>

#include <windows.h>

#include "system/console.h"

namespace {

// What the control handler reads (the output in progress, the question's
// console) changes only under this lock. The handler takes it for good, so
// that once the output was taken back the tool's thread can touch neither
// again, and no handle is closed while the handler may still use it.
SRWLOCK g_stop_lock = SRWLOCK_INIT;

// The thread that holds the lock, 0 when none does, and how many holds of
// it are open. The file calls of this layer hold the lock for each step of
// their own, also inside a hold of their caller.
std::atomic<DWORD> g_holder{0};
unsigned g_depth = 0;

void (*g_on_stop)() = nullptr;  // what runs before the process ends

// Takes the lock for good, runs on_stop and puts the console back, for a
// process that ends now.
void stop_for_exit()
{
    const DWORD self = GetCurrentThreadId();
    if (g_holder.load() != self) {
        AcquireSRWLockExclusive(&g_stop_lock);
        g_holder.store(self);
    }
    if (g_on_stop != nullptr)
        g_on_stop();
    console_restore_for_exit();
}

// Ctrl+C and Ctrl+Break end the process here with the status Windows' own
// handler gives; the other events go on to the default handling, which ends
// it.
BOOL WINAPI on_console_event(DWORD event)
{
    stop_for_exit();
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT)
        ExitProcess(STATUS_CONTROL_C_EXIT);
    return FALSE;
}

}  // namespace

void stops_guard(void (*on_stop)())
{
    g_on_stop = on_stop;
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

void stops_hold()
{
    const DWORD self = GetCurrentThreadId();
    if (g_holder.load() == self) {
        ++g_depth;
        return;
    }
    AcquireSRWLockExclusive(&g_stop_lock);
    g_holder.store(self);
    g_depth = 1;
}

void stops_release()
{
    if (--g_depth > 0)
        return;
    g_holder.store(0);
    ReleaseSRWLockExclusive(&g_stop_lock);
}

void stops_end_by_interrupt()
{
    stop_for_exit();
    ExitProcess(STATUS_CONTROL_C_EXIT);
}
