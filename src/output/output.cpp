// SPDX-License-Identifier: MIT
// The write of a sample: the file begun where nobody sees it, or over the
// file the user agreed to replace, the copy of its bytes, and its commit
// or its take-back.
#include "output/output.h"

#include <algorithm>

#include "bank/bank_file.h"
#include "messages/messages.h"
#include "output/place.h"
#include "output/record.h"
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

// How many times a new file tries its name when what stood there goes
// again before it could be looked at.
constexpr int NAME_ATTEMPTS = 3;

enum Fill { FILL_DONE, FILL_READ_FAILED, FILL_NO_ROOM };

enum Commit {
    COMMIT_DONE,     // complete under its name, and closed
    COMMIT_TAKEN,    // something stands at the name: nothing was replaced, the written file is gone
    COMMIT_REFUSED,  // no file can have the name: nothing was replaced, the written file is gone
    COMMIT_FAILED,   // the file could not be finished; what was written is gone
};

// Begins a new file. It is written where nobody sees it and gets its name
// only when it is whole, so that no part of a sample ever stands under its
// name, whatever ends the process. Whether the name is taken is found out
// only then, by the naming that fails instead of replacing; where the file
// system has no unnamed files, by the rename of its hidden name that fails
// so. Where no file can be made in the folder (one the user cannot write),
// a look finds it out at once: LOOK_TAKEN, with *asked filled in, so that a file standing
// there is asked about whatever the sample's length.
Look begin_new(const Place& place, Asked* asked)
{
    if (!start_output(place.folder, false, place.folder_path, place.last))
        return LOOK_FAILED;
    for (int attempt = 0; attempt < NAME_ATTEMPTS; ++attempt) {
        if (begin_unseen())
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

// Begins the new file that is to take the place of the file the user
// agreed to replace, in that file's own folder, where nobody sees it. A
// file of other names (which would keep showing the old bytes) is only
// written whole here, to be copied into the old one afterwards. false where
// no file can be made in the folder (one the user cannot write).
bool begin_swap(SystemFile old, const FileIdentity& identity)
{
    if (!begin_unseen())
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
        if (begin_unseen())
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

// Whether the output is a new file not yet under its name: unnamed, or
// under a hidden one.
bool is_unseen()
{
    return g_output.kind == OUTPUT_UNNAMED || (g_output.kind == OUTPUT_MADE && g_output.standing == g_output.hidden);
}

// Gives the new file its name, without replacing anything there: an
// unnamed file a name of its own, a hidden one by a rename that does not
// replace. From then on no way out takes it back: it is whole.
bool give_name()
{
    if (g_output.kind == OUTPUT_UNNAMED)
        return file_give_name(g_output.file, g_output.folder, g_output.last);
    stops_hold();
    const bool renamed = file_rename_new(g_output.folder, g_output.hidden, g_output.last);
    if (renamed) {
        withdraw();
        g_output.standing = g_output.last;
    }
    stops_release();
    return renamed;
}

// Gives the unseen output its name in its folder, without replacing
// anything there.
Commit name_new(const Place& place, Asked* asked)
{
    for (int attempt = 0; attempt < NAME_ATTEMPTS; ++attempt) {
        if (give_name())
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
    else if (g_replacing && is_unseen() && !is_still_as_asked(place))
        result = COMMIT_REFUSED;
    else if (is_unseen())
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
