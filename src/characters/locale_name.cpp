// SPDX-License-Identifier: MIT
// The encoding a locale's name tells.
#include "characters/locale_name.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

NamedEncoding locale_name_encoding(const char* name)
{
    // The character set starts after the first dot, so a name with no dot, such as C, POSIX or
    // ja_JP, tells none.
    const char* dot = std::strchr(name, '.');
    if (dot == nullptr)
        return NAMED_NONE;
    // The character set as the C library compares them: letters and digits
    // alone, in lower case, up to the modifier.
    char charset[32];
    std::size_t length = 0;
    // Reading stops at '@', so the modifier never counts, and dashes and underscores are dropped:
    // "Shift_JIS" becomes "shiftjis", "UTF-8" becomes "utf8".
    for (const char* at = dot + 1; *at != '\0' && *at != '@'; ++at) {
        const char c = *at;
        // A set of 31 kept characters with more still to read is longer than any known name, so it
        // is another.
        if (length == sizeof charset - 1)
            return NAMED_OTHER;
        if (c >= 'A' && c <= 'Z')
            charset[length++] = static_cast<char>(c - 'A' + 'a');
        else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            charset[length++] = c;
    }
    charset[length] = '\0';
    const auto is = [&charset](std::initializer_list<const char*> names) {
        return std::any_of(names.begin(), names.end(),
                           [&charset](const char* known) { return std::strcmp(charset, known) == 0; });
    };
    if (is({"utf8"}))
        return NAMED_UTF8;
    if (is({"eucjp", "eucjpms", "ujis"}))
        return NAMED_EUCJP;
    if (is({"sjis", "shiftjis", "cp932", "windows31j", "mskanji", "ms932"}))
        return NAMED_CP932;
    // A dot with nothing kept after it, as in "C." or "ja_JP.@euro", tells none.
    return length == 0 ? NAMED_NONE : NAMED_OTHER;
}

const char* chosen_locale(const char* lc_all, const char* lc_ctype, const char* lang)
{
    // The first set and non-empty value wins, so LC_ALL outranks LC_CTYPE, which outranks LANG.
    for (const char* value : {lc_all, lc_ctype, lang})
        if (value != nullptr && *value != '\0')
            return value;
    return nullptr;
}
