// SPDX-License-Identifier: MIT
// The platform layer for Linux and other POSIX systems: the locale decides the
// output encoding, the key read uses the controlling terminal in raw mode.
#include "platform/platform.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>

#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "bank/encoding.h"

namespace {

// What iconv_open() returns when it cannot convert.
const iconv_t NO_CONVERTER = reinterpret_cast<iconv_t>(-1);  // NOLINT(performance-no-int-to-ptr): iconv's own value

// How long the further bytes of one key press (an escape sequence, a
// character of several bytes) may take to arrive after the first.
constexpr int KEY_REST_MS = 100;

// The most bytes of a key press that are looked at; a longer burst (a paste)
// is read to its end all the same.
constexpr std::size_t MAX_KEY_BYTES = 64;

// The signals that stop the process from the terminal. At the question each
// puts the terminal's mode back before the process stops.
constexpr int STOPPING_SIGNALS[] = {SIGTSTP, SIGTTIN, SIGTTOU};
constexpr std::size_t STOPPING_COUNT = sizeof STOPPING_SIGNALS / sizeof STOPPING_SIGNALS[0];

// The signals whose default action ends the process, besides the real-time
// ones. Each takes back the output in progress and puts the terminal's mode
// back first. SIGXFSZ is not here: it is ignored, so that a file-size limit
// shows as a short write.
constexpr int ENDING_SIGNALS[] = {SIGHUP,    SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT, SIGBUS,
                                  SIGFPE,    SIGUSR1, SIGSEGV,   SIGUSR2, SIGPIPE, SIGALRM, SIGTERM,
                                  SIGSTKFLT, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS};

// The buffer of a copy that the kernel cannot make by itself.
constexpr std::size_t COPY_BUFFER_SIZE = std::size_t{64} * 1024;

// The most one in-kernel copy call is asked for, so that a signal is seen
// between calls of a long copy.
constexpr std::size_t KERNEL_COPY_STEP = std::size_t{1} << 30;

iconv_t g_converter = NO_CONVERTER;               // code page 932 to the locale's encoding, while one is in use
bool g_utf8_output = false;                       // the texts go out as UTF-8, and names as they are held
volatile sig_atomic_t g_tty = -1;                 // the terminal while the question waits
struct termios g_saved_mode;                      // its mode before, put back on every way out
struct termios g_raw_mode;                        // the mode the key is read in
volatile sig_atomic_t g_resumed = 0;              // set when the process went on after a stop
struct sigaction g_stop_actions[STOPPING_COUNT];  // what the question's stop handlers replaced
bool g_stdout_terminal = false;                   // whether standard output is a terminal
bool g_stderr_terminal = false;                   // whether standard error is a terminal
char g_console_buffer[4096];                      // holds a text for the console, so it goes in one write

// The keys read at the questions.
iconv_t g_key_decoder = NO_CONVERTER;  // the locale's encoding to UTF-32LE
bool g_key_decoder_tried = false;      // whether g_key_decoder was looked for already
long long g_answered_ms = 0;           // when the key of the last answer came
bool g_has_answered = false;           // whether there was an answer yet

// What taking the output in progress back means.
enum OutputKind {
    OUTPUT_UNNAMED,   // a new file without a name yet: it vanishes with its descriptor
    OUTPUT_MADE,      // a file the tool made under a name (no unnamed files there)
    OUTPUT_REPLACED,  // an existing ordinary file the user agreed to replace
    OUTPUT_DEVICE,    // a device or a pipe the user chose: never removed
};

// The output in progress, from its begin to its commit or abandon. There is
// one at a time, and the signal handlers reach it only through
// g_published, which is set once the record is complete and cleared before
// it changes again.
struct OutputRecord {
    OutputKind kind;
    int fd;
    const char* name;     // the name the file is to have
    char path[PATH_MAX];  // where a named file stands (links followed); taken back only while it leads to fd
    dev_t device;         // a named file, for taking it back after its descriptor is gone
    ino_t file;
};

OutputRecord g_output;                            // the one output in progress
std::atomic<OutputRecord*> g_published{nullptr};  // what a terminating signal takes back
static_assert(std::atomic<OutputRecord*>::is_always_lock_free, "a signal handler reads it");
sigset_t g_ending_set;                        // the terminating signals, to hold them off
bool g_link_by_path = false;                  // the kernel refused to link a descriptor
char g_signal_stack[std::size_t{64} * 1024];  // a crash from an exhausted stack is handled here

unsigned char g_copy_buffer[COPY_BUFFER_SIZE];  // for copies the kernel refuses

// A piece of a fixed text in the locale's encoding. The pieces are fixed
// too, and the report on each sample comes thousands of times in a run, so
// each piece is converted once and kept.
struct ConvertedPiece {
    const char* text;  // where the piece starts in its fixed text
    std::size_t length;
    std::size_t size;  // bytes of its converted form
    char bytes[512];
};

ConvertedPiece g_pieces[24];  // the pieces converted so far, in the order they came
std::size_t g_piece_count = 0;

// The converted form of a piece of a fixed text: the one kept, or made now
// and kept. nullptr when it cannot be kept: no room is left, it is too
// long, or it does not convert.
const ConvertedPiece* converted_piece(const char* text, std::size_t length)
{
    for (std::size_t i = 0; i < g_piece_count; ++i)
        if (g_pieces[i].text == text && g_pieces[i].length == length)
            return &g_pieces[i];
    if (g_piece_count == std::size(g_pieces))
        return nullptr;
    ConvertedPiece& piece = g_pieces[g_piece_count];
    char* in = const_cast<char*>(text);
    std::size_t in_left = length;
    char* out = piece.bytes;
    std::size_t out_left = sizeof piece.bytes;
    iconv(g_converter, nullptr, nullptr, nullptr, nullptr);
    if (iconv(g_converter, &in, &in_left, &out, &out_left) == static_cast<std::size_t>(-1))
        return nullptr;
    piece.text = text;
    piece.length = length;
    piece.size = sizeof piece.bytes - out_left;
    ++g_piece_count;
    return &piece;
}

// Whether the whole text converts; iconv's state is reset first.
bool converts(const char* text)
{
    char buffer[1024];
    char* in = const_cast<char*>(text);
    std::size_t in_left = std::strlen(text);
    iconv(g_converter, nullptr, nullptr, nullptr, nullptr);
    while (in_left > 0) {
        char* out = buffer;
        std::size_t out_left = sizeof buffer;
        if (iconv(g_converter, &in, &in_left, &out, &out_left) == static_cast<std::size_t>(-1) && errno != E2BIG)
            return false;
    }
    return true;
}

// Whether the encoding is code page 932 or a name for it, so the texts need
// no conversion at all.
bool is_code_page_932(const char* codeset)
{
    const char* const names[] = {"CP932", "WINDOWS-31J", "SHIFT_JIS", "SHIFT-JIS", "SJIS", "MS_KANJI"};
    return std::any_of(std::begin(names), std::end(names),
                       [codeset](const char* name) { return strcasecmp(codeset, name) == 0; });
}

bool take_back(const OutputRecord* record);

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

// Ends the process by the signal that arrived, after the output in progress
// is gone and, at the question, the terminal has its mode back and the
// question's line is ended. Only async-signal-safe calls are made here.
extern "C" void end_by_signal(int signal_number)
{
    const OutputRecord* record = g_published.exchange(nullptr);
    if (record != nullptr)
        (void)take_back(record);
    if (g_tty >= 0 && in_foreground(g_tty)) {
        restore_terminal();
        const ssize_t written = write(g_tty, "\n", 1);
        (void)written;
    }
    // With its default action back, the signal is delivered again as soon as
    // this handler returns, and ends the process as it would have; a fault
    // (SIGSEGV, SIGBUS) comes again from the instruction that made it.
    (void)signal(signal_number, SIG_DFL);
    (void)raise(signal_number);
}

// Stops the process by the signal that arrived (Ctrl-Z, or a read or mode
// change from the background) with the terminal as it was before the
// question, and notes that the question must be shown again once it goes
// on. Only async-signal-safe calls are made here.
extern "C" void stop_by_signal(int signal_number)
{
    const int saved_errno = errno;
    if (in_foreground(g_tty)) {
        restore_terminal();
        // The shell's word on the stopped job starts a line of its own.
        const ssize_t written = write(g_tty, "\n", 1);
        (void)written;
    }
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

// Milliseconds on a clock that only goes forward, to tell how far apart
// two keys came.
long long monotonic_ms()
{
    // clock_gettime rather than <chrono>, whose clock alone would bring the
    // whole C++ library into every run's start.
    struct timespec now = {};
    (void)clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Whether the bytes of a key press show as typed text: no control byte, so
// no escape sequence, Enter or Tab.
bool is_printable(const unsigned char* bytes, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        if (bytes[i] < 0x20 || bytes[i] == 0x7F)
            return false;
    return count > 0;
}

// Shows typed bytes on the terminal. A failed echo costs no more than the
// sight of the key, so its result is not used.
void echo(int fd, const unsigned char* bytes, std::size_t count)
{
    const ssize_t written = write(fd, bytes, count);
    (void)written;
}

// Reads one key press: every byte that arrives with the first, so that an
// escape sequence or a character of several bytes, in whatever encoding the
// terminal has, is one answer and nothing of it is left for the shell. The
// first MAX_KEY_BYTES bytes are kept, and *arrived_ms tells when the first
// came, by monotonic_ms(). Returns how many bytes it had, 0 when nothing
// could be read, or -1 when a stop broke in first.
ssize_t read_burst(int fd, unsigned char* bytes, long long* arrived_ms)
{
    ssize_t count = read(fd, bytes, MAX_KEY_BYTES);
    if (count < 0 && errno == EINTR && g_resumed != 0)
        return -1;
    if (count <= 0)
        return 0;
    *arrived_ms = monotonic_ms();
    std::size_t total = static_cast<std::size_t>(count);
    unsigned char rest[MAX_KEY_BYTES];
    for (;;) {
        struct pollfd ready = {fd, POLLIN, 0};
        if (poll(&ready, 1, KEY_REST_MS) <= 0)
            break;
        count = read(fd, rest, sizeof rest);
        if (count <= 0)
            break;
        const std::size_t room = total < MAX_KEY_BYTES ? MAX_KEY_BYTES - total : 0;
        std::memcpy(bytes + total, rest, std::min(room, static_cast<std::size_t>(count)));
        total += static_cast<std::size_t>(count);
    }
    return static_cast<ssize_t>(total);
}

// The first key of a key press as a Unicode character, decoded from the
// locale's encoding; *length tells how many bytes it took. A key that does
// not decode (no locale says how) is 0, and takes the bytes up to the first
// control byte, which are then shown as they came.
char32_t decode_key(const unsigned char* bytes, std::size_t count, std::size_t* length)
{
    *length = 1;
    // Every encoding a terminal uses here has ASCII as it is.
    if (bytes[0] < 0x80)
        return bytes[0];
    if (g_key_decoder != NO_CONVERTER) {
        unsigned char wide[4];
        char* in = reinterpret_cast<char*>(const_cast<unsigned char*>(bytes));
        std::size_t in_left = count;
        char* out = reinterpret_cast<char*>(wide);
        std::size_t out_left = sizeof wide;
        iconv(g_key_decoder, nullptr, nullptr, nullptr, nullptr);
        // Room for one character: the rest of the burst stops the call.
        (void)iconv(g_key_decoder, &in, &in_left, &out, &out_left);
        if (out_left == 0) {
            *length = count - in_left;
            return static_cast<char32_t>(wide[0] | wide[1] << 8 | wide[2] << 16 | wide[3] << 24);
        }
    }
    std::size_t end = 1;
    while (end < count && bytes[end] >= 0x20 && bytes[end] != 0x7F)
        ++end;
    *length = end;
    return 0;
}

// Whether the stream writes to a terminal, which control bytes could drive.
bool is_terminal(std::FILE* stream)
{
    if (stream == stdout)
        return g_stdout_terminal;
    if (stream == stderr)
        return g_stderr_terminal;
    return g_tty >= 0 && fileno(stream) == g_tty;
}

// The encoding the locale's name asks for when the locale itself is not
// installed: UTF-8 when the name says so, whatever its case or spelling.
const char* named_encoding()
{
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value == nullptr || *value == '\0')
            continue;
        const char* dot = std::strchr(value, '.');
        if (dot != nullptr && (strncasecmp(dot + 1, "UTF-8", 5) == 0 || strncasecmp(dot + 1, "utf8", 4) == 0))
            return "UTF-8";
        return nullptr;
    }
    return nullptr;
}

// The terminal's encoding as the locale tells it. A locale that is named
// but not installed (common on a fresh container reached over ssh) still
// tells it by its name. nullptr when nothing tells it.
const char* locale_encoding()
{
    return std::setlocale(LC_CTYPE, "") != nullptr ? nl_langinfo(CODESET) : named_encoding();
}

// Writes code page 932 bytes converted to the locale's encoding. Every text
// was tried at start; a character of a name that the locale's encoding
// lacks shows as '?'.
void write_converted(std::FILE* stream, const char* bytes, std::size_t length)
{
    char buffer[1024];
    char* in = const_cast<char*>(bytes);
    std::size_t in_left = length;
    iconv(g_converter, nullptr, nullptr, nullptr, nullptr);
    while (in_left > 0) {
        char* out = buffer;
        std::size_t out_left = sizeof buffer;
        const std::size_t result = iconv(g_converter, &in, &in_left, &out, &out_left);
        (void)std::fwrite(buffer, 1, sizeof buffer - out_left, stream);
        if (result == static_cast<std::size_t>(-1) && errno != E2BIG) {
            // The pieces end between characters, so a lead byte has its
            // second byte.
            std::int32_t code_point = 0;
            const std::size_t skipped = in_left >= 2 && decode_cp932(in, &code_point) == 2 ? 2 : 1;
            (void)std::fputc('?', stream);
            in += skipped;
            in_left -= skipped;
        }
    }
}

}  // namespace

const char PLATFORM_NAME_SEPARATORS[] = "/";
const char PLATFORM_NAME_LEAVING_BYTES[] = "";

void platform_start_output(const char* const* texts, std::size_t count)
{
    g_stdout_terminal = isatty(STDOUT_FILENO) != 0;
    g_stderr_terminal = isatty(STDERR_FILENO) != 0;
    const char* codeset = locale_encoding();
    if (codeset == nullptr || is_code_page_932(codeset))
        return;
    g_converter = iconv_open(codeset, "CP932");
    if (g_converter == NO_CONVERTER)
        return;
    // UTF-8 shows every character of code page 932. Another encoding that
    // cannot show every text would mix two encodings in one run; then all
    // texts go out as code page 932 bytes.
    if (strcasecmp(codeset, "UTF-8") == 0) {
        g_utf8_output = true;
        return;
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (!converts(texts[i])) {
            (void)iconv_close(g_converter);
            g_converter = NO_CONVERTER;
            return;
        }
    }
}

void platform_write_text(std::FILE* stream, const char* text, std::size_t length)
{
    // A failing write to standard output or error is not reported: there
    // would be nowhere left to report it.
    if (g_converter == NO_CONVERTER) {
        (void)std::fwrite(text, 1, length, stream);
        return;
    }
    if (const ConvertedPiece* piece = converted_piece(text, length)) {
        (void)std::fwrite(piece->bytes, 1, piece->size, stream);
        return;
    }
    // A piece too long to keep, or one more than there is room for.
    write_converted(stream, text, length);
}

void platform_write_name(std::FILE* stream, const char* name)
{
    // A name is shown in the encoding of the texts around it, so that a
    // line never mixes two: as it is held where they go out as UTF-8, else
    // as code page 932 like them, and through the same conversion as they
    // when they go out converted.
    const NameShow show = name_show(name, g_utf8_output ? NAME_UTF8 : NAME_CP932, is_terminal(stream));
    const bool convert = show.is_utf8 && !g_utf8_output && g_converter != NO_CONVERTER;
    char shown[1024];
    std::size_t used = 0;
    for (std::size_t at = 0; name[at] != '\0' || used > 0;) {
        if (name[at] == '\0' || used + 4 > sizeof shown) {
            if (convert)
                write_converted(stream, shown, used);
            else
                (void)std::fwrite(shown, 1, used, stream);
            used = 0;
            continue;
        }
        used += shown_character(name, &at, show, shown + used);
    }
}

std::FILE* platform_open_console(bool* shows_stderr)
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
    if (!g_key_decoder_tried) {
        const char* codeset = locale_encoding();
        if (codeset != nullptr)
            g_key_decoder = iconv_open("UTF-32LE", codeset);
        g_key_decoder_tried = true;
    }
    g_raw_mode = g_saved_mode;
    // No line editing and no echo, but Ctrl-C and its kin still signal. An
    // Enter comes as the terminal sends it (CR, or CR LF), not made a LF.
    g_raw_mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
    g_raw_mode.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR);
    g_raw_mode.c_cc[VMIN] = 1;
    g_raw_mode.c_cc[VTIME] = 0;
    g_resumed = 0;
    g_tty = fd;
    catch_stops();
    // Keys typed before the question are no answer to it. They go first,
    // then the terminal goes raw, and only then is the question shown, so
    // that a key sent once the question is there is never lost.
    (void)again_after_stops([fd] { return tcflush(fd, TCIFLUSH); });
    // A terminal that keeps waiting for Enter cannot take the answer as it
    // is asked for: then there is no console to ask at.
    if (again_after_stops([fd] { return tcsetattr(fd, TCSANOW, &g_raw_mode); }) != 0) {
        platform_close_console(console);
        return nullptr;
    }
    // /dev/tty is a device of its own that stands for the controlling
    // terminal; standard error is that terminal when the terminal says so.
    *shows_stderr = tcgetsid(STDERR_FILENO) != -1;
    return console;
}

int platform_read_key(std::FILE* console)
{
    const int fd = fileno(console);
    for (;;) {
        unsigned char key[MAX_KEY_BYTES];
        long long arrived_ms = 0;
        const ssize_t count = read_burst(fd, key, &arrived_ms);
        if (count < 0) {
            // Continued after a stop: raw again (once in the foreground), and
            // the question is shown again.
            g_resumed = 0;
            const int raw = again_after_stops([fd] { return tcsetattr(fd, TCSANOW, &g_raw_mode); });
            g_resumed = 0;
            return raw == 0 ? PLATFORM_KEY_RESUMED : PLATFORM_NO_KEY;
        }
        if (count == 0)
            return PLATFORM_NO_KEY;
        const std::size_t length = std::min(static_cast<std::size_t>(count), MAX_KEY_BYTES);
        const long long since = g_has_answered ? arrived_ms - g_answered_ms : -1;
        const std::size_t enter = platform_answer_enter_length(key[0], length > 1 ? key[1] : 0, since);
        if (enter == length)
            continue;
        g_answered_ms = arrived_ms;
        g_has_answered = true;
        std::size_t taken = 0;
        const char32_t character = decode_key(key + enter, length - enter, &taken);
        if (is_printable(key + enter, taken))
            echo(fd, key + enter, taken);
        return character != 0 ? static_cast<int>(character) : PLATFORM_NO_KEY;
    }
}

void platform_close_console(std::FILE* console)
{
    restore_terminal();
    release_stops();
    g_tty = -1;
    (void)std::fclose(console);
}

void platform_guard_signals()
{
    sigemptyset(&g_ending_set);
    for (const int signal_number : ENDING_SIGNALS)
        sigaddset(&g_ending_set, signal_number);
    for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number)
        sigaddset(&g_ending_set, signal_number);
    stack_t stack = {};
    stack.ss_sp = g_signal_stack;
    stack.ss_size = sizeof g_signal_stack;
    (void)sigaltstack(&stack, nullptr);
    // While one takes the output back, the others wait: they would end the
    // process the same way.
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
    // tool reports as a full disk after removing the partial file, instead
    // of ending the process with the file left behind.
    (void)signal(SIGXFSZ, SIG_IGN);
}

void platform_take_arguments(int* /*argc*/, char*** /*argv*/)
{
    // Names are bytes here, and the arguments are those bytes already.
}

bool platform_names_are_bytes()
{
    return true;
}

std::FILE* platform_open(const char* name, const char* mode)
{
    std::FILE* stream = std::fopen(name, mode);
    if (stream == nullptr)
        return nullptr;
    // Linux opens a directory for reading, and every read of it then fails
    // or finds nothing; for this tool a directory is never the file asked
    // for.
    struct stat status;
    if (fstat(fileno(stream), &status) == 0 && S_ISDIR(status.st_mode)) {
        (void)std::fclose(stream);
        errno = EISDIR;
        return nullptr;
    }
    return stream;
}

bool platform_is_same_file(std::FILE* stream, const FileIdentity* identity)
{
    struct stat status;
    return identity->leads_to_file && fstat(fileno(stream), &status) == 0 && status.st_dev == identity->device &&
           status.st_ino == identity->file;
}

namespace {

// Blocks the terminating signals until the matching release, so that a file
// made under its name and the record of it come into being together.
void hold_signals(sigset_t* before)
{
    sigprocmask(SIG_BLOCK, &g_ending_set, before);
}

void release_signals(const sigset_t* before)
{
    sigprocmask(SIG_SETMASK, before, nullptr);
}

// Makes the output in progress known to the signal handlers. The record is
// complete before the pointer to it is set.
void publish(OutputRecord* record)
{
    std::atomic_signal_fence(std::memory_order_seq_cst);
    g_published.store(record);
}

// Takes the output in progress from the signal handlers; from here on no
// handler touches it.
void withdraw()
{
    g_published.store(nullptr);
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

// Copies the name into the record's path; false when it does not fit.
bool take_path(char* path, const char* name)
{
    const std::size_t length = std::strlen(name);
    if (length >= PATH_MAX)
        return false;
    std::memcpy(path, name, length + 1);
    return true;
}

// The folder a name is in, into path: "." for a bare name. false when the
// name has no last part (an empty name, one ending in '/') or is too long.
bool folder_of(const char* name, char* path)
{
    const char* slash = std::strrchr(name, '/');
    if (name[0] == '\0' || (slash != nullptr && slash[1] == '\0'))
        return false;
    if (slash == nullptr)
        return take_path(path, ".");
    const auto length = static_cast<std::size_t>(slash - name);
    if (length >= PATH_MAX)
        return false;
    std::memcpy(path, name, length);
    path[length] = '\0';
    if (length == 0)
        std::memcpy(path, "/", 2);
    return true;
}

std::int64_t change_time(const struct stat& status)
{
    return std::int64_t{status.st_ctim.tv_sec} * 1000000000 + status.st_ctim.tv_nsec;
}

// What stands at the name, the way the question is asked about it. Returns
// 0 when something other than a folder stands there, or the error: ENOENT
// when nothing does, EISDIR for a folder.
int look_at(const char* name, FileIdentity* existing)
{
    struct stat entry;
    if (lstat(name, &entry) != 0)
        return errno;
    if (S_ISDIR(entry.st_mode))
        return EISDIR;
    existing->entry_device = entry.st_dev;
    existing->entry_file = entry.st_ino;
    existing->entry_changed = change_time(entry);
    struct stat file = entry;
    existing->leads_to_file = !S_ISLNK(entry.st_mode) || stat(name, &file) == 0;
    existing->device = existing->leads_to_file ? file.st_dev : 0;
    existing->file = existing->leads_to_file ? file.st_ino : 0;
    existing->changed = existing->leads_to_file ? change_time(file) : 0;
    return 0;
}

// Takes back the output in progress the record holds; safe in a signal
// handler. A file the tool wrote into is emptied first, so that no other
// name of it (a hard link) shows a part of a sample, and its path is removed
// only while it still leads to the very file held open. Returns false when a
// written file stays at the path.
bool take_back(const OutputRecord* record)
{
    if (record->kind == OUTPUT_UNNAMED || record->kind == OUTPUT_DEVICE)
        return true;
    [[maybe_unused]] const int emptied = ftruncate(record->fd, 0);  // removed below, emptied or not
    struct stat held;
    struct stat at;
    if (fstat(record->fd, &held) != 0 || stat(record->path, &at) != 0)
        return true;
    if (at.st_dev != held.st_dev || at.st_ino != held.st_ino || change_time(at) != change_time(held))
        return true;
    return unlink(record->path) == 0 || errno == ENOENT;
}

// Takes back the record's file after its descriptor is gone: the path is
// opened again and taken back only when it still leads to the file written.
bool take_back_closed(OutputRecord* record)
{
    if (record->kind != OUTPUT_MADE && record->kind != OUTPUT_REPLACED)
        return true;
    record->fd = open(record->path, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (record->fd < 0)
        return errno == ENOENT;
    struct stat status;
    bool removed = true;
    if (fstat(record->fd, &status) == 0 && status.st_dev == record->device && status.st_ino == record->file)
        removed = take_back(record);
    close(record->fd);
    return removed;
}

// Records the file just opened as the output in progress.
std::FILE* record_output(OutputKind kind, int fd, const char* name)
{
    g_output.kind = kind;
    g_output.fd = fd;
    g_output.name = name;
    return fdopen(fd, "wb");
}

// Fills in the device and inode of the record's file; false when they
// cannot be had.
bool note_identity(OutputRecord* record)
{
    struct stat status;
    if (fstat(record->fd, &status) != 0)
        return false;
    record->device = status.st_dev;
    record->file = status.st_ino;
    return true;
}

// Makes the file under its name where the file system has no unnamed files,
// or makes the target of a dangling link: in one step that fails when
// anything stands there, locked against a second run, and recorded before
// any terminating signal is let in, so that every way out takes it back.
// Returns nullptr with errno set when it cannot be made.
std::FILE* make_named(const char* path, const char* name)
{
    if (!take_path(g_output.path, path)) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    sigset_t before;
    hold_signals(&before);
    const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) {
        const int error = errno;
        release_signals(&before);
        errno = error;
        return nullptr;
    }
    std::FILE* stream = nullptr;
    g_output.fd = fd;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0 && note_identity(&g_output) &&
        (stream = record_output(OUTPUT_MADE, fd, name)) != nullptr) {
        publish(&g_output);
        release_signals(&before);
        return stream;
    }
    // Nothing was written into it yet: it goes at once, by its descriptor's
    // identity like any file the tool made.
    g_output.kind = OUTPUT_MADE;
    (void)take_back(&g_output);
    close(fd);
    release_signals(&before);
    errno = EIO;
    return nullptr;
}

// Begins a new file. The file is written without a name and gets one only
// when it is whole, so that no part of a sample ever stands under its name,
// whatever ends the process. Whether the name is taken is found out only
// then, by the link that fails instead of replacing: a look before would
// cost every new file a lookup more. Where the file system has no unnamed
// files, the exclusive create finds it out at once.
std::FILE* begin_new(const char* name, BeginResult* result, FileIdentity* existing)
{
    *result = BEGIN_FAILED;
    if (!folder_of(name, g_output.path))
        return nullptr;
    const int fd = open(g_output.path, O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd >= 0) {
        std::FILE* stream = record_output(OUTPUT_UNNAMED, fd, name);
        if (stream == nullptr) {
            close(fd);
            return nullptr;
        }
        publish(&g_output);
        *result = BEGIN_DONE;
        return stream;
    }
    // A file system without unnamed files (vfat, some network file systems)
    // says so in one of these ways.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
        return nullptr;
    for (;;) {
        std::FILE* stream = make_named(name, name);
        if (stream != nullptr) {
            *result = BEGIN_DONE;
            return stream;
        }
        if (errno != EEXIST)
            return nullptr;
        // A name that is gone again before it could be looked at is free:
        // the create is tried again.
        const int seen = look_at(name, existing);
        if (seen == 0) {
            *result = BEGIN_TAKEN;
            return nullptr;
        }
        if (seen != ENOENT)
            return nullptr;
    }
}

// Whether the stat shows the entry asked about and the one the open
// descriptor shows the file asked about, change times included.
bool is_as_asked(const struct stat& entry, const struct stat& file, const FileIdentity* asked)
{
    return entry.st_dev == asked->entry_device && entry.st_ino == asked->entry_file &&
           change_time(entry) == asked->entry_changed && file.st_dev == asked->device && file.st_ino == asked->file &&
           change_time(file) == asked->changed;
}

// The target of a dangling link at the name, into path, as a path from here.
bool link_target(const char* name, char* path)
{
    char target[PATH_MAX];
    const ssize_t length = readlink(name, target, sizeof target - 1);
    if (length <= 0)
        return false;
    target[length] = '\0';
    if (target[0] == '/' || std::strchr(name, '/') == nullptr)
        return take_path(path, target);
    if (!folder_of(name, path))
        return false;
    const std::size_t folder = std::strlen(path);
    if (folder + 1 + static_cast<std::size_t>(length) >= PATH_MAX)
        return false;
    path[folder] = '/';
    std::memcpy(path + folder + 1, target, static_cast<std::size_t>(length) + 1);
    return true;
}

// Makes the target of the dangling link the user agreed to write through.
// The target must still not exist, and the name must still be that link.
std::FILE* begin_through_dangling_link(const char* name, const FileIdentity* asked)
{
    char target[PATH_MAX];
    if (!link_target(name, target))
        return nullptr;
    std::FILE* stream = make_named(target, name);
    if (stream == nullptr)
        return nullptr;
    struct stat entry;
    struct stat file;
    if (lstat(name, &entry) == 0 && entry.st_dev == asked->entry_device && entry.st_ino == asked->entry_file &&
        change_time(entry) == asked->entry_changed && stat(name, &file) == 0 && file.st_dev == g_output.device &&
        file.st_ino == g_output.file)
        return stream;
    (void)platform_abandon_output(stream);
    return nullptr;
}

// Opens the file the user agreed to replace; see platform_begin_output.
std::FILE* begin_replacing(const char* name, const FileIdentity* asked)
{
    if (!asked->leads_to_file)
        return begin_through_dangling_link(name, asked);
    // Without blocking: a FIFO nobody reads fails here instead of hanging
    // the run; the flag is taken off again for the writes.
    const int fd = open(name, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat entry;
    struct stat file;
    std::FILE* stream = nullptr;
    if (lstat(name, &entry) != 0 || fstat(fd, &file) != 0 || !is_as_asked(entry, file, asked) ||
        fcntl(fd, F_SETFL, 0) != 0 || (stream = fdopen(fd, "wb")) == nullptr) {
        close(fd);
        return nullptr;
    }
    g_output.fd = fd;
    g_output.name = name;
    if (!S_ISREG(file.st_mode)) {
        g_output.kind = OUTPUT_DEVICE;
        publish(&g_output);
        return stream;
    }
    // Another run of the tool writing this file holds the lock. Through a
    // symbolic link, the file written is its target, and that is the path
    // to take back, not the link.
    g_output.kind = OUTPUT_REPLACED;
    g_output.device = file.st_dev;
    g_output.file = file.st_ino;
    const bool ready =
        flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        (S_ISLNK(entry.st_mode) ? realpath(name, g_output.path) != nullptr : take_path(g_output.path, name));
    if (!ready) {
        (void)std::fclose(stream);
        return nullptr;
    }
    // Recorded, then emptied, with no signal in between: a signal finds the
    // file either untouched and unrecorded, or emptied and recorded.
    sigset_t before;
    hold_signals(&before);
    publish(&g_output);
    if (ftruncate(fd, 0) != 0) {
        withdraw();
        release_signals(&before);
        (void)std::fclose(stream);
        return nullptr;
    }
    release_signals(&before);
    return stream;
}

}  // namespace

bool platform_look_at(const char* name, FileIdentity* existing)
{
    return look_at(name, existing) == 0;
}

std::FILE* platform_begin_output(const char* name, const FileIdentity* asked, BeginResult* result,
                                 FileIdentity* existing)
{
    if (asked == nullptr)
        return begin_new(name, result, existing);
    std::FILE* stream = begin_replacing(name, asked);
    *result = stream != nullptr ? BEGIN_DONE : BEGIN_FAILED;
    return stream;
}

namespace {

// pread, again when a signal broke in.
ssize_t read_at(int fd, unsigned char* bytes, std::size_t size, off_t position)
{
    ssize_t count = 0;
    do {
        count = pread(fd, bytes, size, position);
    } while (count < 0 && errno == EINTR);
    return count;
}

}  // namespace

bool platform_read_at(std::FILE* stream, std::int64_t position, unsigned char* bytes, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t count =
            read_at(fileno(stream), bytes + done, size - done, static_cast<off_t>(position) + static_cast<off_t>(done));
        if (count < 0)
            return false;
        if (count == 0)
            break;
        done += static_cast<std::size_t>(count);
    }
    std::memset(bytes + done, 0, size - done);
    return true;
}

namespace {

// Whether a failed write means the output has no room: a full disk, a
// quota, or a file-size limit.
bool is_out_of_room(int error)
{
    return error == ENOSPC || error == EFBIG || error == EDQUOT;
}

// Writes all the bytes; false when the output took fewer.
bool write_all(int fd, const unsigned char* bytes, std::size_t size)
{
    while (size > 0) {
        const ssize_t count = write(fd, bytes, size);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false;
        bytes += count;
        size -= static_cast<std::size_t>(count);
    }
    return true;
}

// The ways to copy, fastest first. A way that the files refuse, or that
// fails for a reason that is not a full output, hands the rest of the copy
// to the next; the last one, through a buffer, tells a failing read from a
// failing write for sure.
enum CopyWay { COPY_IN_KERNEL, COPY_BY_SENDFILE };

// Copies what it can of left bytes from *position on; returns false only
// when the output is out of room.
bool copy_in_kernel(CopyWay way, int in, off_t* position, int out, std::uint64_t* left)
{
    while (*left > 0) {
        const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(*left, KERNEL_COPY_STEP));
        const ssize_t count = way == COPY_IN_KERNEL ? copy_file_range(in, position, out, nullptr, step, 0)
                                                    : sendfile(out, in, position, step);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0 && is_out_of_room(errno))
            return false;
        // Nothing copied is the end of the bank, or a file the kernel
        // cannot copy from: the buffer makes sure which.
        if (count <= 0)
            return true;
        *left -= static_cast<std::uint64_t>(count);
    }
    return true;
}

}  // namespace

CopyResult platform_copy(std::FILE* bank, std::uint64_t offset, std::uint64_t length, std::FILE* output,
                         std::uint64_t* copied)
{
    const int in = fileno(bank);
    const int out = fileno(output);
    auto position = static_cast<off_t>(offset);
    std::uint64_t left = length;
    *copied = 0;
    CopyResult result = COPY_DONE;
    for (const CopyWay way : {COPY_IN_KERNEL, COPY_BY_SENDFILE})
        if (result == COPY_DONE && !copy_in_kernel(way, in, &position, out, &left))
            result = COPY_WRITE_FAILED;
    while (result == COPY_DONE && left > 0) {
        const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(left, sizeof g_copy_buffer));
        const ssize_t count = read_at(in, g_copy_buffer, step, position);
        if (count < 0)
            result = COPY_READ_FAILED;
        else if (count == 0)
            break;
        else if (!write_all(out, g_copy_buffer, static_cast<std::size_t>(count)))
            result = COPY_WRITE_FAILED;
        else {
            position += count;
            left -= static_cast<std::uint64_t>(count);
        }
    }
    *copied = length - left;
    return result;
}

bool platform_add_zeros(std::FILE* output, std::uint64_t count)
{
    const int out = fileno(output);
    // An ordinary file is simply made longer, which reads as zeros and takes
    // neither time nor disk for a huge length.
    struct stat status;
    if (fstat(out, &status) != 0)
        return false;
    if (S_ISREG(status.st_mode)) {
        const off_t end = lseek(out, 0, SEEK_CUR);
        return end >= 0 && ftruncate(out, end + static_cast<off_t>(count)) == 0;
    }
    std::memset(g_copy_buffer, 0, sizeof g_copy_buffer);
    while (count > 0) {
        const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(count, sizeof g_copy_buffer));
        if (!write_all(out, g_copy_buffer, step))
            return false;
        count -= step;
    }
    return true;
}

namespace {

// Gives the unnamed file its name; fails with EEXIST when anything stands
// there, which is then left alone.
bool link_unnamed(int fd, const char* name)
{
    if (!g_link_by_path && linkat(fd, "", AT_FDCWD, name, AT_EMPTY_PATH) == 0)
        return true;
    // A kernel that lets only privileged processes link a descriptor refuses
    // with ENOENT; the descriptor's path under /proc does the same for all.
    if (g_link_by_path || errno == ENOENT || errno == EPERM) {
        char path[32];
        (void)std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
        if (linkat(AT_FDCWD, path, AT_FDCWD, name, AT_SYMLINK_FOLLOW) == 0) {
            g_link_by_path = true;
            return true;
        }
    }
    return false;
}

// Names the unnamed output. Returns COMMIT_DONE; COMMIT_TAKEN with
// *existing filled in; or COMMIT_REFUSED when no file can have that name:
// a folder stands there, the name is too long for the file system, its
// folder is gone or full. A file made under the name at the start would
// have failed to open for the same reasons, and is reported the same way.
CommitResult name_output(const char* name, FileIdentity* existing)
{
    for (;;) {
        if (link_unnamed(g_output.fd, name))
            break;
        if (errno != EEXIST)
            return COMMIT_REFUSED;
        // Gone again before it could be looked at: the name is free.
        const int seen = look_at(name, existing);
        if (seen == 0)
            return COMMIT_TAKEN;
        if (seen != ENOENT)
            return COMMIT_REFUSED;
    }
    // From here on it is a named file the tool made, should its close fail.
    if (!take_path(g_output.path, name) || !note_identity(&g_output))
        g_output.path[0] = '\0';
    g_output.kind = OUTPUT_MADE;
    return COMMIT_DONE;
}

}  // namespace

CommitResult platform_commit_output(std::FILE* output, FileIdentity* existing)
{
    CommitResult result = COMMIT_DONE;
    withdraw();
    if (g_output.kind == OUTPUT_UNNAMED)
        result = name_output(g_output.name, existing);
    // The unnamed file that found its name taken vanishes with its close.
    if (std::fclose(output) != 0 && result == COMMIT_DONE) {
        if (g_output.path[0] != '\0')
            (void)take_back_closed(&g_output);
        result = COMMIT_FAILED;
    }
    return result;
}

bool platform_abandon_output(std::FILE* output)
{
    // No signal comes between the emptying and the removal: an empty file
    // is not left at the name.
    sigset_t before;
    hold_signals(&before);
    withdraw();
    const bool removed = take_back(&g_output);
    (void)std::fclose(output);
    release_signals(&before);
    return removed;
}
