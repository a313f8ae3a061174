// SPDX-License-Identifier: MIT
// The console on POSIX: the locale tells the terminal's encoding, and the
// key is read from the controlling terminal in raw mode.
#include "system/console.h"

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "characters/encoding.h"
#include "system/process.h"

namespace {

// What iconv_open() returns when it cannot convert.
const iconv_t NO_CONVERTER = reinterpret_cast<iconv_t>(-1);  // NOLINT(performance-no-int-to-ptr): iconv's own value

// How long the further bytes of one key press (an escape sequence, a
// character of several bytes) may take to arrive after the first.
constexpr int KEY_REST_MS = 100;

// The signals that stop the process from the terminal. At the question each
// puts the terminal's mode back before the process stops.
constexpr int STOPPING_SIGNALS[] = {SIGTSTP, SIGTTIN, SIGTTOU};
constexpr std::size_t STOPPING_COUNT = sizeof STOPPING_SIGNALS / sizeof STOPPING_SIGNALS[0];

iconv_t g_converter = NO_CONVERTER;               // code page 932 to the locale's encoding, while one is in use
iconv_t g_utf8_converter = NO_CONVERTER;          // UTF-8 to the same, for names
bool g_utf8 = false;                              // the locale's encoding is UTF-8
volatile sig_atomic_t g_tty = -1;                 // the terminal while the question waits
struct termios g_saved_mode;                      // its mode before, put back on every way out
struct termios g_raw_mode;                        // the mode the key is read in
volatile sig_atomic_t g_resumed = 0;              // set when the process went on after a stop
sigset_t g_unheld_mask;                           // the signal mask before the question held the stops off
struct sigaction g_stop_actions[STOPPING_COUNT];  // what the question's stop handlers replaced
bool g_stdout_terminal = false;                   // whether standard output is a terminal
bool g_stderr_terminal = false;                   // whether standard error is a terminal
char g_console_buffer[4096];                      // holds a text for the console, so it goes in one write

const char* g_text_codeset = nullptr;  // what g_converter converts the texts to
iconv_t g_key_decoder = NO_CONVERTER;  // that encoding to UTF-32LE, for keys
bool g_key_decoder_tried = false;      // whether g_key_decoder was looked for already

// A piece of text in the locale's encoding. The pieces of the fixed texts
// come thousands of times in a run (the report on each sample), so each is
// converted once and kept; a name passing through the same buffer is told
// apart by its bytes.
struct ConvertedPiece {
    const char* text;  // where the piece starts
    std::size_t length;
    char source[512];  // its bytes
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
        if (g_pieces[i].text == text && g_pieces[i].length == length &&
            std::memcmp(g_pieces[i].source, text, length) == 0)
            return &g_pieces[i];
    if (g_piece_count == std::size(g_pieces))
        return nullptr;
    ConvertedPiece& piece = g_pieces[g_piece_count];
    if (length > sizeof piece.source)
        return nullptr;
    char* in = const_cast<char*>(text);
    std::size_t in_left = length;
    char* out = piece.bytes;
    std::size_t out_left = sizeof piece.bytes;
    iconv(g_converter, nullptr, nullptr, nullptr, nullptr);
    if (iconv(g_converter, &in, &in_left, &out, &out_left) == static_cast<std::size_t>(-1))
        return nullptr;
    piece.text = text;
    piece.length = length;
    std::memcpy(piece.source, text, length);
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

// Whether the encoding is EUC-JP, by any of its names.
bool is_euc_jp(const char* codeset)
{
    return strcasecmp(codeset, "EUC-JP") == 0 || strcasecmp(codeset, "EUCJP") == 0 ||
           strcasecmp(codeset, "EUC-JP-MS") == 0;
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

// Writes code page 932 bytes, or UTF-8 ones when from_utf8, converted to
// the locale's encoding. Every text was tried at start; a character of a
// name that the locale's encoding lacks shows as '?'.
void write_converted(std::FILE* stream, const char* bytes, std::size_t length, bool from_utf8)
{
    const iconv_t converter = from_utf8 ? g_utf8_converter : g_converter;
    char buffer[1024];
    char* in = const_cast<char*>(bytes);
    std::size_t in_left = length;
    iconv(converter, nullptr, nullptr, nullptr, nullptr);
    while (in_left > 0) {
        char* out = buffer;
        std::size_t out_left = sizeof buffer;
        const std::size_t result = iconv(converter, &in, &in_left, &out, &out_left);
        (void)std::fwrite(buffer, 1, sizeof buffer - out_left, stream);
        if (result == static_cast<std::size_t>(-1) && errno != E2BIG) {
            // The pieces end between characters, so a lead byte has its
            // second byte.
            std::int32_t code_point = 0;
            std::size_t skipped = from_utf8      ? decode_utf8(in, in_left, &code_point)
                                  : in_left >= 2 ? cp932_character_size(in)
                                                 : 1;
            if (skipped == 0)
                skipped = 1;
            (void)std::fputc('?', stream);
            in += skipped;
            in_left -= skipped;
        }
    }
}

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
        struct pollfd ready = {tty, POLLIN, 0};
        // A terminal that fails or hangs up is ready too: its read tells.
        if (ppoll(&ready, 1, nullptr, &g_unheld_mask) >= 0 || errno != EINTR)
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
        struct pollfd ready = {fd, POLLIN, 0};
        if (poll(&ready, 1, KEY_REST_MS) <= 0)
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

// The key at the start of bytes as a Unicode character, decoded from the
// encoding the texts are shown in, which the person at the terminal reads
// and types: UTF-8, the locale's converted one, or else code page 932
// (the C locale's, too). *length tells how many bytes it took. Typed text
// that does not decode is KEY_UNREAD, and takes the bytes up to the next
// control byte.
char32_t decode_key(const unsigned char* bytes, std::size_t count, std::size_t* length)
{
    *length = 1;
    // Every encoding a terminal uses here has ASCII as it is.
    if (bytes[0] < 0x80)
        return bytes[0];
    const char* text = reinterpret_cast<const char*>(bytes);
    std::int32_t code_point = 0;
    if (g_utf8 && (*length = decode_utf8(text, count, &code_point)) > 0)
        return static_cast<char32_t>(code_point);
    if (!g_utf8 && g_converter == NO_CONVERTER && (count >= 2 || (bytes[0] >= 0xA1 && bytes[0] <= 0xDF)) &&
        (*length = decode_cp932(text, &code_point)) > 0)
        return static_cast<char32_t>(code_point);
    if (!g_utf8 && g_key_decoder != NO_CONVERTER) {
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
    return KEY_UNREAD;
}

}  // namespace

void console_start(const char* const* cp932_texts, std::size_t count)
{
    g_stdout_terminal = isatty(STDOUT_FILENO) != 0;
    g_stderr_terminal = isatty(STDERR_FILENO) != 0;
    const char* codeset = locale_encoding();
    if (codeset == nullptr || is_code_page_932(codeset))
        return;
    // UTF-8 shows every character of code page 932, and the texts and names
    // come in UTF-8 already: no converter is needed.
    if (strcasecmp(codeset, "UTF-8") == 0) {
        g_utf8 = true;
        return;
    }
    // EUC-JP terminals get what text made on Windows needs: ～ and 〜 both
    // as A1C1, the NEC and IBM characters where EUC-JP-MS has them.
    g_text_codeset = is_euc_jp(codeset) ? "EUC-JP-MS" : codeset;
    g_converter = iconv_open(g_text_codeset, "CP932");
    if (g_converter == NO_CONVERTER)
        g_converter = iconv_open(g_text_codeset = codeset, "CP932");
    if (g_converter == NO_CONVERTER)
        return;
    // Another encoding that cannot show every text would mix two encodings
    // in one run; then all texts go out as code page 932 bytes.
    for (std::size_t i = 0; i < count; ++i) {
        if (!converts(cp932_texts[i])) {
            (void)iconv_close(g_converter);
            g_converter = NO_CONVERTER;
            return;
        }
    }
    // Names go from UTF-8, so that a character code page 932 lacks still
    // shows where the locale's encoding has it (é in EUC-JP's characters
    // of three bytes). What code page 932 has converts alike either way.
    g_utf8_converter = iconv_open(g_text_codeset, "UTF-8");
}

bool console_takes_utf8(std::FILE* /*stream*/)
{
    return g_utf8;
}

bool console_converts_utf8(std::FILE* /*stream*/)
{
    return g_utf8_converter != NO_CONVERTER;
}

bool console_is_terminal(std::FILE* stream)
{
    if (stream == stdout)
        return g_stdout_terminal;
    if (stream == stderr)
        return g_stderr_terminal;
    return g_tty >= 0 && fileno(stream) == g_tty;
}

void console_write(std::FILE* stream, const char* bytes, std::size_t length, TextEncoding encoding)
{
    if (encoding == TEXT_UTF8 && g_utf8_converter != NO_CONVERTER) {
        write_converted(stream, bytes, length, true);
        return;
    }
    if (encoding != TEXT_CP932 || g_converter == NO_CONVERTER) {
        (void)std::fwrite(bytes, 1, length, stream);
        return;
    }
    if (const ConvertedPiece* piece = converted_piece(bytes, length)) {
        (void)std::fwrite(piece->bytes, 1, piece->size, stream);
        return;
    }
    // A piece too long to keep, one more than there is room for, or a name.
    write_converted(stream, bytes, length, false);
}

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
    if (!g_key_decoder_tried && g_converter != NO_CONVERTER) {
        g_key_decoder = iconv_open("UTF-32LE", g_text_codeset);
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
        press.keys[press.count] = decode_key(press.bytes + at, length - at, &taken);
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
