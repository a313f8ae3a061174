// SPDX-License-Identifier: MIT
// File operations that report their own failures, and the record of the
// streams they opened so that every stop can close them.
#include "guarded_io/guarded_io.h"

#include <algorithm>
#include <cstdlib>

#include "platform/platform.h"

namespace {

// The bank, the list and one output file are open at the most; one slot spare.
constexpr std::size_t MAX_OPEN_STREAMS = 4;

// What the Y key types with a Japanese input method on: Ｙ, or ｙ.
constexpr int FULL_WIDTH_Y = 0xFF39;
constexpr int FULL_WIDTH_SMALL_Y = 0xFF59;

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

void forget(const std::FILE* stream)
{
    for (std::FILE*& slot : g_open_streams)
        if (slot == stream)
            slot = nullptr;
}

// Whether what stands at an output name is the bank or the list, which are
// the only streams open when an output is opened.
bool is_input(const FileIdentity* existing)
{
    return std::ranges::any_of(g_open_streams, [existing](std::FILE* stream) {
        return stream != nullptr && platform_is_same_file(stream, existing);
    });
}

// Writes a text of the catalogue on the console, in one write. Returns false
// when it could not be written.
bool show_on_console(std::FILE* console, Message message, const char* name)
{
    print_text(console, MESSAGES[message].text.bytes, name);
    return std::fflush(console) == 0 && std::ferror(console) == 0;
}

// Puts the question on standard error and, when that is not where it is
// answered, on the console too. Returns false when it could not be written
// on the console: a question nobody sees is not put.
bool put_question(std::FILE* console, bool shows_stderr, const char* name)
{
    std::clearerr(stderr);
    print_message(MSG_OVERWRITE_QUESTION, name);
    if (console == nullptr)
        return false;
    if (shows_stderr)
        return std::ferror(stderr) == 0;
    // With standard error in a file or nowhere, the person who answers
    // sees the question on the console all the same.
    return show_on_console(console, MSG_OVERWRITE_QUESTION, name);
}

// Asks whether the existing file may be replaced; true only for a yes typed
// at the console. Without a console, or with one the question cannot be
// shown on or the key read from, the answer is no.
bool user_allows_overwrite(const char* name)
{
    bool shows_stderr = true;
    std::FILE* console = platform_open_console(&shows_stderr);
    int key = PLATFORM_NO_KEY;
    if (put_question(console, shows_stderr, name)) {
        // A stop at the question (Ctrl-Z) and fg show it once more.
        while ((key = platform_read_key(console)) == PLATFORM_KEY_RESUMED) {
            if (!show_on_console(console, MSG_OVERWRITE_QUESTION, name)) {
                key = PLATFORM_NO_KEY;
                break;
            }
        }
        if (!shows_stderr)
            (void)show_on_console(console, MSG_ANSWER_END, nullptr);
    }
    if (console != nullptr)
        platform_close_console(console);
    print_message(MSG_ANSWER_END);
    return is_yes_key(key);
}

}  // namespace

std::FILE* open_guarded(const char* name, const char* mode, OpenStatus* status)
{
    *status = OPEN_NEW;
    std::FILE* stream = nullptr;
    if (mode[0] != 'w') {
        stream = platform_open(name, mode);
    } else {
        CreateResult created = CREATE_FAILED;
        FileIdentity existing = {};
        stream = platform_create_output(name, &created, &existing);
        // Writing over the bank or the list would change what the run is
        // still reading: that is no file to offer for replacing, and gets
        // the open failure below.
        if (created == CREATE_EXISTS && !is_input(&existing)) {
            if (!user_allows_overwrite(name)) {
                *status = OPEN_DECLINED;
                return nullptr;
            }
            *status = OPEN_CONFIRMED;
            stream = platform_replace_output(name, &existing);
        }
    }
    if (stream == nullptr) {
        print_message(MSG_OPEN_FAILURE, name);
        *status = OPEN_FAILED;
        return nullptr;
    }
    remember(stream);
    return stream;
}

bool is_yes_key(int key)
{
    return key == 'y' || key == 'Y' || key == FULL_WIDTH_Y || key == FULL_WIDTH_SMALL_Y;
}

bool close_stream(std::FILE* stream)
{
    forget(stream);
    return std::fclose(stream) == 0;
}

void discard_output(const char* name, Message message)
{
    // The file goes first: printing can end the process too (standard
    // output may be a pipe nobody reads any more).
    const bool removed = platform_remove_output();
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
