// SPDX-License-Identifier: MIT
// The two formats the tool reads, the name list and the bank, and the
// extraction of one sample.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "bank/encoding.h"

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

// How the lines of a name list are written: as its own bytes (code page
// 932 or UTF-8), or as UTF-16 behind a byte-order mark in either byte order.
enum ListEncoding { LIST_BYTES, LIST_UTF16LE, LIST_UTF16BE };

// What the first bytes of a list tell about it.
struct ListStart {
    ListEncoding encoding;
    std::size_t mark_size;  // bytes of its byte-order mark, 0 without one
    bool decided;           // false while more bytes could still make a mark
};

// Reads the start of a list from its first count bytes.
ListStart read_list_start(const unsigned char* bytes, std::size_t count);

// A UTF-16 code unit from its two bytes in the list, in the list's order.
std::uint16_t utf16_unit(const unsigned char* bytes, ListEncoding encoding);

// The code point of one UTF-16 unit (count 1) or of a high surrogate and a
// low surrogate (count 2). Returns -1 when the units are no character: a
// surrogate alone, or a pair that is not a high and then a low surrogate.
std::int32_t utf16_code_point(const std::uint16_t* units, std::size_t count);

// The reading of one list. The whole list is read at its first line and
// held, so that its encoding is known before the first entry, a list from a
// pipe included; lists are small.
struct ListReading {
    bool started = false;
    ListEncoding encoding = LIST_BYTES;
    bool names_in_utf8 = false;      // else the names are code page 932
    unsigned char* bytes = nullptr;  // the list as read, its byte-order mark included
    std::size_t size = 0;
    std::size_t at = 0;   // where the next line starts
    bool failed = false;  // the stream failed before its end, which is where the reading breaks
};

// What read_list_line found.
enum ListRead {
    LIST_LINE,       // a line, in line
    LIST_END,        // nothing more: the end of the list, or 0x1A
    LIST_BROKEN,     // UTF-16 that ends in an odd byte or holds a lone surrogate, or a read error
    LIST_NO_MEMORY,  // the list does not fit in memory
};

// Reads the next line of the list into line (LIST_LINE_SIZE bytes), without
// its carriage returns and ending after its line feed, 255 bytes at the most.
// The byte 0x1A ends the list. A UTF-16 list is read as UTF-8, by the same
// rules, and a piece of a long line never ends within a character. The
// reading of one list starts from a ListReading of its own, which
// end_list_reading() lets go of.
ListRead read_list_line(std::FILE* list, ListReading* reading, char* line);

void end_list_reading(ListReading* reading);

// Makes the name field of an entry a name as the tool holds it, in name
// (FILE_NAME_SIZE bytes): UTF-8, decoded from code page 932 in a list of
// that code page. A code page 932 name with a byte sequence that is no
// character keeps its bytes where file names are bytes, and is the file's
// name as ever; on Windows it does not open (platform_names_are_bytes).
void take_list_name(const ListReading* reading, const char* field, char* name);

// Turns a line of the list into an entry. Returns false for a line that is
// not an entry line.
bool parse_list_line(const char* line, ListEntry* entry);

// Reads the next line of the list. Returns 1 when it is an entry the run
// takes (every entry when take_all is set, else those with *number) and sets
// *number and name (FILE_NAME_SIZE bytes); returns 0 otherwise. At the end
// of the list, or when the list cannot be read, it ends the process.
int read_list_entry(std::int32_t* number, char* name, std::FILE* list, bool take_all);

// Decodes a directory entry: two big-endian unsigned 32-bit values.
BankEntry decode_bank_entry(const unsigned char* bytes);

// Where the directory entry of a PCM number stands in the bank.
std::int64_t directory_position(std::int32_t number);

// Writes the sample of a PCM number into the named file. Returns 0 when it
// was written and -1 when the user kept the existing file. Any failure ends
// the process.
int extract_sample(std::int32_t number, const char* name, std::FILE* bank);
