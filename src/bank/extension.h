// SPDX-License-Identifier: MIT
// The default extensions of the two formats: a bank is a PDX file, a name
// list a PDL file, and a name given without an extension gets its own.
#pragma once

#include <cstddef>

// Room a name copy keeps for a four-byte extension and its terminator.
constexpr std::size_t EXTENSION_ROOM = 5;

// Appends ".PDX" (for the bank) or ".PDL" (for the list) to a name whose last
// part holds no dot. The buffer must have EXTENSION_ROOM bytes to spare.
// Returns the same buffer.
char* add_default_extension(char* name, bool is_bank);

// The default extension of the bank or the list, with its dot: in capitals,
// as add_default_extension() appends it, or in small letters, as banks and
// lists from Windows are often named (drums.pdx).
const char* default_extension(bool is_bank, bool small_letters);
