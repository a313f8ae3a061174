// SPDX-License-Identifier: MIT
// Signals: each one that ends the process runs the tool's last word first.
#include "system/stops.h"

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include <unistd.h>
#ifdef BANKCUT_HAVE_RAW_SIGNALS
#include <sys/syscall.h>
#endif

#include "system/console.h"

namespace {

// The signals whose default action ends the process, besides the real-time
// ones. SIGXFSZ is not here: it is ignored, so that a file-size limit shows
// as a short write. Not every system has each of the rarer ones: MIPS has
// no stack fault and has an emulator trap instead, and macOS and the BSDs
// have no power failure.
constexpr int ENDING_SIGNALS[] = {
    SIGHUP,    SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT,   SIGBUS,  SIGFPE, SIGUSR1, SIGSEGV,
    SIGUSR2,   SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,  SIGSYS,
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGEMT
    SIGEMT,
#endif
};

// The highest signal: the last real-time one where there are such.
#ifdef SIGRTMAX
int last_signal()
{
    return SIGRTMAX;
}

// Adds the real-time signals to set, whose default action ends the process.
void add_real_time_signals(sigset_t* set)
{
    for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number)
        sigaddset(set, signal_number);
}
#else
int last_signal()
{
    return NSIG - 1;
}

void add_real_time_signals(sigset_t* /*set*/) { }
#endif

void (*g_on_stop)() = nullptr;                // what runs before the process ends
sigset_t g_ending_set;                        // the terminating signals, to hold them off
char g_signal_stack[std::size_t{64} * 1024];  // a crash from an exhausted stack is handled here

#ifdef BANKCUT_HAVE_RAW_SIGNALS
// The real-time signals the C library keeps for its threads, and refuses to
// sigaction(): 32 and 33 on Linux. Their default action ends a process like
// any other's. Only the system calls themselves reach them.
constexpr int FIRST_KEPT_SIGNAL = 32;

// Room for the kernel's own record of a signal's action, whatever its
// layout on this machine.
constexpr std::size_t KERNEL_ACTION_SIZE = 64;

// The kernel's signal set has a bit for each of its signals, 64 on most
// machines and 128 on MIPS, in whole words of the machine's long, and it
// refuses a set of any other size: the C library's highest signal (64, or
// 127 on MIPS) rounded up to whole words comes to the same. Bit n - 1
// stands for signal n, counted from the lowest bit of the first word,
// whatever the byte order.
constexpr int WORD_BITS = static_cast<int>(sizeof(unsigned long) * CHAR_BIT);
constexpr int KERNEL_SET_WORDS = (_NSIG - 1 + WORD_BITS - 1) / WORD_BITS;
struct KernelSet {
    unsigned long words[KERNEL_SET_WORDS];
};
static_assert(sizeof(KernelSet) * CHAR_BIT >= _NSIG - 1, "every signal has its bit");
using HeldSet = KernelSet;

// Where the handler stands in the kernel's record of a signal's action:
// first on every Linux but MIPS's, which puts its flags, an int, before it,
// and the handler at the next place a pointer may stand.
#ifdef __mips__
constexpr std::size_t KERNEL_HANDLER_AT = std::max(sizeof(unsigned int), alignof(void (*)(int)));
#else
constexpr std::size_t KERNEL_HANDLER_AT = 0;
#endif

KernelSet g_kernel_ending_set = {};  // the ending signals and the kept ones, as the kernel takes a set

// Sets or reads a signal's action through the system call itself, past
// the C library, in the kernel's own form.
long kernel_action(int signal_number, const unsigned char* action, unsigned char* old)
{
    return syscall(SYS_rt_sigaction, signal_number, action, old, sizeof(KernelSet));
}

// Whether the C library keeps the signal from sigaction().
bool is_kept_signal(int signal_number)
{
    return signal_number >= FIRST_KEPT_SIGNAL && signal_number < SIGRTMIN;
}

// Notes the ending signals and the kept ones in the kernel's own set.
void note_held_signals()
{
    for (int signal_number = 1; signal_number <= SIGRTMAX && signal_number < _NSIG; ++signal_number)
        if (sigismember(&g_ending_set, signal_number) == 1 || is_kept_signal(signal_number))
            g_kernel_ending_set.words[(signal_number - 1) / WORD_BITS] |= 1UL << ((signal_number - 1) % WORD_BITS);
}

// Holds off the ending signals, the kept ones as well, which sigprocmask()
// does not do: the set goes to the system call itself.
void hold_ending(HeldSet* before)
{
    (void)syscall(SYS_rt_sigprocmask, SIG_BLOCK, &g_kernel_ending_set, before, sizeof(KernelSet));
}

void set_mask(const HeldSet* mask)
{
    (void)syscall(SYS_rt_sigprocmask, SIG_SETMASK, mask, nullptr, sizeof(KernelSet));
}

// Ends the process by a kept signal, at its default action: no handler (a
// null one) is the default action, and raise() refuses them as well.
void end_by_kept_signal(int signal_number)
{
    unsigned char action[KERNEL_ACTION_SIZE];
    if (kernel_action(signal_number, nullptr, action) == 0) {
        std::memset(action + KERNEL_HANDLER_AT, 0, sizeof(void (*)(int)));
        (void)kernel_action(signal_number, action, nullptr);
    }
    (void)syscall(SYS_tgkill, getpid(), syscall(SYS_gettid), signal_number);
}

// Gives the signals the C library keeps the action just given to SIGTERM,
// through the system call itself: the tool has one thread, so the library
// has no use for them here, and otherwise they would end it with nothing
// taken back and the terminal left raw.
void guard_kept_signals()
{
    unsigned char action[KERNEL_ACTION_SIZE];
    unsigned char old[KERNEL_ACTION_SIZE];
    if (kernel_action(SIGTERM, nullptr, action) != 0)
        return;
    for (int signal_number = FIRST_KEPT_SIGNAL; signal_number < SIGRTMIN; ++signal_number) {
        // A signal the caller of the tool chose to ignore stays ignored.
        if (kernel_action(signal_number, nullptr, old) != 0)
            continue;
        void (*handler)(int) = nullptr;
        std::memcpy(&handler, old + KERNEL_HANDLER_AT, sizeof handler);
        if (handler != SIG_IGN)
            (void)kernel_action(signal_number, action, nullptr);
    }
}

#else

// Without the system calls themselves the C library's own calls reach
// every signal there is: none are kept from them.
using HeldSet = sigset_t;

bool is_kept_signal(int /*signal_number*/)
{
    return false;
}

void note_held_signals() { }

void hold_ending(HeldSet* before)
{
    (void)sigprocmask(SIG_BLOCK, &g_ending_set, before);
}

void set_mask(const HeldSet* mask)
{
    (void)sigprocmask(SIG_SETMASK, mask, nullptr);
}

void end_by_kept_signal(int /*signal_number*/) { }

void guard_kept_signals() { }

#endif

HeldSet g_before_hold = {};  // the mask before stops_hold()

// Ends the process by the signal that arrived, after on_stop and with the
// terminal put back. Only async-signal-safe calls are made here.
extern "C" void end_by_signal(int signal_number)
{
    // The kept signals cannot be in the handler's own mask, which only the
    // C library's sets fill: they are held off here, so that one of them
    // cannot end the process in the middle of another signal's on_stop.
    // The mask from before the handler comes back when it returns.
    hold_ending(nullptr);
    if (g_on_stop != nullptr)
        g_on_stop();
    console_restore_for_exit();
    // With its default action back, the signal is delivered again as soon as
    // this handler returns, and ends the process as it would have; a fault
    // (SIGSEGV, SIGBUS) comes again from the instruction that made it.
    if (is_kept_signal(signal_number)) {
        end_by_kept_signal(signal_number);
        return;
    }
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
    add_real_time_signals(&g_ending_set);
    note_held_signals();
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
    for (int signal_number = 1; signal_number <= last_signal(); ++signal_number) {
        if (sigismember(&g_ending_set, signal_number) != 1)
            continue;
        struct sigaction old = {};
        sigaction(signal_number, &action, &old);
        // A signal the caller of the tool chose to ignore stays ignored.
        if (old.sa_handler == SIG_IGN)
            sigaction(signal_number, &old, nullptr);
    }
    guard_kept_signals();
    // A write beyond the file-size limit then fails with EFBIG, which the
    // tool reports as a full disk, instead of ending the process there.
    (void)signal(SIGXFSZ, SIG_IGN);
}

void stops_hold()
{
    hold_ending(&g_before_hold);
}

void stops_release()
{
    set_mask(&g_before_hold);
}

void stops_end_by_interrupt()
{
    // The key comes as a signal here; this is for a key read as a key.
    (void)raise(SIGINT);
    // Reached where SIGINT is ignored or held off, as it may be for a tool
    // started in the background; cppcheck takes raise() for a call that
    // never returns.
    // cppcheck-suppress unreachableCode
    std::_Exit(128 + SIGINT);
}
