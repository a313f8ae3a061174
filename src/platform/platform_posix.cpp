// SPDX-License-Identifier: MIT
// The platform layer for Linux and other POSIX systems: the locale decides the
// output encoding, the key read uses the controlling terminal in raw mode.
#include "platform/platform.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <poll.h>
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
// is read to its end all the same, and is no answer.
constexpr std::size_t MAX_KEY_BYTES = 64;

// The signals that stop the process from the terminal. At the question each
// puts the terminal's mode back before the process stops.
constexpr int STOPPING_SIGNALS[] = {SIGTSTP, SIGTTIN, SIGTTOU};
constexpr std::size_t STOPPING_COUNT = sizeof STOPPING_SIGNALS / sizeof STOPPING_SIGNALS[0];

// The signals whose default action ends the process. Each takes back the
// output in progress and puts the terminal's mode back first.
constexpr int ENDING_SIGNALS[] = {SIGINT,  SIGTERM, SIGHUP,    SIGQUIT, SIGPIPE, SIGALRM,
                                  SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF, SIGXCPU};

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

// The output in progress: the file that every way out removes, because it
// may hold only part of a sample. Set when the file is opened, cleared when
// it is complete; read by the signal handler.
volatile sig_atomic_t g_output_state = 0;  // one of the OUTPUT_ values below
const char* g_output_name = nullptr;       // the name the tool made the file under
char g_output_path[PATH_MAX];              // a replaced file: where it is, links followed
dev_t g_output_device = 0;                 // a replaced file: the file itself
ino_t g_output_file = 0;

constexpr sig_atomic_t OUTPUT_NONE = 0;      // nothing to take back
constexpr sig_atomic_t OUTPUT_CREATED = 1;   // a file this run made under g_output_name
constexpr sig_atomic_t OUTPUT_REPLACED = 2;  // an existing ordinary file, at g_output_path
constexpr sig_atomic_t OUTPUT_DEVICE = 3;    // a device or a pipe the user chose: never removed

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

// Removes the output in progress; safe in a signal handler. A replaced file
// is removed only while its path still leads to the file that was written.
bool remove_output()
{
    struct stat status;
    switch (g_output_state) {
    case OUTPUT_CREATED:
        return unlink(g_output_name) == 0 || errno == ENOENT;
    case OUTPUT_REPLACED:
        if (g_output_path[0] == '\0')
            return false;
        if (stat(g_output_path, &status) != 0 || status.st_dev != g_output_device || status.st_ino != g_output_file)
            return true;
        return unlink(g_output_path) == 0;
    default:
        return true;
    }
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
    (void)remove_output();
    g_output_state = OUTPUT_NONE;
    if (g_tty >= 0) {
        restore_terminal();
        const ssize_t written = write(g_tty, "\n", 1);
        (void)written;
    }
    // With its default action back, the signal is delivered again as soon as
    // this handler returns, and ends the process as it would have.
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
    restore_terminal();
    // The shell's word on the stopped job starts a line of its own.
    const ssize_t written = write(g_tty, "\n", 1);
    (void)written;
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
// terminal has, is one answer and nothing of it is left for the shell.
// Returns how many bytes it had, 0 when nothing could be read, or -1 when a
// stop broke in first.
ssize_t read_burst(int fd, unsigned char* bytes)
{
    ssize_t count = read(fd, bytes, MAX_KEY_BYTES);
    if (count < 0 && errno == EINTR && g_resumed != 0)
        return -1;
    if (count <= 0)
        return 0;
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

void platform_start_output(const char* const* texts, std::size_t count)
{
    g_stdout_terminal = isatty(STDOUT_FILENO) != 0;
    g_stderr_terminal = isatty(STDERR_FILENO) != 0;
    // A locale that is named but not installed (common on a fresh container
    // reached over ssh) still tells the terminal's encoding by its name.
    const char* codeset = std::setlocale(LC_CTYPE, "") != nullptr ? nl_langinfo(CODESET) : named_encoding();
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
    g_raw_mode = g_saved_mode;
    // No line editing and no echo, but Ctrl-C and its kin still signal.
    g_raw_mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
    g_raw_mode.c_cc[VMIN] = 1;
    g_raw_mode.c_cc[VTIME] = 0;
    g_resumed = 0;
    g_tty = fd;
    catch_stops();
    // Keys typed before the question are no answer to it. They go first,
    // then the terminal goes raw, and only then is the question shown, so
    // that a key sent once the question is there is never lost.
    (void)again_after_stops([fd] { return tcflush(fd, TCIFLUSH); });
    (void)again_after_stops([fd] { return tcsetattr(fd, TCSANOW, &g_raw_mode); });
    // /dev/tty is a device of its own that stands for the controlling
    // terminal; standard error is that terminal when the terminal says so.
    *shows_stderr = tcgetsid(STDERR_FILENO) != -1;
    return console;
}

int platform_read_key(std::FILE* console)
{
    const int fd = fileno(console);
    unsigned char key[MAX_KEY_BYTES];
    const ssize_t count = read_burst(fd, key);
    if (count < 0) {
        // Continued after a stop: raw again (once in the foreground), and
        // the question is shown again.
        g_resumed = 0;
        (void)again_after_stops([fd] { return tcsetattr(fd, TCSANOW, &g_raw_mode); });
        g_resumed = 0;
        return PLATFORM_KEY_RESUMED;
    }
    const auto length = static_cast<std::size_t>(count);
    if (length <= MAX_KEY_BYTES && is_printable(key, length))
        echo(fd, key, length);
    return length == 1 ? key[0] : PLATFORM_NO_KEY;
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
    for (const int signal_number : ENDING_SIGNALS) {
        struct sigaction action = {};
        action.sa_handler = end_by_signal;
        sigemptyset(&action.sa_mask);
        sigaddset(&action.sa_mask, SIGTTOU);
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

std::FILE* platform_create_output(const char* name, CreateResult* result, FileIdentity* existing)
{
    // "x": O_EXCL, so the name is made here or not at all; whatever stands
    // there, a symbolic link included, is left alone.
    std::FILE* stream = std::fopen(name, "wbx");
    if (stream != nullptr) {
        g_output_name = name;
        g_output_state = OUTPUT_CREATED;
        *result = CREATE_DONE;
        return stream;
    }
    struct stat entry;
    if (lstat(name, &entry) != 0 || S_ISDIR(entry.st_mode)) {
        *result = CREATE_FAILED;
        return nullptr;
    }
    struct stat file;
    existing->entry_device = entry.st_dev;
    existing->entry_file = entry.st_ino;
    existing->leads_to_file = stat(name, &file) == 0;
    existing->device = existing->leads_to_file ? file.st_dev : 0;
    existing->file = existing->leads_to_file ? file.st_ino : 0;
    *result = CREATE_EXISTS;
    return nullptr;
}

bool platform_is_same_file(std::FILE* stream, const FileIdentity* identity)
{
    struct stat status;
    return identity->leads_to_file && fstat(fileno(stream), &status) == 0 && status.st_dev == identity->device &&
           status.st_ino == identity->file;
}

std::FILE* platform_replace_output(const char* name, const FileIdentity* asked)
{
    // No O_TRUNC: nothing is emptied before it is known to be the file the
    // user agreed to replace. A symbolic link that led nowhere when asked
    // has its target made.
    const int flags = O_WRONLY | O_NOCTTY | O_CLOEXEC | (asked->leads_to_file ? 0 : O_CREAT);
    const int fd = open(name, flags, 0666);
    if (fd < 0)
        return nullptr;
    struct stat entry;
    struct stat file;
    const bool same = lstat(name, &entry) == 0 && fstat(fd, &file) == 0 && entry.st_dev == asked->entry_device &&
                      entry.st_ino == asked->entry_file &&
                      (!asked->leads_to_file || (file.st_dev == asked->device && file.st_ino == asked->file));
    if (!same || (S_ISREG(file.st_mode) && ftruncate(fd, 0) != 0)) {
        close(fd);
        return nullptr;
    }
    std::FILE* stream = fdopen(fd, "wb");
    if (stream == nullptr) {
        close(fd);
        return nullptr;
    }
    if (!S_ISREG(file.st_mode)) {
        g_output_state = OUTPUT_DEVICE;
        return stream;
    }
    // Through a symbolic link the bytes go to its target, and that is the
    // file to remove should the write fail, not the link.
    if (S_ISLNK(entry.st_mode)) {
        if (realpath(name, g_output_path) == nullptr)
            g_output_path[0] = '\0';
    } else {
        // A name too long for the record cannot have been opened anyway.
        const std::size_t length = std::strlen(name);
        if (length < sizeof g_output_path)
            std::memcpy(g_output_path, name, length + 1);
        else
            g_output_path[0] = '\0';
    }
    g_output_device = file.st_dev;
    g_output_file = file.st_ino;
    g_output_state = OUTPUT_REPLACED;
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
enum CopyWay { COPY_IN_KERNEL, COPY_BY_SENDFILE, COPY_BY_BUFFER };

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

CopyResult platform_copy_sample(std::FILE* bank, std::uint32_t offset, std::uint32_t length, std::FILE* output)
{
    const int in = fileno(bank);
    const int out = fileno(output);
    off_t position = offset;
    std::uint64_t left = length;
    for (const CopyWay way : {COPY_IN_KERNEL, COPY_BY_SENDFILE})
        if (!copy_in_kernel(way, in, &position, out, &left))
            return COPY_WRITE_FAILED;
    while (left > 0) {
        const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(left, sizeof g_copy_buffer));
        const ssize_t count = read_at(in, g_copy_buffer, step, position);
        if (count < 0)
            return COPY_READ_FAILED;
        if (count == 0)
            break;
        if (!write_all(out, g_copy_buffer, static_cast<std::size_t>(count)))
            return COPY_WRITE_FAILED;
        position += count;
        left -= static_cast<std::uint64_t>(count);
    }
    if (left == 0)
        return COPY_DONE;
    // The sample runs past the end of the bank: the rest is zeros. An
    // ordinary file is simply made longer, which reads as zeros and takes
    // neither time nor disk for a huge length.
    if (g_output_state != OUTPUT_DEVICE)
        return ftruncate(out, static_cast<off_t>(length)) == 0 ? COPY_DONE : COPY_WRITE_FAILED;
    std::memset(g_copy_buffer, 0, sizeof g_copy_buffer);
    while (left > 0) {
        const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(left, sizeof g_copy_buffer));
        if (!write_all(out, g_copy_buffer, step))
            return COPY_WRITE_FAILED;
        left -= step;
    }
    return COPY_DONE;
}

bool platform_remove_output()
{
    const bool removed = remove_output();
    g_output_state = OUTPUT_NONE;
    return removed;
}

void platform_keep_output()
{
    g_output_state = OUTPUT_NONE;
}
