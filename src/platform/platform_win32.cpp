// SPDX-License-Identifier: MIT
// The platform layer for Windows. Names are held as UTF-8 inside the tool
// and reach the system as UTF-16, so a name means the same on every
// Windows whatever its code page; the texts go to a console as UTF-16; the
// key is read from the console input in raw mode; outputs are made,
// replaced and taken back through their handles.
#include "platform/platform.h"

#include <algorithm>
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

// How many hidden names a new file tries, one after another, when each is
// taken (by a file left by a run that had the same process number).
constexpr int HIDDEN_NAME_ATTEMPTS = 16;

// The length of a hidden name past its folder: ".bankcut-", two numbers of
// eight hexadecimal digits with a dot after each, and "tmp".
constexpr std::size_t HIDDEN_NAME_LENGTH = 9 + 2 * 9 + 3;

// How many times a new file tries its name when what stood there goes again.
constexpr int COMMIT_ATTEMPTS = 3;

// The buffer of a sample copy.
constexpr std::size_t COPY_BUFFER_SIZE = std::size_t{256} * 1024;

HANDLE g_stdout_console = nullptr;  // the console standard output writes to, if it does
HANDLE g_stderr_console = nullptr;  // the console standard error writes to, if it does

// What the console's control handler reads, on a thread of its own: the
// output in progress and the question's console. It is read and changed
// only under this lock, which the handler takes for good when it ends the
// process, so that nothing touches the output after it was taken back and no
// handle is closed while the handler may still use it.
SRWLOCK g_exit_lock = SRWLOCK_INIT;

// The question's console, while the question waits; g_key_input and
// g_console_screen change under g_exit_lock.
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

// The output in progress, from its begin to its commit or its abandon; it
// changes under g_exit_lock.
struct Output {
    HANDLE file;           // INVALID_HANDLE_VALUE when no output is in progress
    bool is_new;           // a hidden file marked for deletion, named only at the commit
    bool is_emptied;       // a file the user had, emptied for the sample: emptied again on every way out
    bool can_delete;       // opened with the right to delete it
    std::uint64_t length;  // how many bytes the sample holds so far
};
Output g_output = {INVALID_HANDLE_VALUE, false, false, false, 0};
wchar_t g_output_name[WIDE_PATH_SIZE];  // the name a new file gets at the commit
wchar_t g_hidden_name[WIDE_PATH_SIZE];  // the name it has until then
std::uint32_t g_hidden_count = 0;       // how many hidden names this run has made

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

// Marks the file behind a handle to be deleted once the handle is closed,
// whatever path led to it, or takes the mark back; the handle must have been
// opened with DELETE access.
bool delete_on_close(HANDLE file, bool is_to_go)
{
    FILE_DISPOSITION_INFO disposition = {};
    disposition.DeleteFile = is_to_go ? TRUE : FALSE;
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

// Whether a name can be a sample's file: it converts, it names no device,
// and Windows keeps it as it is.
bool is_file_name(const wchar_t* wide)
{
    return wide != nullptr && !is_device_name(wide) && !is_trimmed_by_windows(wide);
}

// What a handle leads to: the volume, the file on it and the file's change
// time, so that a file made anew with a number used before is another file.
struct FileFacts {
    std::uint64_t device;
    std::uint64_t file;
    std::int64_t changed;
    bool is_folder;
};

// The facts of an open handle; false for anything that is not on a disk.
bool facts_of(HANDLE file, FileFacts* facts)
{
    BY_HANDLE_FILE_INFORMATION information;
    FILE_BASIC_INFO basic;
    if (GetFileType(file) != FILE_TYPE_DISK || GetFileInformationByHandle(file, &information) == FALSE ||
        GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic) == FALSE)
        return false;
    facts->device = information.dwVolumeSerialNumber;
    facts->file = std::uint64_t{information.nFileIndexHigh} << 32 | information.nFileIndexLow;
    facts->changed = basic.ChangeTime.QuadPart;
    facts->is_folder = (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    return true;
}

// What stands at a path: the entry itself, or through a link the file it
// leads to. False when there is nothing, or nothing on a disk.
bool identify(const wchar_t* path, bool follow_link, FileFacts* facts)
{
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow_link ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    HANDLE file = CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              flags, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    const bool known = facts_of(file, facts);
    CloseHandle(file);
    return known;
}

// Looks at what stands at a name: false when nothing does. For anything but
// a folder, tells it the way the question needs it.
bool look_at(const wchar_t* path, FileFacts* entry, FileIdentity* identity)
{
    if (!identify(path, false, entry))
        return false;
    if (entry->is_folder)
        return true;
    FileFacts target;
    identity->entry_device = entry->device;
    identity->entry_file = entry->file;
    identity->entry_changed = entry->changed;
    identity->leads_to_file = identify(path, true, &target) && !target.is_folder;
    identity->device = identity->leads_to_file ? target.device : 0;
    identity->file = identity->leads_to_file ? target.file : 0;
    identity->changed = identity->leads_to_file ? target.changed : 0;
    return true;
}

bool is_same(const FileFacts& facts, std::uint64_t device, std::uint64_t file, std::int64_t changed)
{
    return facts.device == device && facts.file == file && facts.changed == changed;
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

// Takes back the output in progress, leaving it to be closed: a file the
// user had is emptied first, so that no other link to it shows part of a
// sample, and then marked to be deleted with its handle, which deletes
// the file held open and nothing else (nobody could rename or delete it
// meanwhile, as it is open without FILE_SHARE_DELETE). A new file goes with
// its handle in any case. False when the file will stay. Called under
// g_exit_lock.
bool take_back(const Output& output)
{
    if (output.is_emptied) {
        LARGE_INTEGER start = {};
        (void)(SetFilePointerEx(output.file, start, nullptr, FILE_BEGIN) != FALSE &&
               SetEndOfFile(output.file) != FALSE);
    }
    return output.is_new || (output.can_delete && delete_on_close(output.file, true));
}

// Takes back the output in progress and puts the question's console back as
// it was, for a process that ends now, on whatever thread. The lock is kept,
// so that the thread that runs the tool can no longer touch either.
void take_back_for_exit()
{
    AcquireSRWLockExclusive(&g_exit_lock);
    if (g_output.file != INVALID_HANDLE_VALUE)
        (void)take_back(g_output);
    if (g_key_input != INVALID_HANDLE_VALUE) {
        SetConsoleMode(g_key_input, g_saved_mode);
        DWORD written = 0;
        WriteConsoleW(g_console_screen, L"\r\n", 2, &written, nullptr);
    }
}

// Ends the process the way Ctrl+C ends it, with the output in progress
// taken back and the console as it was.
[[noreturn]] void end_by_ctrl_c()
{
    take_back_for_exit();
    ExitProcess(STATUS_CONTROL_C_EXIT);
}

// Ctrl+C, Ctrl+Break, closing the window, logging off: each takes back the
// output in progress and puts the console back before the process ends.
// Ctrl+C and Ctrl+Break end it here with the status Windows' own handler
// gives; the other events go on to the default handling, which ends it.
BOOL WINAPI on_console_event(DWORD event)
{
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT)
        end_by_ctrl_c();
    take_back_for_exit();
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
    return static_cast<long long>(GetTickCount64());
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

// Opens the file the user agreed to replace, as it is, when the name still
// leads to the very file asked about: the entry and the file behind it, with
// their change times, so that a file changed or made anew at the question is
// left alone. Nobody else may write it or delete it while it is open: a
// second run that wants to replace it too cannot open it. *can_delete tells
// whether it was opened with the right to delete it; without that it is
// written all the same, as the user asked, and a failure leaves it empty.
HANDLE open_asked(const wchar_t* name, const FileIdentity* asked, bool* can_delete)
{
    // A link that led nowhere is not followed: what it leads to now was
    // never asked about.
    if (!asked->leads_to_file)
        return INVALID_HANDLE_VALUE;
    const DWORD share = FILE_SHARE_READ;
    HANDLE file =
        CreateFileW(name, GENERIC_WRITE | DELETE, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    *can_delete = file != INVALID_HANDLE_VALUE;
    if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED)
        file = CreateFileW(name, GENERIC_WRITE, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return INVALID_HANDLE_VALUE;
    FileFacts opened;
    FileFacts entry;
    if (facts_of(file, &opened) && is_same(opened, asked->device, asked->file, asked->changed) &&
        identify(name, false, &entry) && is_same(entry, asked->entry_device, asked->entry_file, asked->entry_changed))
        return file;
    CloseHandle(file);
    return INVALID_HANDLE_VALUE;
}

// Writes a hidden name beside the given one into g_hidden_name: the name's
// folder, then the tool's mark, the process and a count in hexadecimal.
// False when that would be too long for any path.
bool name_hidden_file(const wchar_t* name)
{
    std::size_t folder = 0;
    for (std::size_t i = 0; name[i] != L'\0'; ++i)
        if (name[i] == L'\\' || name[i] == L'/' || name[i] == L':')
            folder = i + 1;
    if (folder + HIDDEN_NAME_LENGTH >= WIDE_PATH_SIZE)
        return false;
    wchar_t* end = std::wmemcpy(g_hidden_name, name, folder) + folder;
    for (const wchar_t* mark = L".bankcut-"; *mark != L'\0'; ++mark)
        *end++ = *mark;
    for (const std::uint32_t number : {static_cast<std::uint32_t>(GetCurrentProcessId()), g_hidden_count++}) {
        for (int shift = 28; shift >= 0; shift -= 4)
            *end++ = L"0123456789abcdef"[(number >> shift) & 0xF];
        *end++ = L'.';
    }
    std::wmemcpy(end, L"tmp", 4);
    return true;
}

// Reads up to size bytes from the position on, without regard to where the
// stream stands; *count is 0 at the end of the file.
bool read_at(HANDLE file, std::uint64_t position, unsigned char* bytes, std::size_t size, DWORD* count)
{
    OVERLAPPED place = {};
    place.Offset = static_cast<DWORD>(position);
    place.OffsetHigh = static_cast<DWORD>(position >> 32);
    *count = 0;
    if (ReadFile(file, bytes, static_cast<DWORD>(size), count, &place) != FALSE)
        return true;
    *count = 0;
    return GetLastError() == ERROR_HANDLE_EOF;
}

bool write_all(HANDLE output, const unsigned char* bytes, DWORD count)
{
    DWORD written = 0;
    for (DWORD done = 0; done < count; done += written)
        if (WriteFile(output, bytes + done, count - done, &written, nullptr) == FALSE || written == 0)
            return false;
    return true;
}

// Makes the new file for a sample beside its name, hidden, and deleted when
// its handle closes, from its first moment on: whatever ends the process,
// TerminateProcess included, takes it with it.
HANDLE make_hidden_file(const wchar_t* name)
{
    for (int attempt = 0; attempt < HIDDEN_NAME_ATTEMPTS; ++attempt) {
        if (!name_hidden_file(name))
            return INVALID_HANDLE_VALUE;
        HANDLE file = CreateFileW(g_hidden_name, GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS)
            return file;
    }
    return INVALID_HANDLE_VALUE;
}

bool is_taken(DWORD error)
{
    return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS;
}

// Copies the first length bytes of one file into another, by their
// handles; false when the first has fewer.
bool copy_whole(HANDLE from, HANDLE to, std::uint64_t length)
{
    std::uint64_t done = 0;
    while (done < length) {
        const auto step = static_cast<std::size_t>(std::min<std::uint64_t>(length - done, COPY_BUFFER_SIZE));
        DWORD count = 0;
        if (!read_at(from, done, g_copy_buffer, step, &count) || count == 0 || !write_all(to, g_copy_buffer, count))
            return false;
        done += count;
    }
    return true;
}

// Writes the finished sample once more, under its name, where no hard link
// could be made (a file system without them, or a name that cannot be):
// the file is made there in one step that fails when anything stands
// there, and marked to be deleted until it is complete. Only a process
// ended right between the two leaves a file under the name, an empty one.
CommitResult copy_to_name(const Output& output)
{
    HANDLE named =
        CreateFileW(g_output_name, GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    // Nothing that can be made there (a name no file may have, a name too
    // long) is refused as a folder is: the name cannot be opened.
    if (named == INVALID_HANDLE_VALUE)
        return is_taken(GetLastError()) ? COMMIT_TAKEN : COMMIT_REFUSED;
    const bool whole =
        delete_on_close(named, true) && copy_whole(output.file, named, output.length) && delete_on_close(named, false);
    if (!whole)
        (void)delete_on_close(named, true);
    CloseHandle(named);
    return whole ? COMMIT_DONE : COMMIT_FAILED;
}

// Gives the finished sample its name, without replacing anything that
// stands there: a second name for the hidden file, made in one step that
// fails when the name is taken. When the handle closes, the hidden name
// goes and the sample stays under its own. The mark made with the file
// cannot be taken back (Wine, and Windows before 10, know no way), so a
// rename would not keep it. Called under g_exit_lock.
CommitResult name_new_file(const Output& output)
{
    // The attributes belong to the file, not to the name: the sample is
    // not to be hidden under its own. A file system that keeps no
    // attributes (Wine's on one without extended attributes) refuses, and
    // has nothing hidden.
    FILE_BASIC_INFO shown = {};
    shown.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    (void)SetFileInformationByHandle(output.file, FileBasicInfo, &shown, sizeof shown);
    if (CreateHardLinkW(g_output_name, g_hidden_name, nullptr) != FALSE)
        return COMMIT_DONE;
    return is_taken(GetLastError()) ? COMMIT_TAKEN : copy_to_name(output);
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
    AcquireSRWLockExclusive(&g_exit_lock);
    g_key_input = input;
    ReleaseSRWLockExclusive(&g_exit_lock);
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
    AcquireSRWLockExclusive(&g_exit_lock);
    g_key_input = INVALID_HANDLE_VALUE;
    ReleaseSRWLockExclusive(&g_exit_lock);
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

std::FILE* platform_begin_output(const char* name, const FileIdentity* asked, BeginResult* result,
                                 FileIdentity* /*existing*/)
{
    *result = BEGIN_FAILED;
    // A device would take the bytes (CON shows them) or swallow them (NUL),
    // and never be a file: it is no name to write a sample under.
    const wchar_t* wide = widen(name);
    if (!is_file_name(wide))
        return nullptr;
    // A name taken already is found at the commit, by the link that fails:
    // a look first would cost every new file one more open.
    Output output = {INVALID_HANDLE_VALUE, asked == nullptr, asked != nullptr, true, 0};
    if (asked != nullptr) {
        output.file = open_asked(wide, asked, &output.can_delete);
    } else {
        std::wmemcpy(g_output_name, wide, std::wcslen(wide) + 1);
        output.file = make_hidden_file(wide);
    }
    if (output.file == INVALID_HANDLE_VALUE)
        return nullptr;
    // A new file goes by itself when its handle closes; a file the user had
    // is as it was.
    std::FILE* stream = stream_of(output.file, _O_WRONLY | _O_BINARY, "wb");
    if (stream == nullptr) {
        CloseHandle(output.file);
        return nullptr;
    }
    // The sample goes by the handle: the stream holds nothing that could
    // reach the file once it was taken back.
    (void)std::setvbuf(stream, nullptr, _IONBF, 0);
    // Recorded and emptied in one step for the control handler: it finds
    // the file either as it was and not recorded, or recorded.
    AcquireSRWLockExclusive(&g_exit_lock);
    const bool ready = !output.is_emptied || SetEndOfFile(output.file) != FALSE;
    if (ready)
        g_output = output;
    ReleaseSRWLockExclusive(&g_exit_lock);
    if (!ready) {
        (void)std::fclose(stream);
        return nullptr;
    }
    *result = BEGIN_DONE;
    return stream;
}

bool platform_look_at(const char* name, FileIdentity* existing)
{
    // A device or a name Windows would change is never asked about: the
    // writing open refuses it.
    const wchar_t* wide = widen(name);
    FileFacts entry;
    return is_file_name(wide) && look_at(wide, &entry, existing) && !entry.is_folder;
}

bool platform_is_same_file(std::FILE* stream, const FileIdentity* identity)
{
    FileFacts facts;
    return identity->leads_to_file && facts_of(handle_of(stream), &facts) && facts.device == identity->device &&
           facts.file == identity->file;
}

bool platform_read_at(std::FILE* stream, std::int64_t position, unsigned char* bytes, std::size_t size)
{
    HANDLE file = handle_of(stream);
    std::size_t done = 0;
    DWORD count = 0;
    while (done < size) {
        if (!read_at(file, static_cast<std::uint64_t>(position) + done, bytes + done, size - done, &count))
            return false;
        if (count == 0)
            break;
        done += count;
    }
    std::memset(bytes + done, 0, size - done);
    return true;
}

CopyResult platform_copy(std::FILE* bank, std::uint64_t offset, std::uint64_t length, std::FILE* output,
                         std::uint64_t* copied)
{
    HANDLE in = handle_of(bank);
    HANDLE out = handle_of(output);
    *copied = 0;
    while (*copied < length) {
        const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(length - *copied, COPY_BUFFER_SIZE));
        DWORD count = 0;
        if (!read_at(in, offset + *copied, g_copy_buffer, step, &count))
            return COPY_READ_FAILED;
        if (count == 0)
            break;
        // Under the lock, so that a file taken back is written no more.
        AcquireSRWLockExclusive(&g_exit_lock);
        const bool written = write_all(out, g_copy_buffer, count);
        if (written)
            g_output.length += count;
        ReleaseSRWLockExclusive(&g_exit_lock);
        if (!written)
            return COPY_WRITE_FAILED;
        *copied += count;
    }
    return COPY_DONE;
}

bool platform_add_zeros(std::FILE* output, std::uint64_t count)
{
    // Outputs are files on a disk here, which read as zeros where they were
    // made longer. Under the lock, so that a file taken back is not made
    // longer again.
    HANDLE out = handle_of(output);
    LARGE_INTEGER more;
    more.QuadPart = static_cast<LONGLONG>(count);
    AcquireSRWLockExclusive(&g_exit_lock);
    const bool done = SetFilePointerEx(out, more, nullptr, FILE_CURRENT) != FALSE && SetEndOfFile(out) != FALSE;
    if (done)
        g_output.length += count;
    ReleaseSRWLockExclusive(&g_exit_lock);
    return done;
}

CommitResult platform_commit_output(std::FILE* output, FileIdentity* existing)
{
    AcquireSRWLockExclusive(&g_exit_lock);
    const Output done = g_output;
    CommitResult result = COMMIT_DONE;
    for (int attempt = 1; done.is_new; ++attempt) {
        result = name_new_file(done);
        if (result != COMMIT_TAKEN)
            break;
        FileIdentity seen = {};
        FileFacts entry;
        if (look_at(g_output_name, &entry, &seen)) {
            // A folder is never replaced, nor asked about.
            if (entry.is_folder)
                result = COMMIT_REFUSED;
            else
                *existing = seen;
            break;
        }
        // What stood there went again meanwhile: the name is free for one
        // more try.
        if (attempt == COMMIT_ATTEMPTS) {
            result = COMMIT_FAILED;
            break;
        }
    }
    if (result == COMMIT_FAILED)
        (void)take_back(done);
    g_output.file = INVALID_HANDLE_VALUE;
    ReleaseSRWLockExclusive(&g_exit_lock);
    // The handler can no longer reach the handle, so it may close. Each
    // write went to the system as it was made, so a close loses nothing.
    (void)std::fclose(output);
    return result;
}

bool platform_abandon_output(std::FILE* output)
{
    AcquireSRWLockExclusive(&g_exit_lock);
    const bool gone = take_back(g_output);
    g_output.file = INVALID_HANDLE_VALUE;
    ReleaseSRWLockExclusive(&g_exit_lock);
    (void)std::fclose(output);
    return gone;
}
