// SPDX-License-Identifier: MIT
// The characters of names: how the text of a list is recognised, code page
// 932 read as UTF-8 and written back, and a name as each stream shows it.
// Both builds share all of it, so a list gives the same names on each.
#pragma once

#include <cstddef>
#include <cstdint>

// How the lines of a name list are written: as bytes of code page 932, of
// UTF-8 or of EUC-JP, or as UTF-16 behind a byte-order mark in either byte
// order. The three of bytes come first, in the order a tie between their
// readings prefers them (plausibility.h).
enum ListEncoding { LIST_CP932, LIST_UTF8, LIST_EUCJP, LIST_UTF16LE, LIST_UTF16BE };

// How many encodings of bytes a list may be read in.
constexpr int BYTE_ENCODINGS = 3;

// What the first bytes of a list tell about it: UTF-8 or UTF-16 behind a
// mark; without one, bytes whose names must tell (LIST_CP932 until then).
struct ListStart {
    ListEncoding encoding;
    std::size_t mark_size;  // bytes of its byte-order mark, 0 without one
    bool decided;           // false while more bytes could still make a mark
};

// Reads the start of a list from its first count bytes.
ListStart read_list_start(const unsigned char* bytes, std::size_t count);

// Whether a UTF-16 unit is the first or the second half of a pair.
bool is_high_surrogate(std::uint16_t unit);
bool is_low_surrogate(std::uint16_t unit);

// A UTF-16 code unit from its two bytes in the list, in the list's order.
std::uint16_t utf16_unit(const unsigned char* bytes, ListEncoding encoding);

// The code point of one UTF-16 unit (count 1) or of a high surrogate and a
// low surrogate (count 2). Returns -1 when the units are no character: a
// surrogate alone, or a pair that is not a high and then a low surrogate.
std::int32_t utf16_code_point(const std::uint16_t* units, std::size_t count);

// Where a UTF-8 check stands after the bytes fed to it so far.
struct Utf8Check {
    bool valid = true;          // no byte so far broke the rules
    bool beyond_ascii = false;  // a byte above 0x7F came
    int expected = 0;           // bytes still to come of the current character
    unsigned char low = 0x80;   // the range the next of them must lie in
    unsigned char high = 0xBF;
};

// Feeds one byte to the check: valid UTF-8 is the shortest form of a
// character up to U+10FFFF that is no surrogate.
void check_utf8(Utf8Check* check, unsigned char byte);

// Whether the bytes, as a whole, are UTF-8.
bool is_utf8(const char* text, std::size_t length);

// Reads the UTF-8 character at text, of at most length bytes: returns its
// length, 1 to 4, and sets *code_point; returns 0 when the bytes there make
// no character.
std::size_t decode_utf8(const char* text, std::size_t length, std::int32_t* code_point);

// Writes the UTF-8 bytes of a code point below 0x110000 to out and returns
// how many there are, 1 to 4.
std::size_t encode_utf8(std::int32_t code_point, char* out);

// The character of code page 932 bytes at text: sets *code_point and
// returns how many bytes it took, 1 or 2; returns 0 when they make none (a
// byte that is no character, a lead byte without its second byte, or a
// pair the code page leaves empty).
std::size_t decode_cp932(const char* text, std::int32_t* code_point);

// How many bytes of a name code page 932 takes as one character at text
// (which is no NUL), whether its table defines that character or not: 2
// for a lead byte (0x81 to 0x9F, 0xE0 to 0xFC) followed by a second byte
// (0x40 to 0x7E, 0x80 to 0xFC), else 1. This is how Windows splits such a
// name, so a backslash after a pair the table leaves empty parts folders,
// and one that is the second byte of a pair does not.
std::size_t cp932_character_size(const char* text);

// Writes the code page 932 bytes of a character to out and returns how many
// there are, 1 or 2; 0 when the code page lacks it. The characters that
// other systems' input methods type for the code page's wave dash, double
// bar, minus, cent, pound and not signs (U+301C, U+2016, U+2212, U+00A2,
// U+00A3, U+00AC) get those, as people expect when a name is shown.
std::size_t encode_cp932(std::int32_t code_point, char* out);

// How many bytes the character that starts with the byte takes at most in
// a list of bytes of the encoding: 1 to 4.
std::size_t declared_size(ListEncoding encoding, unsigned char first);

// Whether the byte can stand after the first of a character of the
// encoding. No byte below 0x40 ever can: a blank,
// '=', '*', a line feed or a carriage return is always itself.
bool continues_character(ListEncoding encoding, unsigned char byte);

// How many bytes the character at text (length bytes, at least 1) takes in
// the encoding: its declared size, or fewer where a byte cannot continue
// it or the bytes end; a byte that starts no character is one.
std::size_t character_size(ListEncoding encoding, const char* text, std::size_t length);

// The character of size bytes (as character_size counts them) at text in
// an encoding of bytes: its code point, or -1 when they make none.
std::int32_t decode_character(ListEncoding encoding, const char* text, std::size_t size);

// The bytes of the full-width blank U+3000 in an encoding of bytes, which
// a list line takes for a blank: 81 40 in code page 932, A1 A1 in EUC-JP,
// E3 80 80 in UTF-8.
const char* full_width_blank(ListEncoding encoding);

// The EUC-JP character at text (EUC-JP-MS, as Windows reads it, with its
// three-byte set after 0x8F): sets *code_point and returns how many bytes
// it took, 1 to 3; 0 when they make none.
std::size_t decode_eucjp(const char* text, std::size_t length, std::int32_t* code_point);

// Writes the EUC-JP bytes of a character to out (EUC-JP-MS, as iconv
// writes it) and returns how many there are, 1 to 3; 0 when EUC-JP lacks
// it. A character of two places takes the first, two bytes before three;
// the C1 controls stand as their byte, and the characters other systems
// type for the wave dash, the double bar, the dashes, the minus, the cent,
// pound, not, yen and broken-bar signs and the overline take what iconv
// gives them.
std::size_t encode_eucjp(std::int32_t code_point, char* out);

// Turns a name of code page 932 or EUC-JP into UTF-8, as cp932_to_utf8
// does.
bool name_to_utf8(ListEncoding encoding, const char* name, char* out, std::size_t size);

// Turns a code page 932 name into UTF-8, in out (size bytes; three for each
// byte of the name and one more always suffice). What makes no character
// becomes '?', a pair the table leaves empty one '?' for both its bytes;
// then, or when out is too small, returns false.
bool cp932_to_utf8(const char* name, char* out, std::size_t size);

// Whether a character shown on a terminal could drive it instead of being
// read: the C0 and C1 controls and DEL, which start escape sequences and
// ring bells, and the bidirectional embeddings, overrides and isolates,
// which reorder what follows them.
bool drives_terminal(std::int32_t code_point);

// Whether a byte is a printable ASCII character: the same character in
// every encoding here and on every stream, which most names are made of.
inline bool is_printable_ascii(char byte)
{
    return byte >= 0x20 && byte < 0x7F;
}

// The encoding a stream takes names in: UTF-8 (also where the console
// converts it to an encoding of its own), or code page 932 like the tool's
// own texts.
enum NameForm { NAME_UTF8, NAME_CP932 };

// How the bytes of a name are held.
enum NameHeld {
    NAME_HELD_UTF8,   // characters in UTF-8: a list's name read as text, whatever the list's encoding
    NAME_HELD_CP932,  // a list's name kept as its bytes, because they make no name of characters; code
                      // page 932, the format's own, splits and shows them
    NAME_HELD_BYTES,  // bytes of no known encoding: a name typed on the command line
};

// A name as the tool holds it: its bytes, and how they are held. The two go
// together from the list to every place that writes or shows the name, so
// that nothing guesses again from the bytes how they were read.
struct HeldName {
    const char* bytes;
    NameHeld held;
};

// How a name is shown on one stream.
struct NameShow {
    NameForm form;
    bool on_terminal;  // nothing that could drive the terminal reaches it
    NameHeld held;
};

// How the name shows on a stream that takes names in form: as it is held.
// A typed name, whose encoding nobody told, shows as UTF-8 where its bytes
// are UTF-8.
NameShow name_show(HeldName name, NameForm form, bool on_terminal);

// Whether the name goes out as the bytes it is held in rather than as
// characters: bytes of no known encoding anywhere, and a code page 932 name
// where no terminal shows it.
bool name_shows_as_bytes(const NameShow& show);

// Writes a name as a stream shows it into out (size bytes, at least 4),
// from name + *at on, as many whole characters as fit; moves *at past them
// and returns how many bytes it wrote. A file or a pipe gets a name held in
// UTF-8 in its form (a character code page 932 lacks as '?'), and any other
// name as its bytes are. A terminal gets every character in its form: a
// name kept as code page 932 bytes as code page 932 reads them, split as
// cp932_character_size() splits them, '?' for what makes no character;
// bytes of no known encoding as they are; and '?' for every character that
// could drive it.
std::size_t show_name(const char* name, std::size_t* at, const NameShow& show, char* out, std::size_t size);
