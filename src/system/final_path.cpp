// SPDX-License-Identifier: MIT
#include "system/final_path.h"

#include <algorithm>
#include <cwchar>

namespace {

// How much of the path past the folder's own path is left, or nullptr when
// the path is neither the folder nor below it. A separator that ends the
// folder's path (the root of a drive, "\\?\C:\") counts as the separator
// after it; one that ends the path (a folder given as "run\") is no part.
const wchar_t* rest_below(const wchar_t* folder, const wchar_t* path)
{
    std::size_t length = std::wcslen(folder);
    if (length == 0)
        return nullptr;
    const bool ends_with_separator = folder[length - 1] == L'\\';
    if (ends_with_separator)
        --length;
    if (std::wcsncmp(path, folder, length) != 0)
        return nullptr;
    const wchar_t* rest = path + length;
    if (*rest == L'\0')
        return rest;
    if (*rest != L'\\')
        return nullptr;
    while (*rest == L'\\')
        ++rest;
    return rest;
}

bool is_separator(wchar_t unit)
{
    return unit == L'\\' || unit == L'/';
}

// An ASCII letter in upper case; every other unit as it is.
wchar_t folded(wchar_t unit)
{
    return unit >= L'a' && unit <= L'z' ? static_cast<wchar_t>(unit - L'a' + L'A') : unit;
}

bool starts_with_folded(const wchar_t* text, const wchar_t* start)
{
    for (; *start != L'\0'; ++text, ++start)
        if (folded(*text) != folded(*start))
            return false;
    return true;
}

// A path without the prefix that takes it past Windows' reading of paths
// ("\\?\") or names it in the system's own space ("\??\"), which lead to
// the same place.
const wchar_t* without_prefix(const wchar_t* path)
{
    return std::wcsncmp(path, L"\\\\?\\", 4) == 0 || std::wcsncmp(path, L"\\??\\", 4) == 0 ? path + 4 : path;
}

// Takes the last part of a name below a folder away, as ".." does; false
// when there is none, and ".." would leave the folder.
bool drop_last_part(const wchar_t* below, std::size_t* length)
{
    if (*length == 0)
        return false;
    while (*length > 0 && below[*length - 1] != L'\\')
        --*length;
    if (*length > 0)
        --*length;
    return true;
}

// Adds a part to a name below a folder, after a backslash unless it is the
// first; false for a part that names a drive or a stream, or that does not
// fit.
bool append_part(const wchar_t* part, std::size_t part_length, wchar_t* below, std::size_t size, std::size_t* length)
{
    const std::size_t separator = *length > 0 ? 1 : 0;
    if (std::wmemchr(part, L':', part_length) != nullptr || *length + separator + part_length >= size)
        return false;
    if (separator != 0)
        below[(*length)++] = L'\\';
    std::wmemmove(below + *length, part, part_length);
    *length += part_length;
    return true;
}

}  // namespace

bool is_final_path_below(const wchar_t* folder, const wchar_t* path)
{
    return rest_below(folder, path) != nullptr;
}

bool is_final_path_in(const wchar_t* folder, const wchar_t* path)
{
    const wchar_t* rest = rest_below(folder, path);
    if (rest == nullptr || *rest == L'\0')
        return false;
    const wchar_t* separator = std::wcschr(rest, L'\\');
    // A separator may end the part; nothing may follow it.
    return separator == nullptr || separator[1 + std::wcsspn(separator + 1, L"\\")] == L'\0';
}

bool is_final_path_of(const wchar_t* folder, const wchar_t* last, const wchar_t* path)
{
    const wchar_t* rest = rest_below(folder, path);
    return rest != nullptr && *last != L'\0' && std::wcscmp(rest, last) == 0;
}

bool normalize_below(const wchar_t* name, wchar_t* below, std::size_t size)
{
    // Written as it is read, below may be name itself: what is written
    // never runs ahead of what is read, and the end is marked only at the
    // end.
    std::size_t length = 0;  // of what is written into below
    for (const wchar_t* part = name; *part != L'\0';) {
        std::size_t part_length = 0;
        while (part[part_length] != L'\0' && !is_separator(part[part_length]))
            ++part_length;
        const wchar_t* next = part + part_length;
        while (is_separator(*next))
            ++next;
        const bool kept = part_length == 2 && part[0] == L'.' && part[1] == L'.'
                              ? drop_last_part(below, &length)
                              : part_length == 0 || (part_length == 1 && part[0] == L'.') ||
                                    append_part(part, part_length, below, size, &length);
        if (!kept)
            return false;
        part = next;
    }
    if (length >= size)
        return false;
    below[length] = L'\0';
    return true;
}

bool link_target_below(const wchar_t* current, const wchar_t* link_folder, const wchar_t* target, bool relative,
                       wchar_t* below, std::size_t size)
{
    if (relative) {
        // From the root of the drive, whichever it is then.
        if (is_separator(target[0]))
            return false;
        const std::size_t folder_length = std::wcslen(link_folder);
        const std::size_t target_length = std::wcslen(target);
        if (folder_length + 1 + target_length >= size)
            return false;
        std::copy_n(link_folder, folder_length, below);
        below[folder_length] = L'\\';
        std::copy_n(target, target_length + 1, below + folder_length + 1);
        // Read in place: the normal form is never longer than what it reads.
        return normalize_below(below, below, size);
    }
    const wchar_t* here = without_prefix(current);
    const wchar_t* there = without_prefix(target);
    // A share of a server, a drive's root alone, or no drive at all.
    if (there == target && is_separator(target[0]))
        return false;
    if (starts_with_folded(here, L"UNC\\") || starts_with_folded(there, L"UNC\\") || here[0] == L'\0' ||
        here[1] != L':' || there[0] == L'\0' || there[1] != L':')
        return false;
    std::size_t length = std::wcslen(here);
    while (length > 0 && here[length - 1] == L'\\')
        --length;
    for (std::size_t i = 0; i < length; ++i)
        if (folded(here[i]) != folded(there[i]))
            return false;
    if (there[length] != L'\0' && !is_separator(there[length]))
        return false;
    return normalize_below(there + length, below, size);
}
