// SPDX-License-Identifier: MIT
// Signals: each one that ends the process runs the tool's last word first.
#include "system/stops.h"

#include <csignal>
#include <cstddef>
#include <cstdlib>

#include "system/console.h"

namespace {

// The signals whose default action ends the process, besides the real-time
// ones. SIGXFSZ is not here: it is ignored, so that a file-size limit shows
// as a short write.
constexpr int ENDING_SIGNALS[] = {SIGHUP,    SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT, SIGBUS,
                                  SIGFPE,    SIGUSR1, SIGSEGV,   SIGUSR2, SIGPIPE, SIGALRM, SIGTERM,
                                  SIGSTKFLT, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS};

void (*g_on_stop)() = nullptr;                // what runs before the process ends
sigset_t g_ending_set;                        // the terminating signals, to hold them off
sigset_t g_before_hold;                       // the mask before stops_hold()
char g_signal_stack[std::size_t{64} * 1024];  // a crash from an exhausted stack is handled here

// Ends the process by the signal that arrived, after on_stop and with the
// terminal put back. Only async-signal-safe calls are made here.
extern "C" void end_by_signal(int signal_number)
{
    if (g_on_stop != nullptr)
        g_on_stop();
    console_restore_for_exit();
    // With its default action back, the signal is delivered again as soon as
    // this handler returns, and ends the process as it would have; a fault
    // (SIGSEGV, SIGBUS) comes again from the instruction that made it.
    (void)signal(signal_number, SIG_DFL);
    (void)raise(signal_number);
}

}  // namespace

void stops_guard(void (*on_stop)())
{
    g_on_stop = on_stop;
    sigemptyset(&g_ending_set);
    for (const int signal_number : ENDING_SIGNALS)
        sigaddset(&g_ending_set, signal_number);
    for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number)
        sigaddset(&g_ending_set, signal_number);
    stack_t stack = {};
    stack.ss_sp = g_signal_stack;
    stack.ss_size = sizeof g_signal_stack;
    (void)sigaltstack(&stack, nullptr);
    // While one runs, the others wait: they would end the process the same
    // way.
    struct sigaction action = {};
    action.sa_handler = end_by_signal;
    action.sa_flags = SA_ONSTACK;
    action.sa_mask = g_ending_set;
    sigaddset(&action.sa_mask, SIGTTOU);
    for (int signal_number = 1; signal_number <= SIGRTMAX; ++signal_number) {
        if (sigismember(&g_ending_set, signal_number) != 1)
            continue;
        struct sigaction old = {};
        sigaction(signal_number, &action, &old);
        // A signal the caller of the tool chose to ignore stays ignored.
        if (old.sa_handler == SIG_IGN)
            sigaction(signal_number, &old, nullptr);
    }
    // A write beyond the file-size limit then fails with EFBIG, which the
    // tool reports as a full disk, instead of ending the process there.
    (void)signal(SIGXFSZ, SIG_IGN);
}

void stops_hold()
{
    sigprocmask(SIG_BLOCK, &g_ending_set, &g_before_hold);
}

void stops_release()
{
    sigprocmask(SIG_SETMASK, &g_before_hold, nullptr);
}

void stops_end_by_interrupt()
{
    // The key comes as a signal here; this is for a key read as a key.
    (void)raise(SIGINT);
    std::_Exit(128 + SIGINT);
}
