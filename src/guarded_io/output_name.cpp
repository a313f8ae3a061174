// SPDX-License-Identifier: MIT
// Where a list may put its files: the folder the tool runs in and the
// folders below it, nowhere else.
#include <cstring>

#include "guarded_io/guarded_io.h"
#include "platform/platform.h"

namespace {

bool is_one_of(char byte, const char* set)
{
    // strchr() finds the terminator of the set too.
    return byte != '\0' && std::strchr(set, byte) != nullptr;
}

}  // namespace

bool stays_below_current_folder(const char* name, const char* separators, const char* leaving_bytes)
{
    if (is_one_of(name[0], separators))
        return false;
    std::size_t part = 0;  // where the part being read starts
    for (std::size_t i = 0;; ++i) {
        const char byte = name[i];
        if (byte == '\0' || is_one_of(byte, separators)) {
            if (i - part == 2 && name[part] == '.' && name[part + 1] == '.')
                return false;
            if (byte == '\0')
                return true;
            part = i + 1;
        } else if (is_one_of(byte, leaving_bytes)) {
            return false;
        }
    }
}

bool may_write_at(const char* name)
{
    return stays_below_current_folder(name, PLATFORM_NAME_SEPARATORS, PLATFORM_NAME_LEAVING_BYTES);
}
