// SPDX-License-Identifier: MIT
// The record of the output in progress and its life.
#include "output/record.h"

#include <atomic>
#include <cstdio>

#include "output/output.h"
#include "system/process.h"
#include "system/stops.h"

OutputRecord g_output;
Asked g_asked;
bool g_replacing = false;

namespace {

unsigned long g_hidden_count = 0;                       // hidden names made so far
std::atomic<const OutputRecord*> g_published{nullptr};  // what a way out takes back
static_assert(std::atomic<const OutputRecord*>::is_always_lock_free, "a signal handler reads it");

void take_back_on_stop()
{
    const OutputRecord* record = g_published.exchange(nullptr);
    if (record != nullptr)
        (void)take_back(*record);
}

}  // namespace

bool is_same_file(const FileIdentity& a, const FileIdentity& b)
{
    return a.device == b.device && a.file == b.file;
}

bool is_same_state(const FileIdentity& a, const FileIdentity& b)
{
    return is_same_file(a, b) && a.changed == b.changed;
}

// Makes the output in progress known to every way out. The record is
// complete before the pointer to it is set.
void publish()
{
    std::atomic_signal_fence(std::memory_order_seq_cst);
    g_published.store(&g_output);
}

// Takes the output in progress from the ways out; from here on none of
// them touches it.
void withdraw()
{
    g_published.store(nullptr);
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

// Takes back the output the record holds: a file the tool wrote into is
// emptied, and its name removed only while it still leads to that very
// file; an unnamed file vanishes by itself; a device or a pipe is left
// alone. false when a file the tool wrote stays. Safe at any moment.
bool take_back(const OutputRecord& record)
{
    if (record.kind != OUTPUT_MADE && record.kind != OUTPUT_IN_PLACE)
        return true;
    return file_remove_held(record.file, record.folder, record.standing);
}

// Takes back a named output after its handle is gone, opening it in its
// folder again: only while its name still leads to the file written.
bool take_back_closed(OutputRecord* record)
{
    if (record->kind != OUTPUT_MADE && record->kind != OUTPUT_IN_PLACE)
        return true;
    record->file = file_open_existing(record->folder, record->standing);
    if (record->file == NO_FILE)
        return file_error() == FILE_MISSING;
    FileIdentity now = {};
    const bool removed =
        !file_identify(record->file, &now) || !is_same_file(now, record->identity) || take_back(*record);
    (void)file_close(record->file);
    return removed;
}

// Sets where the output gets its name; the folder is the output's to close
// when owns_folder.
bool start_output(SystemFile folder, bool owns_folder, const char* folder_path, const char* last)
{
    g_output.folder = folder;
    g_output.owns_folder = owns_folder;
    g_output.replaced = NO_FILE;
    g_output.in_place = false;
    g_output.hidden[0] = '\0';
    g_output.standing = g_output.last;
    if (take_path(g_output.folder_path, folder_path) && take_path(g_output.last, last))
        return true;
    if (owns_folder)
        file_close_folder(folder);
    return false;
}

// Lets go of what the output held besides its file.
void end_output()
{
    if (g_output.replaced != NO_FILE)
        (void)file_close(g_output.replaced);
    g_output.replaced = NO_FILE;
    if (g_output.owns_folder)
        file_close_folder(g_output.folder);
    g_output.owns_folder = false;
    g_replacing = false;
}

// Makes the file under a name in the output's folder where the file system
// has no unnamed files: in one step that fails when anything stands there,
// locked against a second run, and recorded before any way out is let in,
// so that every way out takes it back.
bool make_named(const char* last)
{
    stops_hold();
    g_output.file = file_make_exclusive(g_output.folder, last);
    if (g_output.file == NO_FILE) {
        stops_release();
        return false;
    }
    g_output.kind = OUTPUT_MADE;
    g_output.standing = last;
    if (file_lock(g_output.file) && file_identify(g_output.file, &g_output.identity)) {
        publish();
        stops_release();
        return true;
    }
    // Nothing was written into it yet: it goes at once.
    (void)take_back(g_output);
    (void)file_close(g_output.file);
    stops_release();
    return false;
}

// Writes the next hidden name into name (HIDDEN_SIZE bytes): the tool's
// mark, the process and a count. Every file the tool keeps out of sight
// under a name is given one of these, on every system.
void next_hidden_name(char* name)
{
    (void)std::snprintf(name, HIDDEN_SIZE, ".bankcut-%lx-%lx.tmp", process_id(), g_hidden_count++);
}

// Begins the file in the output's folder, where nobody sees it: unnamed,
// or where the file system has none, under a hidden name, so that whatever
// ends the process never leaves a part of a sample under its name. false,
// with the cause in file_error(), when it cannot be made.
bool begin_unseen()
{
    // Where the system makes no file without any name (Windows), the
    // unnamed file stands under a hidden name until it is named; one taken
    // (by a file left by a run that had the same process number) is passed.
    char unseen[HIDDEN_SIZE];
    for (int attempt = 0; attempt < HIDDEN_ATTEMPTS; ++attempt) {
        next_hidden_name(unseen);
        g_output.file = file_make_unnamed(g_output.folder, unseen);
        if (g_output.file != NO_FILE) {
            // Nothing of it is ever seen before its commit: no way out has
            // anything to take back.
            g_output.kind = OUTPUT_UNNAMED;
            return true;
        }
        if (file_error() != FILE_EXISTS)
            break;
    }
    if (file_error() != FILE_NO_UNNAMED)
        return false;
    for (int attempt = 0; attempt < HIDDEN_ATTEMPTS; ++attempt) {
        next_hidden_name(g_output.hidden);
        if (make_named(g_output.hidden))
            return true;
        if (file_error() != FILE_EXISTS)
            return false;
    }
    return false;
}

// Takes back the output's file and closes it. false when a file the tool
// wrote stays at its name.
bool abandon_file()
{
    // No way out comes between the emptying and the removal: an empty file
    // is not left at the name.
    stops_hold();
    withdraw();
    const bool removed = take_back(g_output);
    (void)file_close(g_output.file);
    stops_release();
    return removed;
}

// Takes back the output in progress, and lets go of all it held.
bool abandon()
{
    const bool removed = abandon_file();
    end_output();
    return removed;
}

void guard_output()
{
    stops_guard(take_back_on_stop);
}
