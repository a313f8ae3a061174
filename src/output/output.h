// SPDX-License-Identifier: MIT
// The life of a sample's file: which names a list may write, the look at
// what stands there, the question, the write where nobody sees it, and the
// step that gives it its name or takes it back, on every way out.
#pragma once

#include <cstddef>
#include <cstdint>

#include "characters/encoding.h"
#include "system/files.h"

// Whether a file name keeps the file in the folder the tool runs in or in a
// folder below it, by the given rules of names: the name does not start
// with a separator, none of its parts between separators is "..", and it
// holds none of the leaving bytes. The name is read byte by byte, as the
// tool holds it, and never changed: no byte inside a character of UTF-8 is
// ASCII, and where names are code page 932 bytes (whose second byte may be
// a backslash), only the slash parts folders.
bool stays_below_current_folder(const char* name, const NameRules& rules);

// Whether the system keeps the name as it is, by the given rules: its last
// part names no device (which would take the bytes, or swallow them, and
// never be a file), and does not end in a dot or blank the system drops
// (which would make or replace a file of another name than the one
// reported).
bool is_kept_as_it_is(const char* name, const NameRules& rules);

// Writes a list's name as the system is to take it into path (size bytes):
// a backslash parts folders in a list, as it does on Windows, so that one
// list makes one tree on every system; in a name kept as code page 932
// bytes, one that is the second byte of a character does not, the
// characters split as cp932_character_size() splits them. false when it
// does not fit.
bool system_path(HeldName name, char* path, std::size_t size);

// Whether a list may write the named file, by this system's rules of
// names: both of the above.
bool may_write_at(const char* name);

// Makes every way out of the process take back the output in progress.
// Called once, before any file is written.
void guard_output();

// Notes a file the run reads (the bank, the list), which is never offered
// for replacing.
void note_input(SystemFile input);

// What became of one sample.
enum SampleWritten {
    SAMPLE_WRITTEN,  // complete under its name, and reported
    SAMPLE_SKIPPED,  // the user kept the file that stood there, and that was reported
    SAMPLE_FAILED,   // its message was printed, and nothing of it is left: the run ends
};

// Writes length bytes of the bank from offset on under the name, zeros for
// whatever lies past the bank's end. A new file gets its name only when it
// is whole; before anything that stands at the name is replaced, the user
// is asked.
SampleWritten write_sample(HeldName name, SystemFile bank, std::uint64_t offset, std::uint64_t length);
