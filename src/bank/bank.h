// SPDX-License-Identifier: MIT
// The two formats the tool reads, the name list and the bank: pure readers
// that return values, over bytes the driver read.
#pragma once

#include <cstddef>
#include <cstdint>

#include "characters/encoding.h"

// Bytes of the name buffer: a name of at most 255 bytes and its terminator.
constexpr std::size_t NAME_SIZE = 256;

// Bytes of a name as the tool holds it: a list name may grow on its way
// there (a code page 932 byte can take three bytes of UTF-8).
constexpr std::size_t FILE_NAME_SIZE = 3 * NAME_SIZE;

// Bytes of the line buffer: a list is read at most 255 bytes at a time.
constexpr std::size_t LIST_LINE_SIZE = 256;

// Bytes of one directory entry of a bank.
constexpr std::size_t BANK_ENTRY_SIZE = 8;

// One entry line of the name list.
struct ListEntry {
    std::int32_t number;
    char name[NAME_SIZE];
};

// One directory entry of the bank.
struct BankEntry {
    std::uint32_t offset;  // where the sample starts, from the start of the file
    std::uint32_t length;  // how many bytes it has
};

// Reads a decimal number as the command line and the list write it: leading
// white space, an optional sign, digits up to the first byte that is not one.
// No digits give 0; values beyond 32 bits stop at the nearest limit.
std::int32_t parse_pcm_number(const char* text);

// The reading of one list, held whole, so that its encoding is known before
// the first entry, a list from a pipe included; lists are small.
struct ListReading {
    ListEncoding encoding = LIST_BYTES;
    bool names_in_utf8 = false;            // else the names are code page 932
    const unsigned char* bytes = nullptr;  // the list as read, its byte-order mark included
    std::size_t size = 0;
    std::size_t at = 0;   // where the next line starts
    bool failed = false;  // the file failed before its end, which is where the reading breaks
};

// Whether a list of bytes without a byte-order mark is UTF-8, by its
// names alone (characters/encoding.h says how): the lines as the reader
// reads them, up to the first 0x1A, and the name field of each entry line.
bool list_names_are_utf8(const unsigned char* bytes, std::size_t size);

// Starts the reading of a list held in bytes, which stay the caller's, and
// decides, once, how it is written. failed tells that the file could not be
// read past those bytes.
void start_list_reading(ListReading* reading, const unsigned char* bytes, std::size_t size, bool failed);

// What read_list_line found.
enum ListRead {
    LIST_LINE,    // a line, in line
    LIST_END,     // nothing more: the end of the list, or 0x1A
    LIST_BROKEN,  // UTF-16 that ends in an odd byte or holds a lone surrogate, or a read error
};

// Reads the next line of the list into line (LIST_LINE_SIZE bytes), without
// its carriage returns and ending after its line feed, 255 bytes at the most.
// The byte 0x1A ends the list. A UTF-16 list is read as UTF-8, by the same
// rules, and a piece of a long line never ends within a character.
ListRead read_list_line(ListReading* reading, char* line);

// Makes the name field of an entry a name as the tool holds it, in name
// (FILE_NAME_SIZE bytes), and returns how it is held: UTF-8, decoded from
// code page 932 in a list of that code page. A code page 932 name with a
// byte sequence that is no character keeps its bytes where names_are_bytes
// (file names are bytes to the system), and is the file's name as ever;
// elsewhere such bytes become '?', which no Windows name holds, so that it
// does not open. A name of a UTF-8 list (behind its mark) that is no UTF-8
// keeps its bytes too. Kept bytes are NAME_HELD_CP932.
NameHeld take_list_name(const ListReading* reading, const char* field, char* name, bool names_are_bytes);

// Turns a line of the list into an entry. Returns false for a line that is
// not an entry line.
bool parse_list_line(const char* line, ListEntry* entry);

// Decodes a directory entry: two big-endian unsigned 32-bit values.
BankEntry decode_bank_entry(const unsigned char* bytes);

// Where the directory entry of a PCM number stands in the bank.
std::int64_t directory_position(std::int32_t number);

// Whether a position of the bank can be reached: file offsets here are
// signed 32-bit values, so 0 to 2^31 - 1.
bool is_seekable(std::int64_t position);
