// SPDX-License-Identifier: MIT
#include "system/final_path.h"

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
