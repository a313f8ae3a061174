// SPDX-License-Identifier: MIT
// The life of a sample's file: which names a list may write, the look at
// what stands there, the question, the write where nobody sees it, and the
// step that gives it its name or takes it back, on every way out.
#pragma once

#include <cstddef>
#include <cstdint>

#include "characters/encoding.h"
#include "output/names.h"
#include "system/files.h"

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
