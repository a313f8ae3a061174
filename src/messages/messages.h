// SPDX-License-Identifier: MIT
// The tool's fixed texts and the printers: one place decides which stream
// each text goes to and in which encoding it is written.
#pragma once

#include <cstddef>
#include <cstdio>

#include "characters/encoding.h"

// A fixed text: the code page 932 bytes that are printed, and the same text
// in UTF-8, which a stream that shows UTF-8 gets.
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

// Makes the console ready for the texts: the catalogue's and the others
// given.
void start_printing(const FixedText* others, std::size_t count);

// No name, for a text without one.
constexpr HeldName NO_NAME = {nullptr, NAME_HELD_BYTES};

// Prints a fixed text to the stream; "%s" in it stands for the name, shown
// as it is held: a list's name, or one typed on the command line, whose
// bytes are in the encoding of whoever typed them.
void print_text(std::FILE* stream, const FixedText& text, HeldName name = NO_NAME);

// Prints a message of the catalogue on its own stream.
void print_message(Message message, HeldName name = NO_NAME);
