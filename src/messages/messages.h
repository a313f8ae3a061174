// SPDX-License-Identifier: MIT
// The tool's fixed texts and the printers: one place decides which stream
// each text goes to and in which encoding it is written.
#pragma once

#include <cstddef>
#include <cstdio>

#include "characters/encoding.h"
#include "messages/texts.h"

// Makes the texts' code page 932 bytes from their readable form, once;
// then the console is made ready for them. Before anything is printed.
void start_printing();

// Writes a readable text (UTF-8) as code page 932 into out (size bytes),
// with its terminator. A character the code page lacks becomes '?', and
// the text is cut where out ends; then it returns false.
bool text_to_cp932(const char* readable, char* out, std::size_t size);

// The code page 932 bytes of a text, as start_printing() made them.
const char* message_bytes(Message message);

// No name, for a text without one.
constexpr HeldName NO_NAME = {nullptr, NAME_HELD_BYTES};

// Prints a text to the stream; "%s" in it stands for the name, shown as it
// is held: a list's name, or one typed on the command line, whose bytes
// are in the encoding of whoever typed them.
void print_text(std::FILE* stream, Message message, HeldName name = NO_NAME);

// Prints a message of the catalogue on its own stream.
void print_message(Message message, HeldName name = NO_NAME);
