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

namespace {

// What iconv_open() returns when it cannot convert.
const iconv_t NO_CONVERTER = reinterpret_cast<iconv_t>(-1);  // NOLINT(performance-no-int-to-ptr): iconv's own value

// How long the rest of one key press (an escape sequence, the further bytes
// of a character) may take to arrive after its first byte.
constexpr int KEY_REST_MS = 100;

// The longest escape sequence a key press sends is far shorter than this.
constexpr int MAX_SEQUENCE = 32;

constexpr unsigned char ESCAPE = 0x1B;

// The signals whose default action ends the process. Each takes back the
// output in progress and puts the terminal's mode back first.
constexpr int ENDING_SIGNALS[] = {SIGINT,  SIGTERM, SIGHUP,    SIGQUIT, SIGPIPE, SIGALRM,
                                  SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF, SIGXCPU};

// The buffer of a copy that the kernel cannot make by itself.
constexpr std::size_t COPY_BUFFER_SIZE = 64 * 1024;

// The most one in-kernel copy call is asked for, so that a signal is seen
// between calls of a long copy.
constexpr std::size_t KERNEL_COPY_STEP = std::size_t{1} << 30;

iconv_t g_converter = NO_CONVERTER;  // code page 932 to the locale's encoding, while one is in use
int g_tty = -1;                      // the terminal while a key is being read
struct termios g_saved_mode;         // its mode before the read, put back on every way out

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

// Ends the process by the signal that arrived, after the output in progress
// is gone and the terminal has its mode back. Only async-signal-safe calls
// are made here.
extern "C" void end_by_signal(int signal_number)
{
    (void)remove_output();
    g_output_state = OUTPUT_NONE;
    if (g_tty >= 0)
        tcsetattr(g_tty, TCSANOW, &g_saved_mode);
    // With its default action back, the signal is delivered again as soon as
    // this handler returns, and ends the process as it would have.
    (void)signal(signal_number, SIG_DFL);
    (void)raise(signal_number);
}

// Reads one byte, waiting for it when wait_ms is negative and at most
// wait_ms milliseconds otherwise.
bool read_byte(int fd, unsigned char* byte, int wait_ms)
{
    for (;;) {
        if (wait_ms >= 0) {
            struct pollfd ready = {fd, POLLIN, 0};
            const int found = poll(&ready, 1, wait_ms);
            if (found < 0 && errno == EINTR)
                continue;
            if (found <= 0)
                return false;
        }
        const ssize_t count = read(fd, byte, 1);
        if (count < 0 && errno == EINTR)
            continue;
        return count == 1;
    }
}

// Reads what is left of an escape sequence, so none of it reaches the shell
// after the run: CSI sequences up to their final byte (the Linux console's
// "ESC [ [ A" for F1 included), SS3 sequences and Alt+key pairs one byte
// further.
void skip_escape_sequence(int fd)
{
    unsigned char byte = 0;
    if (!read_byte(fd, &byte, KEY_REST_MS))
        return;
    if (byte == 'O') {
        read_byte(fd, &byte, KEY_REST_MS);
        return;
    }
    if (byte != '[')
        return;
    for (int i = 0; i < MAX_SEQUENCE && read_byte(fd, &byte, KEY_REST_MS); ++i)
        if (byte >= 0x40 && byte <= 0x7E && !(i == 0 && byte == '['))
            return;
}

// How many bytes follow a UTF-8 lead byte, or -1 when it leads no character.
int utf8_continuations(unsigned char lead)
{
    if (lead >= 0xC2 && lead <= 0xDF)
        return 1;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 2;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 3;
    return -1;
}

// Shows typed bytes on the terminal. A failed echo costs no more than the
// sight of the key, so its result is not used.
void echo(int fd, const unsigned char* bytes, std::size_t count)
{
    const ssize_t written = write(fd, bytes, count);
    (void)written;
}

// Reads one key press from the terminal, which is in raw mode, and echoes it.
int read_key_press(int fd)
{
    unsigned char key = 0;
    if (!read_byte(fd, &key, -1))
        return PLATFORM_NO_KEY;
    if (key == ESCAPE) {
        skip_escape_sequence(fd);
        return PLATFORM_NO_KEY;
    }
    if (key >= 0x20 && key <= 0x7E) {
        echo(fd, &key, 1);
        return key;
    }
    const int rest = utf8_continuations(key);
    if (rest < 0)
        return key < 0x80 ? key : PLATFORM_NO_KEY;
    // A character of several bytes is never Y, but it is read whole and
    // echoed whole, so the terminal shows what was typed.
    unsigned char character[4] = {key};
    for (int i = 1; i <= rest; ++i)
        if (!read_byte(fd, &character[i], KEY_REST_MS) || (character[i] & 0xC0) != 0x80)
            return PLATFORM_NO_KEY;
    echo(fd, character, static_cast<std::size_t>(rest) + 1);
    return PLATFORM_NO_KEY;
}

}  // namespace

void platform_start_output(const char* const* texts, std::size_t count)
{
    (void)std::setlocale(LC_CTYPE, "");
    const char* codeset = nl_langinfo(CODESET);
    if (is_code_page_932(codeset))
        return;
    g_converter = iconv_open(codeset, "CP932");
    if (g_converter == NO_CONVERTER)
        return;
    // An encoding that cannot show every text would mix two encodings in one
    // run; then all texts go out as code page 932 bytes.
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
    char buffer[1024];
    char* in = const_cast<char*>(text);
    std::size_t in_left = length;
    iconv(g_converter, nullptr, nullptr, nullptr, nullptr);
    while (in_left > 0) {
        char* out = buffer;
        std::size_t out_left = sizeof buffer;
        const std::size_t result = iconv(g_converter, &in, &in_left, &out, &out_left);
        (void)std::fwrite(buffer, 1, sizeof buffer - out_left, stream);
        if (result == static_cast<std::size_t>(-1) && errno != E2BIG) {
            // Every text was tried at start; should one still fail, the rest
            // goes out as it is rather than being lost.
            (void)std::fwrite(in, 1, in_left, stream);
            return;
        }
    }
}

void platform_write_name(std::FILE* stream, const char* name)
{
    // File names are bytes on this platform; they go out as they are, so the
    // user sees exactly the name the tool used.
    (void)std::fputs(name, stream);
}

int platform_read_key()
{
    // The terminal, not standard input: the answer must come from the person
    // at the console even when input and output are redirected.
    const int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return PLATFORM_NO_KEY;
    if (tcgetattr(fd, &g_saved_mode) != 0) {
        close(fd);
        return PLATFORM_NO_KEY;
    }
    g_tty = fd;
    struct termios raw = g_saved_mode;
    // No line editing and no echo, but Ctrl-C and its kin still signal.
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    int key = PLATFORM_NO_KEY;
    if (tcsetattr(fd, TCSANOW, &raw) == 0)
        key = read_key_press(fd);
    tcsetattr(fd, TCSANOW, &g_saved_mode);
    g_tty = -1;
    close(fd);
    return key;
}

void platform_guard_signals()
{
    for (const int signal_number : ENDING_SIGNALS) {
        struct sigaction action = {};
        action.sa_handler = end_by_signal;
        sigemptyset(&action.sa_mask);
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
    } else if (std::strlen(name) < sizeof g_output_path) {
        std::strcpy(g_output_path, name);
    } else {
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
