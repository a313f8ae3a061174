// SPDX-License-Identifier: MIT
// File operations that report their own failures, and the record of the
// streams they opened so that every stop can close them.
#include "guarded_io/guarded_io.h"

#include <algorithm>
#include <cstdlib>

#include "platform/platform.h"

namespace {

// The bank and the list are open at the most; the outputs are the platform's.
constexpr std::size_t MAX_OPEN_STREAMS = 4;

std::FILE* g_open_streams[MAX_OPEN_STREAMS];  // streams open_guarded handed out, not yet closed

void remember(std::FILE* stream)
{
    for (std::FILE*& slot : g_open_streams) {
        if (slot == nullptr) {
            slot = stream;
            return;
        }
    }
}

// Whether what stands at an output name is the bank or the list, which are
// the only streams open when an output is opened.
bool is_input(const FileIdentity* existing)
{
    return std::ranges::any_of(g_open_streams, [existing](std::FILE* stream) {
        return stream != nullptr && platform_is_same_file(stream, existing);
    });
}

// Writes a text of the catalogue on the console, in one write.
void show_on_console(std::FILE* console, Message message, const char* name)
{
    print_text(console, MESSAGES[message].text.bytes, name);
    (void)std::fflush(console);
}

// Asks whether the existing file may be replaced; true only for Y or y.
bool user_allows_overwrite(const char* name)
{
    bool shows_stderr = true;
    std::FILE* console = platform_open_console(&shows_stderr);
    print_message(MSG_OVERWRITE_QUESTION, name);
    int key = PLATFORM_NO_KEY;
    if (console != nullptr) {
        // With standard error in a file or nowhere, the person who answers
        // sees the question on the console all the same.
        if (!shows_stderr)
            show_on_console(console, MSG_OVERWRITE_QUESTION, name);
        while ((key = platform_read_key(console)) == PLATFORM_KEY_RESUMED)
            show_on_console(console, MSG_OVERWRITE_QUESTION, name);
        if (!shows_stderr)
            show_on_console(console, MSG_ANSWER_END, nullptr);
        platform_close_console(console);
    }
    print_message(MSG_ANSWER_END);
    return key == 'Y' || key == 'y';
}

// Reports that the name cannot be opened.
std::FILE* open_failed(const char* name, OpenStatus* status)
{
    print_message(MSG_OPEN_FAILURE, name);
    *status = OPEN_FAILED;
    return nullptr;
}

}  // namespace

std::FILE* open_guarded(const char* name, const char* mode, OpenStatus* status)
{
    *status = OPEN_NEW;
    if (mode[0] != 'w') {
        std::FILE* stream = platform_open(name, mode);
        if (stream == nullptr)
            return open_failed(name, status);
        remember(stream);
        return stream;
    }
    // The output is the platform's to hold and take back; it is not among
    // the streams close_all_files closes.
    BeginResult begun = BEGIN_FAILED;
    FileIdentity existing = {};
    std::FILE* stream = platform_begin_output(name, nullptr, &begun, &existing);
    if (begun == BEGIN_TAKEN)
        return open_replacing(name, &existing, status);
    if (stream == nullptr)
        return open_failed(name, status);
    return stream;
}

std::FILE* open_replacing(const char* name, const FileIdentity* existing, OpenStatus* status)
{
    // Writing over the bank or the list would change what the run is still
    // reading: that is no file to offer for replacing.
    if (is_input(existing))
        return open_failed(name, status);
    if (!user_allows_overwrite(name)) {
        *status = OPEN_DECLINED;
        return nullptr;
    }
    *status = OPEN_CONFIRMED;
    BeginResult begun = BEGIN_FAILED;
    FileIdentity unused = {};
    std::FILE* stream = platform_begin_output(name, existing, &begun, &unused);
    if (stream == nullptr)
        return open_failed(name, status);
    return stream;
}

void discard_output(std::FILE* output, const char* name, Message message)
{
    // The file goes first: printing can end the process too (standard
    // output may be a pipe nobody reads any more).
    const bool removed = platform_abandon_output(output);
    print_message(message);
    if (!removed)
        print_message(MSG_DELETE_FAILURE, name);
    end_run(-1);
}

bool is_seekable(std::int64_t position)
{
    // Offsets are signed 32-bit values, whatever the platform's long is, so
    // a position taken from an unsigned field never wraps to another place.
    return position >= 0 && position <= INT32_MAX;
}

int seek_checked(std::int64_t position)
{
    if (!is_seekable(position)) {
        print_message(MSG_SEEK_FAILURE);
        return -1;
    }
    return 0;
}

void close_all_files()
{
    for (std::FILE*& slot : g_open_streams) {
        if (slot != nullptr) {
            (void)std::fclose(slot);
            slot = nullptr;
        }
    }
}

void end_run(int status)
{
    close_all_files();
    std::exit(status);
}
