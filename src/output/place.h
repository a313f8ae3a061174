// SPDX-License-Identifier: MIT
// Where a sample's file is made and what stands there: the look at a
// name, the inputs that are never outputs, and the way through links to
// the file a name leads to.
#pragma once

#include "output/record.h"

enum Look {
    LOOK_FREE,    // nothing stands at the name
    LOOK_TAKEN,   // something that is no folder stands there
    LOOK_FOLDER,  // a folder stands there, which is never replaced nor asked about
    LOOK_LEAVES,  // a link there leads out of the current folder
    LOOK_FAILED,
};

// Where a sample's file is made: the name, its last part, and its folder
// held open, so that no part of the folder can be swapped for a link
// between the making, the naming and the looks.
struct Place {
    const char* name;  // as the system takes it
    HeldName shown;    // as the list has it, for the messages
    const char* folder_path;
    const char* last;
    SystemFile folder;
};

// Looks at what stands at the name, the way the question is asked about it:
// the entry in its folder and, for a link, where it leads.
Look look_at(const Place& place, Asked* asked);

// Whether what stands at an output name is the bank or the list.
bool is_input(const Asked& asked);

// Whether the name still leads to what the user was asked about: the entry
// at the name, and the file at the end of its links in the folder held open.
bool is_still_as_asked(const Place& place);

// Starts the output where the name leads: at the end of its links, each
// followed by the same rule as a list's name, below the current folder, in
// the folder held open from here to the rename. Through no link, that is
// the name itself; through a dangling link, where the file would appear.
// Where the system follows links by itself (Windows), it is the name too,
// and what it leads to is judged when it is opened.
bool start_at_target(const Place& place, const Asked& asked);
