// SPDX-License-Identifier: MIT
// The rules of an output's name: which names a list may write, how a
// list's name becomes the system's, and the parts of a path.
#pragma once

#include <cstddef>

#include "characters/encoding.h"
#include "system/files.h"

// The most bytes of a path the record keeps.
constexpr std::size_t PATH_SIZE = 4096;

// Whether a file name keeps the file in the folder the tool runs in or in a
// folder below it, by the given rules of names: the name does not start
// with a separator, none of its parts between separators is "..", and it
// holds none of the leaving bytes. The name is read byte by byte, as the
// tool holds it, and never changed: no byte inside a character of UTF-8 is
// ASCII, and where names are code page 932 bytes (whose second byte may be
// a backslash), only the slash parts folders.
bool stays_below_current_folder(const char* name, const NameRules& rules);

// Whether the system keeps the name as it is, by the given rules: its last
// part names no device (which would take the bytes, or swallow them, and
// never be a file), and does not end in a dot or blank the system drops
// (which would make or replace a file of another name than the one
// reported).
bool is_kept_as_it_is(const char* name, const NameRules& rules);

// Writes a list's name as the system is to take it into path (size bytes):
// a backslash parts folders in a list, as it does on Windows, so that one
// list makes one tree on every system; in a name kept as code page 932
// bytes, one that is the second byte of a character does not, the
// characters split as cp932_character_size() splits them. false when it
// does not fit.
bool system_path(HeldName name, char* path, std::size_t size);

// Whether a list may write the named file, by this system's rules of
// names: both of the above.
bool may_write_at(const char* name);

// Whether the byte is one of the set's.
bool is_one_of(char byte, const char* set);

// The folder a name is in, into folder: "." for a bare name. false when the
// name has no last part (an empty name, one ending in a separator) or is
// too long.
bool folder_of(const char* name, char* folder);

// The last part of a name: what follows its last separator.
const char* last_part(const char* name, const char* separators = SYSTEM_NAME_RULES.separators);

// Copies name into path, of size bytes; false when it does not fit.
bool take_path(char* path, const char* name, std::size_t size = PATH_SIZE);

// Joins a folder and a name in it into path; false when it does not fit.
bool join(const char* folder, const char* last, char* path);
