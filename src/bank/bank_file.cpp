// SPDX-License-Identifier: MIT
// The window over the bank, and the zeros past its end.
#include "bank/bank_file.h"

#include <algorithm>
#include <cstring>

namespace {

// The window of the bank, which holds many small samples at once, or the
// whole directory.
constexpr std::size_t WINDOW_SIZE = std::size_t{256} * 1024;

// How many zeros past the end are handed out at once: a device that takes
// a long sample past the bank's end is written in steps of this size.
constexpr std::size_t ZEROS_SIZE = std::size_t{64} * 1024;

unsigned char g_window[WINDOW_SIZE];  // bytes of g_window_file from g_window_start on
SystemFile g_window_file = NO_FILE;
std::uint64_t g_window_start = 0;
std::size_t g_window_size = 0;

const unsigned char g_zeros[ZEROS_SIZE] = {};

}  // namespace

bool bank_bytes(SystemFile file, std::uint64_t position, BankBytes* found)
{
    if (file != g_window_file || position < g_window_start || position >= g_window_start + g_window_size) {
        g_window_file = NO_FILE;
        if (!file_read_at(file, position, g_window, WINDOW_SIZE, &g_window_size))
            return false;
        // A read of nothing is the end of the file.
        if (g_window_size == 0) {
            *found = {g_zeros, ZEROS_SIZE, true};
            return true;
        }
        g_window_file = file;
        g_window_start = position;
    }
    const auto skip = static_cast<std::size_t>(position - g_window_start);
    *found = {g_window + skip, g_window_size - skip, false};
    return true;
}

std::size_t bank_read(SystemFile file, std::uint64_t position, unsigned char* bytes, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        BankBytes found = {};
        if (!bank_bytes(file, position + done, &found))
            return done;
        const std::size_t step = std::min(found.size, size - done);
        std::memcpy(bytes + done, found.bytes, step);
        done += step;
    }
    return size;
}

void bank_forget(SystemFile file)
{
    if (file == g_window_file)
        g_window_file = NO_FILE;
}
