// SPDX-License-Identifier: MIT
// The few things bankcut needs from the operating system: the console's
// character encoding, one raw key press, and file opens with the checks the
// portable library cannot make. Each platform implements this header in a
// source file of its own; the build picks one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// What platform_read_key() returns when there was no answer a byte can hold:
// no console, an escape sequence, or a character of several bytes.
constexpr int PLATFORM_NO_KEY = -1;

// What platform_read_key() returns when the tool was stopped at the question
// (Ctrl-Z) and has been continued: the question is to be shown again.
constexpr int PLATFORM_KEY_RESUMED = -2;

// Prepares standard output and standard error for the tool's texts. The texts
// are code page 932 bytes; they are converted on output when the console's
// encoding differs and can show every one of the given texts, and go out as
// they are otherwise.
void platform_start_output(const char* const* texts, std::size_t count);

// Makes the signals that end the process take back the output in progress
// first, and a file-size limit show as a short write instead of ending the
// process. Called once, before any file is written.
void platform_guard_signals();

// Writes the first length bytes of a fixed text to the stream, converted as
// platform_start_output() decided.
void platform_write_text(std::FILE* stream, const char* text, std::size_t length);

// Writes a name that stands inside a text in the encoding of that text
// (bank/encoding.h says how); on a terminal nothing of it can drive the
// terminal.
void platform_write_name(std::FILE* stream, const char* name);

// Opens the console for one answer, whatever standard input is: keys typed
// before are discarded and the console goes into raw input. Returns a stream
// that writes to the console, or nullptr when there is none. *shows_stderr
// tells whether standard error already writes to this console.
std::FILE* platform_open_console(bool* shows_stderr);

// Reads one key press from the console, without waiting for Enter, and
// echoes it when it is printable. Every byte the key sends is read, and it
// is one answer. Returns the byte of a key that sends one byte,
// PLATFORM_NO_KEY, or PLATFORM_KEY_RESUMED.
int platform_read_key(std::FILE* console);

// Puts the console's mode back as it was and closes the stream.
void platform_close_console(std::FILE* console);

// Makes the command line's arguments names as the tool holds them: as they
// are on POSIX; on Windows, taken from the system as UTF-16 and held as
// UTF-8, so that any name Windows can hold works.
void platform_take_arguments(int* argc, char*** argv);

// Whether a file name is any string of bytes to the system (POSIX), rather
// than characters (Windows). A list name in code page 932 with bytes that
// make no character keeps those bytes where names are bytes; elsewhere
// they become '?', which no Windows name holds, so that it does not open.
bool platform_names_are_bytes();

// Opens a file for reading with a stdio mode ("rb" or "r"), like std::fopen,
// but never hands out a directory as a file.
std::FILE* platform_open(const char* name, const char* mode);

// ---- output files -----------------------------------------------------------

// What stands at an output name when the overwrite question is asked: the
// directory entry itself and, through a symbolic link, the file it leads to.
// A file is still the one asked about only while both are the same.
struct FileIdentity {
    std::uint64_t entry_device;
    std::uint64_t entry_file;
    bool leads_to_file;  // false for a symbolic link that leads nowhere
    std::uint64_t device;
    std::uint64_t file;
};

enum CreateResult {
    CREATE_DONE,    // a new file was made and is open for writing
    CREATE_EXISTS,  // something that is not a folder stands at the name
    CREATE_FAILED,  // nothing can be made there: a folder, a missing folder, no permission
};

// Makes a new file under the name in one step that fails when anything
// stands there already, so that nothing is ever replaced unasked. Returns
// the stream for CREATE_DONE; for CREATE_EXISTS, fills in what stands there.
// The new file is the output in progress (see platform_remove_output).
std::FILE* platform_create_output(const char* name, CreateResult* result, FileIdentity* existing);

// Whether the file the stream reads is the one the identity leads to.
bool platform_is_same_file(std::FILE* stream, const FileIdentity* identity);

// Opens the file asked about for replacing it, and empties it when it is an
// ordinary file; a device or a pipe is written as it is. Returns nullptr and
// touches nothing when the name no longer leads to what was asked about, or
// when it cannot be opened. The file is the output in progress.
std::FILE* platform_replace_output(const char* name, const FileIdentity* asked);

enum CopyResult {
    COPY_DONE,
    COPY_READ_FAILED,   // the bank could not be read
    COPY_WRITE_FAILED,  // the output took fewer bytes: a full disk, a size limit
};

// Copies length bytes of the bank from offset on into the output, which is
// empty and at its start; the bytes past the end of the bank are zeros.
// Memory stays the same whatever the length.
CopyResult platform_copy_sample(std::FILE* bank, std::uint32_t offset, std::uint32_t length, std::FILE* output);

// Reads size bytes from the position on, without moving the stream; what
// lies past the end of the file is zeros. Returns false on a read error.
bool platform_read_at(std::FILE* stream, std::int64_t position, unsigned char* bytes, std::size_t size);

// Removes the output in progress, when it is an ordinary file and the name
// still leads to it (through a symbolic link, the file, not the link), and
// forgets it. A terminating signal does the same before the process ends.
// Returns false when the file is still there.
bool platform_remove_output();

// Forgets the output in progress: it was written in full and closed.
void platform_keep_output();
