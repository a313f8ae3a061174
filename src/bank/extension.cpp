// SPDX-License-Identifier: MIT
// The default extensions of the bank and the list.
#include "bank/extension.h"

#include <cstring>

char* add_default_extension(char* name, bool is_bank)
{
    // Both '/' and '\' end a directory part: a dot in "./bos" or "dir.x/bos"
    // belongs to the directory, not to the file name.
    const char* tail = name;
    for (const char* p = name; *p != '\0'; ++p)
        if (*p == '/' || *p == '\\')
            tail = p + 1;
    // The caller made room for the extension and its terminator.
    if (std::strchr(tail, '.') == nullptr)
        std::memcpy(name + std::strlen(name), default_extension(is_bank, false), EXTENSION_ROOM);
    return name;
}

const char* default_extension(bool is_bank, bool small_letters)
{
    if (small_letters)
        return is_bank ? ".pdx" : ".pdl";
    return is_bank ? ".PDX" : ".PDL";
}
