// SPDX-License-Identifier: MIT
// The console: what standard output and error are, writing text to them in
// the encoding they show, and one key press read raw from the person at
// the console.
#pragma once

#include <cstddef>
#include <cstdio>

// How the bytes handed to console_write are written.
enum TextEncoding {
    TEXT_CP932,  // code page 932, converted where the stream shows another encoding
    TEXT_UTF8,   // UTF-8, for a stream that takes it (console_takes_utf8) or converts it (console_converts_utf8)
    TEXT_BYTES,  // bytes of no known encoding, written as they are
};

// Looks at standard output and error, and at the encoding the console
// shows: the locale's on POSIX. Code page 932 texts are converted for a
// locale of another encoding only when every one of the given texts
// converts; else they go out as they are, so that a run never mixes two.
void console_start(const char* const* cp932_texts, std::size_t count);

// Whether the stream shows UTF-8 as it is: a UTF-8 locale on POSIX, a
// console on Windows.
bool console_takes_utf8(std::FILE* stream);

// Whether the stream shows an encoding of its own, neither UTF-8 nor code
// page 932, to which the texts are converted, and UTF-8 as well: text in
// UTF-8 shows every character that encoding has (EUC-JP's of three bytes
// included, which code page 932 lacks), '?' for each it lacks.
bool console_converts_utf8(std::FILE* stream);

// Whether the stream writes to a terminal or console, which control bytes
// could drive.
bool console_is_terminal(std::FILE* stream);

// Writes bytes to the stream. A failing write is not reported: there would
// be nowhere left to report it.
void console_write(std::FILE* stream, const char* bytes, std::size_t length, TextEncoding encoding);

// Opens the console for one answer, whatever standard input is: keys typed
// before are discarded and the console goes into raw input (no Enter
// needed, nothing echoed by the console itself). Returns a stream that
// writes to the console, or nullptr when there is none or it cannot be put
// into raw input. *shows_stderr tells whether standard error already writes
// to this console.
std::FILE* console_open(bool* shows_stderr);

// The most keys of one key press that are told apart.
constexpr std::size_t MAX_PRESS_KEYS = 4;

// The most bytes of one key press that are kept.
constexpr std::size_t MAX_PRESS_BYTES = 64;

enum KeyRead {
    KEYS_READ,     // a key press came
    KEYS_RESUMED,  // the process was stopped at the question (Ctrl-Z) and goes on
    KEYS_NONE,     // the console cannot be read, or never showed what was written to it
};

// A key of typed text in an encoding the console does not tell: it is
// shown as it came, and is no letter.
constexpr char32_t KEY_UNREAD = 0xFFFD;

// One key press: the first key and all that arrived with it (the rest of a
// character, an escape sequence, a paste).
struct KeyPress {
    KeyRead read;
    char32_t keys[MAX_PRESS_KEYS];  // the characters of its first keys, 0 for a key without one
    std::size_t count;              // how many of them there are
    long long arrived_ms;           // when the first came, by process_clock_ms()
    // Where each key's bytes lie in bytes, as the console sent them.
    unsigned char bytes[MAX_PRESS_BYTES];
    std::size_t key_start[MAX_PRESS_KEYS];
    std::size_t key_length[MAX_PRESS_KEYS];
};

// Waits for one key press on the console.
KeyPress console_read_press(std::FILE* console);

// Shows a key of the press on the console, as it was typed.
void console_echo(std::FILE* console, const KeyPress& press, std::size_t key);

// Puts the console's mode back as it was and closes the stream.
void console_close(std::FILE* console);

// Puts the console's mode back and ends the question's line, for a process
// that ends now; safe in a signal handler and on another thread.
void console_restore_for_exit();
