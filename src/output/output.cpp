// SPDX-License-Identifier: MIT
// The life of a sample's file, from the look at its name to its commit or
// its take-back, and the one record that every way out reads.
#include "output/output.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "bank/bank_file.h"
#include "characters/encoding.h"
#include "messages/messages.h"
#include "question/question.h"
#include "system/process.h"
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

// The most bytes of a path the record keeps.
constexpr std::size_t PATH_SIZE = 4096;

// The most bytes of a hidden name: ".bankcut-", two numbers of sixteen
// hexadecimal digits with a dash between, ".tmp" and the terminator.
constexpr std::size_t HIDDEN_SIZE = 9 + 16 + 1 + 16 + 4 + 1;

// How many hidden names one file tries when each is taken.
constexpr int HIDDEN_ATTEMPTS = 16;

// The files the run reads: the bank and the list.
constexpr std::size_t MAX_INPUTS = 2;

// How many times a new file tries its name when what stood there goes
// again before it could be looked at.
constexpr int NAME_ATTEMPTS = 3;

// How many folders a sample's output holds open at once: the folder of the
// list's name, and the folder a link there leads to, which is closed before
// the next link's is opened. The system layer holds no more.
constexpr std::size_t FOLDERS_OPEN_AT_ONCE = 2;
static_assert(FOLDERS_OPEN_AT_ONCE <= FOLDERS_HELD_AT_ONCE, "every folder the output opens can be held");

// How many symbolic links the way to a replaced file may pass through, as
// the kernel allows.
constexpr int MAX_LINKS = 40;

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

// What the user was asked about, while a file replaces it.
Asked g_asked;
bool g_replacing = false;
unsigned long g_hidden_count = 0;  // hidden names made so far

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

bool is_one_of(char byte, const char* set)
{
    // A loop over the set's one to three bytes, called for every byte of
    // every name: a call of strchr() costs more than the whole walk.
    for (; *set != '\0'; ++set)
        if (*set == byte)
            return true;
    return false;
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
const char* last_part(const char* name, const char* separators = SYSTEM_NAME_RULES.separators)
{
    const char* last = name;
    for (const char* p = name; *p != '\0'; ++p)
        if (is_one_of(*p, separators))
            last = p + 1;
    return last;
}

// Copies name into path, of size bytes; false when it does not fit.
bool take_path(char* path, const char* name, std::size_t size = PATH_SIZE)
{
    const std::size_t length = std::strlen(name);
    if (length >= size)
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
    // Where the system follows a link at the name by itself, what stands
    // there may already lie outside.
    if (!file_look(place.folder, place.last, &asked->entry))
        return file_error() == FILE_MISSING ? LOOK_FREE : file_error() == FILE_LEAVES ? LOOK_LEAVES : LOOK_FAILED;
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

// Whether two looks saw the same file, whatever device number each was
// shown: a FUSE view of a folder shows its files under one of its own. Its
// number, length, and modification and change times, each to the
// nanosecond, are the file's own.
bool is_seen_again(const FileIdentity& a, const FileIdentity& b)
{
    return is_same_file(a, b) ||
           (a.file == b.file && a.size == b.size && a.modified == b.modified && a.changed == b.changed);
}

// Whether what stands at an output name is the bank or the list.
bool is_input(const Asked& asked)
{
    return asked.leads_to_file && std::any_of(g_inputs, g_inputs + g_input_count, [&asked](const FileIdentity& input) {
               return is_seen_again(input, asked.target);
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
    if (record.kind != OUTPUT_MADE && record.kind != OUTPUT_IN_PLACE)
        return true;
    return file_remove_held(record.file, record.folder, record.standing);
}

void take_back_on_stop()
{
    const OutputRecord* record = g_published.exchange(nullptr);
    if (record != nullptr)
        (void)take_back(*record);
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

bool abandon_file();
bool abandon();

// Joins a folder and a name in it into path; false when it does not fit.
bool join(const char* folder, const char* last, char* path)
{
    const std::size_t folder_length = std::strlen(folder);
    const std::size_t last_length = std::strlen(last);
    if (folder_length + 1 + last_length >= PATH_SIZE)
        return false;
    std::copy_n(folder, folder_length, path);
    path[folder_length] = SYSTEM_NAME_RULES.separators[0];
    std::copy_n(last, last_length + 1, path + folder_length + 1);
    return true;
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
// or where the file system has none, under a hidden name when hidden, else
// under its own name. false, with the cause in file_error(), when it
// cannot be made.
bool begin_unseen(bool hidden)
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
    for (int attempt = 0; attempt < (hidden ? HIDDEN_ATTEMPTS : 1); ++attempt) {
        if (hidden)
            next_hidden_name(g_output.hidden);
        if (make_named(hidden ? g_output.hidden : g_output.last))
            return true;
        if (file_error() != FILE_EXISTS)
            return false;
    }
    return false;
}

// Begins a new file. It is written where nobody sees it and gets its name
// only when it is whole, so that no part of a sample ever stands under its
// name, whatever ends the process. Whether the name is taken is found out
// only then, by the naming that fails instead of replacing. Where the file
// system has no unnamed files, the exclusive create finds it out at once,
// and where no file can be made in the folder (one the user cannot write),
// a look does: LOOK_TAKEN, with *asked filled in, so that a file standing
// there is asked about whatever the sample's length.
Look begin_new(const Place& place, Asked* asked)
{
    if (!start_output(place.folder, false, place.folder_path, place.last))
        return LOOK_FAILED;
    for (int attempt = 0; attempt < NAME_ATTEMPTS; ++attempt) {
        if (begin_unseen(false))
            return LOOK_FREE;
        const bool taken = file_error() == FILE_EXISTS;
        // A name that is gone again before it could be looked at is free.
        const Look seen = look_at(place, asked);
        if (seen == LOOK_TAKEN)
            return LOOK_TAKEN;
        if (!taken || seen != LOOK_FREE)
            return LOOK_FAILED;
    }
    return LOOK_FAILED;
}

// Opens the folder of a path for the output, below the current folder, and
// sets the output's name there.
bool start_output_at(const char* path)
{
    char folder[PATH_SIZE];
    if (!folder_of(path, folder))
        return false;
    const SystemFile opened = file_open_folder(folder, true);
    return opened != NO_FILE && start_output(opened, opened != CURRENT_FOLDER, folder, last_part(path));
}

// Starts the output where the name leads: at the end of its links, each
// followed by the same rule as a list's name, below the current folder, in
// the folder held open from here to the rename. Through no link, that is
// the name itself; through a dangling link, where the file would appear.
// Where the system follows links by itself (Windows), it is the name too,
// and what it leads to is judged when it is opened.
bool start_at_target(const Place& place, const Asked& asked)
{
    if (!asked.entry.is_link)
        return start_output(place.folder, false, place.folder_path, place.last);
    char path[PATH_SIZE];
    if (!take_path(path, place.name) || !start_output(place.folder, false, place.folder_path, place.last))
        return false;
    for (int link = 0; link < MAX_LINKS; ++link) {
        FileIdentity entry = {};
        if (!file_look(g_output.folder, g_output.last, &entry)) {
            if (file_error() == FILE_MISSING && link > 0)
                return true;
            end_output();
            return false;
        }
        if (!entry.is_link)
            return true;
        char target[PATH_SIZE];
        if (!file_link_target(g_output.folder, g_output.last, target, sizeof target)) {
            if (file_error() == FILE_UNSUPPORTED && link == 0)
                return true;
            end_output();
            return false;
        }
        // A relative link leads on from its own folder; an absolute one
        // leaves, and its folder does not open below this one.
        const bool relative = !is_one_of(target[0], SYSTEM_NAME_RULES.separators);
        end_output();
        if (relative ? !join(g_output.folder_path, target, path) : !take_path(path, target))
            return false;
        if (!start_output_at(path))
            return false;
    }
    end_output();
    return false;
}

// Begins the new file that is to take the place of the file the user
// agreed to replace, in that file's own folder, where nobody sees it. A
// file of other names (which would keep showing the old bytes) is only
// written whole here, to be copied into the old one afterwards. false where
// no file can be made in the folder (one the user cannot write).
bool begin_swap(SystemFile old, const FileIdentity& identity)
{
    if (!begin_unseen(true))
        return false;
    g_output.replaced = old;
    g_output.replaced_identity = identity;
    g_output.in_place = identity.links != 1;
    return true;
}

// Begins the output over the file the user agreed to replace: opened
// without blocking in the folder the name leads to and checked against
// what was asked about (entry and target, change times included), locked
// against a second run. The new bytes then go where nobody sees them and
// take the file's place, or are copied into it, only when whole; where no
// file can be made beside it, they are written in place, the file recorded
// and only then emptied. Any failure before that leaves it as it was.
bool begin_replacing(const Place& place, const Asked& asked)
{
    if (!start_at_target(place, asked))
        return false;
    g_asked = asked;
    g_replacing = true;
    if (!asked.leads_to_file) {
        // Like a new file: named there without replacing anything.
        if (begin_unseen(false))
            return true;
        end_output();
        return false;
    }
    const SystemFile old = file_open_existing(g_output.folder, g_output.last);
    FileIdentity entry = {};
    FileIdentity identity = {};
    if (old == NO_FILE || !file_look(place.folder, place.last, &entry) || !file_identify(old, &identity) ||
        !is_same_state(entry, asked.entry) || !is_same_state(identity, asked.target) ||
        (identity.is_regular && !file_lock(old))) {
        if (old != NO_FILE)
            (void)file_close(old);
        end_output();
        return false;
    }
    if (identity.is_regular && begin_swap(old, identity))
        return true;
    g_output.file = old;
    g_output.identity = identity;
    if (!identity.is_regular) {
        g_output.kind = OUTPUT_DEVICE;
        publish();
        return true;
    }
    // Recorded, then emptied, with no way out in between: a way out finds
    // the file either untouched and unrecorded, or emptied and recorded.
    g_output.kind = OUTPUT_IN_PLACE;
    stops_hold();
    publish();
    const bool emptied = file_set_length(g_output.file, 0);
    if (!emptied)
        withdraw();
    stops_release();
    if (!emptied) {
        (void)file_close(g_output.file);
        end_output();
    }
    return emptied;
}

// Writes length bytes of a file from offset on where the output file
// stands: in the system where it can for a large sample, else through the
// bank's window, which gives zeros for whatever of the length lies past the
// file's end.
Fill copy_bytes(SystemFile from, std::uint64_t offset, std::uint64_t length, SystemFile to, bool to_device)
{
    std::uint64_t done = 0;
    if (length >= WRITE_BELOW && !file_copy_in_system(from, offset, length, to, &done) && file_error() == FILE_NO_ROOM)
        return FILL_NO_ROOM;
    while (done < length) {
        BankBytes found = {};
        if (!bank_bytes(from, offset + done, &found))
            return FILL_READ_FAILED;
        // An ordinary file is simply made longer, which reads as zeros and
        // takes neither time nor disk for a huge length; a device is written.
        if (found.past_end && !to_device)
            return file_set_length(to, length) ? FILL_DONE : FILL_NO_ROOM;
        const auto step = static_cast<std::size_t>(std::min<std::uint64_t>(found.size, length - done));
        // Any write that comes back short is a full disk to the user.
        if (!file_write(to, found.bytes, step))
            return FILL_NO_ROOM;
        done += step;
    }
    return FILL_DONE;
}

// Writes length bytes of the bank from offset on into the output in
// progress.
Fill fill(SystemFile bank, std::uint64_t offset, std::uint64_t length)
{
    return copy_bytes(bank, offset, length, g_output.file, g_output.kind == OUTPUT_DEVICE);
}

// Copies the whole new file into the old one where it stands, which from
// here on is the output in progress: the old bytes are kept until then,
// whatever failed or ended the run before. The new file first gives up its
// hidden name, where it has one; it lives on while held. Afterwards the
// old file is as long as the sample, and the new one is gone.
Fill copy_in_place(std::uint64_t length)
{
    const SystemFile whole = g_output.file;
    stops_hold();
    withdraw();
    const bool unnamed = g_output.kind == OUTPUT_UNNAMED || file_unname(whole, g_output.folder, g_output.hidden);
    if (unnamed) {
        g_output.file = g_output.replaced;
        g_output.identity = g_output.replaced_identity;
        g_output.replaced = NO_FILE;
        g_output.kind = OUTPUT_IN_PLACE;
        g_output.standing = g_output.last;
    }
    publish();
    stops_release();
    if (!unnamed)
        return FILL_NO_ROOM;
    Fill copied = copy_bytes(whole, 0, length, g_output.file, false);
    if (copied == FILL_DONE && !file_set_length(g_output.file, length))
        copied = FILL_NO_ROOM;
    // A write by anyone but an administrator takes the set-user and
    // set-group bits away; its owner may give them back.
    if (copied == FILL_DONE)
        (void)file_keep_mode(g_output.file, g_output.identity.mode);
    bank_forget(whole);
    (void)file_close(whole);
    return copied;
}

// Gives the unnamed output its name in its folder, without replacing
// anything there.
Commit name_new(const Place& place, Asked* asked)
{
    for (int attempt = 0; attempt < NAME_ATTEMPTS; ++attempt) {
        if (file_give_name(g_output.file, g_output.folder, g_output.last))
            return COMMIT_DONE;
        // Through a dangling link, what appeared at its target meanwhile
        // was never asked about.
        if (file_error() != FILE_EXISTS || g_replacing)
            return COMMIT_REFUSED;
        // A folder is never replaced, nor asked about. Gone again before it
        // could be looked at: the name is free for one more try.
        const Look seen = look_at(place, asked);
        if (seen != LOOK_FREE)
            return seen == LOOK_TAKEN ? COMMIT_TAKEN : COMMIT_REFUSED;
    }
    // Taken each time, yet nothing to be seen there (Wine shows no link of
    // the file system below it that leads nowhere): the name cannot be had,
    // as when begin_new gives up.
    return COMMIT_REFUSED;
}

// Whether the name still leads to what the user was asked about: the entry
// at the name, and the file at the end of its links in the folder held open.
bool is_still_as_asked(const Place& place)
{
    FileIdentity entry = {};
    FileIdentity target = {};
    if (!file_look(place.folder, place.last, &entry) || !is_same_state(entry, g_asked.entry))
        return false;
    if (!g_asked.leads_to_file || !entry.is_link)
        return true;
    return g_output.folder == place.folder && std::strcmp(g_output.last, place.last) == 0
               ? file_look_through(place.name, &target) && is_same_state(target, g_asked.target)
               : file_look(g_output.folder, g_output.last, &target) && is_same_state(target, g_asked.target);
}

// Puts the whole new file in the place of the one the user agreed to
// replace, in one step: it gets a hidden name in that folder first (unless
// it has one), recorded so that every way out takes it back, and is then
// renamed over the old file, only while the name still leads to what was
// asked about. Where the system replaces no open file, the old one is let
// go first; a program that opens it meanwhile makes the rename fail, and
// the old file stays.
Commit swap_in(const Place& place)
{
    file_let_go_before_rename(&g_output.replaced);
    if (g_output.kind == OUTPUT_UNNAMED) {
        bool named = false;
        for (int attempt = 0; attempt < HIDDEN_ATTEMPTS && !named; ++attempt) {
            next_hidden_name(g_output.hidden);
            stops_hold();
            named = file_give_name(g_output.file, g_output.folder, g_output.hidden);
            if (named) {
                g_output.kind = OUTPUT_MADE;
                g_output.standing = g_output.hidden;
                publish();
            }
            stops_release();
            if (!named && file_error() != FILE_EXISTS)
                return COMMIT_REFUSED;
        }
        if (!named)
            return COMMIT_FAILED;
    }
    if (!is_still_as_asked(place))
        return COMMIT_REFUSED;
    stops_hold();
    const bool renamed = file_rename(g_output.folder, g_output.hidden, g_output.last);
    if (renamed)
        withdraw();
    stops_release();
    return renamed ? COMMIT_DONE : COMMIT_REFUSED;
}

// Ends the output in progress: gives a new file its name without replacing
// anything, or puts it in the place of the file it replaces, and closes it.
// A close can fail too (a network disk writes late): a named file that did
// not close well is taken back; once an unnamed file has its name, nothing
// takes it back any more.
Commit commit(const Place& place, Asked* asked)
{
    Commit result = COMMIT_DONE;
    if (g_output.replaced != NO_FILE)
        result = swap_in(place);
    else if (g_replacing && g_output.kind == OUTPUT_UNNAMED && !is_still_as_asked(place))
        result = COMMIT_REFUSED;
    else if (g_output.kind == OUTPUT_UNNAMED)
        result = name_new(place, asked);
    if (result != COMMIT_DONE) {
        (void)abandon();
        return result;
    }
    withdraw();
    if (!file_close(g_output.file)) {
        (void)take_back_closed(&g_output);
        result = COMMIT_FAILED;
    }
    end_output();
    return result;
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

SampleWritten open_failed(HeldName name)
{
    print_message(MSG_OPEN_FAILURE, name);
    return SAMPLE_FAILED;
}

// Ends the output after it failed: takes it back, prints the message (and
// the delete-failure message when a written file stays).
SampleWritten discard(HeldName name, Fill fill)
{
    // The file goes first: printing can end the process too (standard
    // output may be a pipe nobody reads any more).
    const bool removed = abandon();
    print_message(fill == FILL_READ_FAILED ? BANK_READ_FAILURE : MSG_DISK_FULL);
    if (!removed)
        print_message(MSG_DELETE_FAILURE, name);
    return SAMPLE_FAILED;
}

// Reports the sample, or why its file could not be finished.
SampleWritten report(HeldName name, Commit committed)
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
        return open_failed(place.shown);
    if (!ask_to_replace(place.shown)) {
        print_message(MSG_SKIPPED);
        return SAMPLE_SKIPPED;
    }
    if (!begin_replacing(place, asked))
        return open_failed(place.shown);
    const Fill filled = fill(bank, offset, length);
    if (filled != FILL_DONE)
        return discard(place.shown, filled);
    // The whole new file gets all the old one has besides its bytes, after
    // them, since a write takes a set-group bit away; where something cannot
    // be given, it is copied into the old one instead.
    if (g_output.replaced != NO_FILE && !g_output.in_place && !file_carry_over(g_output.replaced, g_output.file))
        g_output.in_place = true;
    if (g_output.in_place) {
        if (!is_still_as_asked(place)) {
            (void)abandon();
            return open_failed(place.shown);
        }
        const Fill copied = copy_in_place(length);
        if (copied != FILL_DONE)
            return discard(place.shown, copied);
    }
    Asked unused = {};
    return report(place.shown, commit(place, &unused));
}

// Writes the sample at its place: a new file, or what stands there once
// the user agreed.
SampleWritten write_at(const Place& place, SystemFile bank, std::uint64_t offset, std::uint64_t length)
{
    Asked asked = {};
    const Look first = length >= LOOK_FIRST_FROM ? look_at(place, &asked) : LOOK_FREE;
    if (first == LOOK_TAKEN)
        return replace(place, asked, bank, offset, length);
    // A folder, a link that leads out and a name that cannot be looked at
    // all end as the naming would end after the copy: refused, before a
    // byte is copied.
    if (first != LOOK_FREE)
        return open_failed(place.shown);
    const Look begun = begin_new(place, &asked);
    if (begun == LOOK_TAKEN)
        return replace(place, asked, bank, offset, length);
    if (begun != LOOK_FREE)
        return open_failed(place.shown);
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
        return discard(place.shown, filled);
    }
    // A name taken while the sample was written is asked about like any
    // existing file.
    const Commit committed = commit(place, &asked);
    if (committed == COMMIT_TAKEN)
        return replace(place, asked, bank, offset, length);
    return report(place.shown, committed);
}

}  // namespace

bool system_path(HeldName name, char* path, std::size_t size)
{
    if (!take_path(path, name.bytes, size))
        return false;
    const std::size_t length = std::strlen(path);
    // A name of code page 932 bytes is walked by its characters, whose
    // second byte may be a backslash; a name of UTF-8 holds none inside one.
    const bool by_cp932 = name.held == NAME_HELD_CP932;
    for (std::size_t at = 0; at < length; ++at) {
        if (by_cp932 && cp932_character_size(path + at) == 2)
            ++at;
        else if (path[at] == '\\')
            path[at] = SYSTEM_NAME_RULES.separators[0];
    }
    return true;
}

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
    // Where the system keeps every name as it is, the last part needs no
    // look.
    if (!rules.has_device_names && !rules.drops_trailing_dots)
        return true;
    const char* last = last_part(name, rules.separators);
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

SampleWritten write_sample(HeldName name, SystemFile bank, std::uint64_t offset, std::uint64_t length)
{
    // Only a list's names are written, and a list may come from anyone: a
    // name that would put a file outside the folder the tool runs in, by
    // its bytes or through a link standing in a folder, is refused like a
    // file that cannot be opened, before anything looks at what stands
    // there, so no question is asked about it either.
    char path[PATH_SIZE];
    char folder[PATH_SIZE];
    if (!system_path(name, path, sizeof path) || !may_write_at(path) || !folder_of(path, folder))
        return open_failed(name);
    const Place place = {path, name, folder, last_part(path), file_open_folder(folder, true)};
    if (place.folder == NO_FILE)
        return open_failed(name);
    const SampleWritten written = write_at(place, bank, offset, length);
    file_close_folder(place.folder);
    return written;
}
