// SPDX-License-Identifier: MIT
// The rules of an output's name.
#include "output/names.h"

#include <algorithm>
#include <cstring>

namespace {

char upper(char byte)
{
    return byte >= 'a' && byte <= 'z' ? static_cast<char>(byte - 'a' + 'A') : byte;
}

// Whether the last part of a name is one of the devices Windows keeps in
// every folder (CON, NUL, COM1…): up to its first dot, blanks at its end
// left out, in any case. Windows counts the superscript digits one to three
// as digits there.
bool is_device_name(const char* part)
{
    std::size_t length = 0;
    while (part[length] != '\0' && part[length] != '.')
        ++length;
    while (length > 0 && part[length - 1] == ' ')
        --length;
    char stem[8] = {};
    if (length == 0 || length >= sizeof stem)
        return false;
    for (std::size_t i = 0; i < length; ++i)
        stem[i] = upper(part[i]);
    for (const char* device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
        if (std::strcmp(stem, device) == 0)
            return true;
    if (std::strncmp(stem, "COM", 3) != 0 && std::strncmp(stem, "LPT", 3) != 0)
        return false;
    const char* number = stem + 3;
    return (length == 4 && number[0] >= '1' && number[0] <= '9') ||
           (length == 5 && (std::strcmp(number, "\xC2\xB9") == 0 || std::strcmp(number, "\xC2\xB2") == 0 ||
                            std::strcmp(number, "\xC2\xB3") == 0));
}

}  // namespace

bool is_one_of(char byte, const char* set)
{
    // A loop over the set's one to three bytes, called for every byte of
    // every name: a call of strchr() costs more than the whole walk.
    for (; *set != '\0'; ++set)
        if (*set == byte)
            return true;
    return false;
}

// The folder a name is in, into folder: "." for a bare name. false when the
// name has no last part (an empty name, one ending in a separator) or is
// too long.
bool folder_of(const char* name, char* folder)
{
    std::size_t last = 0;  // just past the last separator
    std::size_t length = 0;
    for (; name[length] != '\0'; ++length)
        if (is_one_of(name[length], SYSTEM_NAME_RULES.separators))
            last = length + 1;
    if (length == 0 || last == length || length >= PATH_SIZE)
        return false;
    if (last == 0) {
        std::memcpy(folder, ".", 2);
        return true;
    }
    // A name right below the root keeps its separator as its folder.
    const std::size_t kept = last == 1 ? 1 : last - 1;
    std::memcpy(folder, name, kept);
    folder[kept] = '\0';
    return true;
}

// The last part of a name: what follows its last separator.
const char* last_part(const char* name, const char* separators)
{
    const char* last = name;
    for (const char* p = name; *p != '\0'; ++p)
        if (is_one_of(*p, separators))
            last = p + 1;
    return last;
}

// Copies name into path, of size bytes; false when it does not fit.
bool take_path(char* path, const char* name, std::size_t size)
{
    const std::size_t length = std::strlen(name);
    if (length >= size)
        return false;
    std::memcpy(path, name, length + 1);
    return true;
}

// Joins a folder and a name in it into path; false when it does not fit.
bool join(const char* folder, const char* last, char* path)
{
    const std::size_t folder_length = std::strlen(folder);
    const std::size_t last_length = std::strlen(last);
    if (folder_length + 1 + last_length >= PATH_SIZE)
        return false;
    std::copy_n(folder, folder_length, path);
    path[folder_length] = SYSTEM_NAME_RULES.separators[0];
    std::copy_n(last, last_length + 1, path + folder_length + 1);
    return true;
}

bool system_path(HeldName name, char* path, std::size_t size)
{
    if (!take_path(path, name.bytes, size))
        return false;
    const std::size_t length = std::strlen(path);
    // A name of code page 932 bytes is walked by its characters, whose
    // second byte may be a backslash; a name of UTF-8 holds none inside one.
    const bool by_cp932 = name.held == NAME_HELD_CP932;
    for (std::size_t at = 0; at < length; ++at) {
        if (by_cp932 && cp932_character_size(path + at) == 2)
            ++at;
        else if (path[at] == '\\')
            path[at] = SYSTEM_NAME_RULES.separators[0];
    }
    return true;
}

bool stays_below_current_folder(const char* name, const NameRules& rules)
{
    if (is_one_of(name[0], rules.separators))
        return false;
    std::size_t part = 0;  // where the part being read starts
    for (std::size_t i = 0;; ++i) {
        const char byte = name[i];
        if (byte == '\0' || is_one_of(byte, rules.separators)) {
            if (i - part == 2 && name[part] == '.' && name[part + 1] == '.')
                return false;
            if (byte == '\0')
                return true;
            part = i + 1;
        } else if (is_one_of(byte, rules.leaving_bytes)) {
            return false;
        }
    }
}

bool is_kept_as_it_is(const char* name, const NameRules& rules)
{
    // Where the system keeps every name as it is, the last part needs no
    // look.
    if (!rules.has_device_names && !rules.drops_trailing_dots)
        return true;
    const char* last = last_part(name, rules.separators);
    const std::size_t length = std::strlen(last);
    if (rules.has_device_names && is_device_name(last))
        return false;
    return !(rules.drops_trailing_dots && length > 0 && (last[length - 1] == '.' || last[length - 1] == ' '));
}

bool may_write_at(const char* name)
{
    return stays_below_current_folder(name, SYSTEM_NAME_RULES) && is_kept_as_it_is(name, SYSTEM_NAME_RULES);
}
