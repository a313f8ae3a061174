// SPDX-License-Identifier: MIT
// The bank's bytes as the run reads them: through a window held in memory,
// with zeros for whatever lies past the bank's end. Where a directory entry
// says more than the bank holds, the rest of the sample is zeros, wherever
// it is read.
#pragma once

#include <cstddef>
#include <cstdint>

#include "messages/messages.h"
#include "system/files.h"

// What the run says of a bank that cannot be read: the list's
// access-failure text serves any file that cannot be read.
constexpr Message BANK_READ_FAILURE = MSG_LIST_ACCESS_FAILURE;

// Bytes of a file from a position on, as bank_bytes() finds them.
struct BankBytes {
    const unsigned char* bytes;
    std::size_t size;  // never 0
    bool past_end;     // the position lies past the file's end: the bytes are zeros
};

// The bytes of a file (the bank, or a file copied the same way) from the
// position on, from the window, which is read there anew when it does not
// hold the position. false when a read failed.
bool bank_bytes(SystemFile file, std::uint64_t position, BankBytes* found);

// Reads size bytes of a file from the position on into bytes, zeros past
// its end. Returns how many were read before a read failed: size when none
// did.
std::size_t bank_read(SystemFile file, std::uint64_t position, unsigned char* bytes, std::size_t size);

// Forgets what the window holds of a file whose handle is to be closed:
// the system may give the same handle to another file.
void bank_forget(SystemFile file);
