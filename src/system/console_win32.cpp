// SPDX-License-Identifier: MIT
// The console on Windows: texts go to a console as UTF-16, so they show the
// same whatever its code page, and the key is read from the console input
// in raw mode.
#include "system/console.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "characters/encoding.h"
#include "system/process.h"
#include "system/stops.h"

namespace {

// The code page of the tool's texts, and of the names in a list.
constexpr UINT CODE_PAGE_932 = 932;

// The character Ctrl+C gives when the console does not process it itself.
constexpr wchar_t CTRL_C = 0x03;

// How long the further events of one key press may take after the first.
constexpr DWORD KEY_REST_MS = 100;

// How long the console is given to take in keys typed before the question.
constexpr DWORD TYPED_AHEAD_REST_MS = 50;

// The most bytes of a text converted for a console in one piece.
constexpr std::size_t MAX_CONSOLE_TEXT = 32768;

// The UTF-16 units of one key press that are kept; the rest of a longer
// burst (a paste) is read and dropped all the same.
constexpr std::size_t MAX_PRESS_UNITS = MAX_PRESS_BYTES / sizeof(std::uint16_t);

HANDLE g_stdout_console = nullptr;  // the console standard output writes to, if it does
HANDLE g_stderr_console = nullptr;  // the console standard error writes to, if it does

// The question's console, while the question waits. g_key_input,
// g_saved_mode and g_console_screen change under stops_hold(): the control
// handler reads them on a thread of its own.
HANDLE g_key_input = INVALID_HANDLE_VALUE;       // its input, in raw mode
DWORD g_saved_mode = 0;                          // the input's mode before, put back on every way out
HANDLE g_console_screen = INVALID_HANDLE_VALUE;  // the handle the question's console is written by
std::FILE* g_console = nullptr;                  // the stream the tool writes the question to
bool g_console_failed = false;                   // a write to it failed since it was opened

// What the question's console is to show: it waits here until the key is
// read or the console is closed, so that each part goes in one write.
wchar_t g_console_text[4096];
std::size_t g_console_length = 0;

wchar_t g_wide_text[2 * MAX_CONSOLE_TEXT];  // a text on its way to a console

// The console a standard stream writes to, or null for a file or a pipe.
HANDLE console_of(DWORD which)
{
    HANDLE handle = GetStdHandle(which);
    DWORD mode = 0;
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE || GetConsoleMode(handle, &mode) == FALSE)
        return nullptr;
    return handle;
}

// The console a stream of the tool writes to, or null.
HANDLE console_of(const std::FILE* stream)
{
    if (stream == stdout)
        return g_stdout_console;
    if (stream == stderr)
        return g_stderr_console;
    return stream != nullptr && stream == g_console ? g_console_screen : nullptr;
}

// Makes a stream of an open handle, which it then owns; nullptr when the C
// runtime has no room for it, and the handle is left open.
std::FILE* stream_of(HANDLE file, int flags, const char* mode)
{
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), flags);
    if (fd < 0)
        return nullptr;
    std::FILE* stream = _fdopen(fd, mode);
    if (stream == nullptr)
        _close(fd);  // this closes the handle as well
    return stream;
}

// Converts bytes to UTF-16 for a console, into g_wide_text, each line feed
// as CR LF as a text stream writes it: from UTF-8 when they are UTF-8 and
// not meant as code page 932, from code page 932 otherwise. Returns the
// count of units, 0 when they do not convert.
std::size_t console_form(const char* bytes, std::size_t length, TextEncoding encoding)
{
    if (length == 0 || length > MAX_CONSOLE_TEXT)
        return 0;
    wchar_t* out = g_wide_text;
    const UINT code_page = encoding != TEXT_CP932 && is_utf8(bytes, length) ? CP_UTF8 : CODE_PAGE_932;
    const int converted =
        MultiByteToWideChar(code_page, 0, bytes, static_cast<int>(length), out, static_cast<int>(MAX_CONSOLE_TEXT));
    if (converted <= 0)
        return 0;
    const auto count = static_cast<std::size_t>(converted);
    // From the end, so that each unit moves once: each line feed moves
    // what follows it one further.
    std::size_t feeds = static_cast<std::size_t>(std::count(out, out + count, L'\n'));
    const std::size_t total = count + feeds;
    for (std::size_t i = count; i-- > 0 && feeds > 0;) {
        out[i + feeds] = out[i];
        if (out[i] == L'\n')
            out[i + --feeds] = L'\r';
    }
    return total;
}

void write_console(HANDLE console, const wchar_t* text, std::size_t length)
{
    std::size_t done = 0;
    DWORD written = 0;
    while (done < length &&
           WriteConsoleW(console, text + done, static_cast<DWORD>(length - done), &written, nullptr) != FALSE &&
           written > 0)
        done += written;
    // A question that does not reach the console is not put (see
    // console_read_press).
    if (done < length && console == g_console_screen)
        g_console_failed = true;
}

// Sends what waits for the question's console.
void flush_console_text()
{
    write_console(g_console_screen, g_console_text, g_console_length);
    g_console_length = 0;
}

// Writes to the console of a stream: for the question's console by way of
// what waits for it, for standard output or error at once.
void show(const std::FILE* stream, HANDLE console, const wchar_t* text, std::size_t length)
{
    constexpr std::size_t room = sizeof g_console_text / sizeof g_console_text[0];
    if (stream != g_console) {
        write_console(console, text, length);
        return;
    }
    if (g_console_length + length > room)
        flush_console_text();
    if (length > room) {
        write_console(console, text, length);
        return;
    }
    std::memcpy(g_console_text + g_console_length, text, length * sizeof text[0]);
    g_console_length += length;
}

// Whether the key is a modifier or lock key, which the user presses on the
// way to a character (Shift for a capital Y) and which is no answer itself.
bool is_modifier(WORD virtual_key)
{
    switch (virtual_key) {
    case VK_SHIFT:
    case VK_CONTROL:
    case VK_MENU:
    case VK_LWIN:
    case VK_RWIN:
    case VK_CAPITAL:
    case VK_NUMLOCK:
    case VK_SCROLL:
        return true;
    default:
        return false;
    }
}

// Whether an event is the press of a key that is an answer: not a release,
// not a modifier.
bool is_key_press(const INPUT_RECORD& record)
{
    return record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown != FALSE &&
           !is_modifier(record.Event.KeyEvent.wVirtualKeyCode);
}

// The character of a key press, or 0 for a key without one. Alt with a
// letter is a menu shortcut, not typed text; Ctrl+Alt is AltGr, which types
// characters on many keyboards.
wchar_t character_of(const KEY_EVENT_RECORD& key)
{
    const DWORD alt = LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED;
    const DWORD ctrl = LEFT_CTRL_PRESSED | RIGHT_CTRL_PRESSED;
    if ((key.dwControlKeyState & alt) != 0 && (key.dwControlKeyState & ctrl) == 0)
        return 0;
    return key.uChar.UnicodeChar;
}

// Reads one key press and every event that arrives with it, so that what a
// key sends (a character beyond the Basic Multilingual Plane comes as two
// presses, a terminal's escape sequence as several) is one answer and
// nothing of it is left for the shell. Keeps the first units in units;
// returns how many it kept, 0 when the console cannot be read.
std::size_t read_key_burst(HANDLE input, std::uint16_t* units, long long* arrived_ms)
{
    std::size_t count = 0;
    DWORD wait = INFINITE;
    while (WaitForSingleObject(input, wait) == WAIT_OBJECT_0) {
        INPUT_RECORD record;
        DWORD events = 0;
        if (ReadConsoleInputW(input, &record, 1, &events) == FALSE || events == 0)
            break;
        if (!is_key_press(record))
            continue;
        const wchar_t c = character_of(record.Event.KeyEvent);
        if (c == CTRL_C)
            stops_end_by_interrupt();
        if (wait == INFINITE)
            *arrived_ms = process_clock_ms();
        if (count < MAX_PRESS_UNITS)
            units[count++] = static_cast<std::uint16_t>(c);
        wait = KEY_REST_MS;
    }
    return count;
}

// Parts the units of a key press into its keys: a surrogate pair is one
// key, half of one is a key without a character.
void take_keys(const std::uint16_t* units, std::size_t count, KeyPress* press)
{
    std::memcpy(press->bytes, units, count * sizeof units[0]);
    for (std::size_t at = 0; at < count && press->count < MAX_PRESS_KEYS; ++press->count) {
        const bool is_pair = is_high_surrogate(units[at]) && at + 1 < count && is_low_surrogate(units[at + 1]);
        const std::size_t length = is_pair ? 2 : 1;
        const std::int32_t code_point = utf16_code_point(units + at, length);
        press->keys[press->count] = code_point > 0 ? static_cast<char32_t>(code_point) : 0;
        press->key_start[press->count] = at * sizeof units[0];
        press->key_length[press->count] = length * sizeof units[0];
        at += length;
    }
}

}  // namespace

void console_start(const char* const* /*cp932_texts*/, std::size_t /*count*/)
{
    // Every text of the tool has a UTF-16 form, so there is nothing to
    // check; only where each stream goes matters. Standard output and error
    // stay text streams, so a line feed goes to a file or pipe as CR LF.
    g_stdout_console = console_of(STD_OUTPUT_HANDLE);
    g_stderr_console = console_of(STD_ERROR_HANDLE);
    // The C runtime buffers standard error when it goes to a file or pipe;
    // unbuffered, its messages keep their place among the reports when
    // both streams go to one file.
    (void)std::setvbuf(stderr, nullptr, _IONBF, 0);
}

bool console_takes_utf8(std::FILE* stream)
{
    // A console is written in UTF-16, which every UTF-8 text converts to.
    return console_of(stream) != nullptr;
}

bool console_converts_utf8(std::FILE* /*stream*/)
{
    // A console takes UTF-8 as it is; a file or a pipe gets code page 932.
    return false;
}

bool console_is_terminal(std::FILE* stream)
{
    return console_of(stream) != nullptr;
}

void console_write(std::FILE* stream, const char* bytes, std::size_t length, TextEncoding encoding)
{
    // The C runtime is passed by on the way to a console: it would read the
    // bytes in its own locale, which is neither UTF-8 nor code page 932.
    HANDLE console = console_of(stream);
    if (console != nullptr) {
        // Whatever the stream still buffers goes first, to keep the order.
        (void)std::fflush(stream);
        const std::size_t count = console_form(bytes, length, encoding);
        if (count > 0 || length == 0) {
            show(stream, console, g_wide_text, count);
            return;
        }
    }
    (void)std::fwrite(bytes, 1, length, stream);
}

std::FILE* console_open(bool* shows_stderr)
{
    // The console, not standard input: the answer must come from the person
    // at the console even when input and output are redirected. A console
    // without a window (a process started by the Task Scheduler, a service,
    // or with CREATE_NO_WINDOW) is one nobody sees nor types at: there is no
    // console to ask at. A pseudo console (Windows Terminal, ssh) has one.
    if (GetConsoleWindow() == nullptr)
        return nullptr;
    HANDLE input = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
    if (input == INVALID_HANDLE_VALUE)
        return nullptr;
    HANDLE output = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    DWORD saved = 0;
    std::FILE* console = nullptr;
    if (output == INVALID_HANDLE_VALUE || GetConsoleMode(input, &saved) == FALSE ||
        (console = stream_of(output, _O_WRONLY | _O_BINARY, "wb")) == nullptr) {
        if (output != INVALID_HANDLE_VALUE)
            CloseHandle(output);
        CloseHandle(input);
        return nullptr;
    }
    // Raw: no line editing, no echo by the console, and Ctrl+C as a key. A
    // console that keeps waiting for Enter cannot take the answer as it is
    // asked for: then there is no console to ask at.
    if (SetConsoleMode(input, saved & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT |
                                                          ENABLE_PROCESSED_INPUT)) == FALSE) {
        (void)std::fclose(console);
        CloseHandle(input);
        return nullptr;
    }
    // Standard error on a console is on this console, as a process has
    // one; it writes there the way the question does. (Wine shows CONOUT$
    // only while standard output is its terminal.)
    *shows_stderr = g_stderr_console != nullptr;
    g_console = console;
    g_console_length = 0;
    g_console_failed = false;
    // Keys typed before the question are no answer to it: they go once the
    // console is raw, and only then is the question shown, so that a key
    // pressed once the question is there is never lost. A console fed by a
    // terminal (Wine's) takes in the keys the terminal holds only when a
    // wait asks for them; a short wait lets them in to go with the rest.
    (void)WaitForSingleObject(input, TYPED_AHEAD_REST_MS);
    FlushConsoleInputBuffer(input);
    // cppcheck takes FlushConsoleInputBuffer, which it does not know, for a
    // function that never returns.
    // cppcheck-suppress unreachableCode
    stops_hold();
    g_saved_mode = saved;
    g_console_screen = *shows_stderr ? g_stderr_console : output;
    g_key_input = input;
    stops_release();
    return console;
}

KeyPress console_read_press(std::FILE* /*console*/)
{
    flush_console_text();
    KeyPress press = {};
    press.read = KEYS_NONE;
    // The question did not reach the console: nobody was asked.
    if (g_console_failed)
        return press;
    std::uint16_t units[MAX_PRESS_UNITS];
    const std::size_t count = read_key_burst(g_key_input, units, &press.arrived_ms);
    if (count == 0)
        return press;
    press.read = KEYS_READ;
    take_keys(units, count, &press);
    return press;
}

void console_echo(std::FILE* console, const KeyPress& press, std::size_t key)
{
    wchar_t units[2] = {};
    const std::size_t count = std::min(press.key_length[key], sizeof units) / sizeof units[0];
    std::memcpy(units, press.bytes + press.key_start[key], count * sizeof units[0]);
    show(console, g_console_screen, units, count);
    flush_console_text();
}

void console_close(std::FILE* console)
{
    flush_console_text();
    HANDLE input = g_key_input;
    SetConsoleMode(input, g_saved_mode);
    stops_hold();
    g_key_input = INVALID_HANDLE_VALUE;
    g_console_screen = INVALID_HANDLE_VALUE;
    stops_release();
    CloseHandle(input);
    g_console = nullptr;
    (void)std::fclose(console);
}

void console_restore_for_exit()
{
    if (g_key_input == INVALID_HANDLE_VALUE)
        return;
    SetConsoleMode(g_key_input, g_saved_mode);
    DWORD written = 0;
    WriteConsoleW(g_console_screen, L"\r\n", 2, &written, nullptr);
}
