// SPDX-License-Identifier: MIT
// The life of a sample's file, from the look at its name to its commit or
// its take-back, and the one record that every way out reads.
#include "output/output.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "messages/messages.h"
#include "question/question.h"
#include "system/stops.h"

namespace {

// The length from which a sample's name is looked at before the copy, so
// that nobody waits for a copy they then decline. For a smaller one the
// look would cost more than the copy: a taken name is found when the
// written file is given its name.
constexpr std::uint64_t LOOK_FIRST_FROM = std::uint64_t{1} << 20;

// Samples below this length are written from a window of the bank held in
// memory: one write each, where a copy in the system costs more.
constexpr std::uint64_t WRITE_BELOW = std::uint64_t{64} * 1024;

// The window of the bank, which holds many small samples at once.
constexpr std::size_t WINDOW_SIZE = std::size_t{256} * 1024;

// The most bytes of a path the record keeps.
constexpr std::size_t PATH_SIZE = 4096;

// The files the run reads: the bank and the list.
constexpr std::size_t MAX_INPUTS = 2;

// How many times a new file tries its name when what stood there goes
// again before it could be looked at.
constexpr int NAME_ATTEMPTS = 3;

// What taking the output in progress back means.
enum OutputKind {
    OUTPUT_UNNAMED,   // a new file nobody sees yet: it vanishes with its handle
    OUTPUT_MADE,      // a file the tool made under a name (no unnamed files there)
    OUTPUT_REPLACED,  // an existing ordinary file the user agreed to replace
    OUTPUT_DEVICE,    // a device or a pipe the user chose: never removed
};

// The output in progress, from its begin to its commit or abandon. There is
// one at a time; a way out reaches it only through g_published, which is
// set once the record is complete and cleared before it changes again.
struct OutputRecord {
    OutputKind kind;
    SystemFile file;
    char path[PATH_SIZE];   // where a named file stands (links followed); taken back only while it leads to file
    FileIdentity identity;  // a named file, to take it back after its handle is gone
};

// What stands at an output name when the question is asked: the entry
// itself and, through a symbolic link, the file it leads to.
struct Asked {
    FileIdentity entry;
    bool leads_to_file;  // false for a symbolic link that leads nowhere
    FileIdentity target;
};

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
    const char* name;
    const char* last;
    SystemFile folder;
};

enum Fill { FILL_DONE, FILL_READ_FAILED, FILL_NO_ROOM };

enum Commit {
    COMMIT_DONE,     // complete under its name, and closed
    COMMIT_TAKEN,    // something stands at the name: nothing was replaced, the written file is gone
    COMMIT_REFUSED,  // no file can have the name: nothing was replaced, the written file is gone
    COMMIT_FAILED,   // the file could not be finished; what was written is gone
};

OutputRecord g_output;                                  // the one output in progress
std::atomic<const OutputRecord*> g_published{nullptr};  // what a way out takes back
static_assert(std::atomic<const OutputRecord*>::is_always_lock_free, "a signal handler reads it");

FileIdentity g_inputs[MAX_INPUTS];  // the files the run reads
std::size_t g_input_count = 0;

unsigned char g_window[WINDOW_SIZE];  // bytes of the bank from g_window_start on
SystemFile g_window_file = NO_FILE;
std::uint64_t g_window_start = 0;
std::size_t g_window_size = 0;

bool is_one_of(char byte, const char* set)
{
    // strchr() finds the terminator of the set too.
    return byte != '\0' && std::strchr(set, byte) != nullptr;
}

char upper(char byte)
{
    return byte >= 'a' && byte <= 'z' ? static_cast<char>(byte - 'a' + 'A') : byte;
}

// Whether the last part of a name is one of the devices Windows keeps in
// every folder (CON, NUL, COM1…): up to its first dot, blanks at its end
// left out, in any case. Windows counts the superscript digits one to three
// as digits there.
bool is_device_name(const char* part)
{
    std::size_t length = 0;
    while (part[length] != '\0' && part[length] != '.')
        ++length;
    while (length > 0 && part[length - 1] == ' ')
        --length;
    char stem[8] = {};
    if (length == 0 || length >= sizeof stem)
        return false;
    for (std::size_t i = 0; i < length; ++i)
        stem[i] = upper(part[i]);
    for (const char* device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
        if (std::strcmp(stem, device) == 0)
            return true;
    if (std::strncmp(stem, "COM", 3) != 0 && std::strncmp(stem, "LPT", 3) != 0)
        return false;
    const char* number = stem + 3;
    return (length == 4 && number[0] >= '1' && number[0] <= '9') ||
           (length == 5 && (std::strcmp(number, "\xC2\xB9") == 0 || std::strcmp(number, "\xC2\xB2") == 0 ||
                            std::strcmp(number, "\xC2\xB3") == 0));
}

// The folder a name is in, into folder: "." for a bare name. false when the
// name has no last part (an empty name, one ending in a separator) or is
// too long.
bool folder_of(const char* name, char* folder)
{
    std::size_t last = 0;  // just past the last separator
    std::size_t length = 0;
    for (; name[length] != '\0'; ++length)
        if (is_one_of(name[length], SYSTEM_NAME_RULES.separators))
            last = length + 1;
    if (length == 0 || last == length || length >= PATH_SIZE)
        return false;
    if (last == 0) {
        std::memcpy(folder, ".", 2);
        return true;
    }
    // A name right below the root keeps its separator as its folder.
    const std::size_t kept = last == 1 ? 1 : last - 1;
    std::memcpy(folder, name, kept);
    folder[kept] = '\0';
    return true;
}

// The last part of a name: what follows its last separator.
const char* last_part(const char* name)
{
    const char* last = name;
    for (const char* p = name; *p != '\0'; ++p)
        if (is_one_of(*p, SYSTEM_NAME_RULES.separators))
            last = p + 1;
    return last;
}

bool take_path(char* path, const char* name)
{
    const std::size_t length = std::strlen(name);
    if (length >= PATH_SIZE)
        return false;
    std::memcpy(path, name, length + 1);
    return true;
}

bool is_same_file(const FileIdentity& a, const FileIdentity& b)
{
    return a.device == b.device && a.file == b.file;
}

bool is_same_state(const FileIdentity& a, const FileIdentity& b)
{
    return is_same_file(a, b) && a.changed == b.changed;
}

// Looks at what stands at the name, the way the question is asked about it:
// the entry in its folder and, for a link, where it leads.
Look look_at(const Place& place, Asked* asked)
{
    if (!file_look(place.folder, place.last, &asked->entry))
        return file_error() == FILE_MISSING ? LOOK_FREE : LOOK_FAILED;
    if (asked->entry.is_folder)
        return LOOK_FOLDER;
    asked->leads_to_file = true;
    asked->target = asked->entry;
    if (!asked->entry.is_link || file_look_through(place.name, &asked->target))
        return LOOK_TAKEN;
    if (file_error() == FILE_LEAVES)
        return LOOK_LEAVES;
    if (file_error() != FILE_MISSING)
        return LOOK_FAILED;
    asked->leads_to_file = false;
    asked->target = {};
    return LOOK_TAKEN;
}

// Whether what stands at an output name is the bank or the list.
bool is_input(const Asked& asked)
{
    return asked.leads_to_file && std::any_of(g_inputs, g_inputs + g_input_count, [&asked](const FileIdentity& input) {
               return is_same_file(input, asked.target);
           });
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
    if (record.kind != OUTPUT_MADE && record.kind != OUTPUT_REPLACED)
        return true;
    return file_remove_held(record.file, record.path);
}

void take_back_on_stop()
{
    const OutputRecord* record = g_published.exchange(nullptr);
    if (record != nullptr)
        (void)take_back(*record);
}

// Takes back a named output after its handle is gone, opening its path
// again: only while that still leads to the file written.
bool take_back_closed(OutputRecord* record)
{
    if (record->kind != OUTPUT_MADE && record->kind != OUTPUT_REPLACED)
        return true;
    record->file = file_open_existing(record->path, false);
    if (record->file == NO_FILE)
        return file_error() == FILE_MISSING;
    FileIdentity now = {};
    const bool removed = !file_identify(record->file, &now) || !is_same_file(now, record->identity) ||
                         take_back(*record);
    (void)file_close(record->file);
    return removed;
}

// Makes the file under a name where the file system has no unnamed files,
// or the target of a dangling link: in one step that fails when anything
// stands there, locked against a second run, and recorded before any way
// out is let in, so that every way out takes it back.
bool make_named(const char* path)
{
    if (!take_path(g_output.path, path))
        return false;
    stops_hold();
    g_output.file = file_make_exclusive(path);
    if (g_output.file == NO_FILE) {
        stops_release();
        return false;
    }
    g_output.kind = OUTPUT_MADE;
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

// Begins a new file. It is written where nobody sees it and gets its name
// only when it is whole, so that no part of a sample ever stands under its
// name, whatever ends the process. Whether the name is taken is found out
// only then, by the naming that fails instead of replacing. Where the file
// system has no unnamed files, the exclusive create finds it out at once:
// LOOK_TAKEN, with *asked filled in.
Look begin_new(const Place& place, Asked* asked)
{
    g_output.file = file_make_unnamed(place.folder, place.name);
    if (g_output.file != NO_FILE) {
        // Nothing of it is ever seen before its commit: no way out has
        // anything to take back.
        g_output.kind = OUTPUT_UNNAMED;
        return LOOK_FREE;
    }
    if (file_error() != FILE_NO_UNNAMED)
        return LOOK_FAILED;
    for (int attempt = 0; attempt < NAME_ATTEMPTS; ++attempt) {
        if (make_named(place.name))
            return LOOK_FREE;
        if (file_error() != FILE_EXISTS)
            return LOOK_FAILED;
        // A name that is gone again before it could be looked at is free.
        const Look seen = look_at(place, asked);
        if (seen != LOOK_FREE)
            return seen == LOOK_TAKEN ? LOOK_TAKEN : LOOK_FAILED;
    }
    return LOOK_FAILED;
}

// The target of a dangling link at the name, into path, as a path from here.
bool link_target(const Place& place, char* path)
{
    char target[PATH_SIZE];
    if (!file_link_target(place.name, target, sizeof target))
        return false;
    if (is_one_of(target[0], SYSTEM_NAME_RULES.separators) || place.last == place.name)
        return take_path(path, target);
    const auto folder = static_cast<std::size_t>(place.last - place.name);
    if (folder + std::strlen(target) >= PATH_SIZE)
        return false;
    std::memcpy(path, place.name, folder);
    std::memcpy(path + folder, target, std::strlen(target) + 1);
    return true;
}

bool abandon();

// Makes the target of the dangling link the user agreed to write through.
// The target must still not exist, and the name must still be that link.
bool begin_through_dangling_link(const Place& place, const Asked& asked)
{
    char target[PATH_SIZE];
    if (!link_target(place, target) || !make_named(target))
        return false;
    FileIdentity entry = {};
    FileIdentity file = {};
    if (file_look(place.folder, place.last, &entry) && is_same_state(entry, asked.entry) &&
        file_look_through(place.name, &file) && is_same_file(file, g_output.identity))
        return true;
    (void)abandon();
    return false;
}

// Opens the file the user agreed to replace: without blocking, checked
// against what was asked about (entry and target, change times included),
// locked against a second run, recorded, and only then emptied. Any
// failure before the record leaves it as it was.
bool begin_replacing(const Place& place, const Asked& asked)
{
    if (!asked.leads_to_file)
        return begin_through_dangling_link(place, asked);
    g_output.file = file_open_existing(place.name, true);
    if (g_output.file == NO_FILE)
        return false;
    FileIdentity entry = {};
    if (!file_look(place.folder, place.last, &entry) || !file_identify(g_output.file, &g_output.identity) ||
        !is_same_state(entry, asked.entry) || !is_same_state(g_output.identity, asked.target)) {
        (void)file_close(g_output.file);
        return false;
    }
    if (!g_output.identity.is_regular) {
        g_output.kind = OUTPUT_DEVICE;
        publish();
        return true;
    }
    // Another run of the tool writing this file holds the lock. Through a
    // symbolic link, the file written is its target, and that is the path
    // to take back, not the link.
    g_output.kind = OUTPUT_REPLACED;
    const bool ready = file_lock(g_output.file) && (entry.is_link ? file_resolve(place.name, g_output.path, PATH_SIZE)
                                                                    : take_path(g_output.path, place.name));
    if (!ready) {
        (void)file_close(g_output.file);
        return false;
    }
    // Recorded, then emptied, with no way out in between: a way out finds
    // the file either untouched and unrecorded, or emptied and recorded.
    stops_hold();
    publish();
    const bool emptied = file_set_length(g_output.file, 0);
    if (!emptied)
        withdraw();
    stops_release();
    if (!emptied)
        (void)file_close(g_output.file);
    return emptied;
}

// Bytes of the bank at the position, from the window; reads the window
// there when it does not hold them. *available is 0 at the bank's end.
bool bank_bytes(SystemFile bank, std::uint64_t position, const unsigned char** bytes, std::size_t* available)
{
    if (bank != g_window_file || position < g_window_start || position >= g_window_start + g_window_size) {
        g_window_file = NO_FILE;
        if (!file_read_at(bank, position, g_window, WINDOW_SIZE, &g_window_size))
            return false;
        g_window_file = bank;
        g_window_start = position;
    }
    const auto skip = static_cast<std::size_t>(position - g_window_start);
    *bytes = g_window + skip;
    *available = g_window_size - skip;
    return true;
}

// Writes length bytes of the bank from offset on into the output in
// progress: in the system where it can for a large sample, else through the
// window. Zeros stand for whatever of the length lies past the bank's end.
Fill fill(SystemFile bank, std::uint64_t offset, std::uint64_t length)
{
    std::uint64_t done = 0;
    if (length >= WRITE_BELOW && !file_copy_in_system(bank, offset, length, g_output.file, &done) &&
        file_error() == FILE_NO_ROOM)
        return FILL_NO_ROOM;
    while (done < length) {
        const unsigned char* bytes = nullptr;
        std::size_t available = 0;
        if (!bank_bytes(bank, offset + done, &bytes, &available))
            return FILL_READ_FAILED;
        if (available == 0)
            break;
        const auto step = static_cast<std::size_t>(std::min<std::uint64_t>(available, length - done));
        // Any write that comes back short is a full disk to the user.
        if (!file_write(g_output.file, bytes, step))
            return FILL_NO_ROOM;
        done += step;
    }
    if (done == length)
        return FILL_DONE;
    // An ordinary file is simply made longer, which reads as zeros and takes
    // neither time nor disk for a huge length; a device is written.
    if (g_output.kind != OUTPUT_DEVICE)
        return file_set_length(g_output.file, length) ? FILL_DONE : FILL_NO_ROOM;
    static const unsigned char zeros[4096] = {};
    for (; done < length; done += std::min<std::uint64_t>(length - done, sizeof zeros))
        if (!file_write(g_output.file, zeros,
                        static_cast<std::size_t>(std::min<std::uint64_t>(length - done, sizeof zeros))))
            return FILL_NO_ROOM;
    return FILL_DONE;
}

// Gives the unnamed output its name, without replacing anything there.
Commit name_new(const Place& place, std::uint64_t length, Asked* asked)
{
    for (int attempt = 0; attempt < NAME_ATTEMPTS; ++attempt) {
        if (file_give_name(g_output.file, place.folder, place.name, place.last, length))
            return COMMIT_DONE;
        if (file_error() == FILE_UNFINISHED)
            return COMMIT_FAILED;
        if (file_error() != FILE_EXISTS)
            return COMMIT_REFUSED;
        // A folder is never replaced, nor asked about. Gone again before it
        // could be looked at: the name is free for one more try.
        const Look seen = look_at(place, asked);
        if (seen != LOOK_FREE)
            return seen == LOOK_TAKEN ? COMMIT_TAKEN : COMMIT_REFUSED;
    }
    return COMMIT_FAILED;
}

// Ends the output in progress: gives a new file its name without replacing
// anything, and closes it. A close can fail too (a network disk writes
// late): a named file that did not close well is taken back.
Commit commit(const Place& place, std::uint64_t length, Asked* asked)
{
    withdraw();
    Commit result = g_output.kind == OUTPUT_UNNAMED ? name_new(place, length, asked) : COMMIT_DONE;
    // Once an unnamed file has its name, nothing takes it back any more.
    if (!file_close(g_output.file) && result == COMMIT_DONE) {
        (void)take_back_closed(&g_output);
        result = COMMIT_FAILED;
    }
    return result;
}

// Takes back the output in progress and closes it. false when a file the
// tool wrote stays at the name.
bool abandon()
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

SampleWritten open_failed(const char* name)
{
    print_message(MSG_OPEN_FAILURE, name);
    return SAMPLE_FAILED;
}

// Ends the output after it failed: takes it back, prints the message (and
// the delete-failure message when a written file stays).
SampleWritten discard(const char* name, Fill fill)
{
    // The file goes first: printing can end the process too (standard
    // output may be a pipe nobody reads any more).
    const bool removed = abandon();
    // The list's access-failure text serves any file that cannot be read.
    print_message(fill == FILL_READ_FAILED ? MSG_LIST_ACCESS_FAILURE : MSG_DISK_FULL);
    if (!removed)
        print_message(MSG_DELETE_FAILURE, name);
    return SAMPLE_FAILED;
}

// Reports the sample, or why its file could not be finished.
SampleWritten report(const char* name, Commit committed)
{
    switch (committed) {
    case COMMIT_DONE:
        print_message(MSG_EXTRACTED, name);
        return SAMPLE_WRITTEN;
    case COMMIT_REFUSED:
        return open_failed(name);
    case COMMIT_TAKEN:
    case COMMIT_FAILED:
        break;
    }
    print_message(MSG_CLOSE_FAILURE);
    return SAMPLE_FAILED;
}

// Asks whether what stands at the name may be replaced, and on Y writes the
// sample over exactly that.
SampleWritten replace(const Place& place, const Asked& asked, SystemFile bank, std::uint64_t offset,
                      std::uint64_t length)
{
    // Writing over the bank or the list would change what the run is still
    // reading: that is no file to offer for replacing.
    if (is_input(asked))
        return open_failed(place.name);
    if (!ask_to_replace(place.name)) {
        print_message(MSG_SKIPPED);
        return SAMPLE_SKIPPED;
    }
    if (!begin_replacing(place, asked))
        return open_failed(place.name);
    const Fill filled = fill(bank, offset, length);
    if (filled != FILL_DONE)
        return discard(place.name, filled);
    Asked unused = {};
    return report(place.name, commit(place, length, &unused));
}

// Writes the sample at its place: a new file, or what stands there once
// the user agreed.
SampleWritten write_at(const Place& place, SystemFile bank, std::uint64_t offset, std::uint64_t length)
{
    Asked asked = {};
    const Look first = length >= LOOK_FIRST_FROM ? look_at(place, &asked) : LOOK_FREE;
    if (first == LOOK_TAKEN)
        return replace(place, asked, bank, offset, length);
    if (first == LOOK_LEAVES)
        return open_failed(place.name);
    const Look begun = begin_new(place, &asked);
    if (begun == LOOK_TAKEN)
        return replace(place, asked, bank, offset, length);
    if (begun != LOOK_FREE)
        return open_failed(place.name);
    const Fill filled = fill(bank, offset, length);
    if (filled != FILL_DONE) {
        // A new sample that does not fit, under a name that turns out taken,
        // is asked about first: the question would have come before the
        // copy, had the name been looked at then.
        if (filled == FILL_NO_ROOM && look_at(place, &asked) == LOOK_TAKEN &&
            !(g_output.kind == OUTPUT_MADE && is_same_file(asked.target, g_output.identity))) {
            (void)abandon();
            return replace(place, asked, bank, offset, length);
        }
        return discard(place.name, filled);
    }
    // A name taken while the sample was written is asked about like any
    // existing file.
    const Commit committed = commit(place, length, &asked);
    if (committed == COMMIT_TAKEN)
        return replace(place, asked, bank, offset, length);
    return report(place.name, committed);
}

}  // namespace

bool stays_below_current_folder(const char* name, const NameRules& rules)
{
    if (is_one_of(name[0], rules.separators))
        return false;
    std::size_t part = 0;  // where the part being read starts
    for (std::size_t i = 0;; ++i) {
        const char byte = name[i];
        if (byte == '\0' || is_one_of(byte, rules.separators)) {
            if (i - part == 2 && name[part] == '.' && name[part + 1] == '.')
                return false;
            if (byte == '\0')
                return true;
            part = i + 1;
        } else if (is_one_of(byte, rules.leaving_bytes)) {
            return false;
        }
    }
}

bool is_kept_as_it_is(const char* name, const NameRules& rules)
{
    const char* last = name;
    for (const char* p = name; *p != '\0'; ++p)
        if (is_one_of(*p, rules.separators))
            last = p + 1;
    const std::size_t length = std::strlen(last);
    if (rules.has_device_names && is_device_name(last))
        return false;
    return !(rules.drops_trailing_dots && length > 0 && (last[length - 1] == '.' || last[length - 1] == ' '));
}

bool may_write_at(const char* name)
{
    return stays_below_current_folder(name, SYSTEM_NAME_RULES) && is_kept_as_it_is(name, SYSTEM_NAME_RULES);
}

void guard_output()
{
    stops_guard(take_back_on_stop);
}

void note_input(SystemFile input)
{
    if (g_input_count < MAX_INPUTS && file_identify(input, &g_inputs[g_input_count]))
        ++g_input_count;
}

SampleWritten write_sample(const char* name, SystemFile bank, std::uint64_t offset, std::uint64_t length)
{
    // Only a list's names are written, and a list may come from anyone: a
    // name that would put a file outside the folder the tool runs in, by
    // its bytes or through a link standing in a folder, is refused like a
    // file that cannot be opened, before anything looks at what stands
    // there, so no question is asked about it either.
    char folder[PATH_SIZE];
    if (!may_write_at(name) || !folder_of(name, folder))
        return open_failed(name);
    const Place place = {name, last_part(name), file_open_folder(folder)};
    if (place.folder == NO_FILE)
        return open_failed(name);
    const SampleWritten written = write_at(place, bank, offset, length);
    file_close_folder(place.folder);
    return written;
}
