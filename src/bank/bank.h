// SPDX-License-Identifier: MIT
// The two formats the tool reads, the name list and the bank: pure readers
// that return values, over bytes the driver read.
#pragma once

#include <cstddef>
#include <cstdint>

#include "characters/encoding.h"
#include "characters/plausibility.h"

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

// The judgement of a list of bytes without a byte-order mark: each of its
// three readings, fed the list's bytes as they come, up to its first 0x1A.
// Whole lines decide, each by the name field of its entry as that reading
// finds it; comments and lines that are no entry play no part.
struct ReadingJudgement {
    bool valid = true;  // every name makes characters in this reading
    Plausibility plausibility;
    int field = 0;         // where in its line the reading stands
    char pending[4] = {};  // the bytes of a character not yet whole
    std::size_t pending_count = 0;
};

struct ListJudgement {
    ReadingJudgement readings[BYTE_ENCODINGS];  // by ListEncoding
    bool line_start = true;
    bool ended = false;  // 0x1A came: nothing after it counts
};

// Feeds the next count bytes of the list to the judgement.
void judge_list_bytes(ListJudgement* judgement, const unsigned char* bytes, std::size_t count);

// The encoding of the list, once all of it was fed.
ListEncoding judged_encoding(ListJudgement* judgement);

// The reading of one list, over bytes the caller hands it a window at a
// time, so that no list is ever held whole.
struct ListReading {
    ListEncoding encoding = LIST_CP932;
    const unsigned char* bytes = nullptr;  // the window of the list at hand
    std::size_t size = 0;
    std::size_t at = 0;              // where the next byte to read stands in it
    bool more_to_come = false;       // the list goes on past the window
    bool failed = false;             // the file failed past the window, which is where the reading breaks
    std::size_t line_count = 0;      // bytes of the line being read, while it waits for more
    std::size_t character_left = 0;  // bytes still to come of the character the line ends in
};

// Starts the reading of a list whose first bytes (three, or all it has)
// are in its window: passes a byte-order mark and takes the encoding it
// names. true when there is none, and the list's names must be judged.
bool start_list_reading(ListReading* reading);

// What read_list_line found.
enum ListRead {
    LIST_LINE,    // a line, in line
    LIST_END,     // nothing more: the end of the list, or 0x1A
    LIST_BROKEN,  // UTF-16 that ends in an odd byte or holds a lone surrogate, or a read error
    LIST_MORE,    // the window ran out inside a line: the caller gives the next one and reads again
};

// Reads the next line of the list into line (LIST_LINE_SIZE bytes), without
// its carriage returns and ending after its line feed, 255 bytes at the most.
// The byte 0x1A ends the list. A UTF-16 list is read as UTF-8, by the same
// rules. A piece of a long line never ends within a character of the list's
// encoding: the character starts the next piece. Where it gives LIST_MORE,
// the line so far stays in line, and the bytes from reading->at on must
// start the next window (a UTF-16 character waits whole there).
ListRead read_list_line(ListReading* reading, char* line);

// The encoding of the lines read_list_line gives: a UTF-16 list's are UTF-8.
ListEncoding line_encoding(ListEncoding encoding);

// Makes the name field of an entry a name as the tool holds it, in name
// (FILE_NAME_SIZE bytes), and returns how it is held: UTF-8, decoded from
// code page 932 or EUC-JP in a list of those. A name with a byte sequence
// that is no character of its encoding keeps its bytes where names_are_bytes
// (file names are bytes to the system), and is the file's name as ever;
// elsewhere such bytes become '?', which no Windows name holds, so that it
// does not open. A name of a UTF-8 list (behind its mark) that is no UTF-8
// keeps its bytes too. Kept bytes are NAME_HELD_CP932.
NameHeld take_list_name(ListEncoding encoding, const char* field, char* name, bool names_are_bytes);

// Turns a line of the list, of the encoding (UTF-8 for a UTF-16 list), into
// an entry. Returns false for a line that is not an entry line. A
// full-width blank counts as a blank.
bool parse_list_line(const char* line, ListEncoding encoding, ListEntry* entry);

// Decodes a directory entry: two big-endian unsigned 32-bit values.
BankEntry decode_bank_entry(const unsigned char* bytes);

// Where the directory entry of a PCM number stands in the bank.
std::int64_t directory_position(std::int32_t number);

// Whether a position of the bank can be reached: file offsets here are
// signed 32-bit values, so 0 to 2^31 - 1.
bool is_seekable(std::int64_t position);
