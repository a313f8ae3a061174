// SPDX-License-Identifier: MIT
// The encoding a locale's name tells, for a build whose C library has no
// locales of its own to ask.
#pragma once

// The encodings of a terminal the tool tells apart.
enum NamedEncoding {
    NAMED_NONE,   // the name tells none: C, POSIX, or no character set after the language
    NAMED_UTF8,   // UTF-8
    NAMED_EUCJP,  // EUC-JP
    NAMED_CP932,  // code page 932, by any of its names (Shift_JIS, SJIS, ...)
    NAMED_OTHER,  // another character set
};

// The encoding of a locale's name, language[_territory][.charset][@modifier]:
// its character set, whatever its case and its dashes and underscores.
NamedEncoding locale_name_encoding(const char* name);

// The locale of the terminal's characters as POSIX chooses it from the
// values of LC_ALL, LC_CTYPE and LANG (nullptr for one not set): the first
// that is set and not empty, or nullptr when none is.
const char* chosen_locale(const char* lc_all, const char* lc_ctype, const char* lang);
