// SPDX-License-Identifier: MIT
// What the terminal's key read on POSIX takes from the locale: the keys
// are typed in the encoding the texts are shown in.
#pragma once

#include <cstddef>

// The key at the start of bytes as a Unicode character, decoded from the
// encoding the texts are shown in, which the person at the terminal reads
// and types: UTF-8, the locale's converted one, or else code page 932
// (the C locale's, too). *length tells how many bytes it took. Typed text
// that does not decode is KEY_UNREAD, and takes the bytes up to the next
// control byte.
char32_t locale_key(const unsigned char* bytes, std::size_t count, std::size_t* length);
