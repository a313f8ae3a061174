// SPDX-License-Identifier: MIT
// The record of the output in progress, which every way out reads, and its
// life: begun where nobody sees it, committed, or abandoned and taken back.
#pragma once

#include <cstddef>

#include "output/names.h"
#include "system/files.h"

// The most bytes of a hidden name: ".bankcut-", two numbers of sixteen
// hexadecimal digits with a dash between, ".tmp" and the terminator.
constexpr std::size_t HIDDEN_SIZE = 9 + 16 + 1 + 16 + 4 + 1;

// How many hidden names one file tries when each is taken.
constexpr int HIDDEN_ATTEMPTS = 16;

// What taking the output in progress back means.
enum OutputKind {
    OUTPUT_UNNAMED,   // a file nobody sees yet: it vanishes with its handle
    OUTPUT_MADE,      // a file the tool made under a name: removed while the name leads to it
    OUTPUT_IN_PLACE,  // a file the user agreed to replace, written where it stands: emptied and removed
                      // (another name of it, a hard link, then shows it empty)
    OUTPUT_DEVICE,    // a device or a pipe the user chose: never removed
};

// The output in progress, from its begin to its commit or abandon. There is
// one at a time; a way out reaches it only through g_published, which is
// set once the record is complete and cleared before it changes again.
struct OutputRecord {
    OutputKind kind;
    SystemFile file;
    FileIdentity identity;  // a named file, to take it back after its handle is gone
    // Where the file has or gets its name: its folder held open, and the
    // name's last part there. The file is made, named and taken back
    // through the folder, never by a path that could lead elsewhere by then.
    SystemFile folder;
    bool owns_folder;  // the folder was opened for this output
    char folder_path[PATH_SIZE];
    char last[PATH_SIZE];
    const char* standing;  // the last part a named file stands under in the folder: last or hidden
    // A file the user agreed to replace, held open (and locked) until the
    // new file takes its place; NO_FILE for none.
    SystemFile replaced;
    FileIdentity replaced_identity;
    // The new file cannot take the old one's place (the old one has other
    // names, or what it has cannot be given to a new file): once whole, it
    // is copied into the old one where it stands.
    bool in_place;
    char hidden[HIDDEN_SIZE];  // the name the new file has in the folder until then
};

// What stands at an output name when the question is asked: the entry
// itself and, through a symbolic link, the file it leads to.
struct Asked {
    FileIdentity entry;
    bool leads_to_file;  // false for a symbolic link that leads nowhere
    FileIdentity target;
};

// The one output in progress.
extern OutputRecord g_output;

// What the user was asked about, and whether a file replaces it.
extern Asked g_asked;
extern bool g_replacing;

// Whether two identities are of one file.
bool is_same_file(const FileIdentity& a, const FileIdentity& b);

// Whether they are of one file, unchanged since (its change time).
bool is_same_state(const FileIdentity& a, const FileIdentity& b);

// Makes the output in progress known to every way out. The record is
// complete before the pointer to it is set.
void publish();

// Takes the output in progress from the ways out; from here on none of
// them touches it.
void withdraw();

// Takes back the output the record holds: a file the tool wrote into is
// emptied, and its name removed only while it still leads to that very
// file; an unnamed file vanishes by itself; a device or a pipe is left
// alone. false when a file the tool wrote stays. Safe at any moment.
bool take_back(const OutputRecord& record);

// Takes back a named output after its handle is gone, opening it in its
// folder again: only while its name still leads to the file written.
bool take_back_closed(OutputRecord* record);

// Sets where the output gets its name; the folder is the output's to close
// when owns_folder.
bool start_output(SystemFile folder, bool owns_folder, const char* folder_path, const char* last);

// Lets go of what the output held besides its file.
void end_output();

// Makes the file under a name in the output's folder where the file system
// has no unnamed files: in one step that fails when anything stands there,
// locked against a second run, and recorded before any way out is let in,
// so that every way out takes it back.
bool make_named(const char* last);

// Writes the next hidden name into name (HIDDEN_SIZE bytes): the tool's
// mark, the process and a count. Every file the tool keeps out of sight
// under a name is given one of these, on every system.
void next_hidden_name(char* name);

// Begins the file in the output's folder, where nobody sees it: unnamed,
// or where the file system has none, under a hidden name, so that whatever
// ends the process never leaves a part of a sample under its name. false,
// with the cause in file_error(), when it cannot be made.
bool begin_unseen();

// Takes back the output's file and closes it. false when a file the tool
// wrote stays at its name.
bool abandon_file();

// Takes back the output in progress, and lets go of all it held.
bool abandon();
