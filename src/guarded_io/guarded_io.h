// SPDX-License-Identifier: MIT
// The tool's fixed messages and the file operations that report their own
// failures. Every text the tool prints after its banner comes from here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// A fixed text: the code page 932 bytes that are printed, and the same text
// in UTF-8 so that a reader of the source (and a test) can check them.
struct FixedText {
    const char* bytes;
    const char* readable;
};

enum Message {
    MSG_CLOSE_FAILURE,
    MSG_DELETE_FAILURE,
    MSG_OVERWRITE_QUESTION,
    MSG_ANSWER_END,
    MSG_OPEN_FAILURE,
    MSG_SEEK_FAILURE,
    MSG_LIST_ACCESS_FAILURE,
    MSG_OUT_OF_MEMORY,
    MSG_FINISHED,
    MSG_SKIPPED,
    MSG_DISK_FULL,
    MSG_EXTRACTED,
    MESSAGE_COUNT
};

// A message of the catalogue and the stream it belongs on.
struct MessageText {
    FixedText text;
    bool on_stdout;
};

extern const MessageText MESSAGES[MESSAGE_COUNT];

enum OpenStatus {
    OPEN_NEW = 0,        // opened, and no existing file was replaced
    OPEN_CONFIRMED = 1,  // opened for writing after the user agreed to replace the file
    OPEN_DECLINED = -1,  // the file exists and the user declined; nothing opened
    OPEN_FAILED = -2,    // the open failed and its message was printed
};

// Prints a fixed text to the stream; "%s" in it stands for the name.
void print_text(std::FILE* stream, const char* text, const char* name);

// Prints a message of the catalogue on its own stream.
void print_message(Message message, const char* name = nullptr);

struct FileIdentity;

// Opens a file in mode "rb" or "wb". A writing open begins the output in
// progress: a new file, which gets its name only when it is committed
// whole; before it replaces anything that stands at the name it asks at the
// console, and the bank and the list are never offered. Returns the stream,
// or nullptr when the status is OPEN_DECLINED or OPEN_FAILED.
std::FILE* open_guarded(const char* name, const char* mode, OpenStatus* status);

// Asks whether what stands at the name (as *existing tells) may be
// replaced, and on Y opens exactly that for replacing. Returns the stream,
// or nullptr when the status is OPEN_DECLINED or OPEN_FAILED.
std::FILE* open_replacing(const char* name, const FileIdentity* existing, OpenStatus* status);

// Ends the run after the output in progress failed: takes it back, prints
// the message (and the delete-failure message when a written file stays),
// and ends with status -1.
[[noreturn]] void discard_output(std::FILE* output, const char* name, Message message);

// Whether a position can be reached: file offsets here are signed 32-bit
// values, so 0 to 2^31 - 1.
bool is_seekable(std::int64_t position);

// Checks a position that the bank is about to be read at. Returns 0, or -1
// after printing the seek-failure message. The reads themselves are made at
// a position, so the stream is not moved.
int seek_checked(std::int64_t position);

// Closes every stream that open_guarded handed out and is still open.
void close_all_files();

// Closes every file and ends the process with the status.
[[noreturn]] void end_run(int status);
