// SPDX-License-Identifier: MIT
// What the parts of the POSIX file layer share: descriptors, the last
// failure, and opening a name that stays below the current folder. Only
// *_posix.cpp files include it.
#pragma once

#include "system/files.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/types.h>

extern int g_error;  // errno of the last failure

// The descriptor of a file or folder; the current folder is the kernel's
// own stand-in for it, whose value differs from one system to another.
inline int fd_of(SystemFile file)
{
    return file == CURRENT_FOLDER ? AT_FDCWD : static_cast<int>(file);
}

// Notes errno as the last failure and returns what the caller returns.
template <typename Result> Result failed(Result result)
{
    g_error = errno;
    return result;
}

// The flag that opens a file or a folder only to look at it or to make
// files in it: O_PATH where the system has it, which needs neither read
// nor write permission; else a read that neither blocks on a FIFO nor
// takes a terminal.
extern const int OPEN_TO_LOOK;

// Opens the name with every part of it resolved below the current folder:
// no link may take it out (nor any absolute link, nor one of /proc's), and
// ".." never climbs above it. Fails with ELOOP where the name would leave.
int open_beneath(const char* name, int flags, mode_t mode);
