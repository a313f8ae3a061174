// SPDX-License-Identifier: MIT
// The least work a split can take, for the benchmark to hold bankcut
// against: the same arguments (bank, list); the bank's directory read once;
// and for every entry of the list one create of a file without a name, one
// write of a short sample from the bank's bytes in memory (read a window at
// a time) or one copy of a long one inside the kernel, one link that gives
// it its name (so that, as with bankcut, no part of a sample ever stands
// under a name) and one close;
// where the file system has no unnamed files, one exclusive create instead
// of the create and the link. No messages, no question, no encodings; a
// name list of plain "number name" lines; any failure ends it with status 1.
//
//   bankcut_floor BANK LIST
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void fail(const char* what)
{
    std::perror(what);
    std::exit(1);
}

// The whole list in one buffer, with a terminating zero.
char* read_whole(const char* name)
{
    const int fd = open(name, O_RDONLY | O_CLOEXEC);
    struct stat status = {};
    if (fd < 0 || fstat(fd, &status) != 0)
        fail(name);
    const auto size = static_cast<std::size_t>(status.st_size);
    auto* text = static_cast<char*>(std::malloc(size + 1));
    if (text == nullptr)
        fail(name);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t count = read(fd, text + done, size - done);
        if (count <= 0)
            fail(name);
        done += static_cast<std::size_t>(count);
    }
    text[size] = '\0';
    close(fd);
    return text;
}

std::uint32_t big_endian_32(const unsigned char* bytes)
{
    return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 | std::uint32_t{bytes[2]} << 8 |
           std::uint32_t{bytes[3]};
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

bool ends_name(char c)
{
    return c == '\0' || c == '\r' || c == '\n' || c == ' ' || c == '\t';
}

// The directory of every number 0 to 8255, read once.
constexpr std::size_t DIRECTORY_SIZE = std::size_t{8256} * 8;
unsigned char g_directory[DIRECTORY_SIZE];

// Samples below this are written from memory, where one write beats a copy
// in the kernel; the bank is read into memory a window at a time.
constexpr std::size_t WRITE_BELOW = std::size_t{64} * 1024;
constexpr std::size_t WINDOW_SIZE = std::size_t{256} * 1024;
unsigned char g_window[WINDOW_SIZE];
off_t g_window_start = -1;
std::size_t g_window_size = 0;
bool g_by_sendfile = false;  // the kernel refused copy_file_range between these files

void read_directory(int bank)
{
    if (pread(bank, g_directory, sizeof g_directory, 0) < 0)
        fail("directory");
}

// Writes left bytes of the bank from position on, from the window.
void write_from_window(int bank, off_t position, std::size_t left, int out, const char* name)
{
    while (left > 0) {
        if (g_window_start < 0 || position < g_window_start ||
            position >= g_window_start + static_cast<off_t>(g_window_size)) {
            const ssize_t count = pread(bank, g_window, sizeof g_window, position);
            if (count <= 0)
                fail(name);
            g_window_start = position;
            g_window_size = static_cast<std::size_t>(count);
        }
        const auto skip = static_cast<std::size_t>(position - g_window_start);
        const std::size_t step = std::min(left, g_window_size - skip);
        if (write(out, g_window + skip, step) != static_cast<ssize_t>(step))
            fail(name);
        position += static_cast<off_t>(step);
        left -= step;
    }
}

// Copies left bytes of the bank from position on, in the kernel.
void copy_in_kernel(int bank, off_t position, std::size_t left, int out, const char* name)
{
    while (left > 0) {
        ssize_t count = g_by_sendfile ? sendfile(out, bank, &position, left)
                                      : copy_file_range(bank, &position, out, nullptr, left, 0);
        if (count < 0 && !g_by_sendfile && errno == EXDEV) {
            g_by_sendfile = true;
            continue;
        }
        if (count <= 0)
            fail(name);
        left -= static_cast<std::size_t>(count);
    }
}

void extract(int bank, std::uint32_t number, const char* name)
{
    const std::size_t at = std::size_t{number} * 8;
    const unsigned char* entry = g_directory + at;
    const off_t position = big_endian_32(entry);
    const std::size_t length = big_endian_32(entry + 4);
    int out = open(".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    const bool unnamed = out >= 0;
    if (!unnamed)
        out = open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (out < 0)
        fail(name);
    if (length < WRITE_BELOW)
        write_from_window(bank, position, length, out, name);
    else
        copy_in_kernel(bank, position, length, out, name);
    if (unnamed && linkat(out, "", AT_FDCWD, name, AT_EMPTY_PATH) != 0)
        fail(name);
    if (close(out) != 0)
        fail(name);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        (void)std::fputs("usage: bankcut_floor BANK LIST\n", stderr);
        return 2;
    }
    const int bank = open(argv[1], O_RDONLY | O_CLOEXEC);
    if (bank < 0)
        fail(argv[1]);
    char* list = read_whole(argv[2]);
    read_directory(bank);
    // Each line that starts with a digit: the number, blanks or '=', the name.
    char* line = list;
    while (*line != '\0') {
        char* next = line;
        while (*next != '\0' && *next != '\n')
            ++next;
        // Found before the name's end is marked, which may be this very byte.
        char* const after = *next == '\0' ? next : next + 1;
        if (is_digit(*line)) {
            std::uint32_t number = 0;
            char* c = line;
            for (; is_digit(*c); ++c)
                number = number * 10 + static_cast<std::uint32_t>(*c - '0');
            while (*c == ' ' || *c == '=')
                ++c;
            char* end = c;
            while (!ends_name(*end))
                ++end;
            *end = '\0';
            extract(bank, number, c);
        }
        line = after;
    }
    std::free(list);
    close(bank);
    return 0;
}
