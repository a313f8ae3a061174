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

// Writes a file name that stands inside a text, as the console should show it:
// on a terminal, control bytes show as '?'.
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

// Turns a name read from a list, in place, into a name as the tool holds
// it; the buffer has size bytes. is_utf8 tells that the list's byte-order
// mark made the name UTF-8 already; otherwise it is the list's own bytes,
// which Windows reads as code page 932 whatever its own code page. A byte
// that is no character there becomes '?', which no Windows file name
// holds, so the name fails to open and is reported.
void platform_take_list_name(char* name, std::size_t size, bool is_utf8);

// Opens a file for reading with a stdio mode ("rb" or "r"), like std::fopen,
// but never hands out a directory as a file.
std::FILE* platform_open(const char* name, const char* mode);

// ---- output files -----------------------------------------------------------

// What stands at an output name when the question is asked: the directory
// entry itself and, through a symbolic link, the file it leads to, each with
// its change time, so that a file made anew in the same place (a reused
// inode number) is a different file.
struct FileIdentity {
    std::uint64_t entry_device;
    std::uint64_t entry_file;
    std::int64_t entry_changed;  // change time, in the platform's own units
    bool leads_to_file;          // false for a symbolic link that leads nowhere
    std::uint64_t device;
    std::uint64_t file;
    std::int64_t changed;
};

enum BeginResult {
    BEGIN_DONE,    // the output in progress is open for writing
    BEGIN_TAKEN,   // something that is not a folder stands at the name; *existing tells what
    BEGIN_FAILED,  // nothing can be written there (a folder, a missing folder, no permission,
                   // a FIFO nobody reads, a file another run is writing, or the name no longer
                   // leads to what was asked about); nothing was touched
};

// Begins the output in progress under the name.
// asked == nullptr: a new file. It is written where nobody sees it (an
//   unnamed file in the name's folder; a hidden file marked for deletion on
//   Windows) and gets its name only at commit. Where the file system has no
//   unnamed files, the file is made under the name in one step that fails
//   when anything stands there (terminating signals held off until it is
//   recorded). Returns BEGIN_TAKEN, with *existing filled, when something
//   stands at the name already; a platform may instead leave that to the
//   commit (COMMIT_TAKEN, COMMIT_REFUSED), as Linux does where the look
//   before would cost every new file a lookup more.
// asked != nullptr: the file the user agreed to replace. Opened without
//   blocking, checked against *asked (entry and target, change times
//   included; a dangling link gets its target made exclusively), locked
//   against a second run, recorded, and only then emptied. Any failure
//   before the record leaves it as it was.
std::FILE* platform_begin_output(const char* name, const FileIdentity* asked, BeginResult* result,
                                 FileIdentity* existing);

// Looks at what stands at the name: true, with *existing filled in, when
// something other than a folder stands there.
bool platform_look_at(const char* name, FileIdentity* existing);

// Whether the file the stream reads is the one the identity leads to (the
// bank and the list are never offered for replacing).
bool platform_is_same_file(std::FILE* stream, const FileIdentity* identity);

enum CopyResult {
    COPY_DONE,
    COPY_READ_FAILED,   // the bank could not be read
    COPY_WRITE_FAILED,  // the output took fewer bytes: a full disk, a size limit
};

// Copies up to length bytes of the bank from offset on into the output,
// stopping early at the end of the bank; *copied tells how many. Memory stays
// the same whatever the length.
CopyResult platform_copy(std::FILE* bank, std::uint64_t offset, std::uint64_t length, std::FILE* output,
                         std::uint64_t* copied);

// Makes the output count bytes longer, the new bytes zeros (an ordinary file
// is extended, a device is written). false when the output took fewer.
bool platform_add_zeros(std::FILE* output, std::uint64_t count);

// Reads size bytes from the position on, without moving the stream; what
// lies past the end of the file is zeros. Returns false on a read error.
bool platform_read_at(std::FILE* stream, std::int64_t position, unsigned char* bytes, std::size_t size);

enum CommitResult {
    COMMIT_DONE,     // the file is complete under its name, and closed
    COMMIT_TAKEN,    // something stands at the name: nothing was replaced, the written
                     // file is gone, *existing tells what stands there now
    COMMIT_REFUSED,  // a folder stands at the name: nothing was replaced, the written
                     // file is gone
    COMMIT_FAILED,   // the file could not be finished (its close failed); it was taken back
};

// Ends the output in progress: gives a new file its name without replacing
// anything (linkat / rename by handle without replace), and closes it.
CommitResult platform_commit_output(std::FILE* output, FileIdentity* existing);

// Takes back the output in progress and closes it: a file the tool wrote
// into is emptied, and its name removed only while it still leads to the
// very file held open (device, inode and change time of the open
// descriptor, checked right before the unlink); an unnamed file simply
// vanishes; a device or a pipe is left alone. Returns false when a file the
// tool wrote stays at the name.
bool platform_abandon_output(std::FILE* output);
