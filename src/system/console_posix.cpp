// SPDX-License-Identifier: MIT
// The console on POSIX: the key is read from the controlling terminal in
// raw mode, and the terminal is given back as it was on every way out.
#include "system/console.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <sys/select.h>
#include <termios.h>
#include <unistd.h>
#ifdef BANKCUT_HAVE_PPOLL
#include <poll.h>
#endif

#include "system/locale_posix.h"
#include "system/process.h"

namespace {

// How long the further bytes of one key press (an escape sequence, a
// character of several bytes) may take to arrive after the first.
constexpr long KEY_REST_NS = 100L * 1000 * 1000;

// The signals that stop the process from the terminal. At the question each
// puts the terminal's mode back before the process stops.
constexpr int STOPPING_SIGNALS[] = {SIGTSTP, SIGTTIN, SIGTTOU};
constexpr std::size_t STOPPING_COUNT = sizeof STOPPING_SIGNALS / sizeof STOPPING_SIGNALS[0];

volatile sig_atomic_t g_tty = -1;                 // the terminal while the question waits
struct termios g_saved_mode;                      // its mode before, put back on every way out
struct termios g_raw_mode;                        // the mode the key is read in
volatile sig_atomic_t g_resumed = 0;              // set when the process went on after a stop
sigset_t g_unheld_mask;                           // the signal mask before the question held the stops off
struct sigaction g_stop_actions[STOPPING_COUNT];  // what the question's stop handlers replaced
char g_console_buffer[4096];                      // holds a text for the console, so it goes in one write

#ifdef BANKCUT_HAVE_PPOLL
// Waits until fd can be read, or the time runs out (no time: no end), with
// mask as the signal mask for the wait alone (none: the mask stays). As
// ppoll() does: less than 0 when a signal broke in, 0 when the time ran
// out. A terminal that fails or hangs up can be read too: its read tells.
int wait_readable(int fd, const struct timespec* time, const sigset_t* mask)
{
    struct pollfd ready = {fd, POLLIN, 0};
    return ppoll(&ready, 1, time, mask);
}
#else
// Without ppoll() pselect() swaps the mask for the wait in one step as
// well. It is also the wait that works on a terminal where poll() does not
// (macOS's refuses devices). A descriptor past what select() can hold is
// taken as ready: its read waits, without a stop let in meanwhile.
int wait_readable(int fd, const struct timespec* time, const sigset_t* mask)
{
    if (fd >= FD_SETSIZE)
        return 1;
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(fd, &ready);
    return pselect(fd + 1, &ready, nullptr, nullptr, time, mask);
}
#endif

// Whether the terminal answers to this process's group now. A run that was
// stopped at the question and is ended later, with another program in the
// foreground, leaves the terminal to that program.
bool in_foreground(int tty)
{
    return tcgetpgrp(tty) == getpgrp();
}

// Puts the terminal's mode back. SIGTTOU is held off meanwhile, so that a
// process in the background is not stopped by its own restore. Safe in a
// signal handler.
void restore_terminal()
{
    sigset_t hold;
    sigset_t before;
    sigemptyset(&hold);
    sigaddset(&hold, SIGTTOU);
    sigprocmask(SIG_BLOCK, &hold, &before);
    tcsetattr(g_tty, TCSANOW, &g_saved_mode);
    sigprocmask(SIG_SETMASK, &before, nullptr);
}

// Writes a line end on the terminal, so that what comes next starts a line
// of its own. A terminal whose output is stopped (Ctrl-S) would hold the
// write, and the process with it, every ending signal held off: then the
// line end is left out. Safe in a signal handler.
void end_line_on_terminal()
{
    const int flags = fcntl(g_tty, F_GETFL);
    if (flags < 0 || fcntl(g_tty, F_SETFL, flags | O_NONBLOCK) != 0)
        return;
    const ssize_t written = write(g_tty, "\n", 1);
    (void)written;
    // The question goes on after a stop, and reads the key blocking.
    (void)fcntl(g_tty, F_SETFL, flags);
}

// Stops the process by the signal that arrived (Ctrl-Z, or a read or mode
// change from the background) with the terminal as it was before the
// question, and notes that the question must be shown again once it goes
// on. Only async-signal-safe calls are made here.
extern "C" void stop_by_signal(int signal_number)
{
    const int saved_errno = errno;
    // The shell's word on the stopped job starts a line of its own.
    console_restore_for_exit();
    struct sigaction own = {};
    sigaction(signal_number, nullptr, &own);
    (void)signal(signal_number, SIG_DFL);
    (void)raise(signal_number);
    // Unblocked, the signal takes its default course: the process stops
    // here, and carries on from here when it is continued.
    sigset_t arrived;
    sigemptyset(&arrived);
    sigaddset(&arrived, signal_number);
    sigprocmask(SIG_UNBLOCK, &arrived, nullptr);
    sigaction(signal_number, &own, nullptr);
    g_resumed = 1;
    errno = saved_errno;
}

// Installs the stop handlers for the time of the question. A signal the
// caller of the tool chose to ignore stays ignored.
void catch_stops()
{
    for (std::size_t i = 0; i < STOPPING_COUNT; ++i) {
        struct sigaction action = {};
        action.sa_handler = stop_by_signal;
        sigemptyset(&action.sa_mask);
        sigaddset(&action.sa_mask, SIGTTOU);
        sigaction(STOPPING_SIGNALS[i], &action, &g_stop_actions[i]);
        if (g_stop_actions[i].sa_handler == SIG_IGN)
            sigaction(STOPPING_SIGNALS[i], &g_stop_actions[i], nullptr);
    }
}

void release_stops()
{
    for (std::size_t i = 0; i < STOPPING_COUNT; ++i)
        sigaction(STOPPING_SIGNALS[i], &g_stop_actions[i], nullptr);
}

// Holds the stops off while the terminal is raw and the key is not yet
// awaited: a stop that comes meanwhile waits for the wait itself, which
// lets it in. Else a stop between the raw mode and the read would leave
// the read waiting in line mode once the process goes on.
void hold_stops()
{
    sigset_t stops;
    sigemptyset(&stops);
    for (const int signal_number : STOPPING_SIGNALS)
        sigaddset(&stops, signal_number);
    sigprocmask(SIG_BLOCK, &stops, nullptr);
}

void unhold_stops()
{
    sigprocmask(SIG_SETMASK, &g_unheld_mask, nullptr);
}

// Makes a terminal call again when a stop broke in; a process continued in
// the background is stopped again by the call until it is in the foreground.
template <typename Call> int again_after_stops(Call call)
{
    int result = 0;
    do {
        result = call();
    } while (result != 0 && errno == EINTR);
    return result;
}

// Puts the terminal into raw mode and holds the stops off, until no stop
// came in between. The stops are let in for the change itself: a process
// in the background is stopped by it until it is in the foreground, rather
// than changing the mode under another program. Returns false when the
// terminal cannot be made raw.
bool go_raw(int tty)
{
    int result = 0;
    do {
        g_resumed = 0;
        unhold_stops();
        result = again_after_stops([tty] { return tcsetattr(tty, TCSANOW, &g_raw_mode); });
        hold_stops();
    } while (result == 0 && g_resumed != 0);
    return result == 0;
}

// Waits, with the stops let in, until a key can be read. Returns false
// when a stop came first, or had come since the terminal went raw.
bool wait_for_key(int tty)
{
    for (;;) {
        if (g_resumed != 0)
            return false;
        if (wait_readable(tty, nullptr, &g_unheld_mask) >= 0 || errno != EINTR)
            return true;
    }
}

// Reads one key press: every byte that arrives with the first, so that an
// escape sequence or a character of several bytes, in whatever encoding the
// terminal has, is one answer and nothing of it is left for the shell. The
// first MAX_PRESS_BYTES bytes are kept. Returns how many bytes it had, or 0
// when nothing could be read.
std::size_t read_burst(int fd, unsigned char* bytes, long long* arrived_ms)
{
    ssize_t count = read(fd, bytes, MAX_PRESS_BYTES);
    if (count <= 0)
        return 0;
    *arrived_ms = process_clock_ms();
    std::size_t total = static_cast<std::size_t>(count);
    unsigned char rest[MAX_PRESS_BYTES];
    for (;;) {
        struct timespec rest_time = {0, KEY_REST_NS};
        if (wait_readable(fd, &rest_time, nullptr) <= 0)
            break;
        count = read(fd, rest, sizeof rest);
        if (count <= 0)
            break;
        const std::size_t room = total < MAX_PRESS_BYTES ? MAX_PRESS_BYTES - total : 0;
        std::memcpy(bytes + total, rest, std::min(room, static_cast<std::size_t>(count)));
        total += static_cast<std::size_t>(count);
    }
    return std::min(total, MAX_PRESS_BYTES);
}

}  // namespace

std::FILE* console_open(bool* shows_stderr)
{
    // The terminal, not standard input: the answer must come from the person
    // at the console even when input and output are redirected.
    const int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    std::FILE* console = nullptr;
    if (tcgetattr(fd, &g_saved_mode) != 0 || (console = fdopen(fd, "w")) == nullptr) {
        close(fd);
        return nullptr;
    }
    (void)std::setvbuf(console, g_console_buffer, _IOFBF, sizeof g_console_buffer);
    g_raw_mode = g_saved_mode;
    // No line editing and no echo, but Ctrl-C and its kin still signal. An
    // Enter comes as the terminal sends it (CR, or CR LF), not made a LF.
    g_raw_mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
    g_raw_mode.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR);
    g_raw_mode.c_cc[VMIN] = 1;
    g_raw_mode.c_cc[VTIME] = 0;
    g_resumed = 0;
    g_tty = fd;
    sigprocmask(SIG_BLOCK, nullptr, &g_unheld_mask);
    catch_stops();
    // Keys typed before the question are no answer to it. They go first,
    // then the terminal goes raw, and only then is the question shown, so
    // that a key sent once the question is there is never lost.
    (void)again_after_stops([fd] { return tcflush(fd, TCIFLUSH); });
    // A terminal that keeps waiting for Enter cannot take the answer as it
    // is asked for: then there is no console to ask at.
    if (!go_raw(fd)) {
        console_close(console);
        return nullptr;
    }
    // /dev/tty is a device of its own that stands for the controlling
    // terminal; standard error is that terminal when the terminal says so.
    *shows_stderr = tcgetsid(STDERR_FILENO) != -1;
    return console;
}

KeyPress console_read_press(std::FILE* console)
{
    const int fd = fileno(console);
    KeyPress press = {};
    if (!wait_for_key(fd)) {
        // Continued after a stop: raw again (once in the foreground), and
        // the question is shown again.
        press.read = go_raw(fd) ? KEYS_RESUMED : KEYS_NONE;
        return press;
    }
    const std::size_t length = read_burst(fd, press.bytes, &press.arrived_ms);
    press.read = length > 0 ? KEYS_READ : KEYS_NONE;
    for (std::size_t at = 0; at < length && press.count < MAX_PRESS_KEYS; ++press.count) {
        std::size_t taken = 0;
        press.keys[press.count] = locale_key(press.bytes + at, length - at, &taken);
        press.key_start[press.count] = at;
        press.key_length[press.count] = taken;
        at += taken;
    }
    return press;
}

void console_echo(std::FILE* console, const KeyPress& press, std::size_t key)
{
    // A failed echo costs no more than the sight of the key.
    const ssize_t written = write(fileno(console), press.bytes + press.key_start[key], press.key_length[key]);
    (void)written;
}

void console_close(std::FILE* console)
{
    restore_terminal();
    release_stops();
    g_tty = -1;
    // A stop held off until now stops the process as it would have
    // anywhere else, with the terminal as it was.
    unhold_stops();
    (void)std::fclose(console);
}

void console_restore_for_exit()
{
    if (g_tty >= 0 && in_foreground(g_tty)) {
        restore_terminal();
        end_line_on_terminal();
    }
}
