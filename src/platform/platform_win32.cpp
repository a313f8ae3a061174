// SPDX-License-Identifier: MIT
// The platform layer for Windows. Names are held as UTF-8 inside the tool
// and reach the system as UTF-16, so a name means the same on every
// Windows whatever its code page; the texts go to a console as UTF-16; the
// key is read from the console input in raw mode; outputs are made,
// replaced and taken back through their handles.
#include "platform/platform.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <shellapi.h>

#include "bank/encoding.h"

namespace {

// The code page of the tool's texts, and of the names in a list.
constexpr UINT CODE_PAGE_932 = 932;

// The character Ctrl+C gives when the console does not process it itself.
constexpr wchar_t CTRL_C = 0x03;

// The most UTF-16 units of a path Windows takes, its terminator included.
constexpr std::size_t WIDE_PATH_SIZE = 32768;

// How long the further events of one key press may take after the first.
constexpr DWORD KEY_REST_MS = 100;

// The most keys of one key press that are told apart; the rest of a longer
// burst (a paste) is read and dropped all the same.
constexpr std::size_t MAX_BURST_KEYS = 4;

// How long the console is given to take in keys typed before the question.
constexpr DWORD TYPED_AHEAD_REST_MS = 50;

// The buffer of a sample copy.
constexpr std::size_t COPY_BUFFER_SIZE = std::size_t{256} * 1024;

HANDLE g_stdout_console = nullptr;  // the console standard output writes to, if it does
HANDLE g_stderr_console = nullptr;  // the console standard error writes to, if it does

// The question's console, while the question waits.
HANDLE g_key_input = INVALID_HANDLE_VALUE;       // its input, in raw mode
DWORD g_saved_mode = 0;                          // the input's mode before, put back on every way out
HANDLE g_console_screen = INVALID_HANDLE_VALUE;  // the handle the question's console is written by
std::FILE* g_console = nullptr;                  // the stream the tool writes the question to
bool g_console_failed = false;                   // a write to it failed since it was opened

// When the key of the last answer came, if there was one: an Enter typed
// with it may come once the next question waits.
long long g_answered_ms = 0;
bool g_has_answered = false;

// What the question's console is to show: it waits here until the key is
// read or the console is closed, so that each part goes in one write.
wchar_t g_console_text[4096];
std::size_t g_console_length = 0;

// The output in progress: the file that every way out deletes, because it
// may hold only part of a sample. Set when the file is opened, cleared when
// it is complete; read by the console's control handler too.
HANDLE volatile g_output = INVALID_HANDLE_VALUE;
bool g_output_created = false;        // made by this run, under g_output_name
const char* g_output_name = nullptr;  // its name, for a delete by name

wchar_t g_wide_name[WIDE_PATH_SIZE];            // a name on its way to the system
wchar_t g_wide_text[2 * WIDE_PATH_SIZE];        // a text or a name on its way to a console
char g_narrow_text[3 * WIDE_PATH_SIZE];         // a name on its way to a file or pipe
unsigned char g_copy_buffer[COPY_BUFFER_SIZE];  // a sample on its way to its file

HANDLE handle_of(std::FILE* stream)
{
    return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));  // NOLINT(performance-no-int-to-ptr)
}

// A name as the system takes it, in g_wide_name; nullptr when it does not
// convert or is too long for any path.
const wchar_t* widen(const char* name)
{
    const int count =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, g_wide_name, static_cast<int>(WIDE_PATH_SIZE));
    return count > 0 ? g_wide_name : nullptr;
}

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

// Converts bytes to UTF-16 for a console, into g_wide_text: a text of the
// tool from code page 932, each line feed as CR LF as a text stream writes
// it; a name, shown already as it is to be (bank/encoding.h), from UTF-8 or,
// when it is no UTF-8, from code page 932. Returns the count of units, 0
// when it does not convert.
std::size_t console_form(const char* bytes, std::size_t length, bool is_name)
{
    if (length == 0 || length > WIDE_PATH_SIZE)
        return 0;
    wchar_t* out = g_wide_text;
    const UINT code_page = is_name && is_utf8(bytes, length) ? CP_UTF8 : CODE_PAGE_932;
    const int converted =
        MultiByteToWideChar(code_page, 0, bytes, static_cast<int>(length), out, static_cast<int>(WIDE_PATH_SIZE));
    if (converted <= 0)
        return 0;
    const auto count = static_cast<std::size_t>(converted);
    if (is_name)
        return count;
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
    // platform_read_key).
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
    if (stream != g_console) {
        write_console(console, text, length);
        return;
    }
    if (g_console_length + length > sizeof g_console_text / sizeof g_console_text[0])
        flush_console_text();
    if (length > sizeof g_console_text / sizeof g_console_text[0]) {
        write_console(console, text, length);
        return;
    }
    std::memcpy(g_console_text + g_console_length, text, length * sizeof text[0]);
    g_console_length += length;
}

// Writes a text (or a name) to the console when the stream goes to one, and
// tells whether it did. The C runtime is passed by: on the way to a console
// it reads the bytes in its own locale, which is not code page 932.
bool write_to_console(std::FILE* stream, const char* bytes, std::size_t length, bool is_name)
{
    HANDLE console = console_of(stream);
    if (console == nullptr)
        return false;
    // Whatever the stream still buffers goes first, to keep the order.
    (void)std::fflush(stream);
    const std::size_t count = console_form(bytes, length, is_name);
    if (count == 0 && length > 0)
        return false;
    show(stream, console, g_wide_text, count);
    return true;
}

// Deletes the file behind a handle once the handle is closed, whatever path
// led to it; the handle must have been opened with DELETE access.
bool delete_on_close(HANDLE file)
{
    FILE_DISPOSITION_INFO disposition = {};
    disposition.DeleteFile = TRUE;
    return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition) != FALSE;
}

// Whether a name is one of the devices Windows keeps in every folder (CON,
// NUL, COM1…), which opens without ever being a file: the last part of the
// path up to its first dot, spaces at its end left out, in any case.
bool is_device_name(const wchar_t* path)
{
    const wchar_t* part = path;
    for (const wchar_t* p = path; *p != L'\0'; ++p)
        if (*p == L'\\' || *p == L'/' || *p == L':')
            part = p + 1;
    std::size_t length = 0;
    while (part[length] != L'\0' && part[length] != L'.')
        ++length;
    while (length > 0 && part[length - 1] == L' ')
        --length;
    wchar_t stem[8] = {};
    if (length == 0 || length >= sizeof stem / sizeof stem[0])
        return false;
    for (std::size_t i = 0; i < length; ++i)
        stem[i] = part[i] >= L'a' && part[i] <= L'z' ? static_cast<wchar_t>(part[i] - L'a' + L'A') : part[i];
    for (const wchar_t* device : {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"})
        if (std::wcscmp(stem, device) == 0)
            return true;
    // Windows counts the superscript digits one to three as digits here.
    const wchar_t number = stem[3];
    return length == 4 && (std::wcsncmp(stem, L"COM", 3) == 0 || std::wcsncmp(stem, L"LPT", 3) == 0) &&
           ((number >= L'1' && number <= L'9') || number == 0xB9 || number == 0xB2 || number == 0xB3);
}

// Whether the last part of a path ends in a dot or a blank, which Windows
// drops from it: such a name would make or replace a file of another name
// than the one asked for and reported.
bool is_trimmed_by_windows(const wchar_t* path)
{
    const std::size_t length = std::wcslen(path);
    return length > 0 && (path[length - 1] == L'.' || path[length - 1] == L' ');
}

// What stands at a path: the entry itself, or through a link the file it
// leads to. False when there is nothing, or nothing on a disk.
bool identify(const wchar_t* path, bool follow_link, BY_HANDLE_FILE_INFORMATION* information)
{
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow_link ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    HANDLE file = CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              flags, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    const bool known = GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, information) != FALSE;
    CloseHandle(file);
    return known;
}

std::uint64_t file_index(const BY_HANDLE_FILE_INFORMATION& information)
{
    return std::uint64_t{information.nFileIndexHigh} << 32 | information.nFileIndexLow;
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

// Makes the open output file the output in progress, as a stream.
std::FILE* start_output(HANDLE file, bool created, const char* name)
{
    std::FILE* stream = stream_of(file, _O_WRONLY | _O_BINARY, "wb");
    if (stream == nullptr) {
        if (created)
            (void)delete_on_close(file);
        CloseHandle(file);
        return nullptr;
    }
    g_output_created = created;
    g_output_name = name;
    g_output = file;
    return stream;
}

// Puts the question's console back as it was and ends its line. Safe in
// the console's control handler, which runs on a thread of its own.
void restore_console()
{
    if (g_key_input == INVALID_HANDLE_VALUE)
        return;
    SetConsoleMode(g_key_input, g_saved_mode);
    DWORD written = 0;
    WriteConsoleW(g_console_screen, L"\r\n", 2, &written, nullptr);
}

// Ends the process the way Ctrl+C ends it, with the output in progress
// deleted and the console as it was.
[[noreturn]] void end_by_ctrl_c()
{
    const HANDLE output = g_output;
    if (output != INVALID_HANDLE_VALUE)
        (void)delete_on_close(output);
    restore_console();
    ExitProcess(STATUS_CONTROL_C_EXIT);
}

// Ctrl+C, Ctrl+Break, closing the window, logging off: each deletes the
// output in progress and puts the console back before the process ends.
// Ctrl+C and Ctrl+Break end it here with the status Windows' own handler
// gives; the other events go on to the default handling, which ends it.
BOOL WINAPI on_console_event(DWORD event)
{
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT)
        end_by_ctrl_c();
    const HANDLE output = g_output;
    if (output != INVALID_HANDLE_VALUE)
        (void)delete_on_close(output);
    restore_console();
    return FALSE;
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

bool is_printable(wchar_t c)
{
    return c >= 0x20 && c != 0x7F && !(c >= 0x80 && c < 0xA0);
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

// Milliseconds on a clock that only goes forward, to tell how far apart
// two keys came.
long long monotonic_ms()
{
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
}

// One key press as it was read.
struct KeyBurst {
    wchar_t keys[MAX_BURST_KEYS];  // the characters of its first keys, 0 for a key without one
    std::size_t count;             // how many of them were kept
    long long arrived_ms;          // when the first came, by monotonic_ms()
};

// Reads one key press and every event that arrives with it, so that what a
// key sends (a character beyond the Basic Multilingual Plane comes as two
// presses, a terminal's escape sequence as several) is one answer and
// nothing of it is left for the shell. Returns false when the console
// cannot be read.
bool read_key_burst(HANDLE input, KeyBurst* burst)
{
    burst->count = 0;
    DWORD wait = INFINITE;
    while (WaitForSingleObject(input, wait) == WAIT_OBJECT_0) {
        INPUT_RECORD record;
        DWORD count = 0;
        if (ReadConsoleInputW(input, &record, 1, &count) == FALSE || count == 0)
            break;
        if (!is_key_press(record))
            continue;
        const wchar_t c = character_of(record.Event.KeyEvent);
        if (c == CTRL_C)
            end_by_ctrl_c();
        if (wait == INFINITE)
            burst->arrived_ms = monotonic_ms();
        if (burst->count < MAX_BURST_KEYS)
            burst->keys[burst->count++] = c;
        wait = KEY_REST_MS;
    }
    return burst->count > 0;
}

// How many units of the burst from the given key on are its character: two
// for a surrogate pair, none for half of one, which shows as nothing.
std::size_t character_units(const KeyBurst& burst, std::size_t at)
{
    const auto is_high = [](wchar_t c) { return c >= 0xD800 && c < 0xDC00; };
    const auto is_low = [](wchar_t c) { return c >= 0xDC00 && c < 0xE000; };
    const wchar_t key = burst.keys[at];
    if (is_high(key))
        return at + 1 < burst.count && is_low(burst.keys[at + 1]) ? 2 : 0;
    return is_low(key) ? 0 : 1;
}

}  // namespace

// Windows parts folders at a backslash as well as at a slash, and a name
// that starts with either is absolute, from the root of the current drive
// to a server's share and the long-path prefix.
const char PLATFORM_NAME_SEPARATORS[] = "/\\";
const char PLATFORM_NAME_LEAVING_BYTES[] = ":";

void platform_take_arguments(int* argc, char*** argv)
{
    // The C runtime's arguments are in the system's code page, which holds
    // few of the names Windows can; UTF-16 holds them all.
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr)
        return;
    // One block holds the pointers and the names after them; it lives as
    // long as the process.
    const auto slots = static_cast<std::size_t>(count) + 1;
    std::size_t total = slots * sizeof(char*);
    for (int i = 0; i < count; ++i) {
        const int size = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        total += size > 0 ? static_cast<std::size_t>(size) : 1;
    }
    char** names = static_cast<char**>(std::malloc(total));
    if (names == nullptr) {
        LocalFree(wide);
        return;
    }
    char* text = reinterpret_cast<char*>(names + slots);
    const char* const end = reinterpret_cast<const char*>(names) + total;
    for (int i = 0; i < count; ++i) {
        names[i] = text;
        const int size =
            WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, text, static_cast<int>(end - text), nullptr, nullptr);
        if (size <= 0)
            *text = '\0';
        text += size > 0 ? size : 1;
    }
    names[count] = nullptr;
    LocalFree(wide);
    *argc = count;
    *argv = names;
}

void platform_start_output(const char* const* /*texts*/, std::size_t /*count*/)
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

void platform_guard_signals()
{
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

void platform_write_text(std::FILE* stream, const char* text, std::size_t length)
{
    if (write_to_console(stream, text, length, false))
        return;
    // A failing write to standard output or error is not reported: there
    // would be nowhere left to report it.
    (void)std::fwrite(text, 1, length, stream);
}

void platform_write_name(std::FILE* stream, const char* name)
{
    // On a console the name goes as it is held, as UTF-16; in a file or
    // pipe in code page 932 like the text around it, a character that code
    // page lacks as '?'.
    const bool on_console = console_of(stream) != nullptr;
    const NameShow show = name_show(name, on_console ? NAME_UTF8 : NAME_CP932, on_console);
    std::size_t used = 0;
    for (std::size_t at = 0; name[at] != '\0' && used + 4 <= sizeof g_narrow_text;)
        used += shown_character(name, &at, show, g_narrow_text + used);
    if (write_to_console(stream, g_narrow_text, used, true))
        return;
    (void)std::fwrite(g_narrow_text, 1, used, stream);
}

std::FILE* platform_open_console(bool* shows_stderr)
{
    // The console, not standard input: the answer must come from the person
    // at the console even when input and output are redirected.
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
    g_saved_mode = saved;
    // Standard error on a console is on this console, as a process has
    // one; it writes there the way the question does. (Wine shows CONOUT$
    // only while standard output is its terminal.)
    *shows_stderr = g_stderr_console != nullptr;
    g_console_screen = *shows_stderr ? g_stderr_console : output;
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
    g_key_input = input;
    return console;
}

int platform_read_key(std::FILE* /*console*/)
{
    flush_console_text();
    // The question did not reach the console: nobody was asked.
    if (g_console_failed)
        return PLATFORM_NO_KEY;
    for (;;) {
        KeyBurst burst = {};
        if (!read_key_burst(g_key_input, &burst))
            return PLATFORM_NO_KEY;
        const long long since = g_has_answered ? burst.arrived_ms - g_answered_ms : -1;
        const std::size_t enter =
            platform_answer_enter_length(burst.keys[0], burst.count > 1 ? burst.keys[1] : 0, since);
        if (enter == burst.count)
            continue;
        g_answered_ms = burst.arrived_ms;
        g_has_answered = true;
        const wchar_t key = burst.keys[enter];
        const std::size_t units = character_units(burst, enter);
        if (key != 0 && units > 0 && is_printable(key)) {
            show(g_console, g_console_screen, burst.keys + enter, units);
            flush_console_text();
        }
        return key != 0 ? static_cast<int>(key) : PLATFORM_NO_KEY;
    }
}

void platform_close_console(std::FILE* console)
{
    flush_console_text();
    HANDLE input = g_key_input;
    SetConsoleMode(input, g_saved_mode);
    g_key_input = INVALID_HANDLE_VALUE;
    CloseHandle(input);
    g_console = nullptr;
    g_console_screen = INVALID_HANDLE_VALUE;
    (void)std::fclose(console);
}

bool platform_names_are_bytes()
{
    return false;
}

std::FILE* platform_open(const char* name, const char* mode)
{
    // Windows refuses to open a folder as a file by itself.
    const wchar_t* wide = widen(name);
    wchar_t wide_mode[4] = {};
    for (std::size_t i = 0; i + 1 < sizeof wide_mode / sizeof wide_mode[0] && mode[i] != '\0'; ++i)
        wide_mode[i] = static_cast<wchar_t>(mode[i]);
    return wide != nullptr ? _wfopen(wide, wide_mode) : nullptr;
}

std::FILE* platform_create_output(const char* name, CreateResult* result, FileIdentity* existing)
{
    *result = CREATE_FAILED;
    // A device would take the bytes (CON shows them) or swallow them (NUL),
    // and never be a file: it is no name to write a sample under.
    const wchar_t* wide = widen(name);
    if (wide == nullptr || is_device_name(wide) || is_trimmed_by_windows(wide))
        return nullptr;
    // CREATE_NEW: the name is made here or not at all; whatever stands
    // there, a link included, is left alone.
    HANDLE file =
        CreateFileW(wide, GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        if (GetFileType(file) != FILE_TYPE_DISK) {
            CloseHandle(file);
            return nullptr;
        }
        std::FILE* stream = start_output(file, true, name);
        if (stream != nullptr)
            *result = CREATE_DONE;
        return stream;
    }
    BY_HANDLE_FILE_INFORMATION entry;
    if (!identify(wide, false, &entry) || (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return nullptr;
    BY_HANDLE_FILE_INFORMATION target;
    existing->entry_device = entry.dwVolumeSerialNumber;
    existing->entry_file = file_index(entry);
    existing->leads_to_file =
        identify(wide, true, &target) && (target.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    existing->device = existing->leads_to_file ? target.dwVolumeSerialNumber : 0;
    existing->file = existing->leads_to_file ? file_index(target) : 0;
    *result = CREATE_EXISTS;
    return nullptr;
}

bool platform_is_same_file(std::FILE* stream, const FileIdentity* identity)
{
    BY_HANDLE_FILE_INFORMATION information;
    return identity->leads_to_file && GetFileInformationByHandle(handle_of(stream), &information) != FALSE &&
           information.dwVolumeSerialNumber == identity->device && file_index(information) == identity->file;
}

std::FILE* platform_replace_output(const char* name, const FileIdentity* asked)
{
    const wchar_t* wide = widen(name);
    if (wide == nullptr || !asked->leads_to_file)
        return nullptr;
    // Opened as it is, not emptied, until it is known to be the file the
    // user agreed to replace. Without the right to delete it, it is written
    // all the same, as the user asked; a failed write then leaves it.
    HANDLE file = CreateFileW(wide, GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED)
        file =
            CreateFileW(wide, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return nullptr;
    BY_HANDLE_FILE_INFORMATION entry;
    BY_HANDLE_FILE_INFORMATION opened;
    const bool same = GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &opened) != FALSE &&
                      opened.dwVolumeSerialNumber == asked->device && file_index(opened) == asked->file &&
                      identify(wide, false, &entry) && entry.dwVolumeSerialNumber == asked->entry_device &&
                      file_index(entry) == asked->entry_file;
    if (!same || SetEndOfFile(file) == FALSE) {
        CloseHandle(file);
        return nullptr;
    }
    return start_output(file, false, name);
}

bool platform_read_at(std::FILE* stream, std::int64_t position, unsigned char* bytes, std::size_t size)
{
    HANDLE file = handle_of(stream);
    std::size_t done = 0;
    while (done < size) {
        const auto at = static_cast<std::uint64_t>(position) + done;
        OVERLAPPED place = {};
        place.Offset = static_cast<DWORD>(at);
        place.OffsetHigh = static_cast<DWORD>(at >> 32);
        DWORD count = 0;
        if (ReadFile(file, bytes + done, static_cast<DWORD>(size - done), &count, &place) == FALSE) {
            if (GetLastError() != ERROR_HANDLE_EOF)
                return false;
            count = 0;
        }
        if (count == 0)
            break;
        done += count;
    }
    std::memset(bytes + done, 0, size - done);
    return true;
}

CopyResult platform_copy_sample(std::FILE* bank, std::uint32_t offset, std::uint32_t length, std::FILE* output)
{
    HANDLE out = handle_of(output);
    std::uint64_t position = offset;
    std::uint64_t left = length;
    while (left > 0) {
        const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(left, COPY_BUFFER_SIZE));
        // The read is the one that fills in zeros past the end of the
        // bank; those are left to the file's own growth below.
        OVERLAPPED place = {};
        place.Offset = static_cast<DWORD>(position);
        place.OffsetHigh = static_cast<DWORD>(position >> 32);
        DWORD count = 0;
        if (ReadFile(handle_of(bank), g_copy_buffer, static_cast<DWORD>(step), &count, &place) == FALSE) {
            if (GetLastError() != ERROR_HANDLE_EOF)
                return COPY_READ_FAILED;
            count = 0;
        }
        if (count == 0)
            break;
        DWORD written = 0;
        for (DWORD done = 0; done < count; done += written)
            if (WriteFile(out, g_copy_buffer + done, count - done, &written, nullptr) == FALSE || written == 0)
                return COPY_WRITE_FAILED;
        position += count;
        left -= count;
    }
    if (left == 0)
        return COPY_DONE;
    // The sample runs past the end of the bank: the rest is zeros, which a
    // file made longer reads as. Outputs are always files on a disk here.
    LARGE_INTEGER end;
    end.QuadPart = length;
    return SetFilePointerEx(out, end, nullptr, FILE_BEGIN) != FALSE && SetEndOfFile(out) != FALSE ? COPY_DONE
                                                                                                  : COPY_WRITE_FAILED;
}

bool platform_remove_output()
{
    const HANDLE output = g_output;
    g_output = INVALID_HANDLE_VALUE;
    if (output == INVALID_HANDLE_VALUE)
        return true;
    // The file goes when its handle closes, which ends every way out.
    if (delete_on_close(output))
        return true;
    // A file this run made can still be deleted by its name.
    const wchar_t* wide = g_output_created ? widen(g_output_name) : nullptr;
    return wide != nullptr && DeleteFileW(wide) != FALSE;
}

void platform_keep_output()
{
    g_output = INVALID_HANDLE_VALUE;
}
