// SPDX-License-Identifier: MIT
// Where a sample's file is made, and what stands there.
#include "output/place.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "output/output.h"

namespace {

// The files the run reads: the bank and the list.
constexpr std::size_t MAX_INPUTS = 2;

// How many folders a sample's output holds open at once: the folder of the
// list's name, and the folder a link there leads to, which is closed before
// the next link's is opened. The system layer holds no more.
constexpr std::size_t FOLDERS_OPEN_AT_ONCE = 2;
static_assert(FOLDERS_OPEN_AT_ONCE <= FOLDERS_HELD_AT_ONCE, "every folder the output opens can be held");

// How many symbolic links the way to a replaced file may pass through, as
// the kernel allows.
constexpr int MAX_LINKS = 40;

FileIdentity g_inputs[MAX_INPUTS];  // the files the run reads
std::size_t g_input_count = 0;

// Whether two looks saw the same file, whatever device number each was
// shown: a FUSE view of a folder shows its files under one of its own. Its
// number, length, and modification and change times, each to the
// nanosecond, are the file's own.
bool is_seen_again(const FileIdentity& a, const FileIdentity& b)
{
    return is_same_file(a, b) ||
           (a.file == b.file && a.size == b.size && a.modified == b.modified && a.changed == b.changed);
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

}  // namespace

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

// Whether what stands at an output name is the bank or the list.
bool is_input(const Asked& asked)
{
    return asked.leads_to_file && std::any_of(g_inputs, g_inputs + g_input_count, [&asked](const FileIdentity& input) {
               return is_seen_again(input, asked.target);
           });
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

void note_input(SystemFile input)
{
    if (g_input_count < MAX_INPUTS && file_identify(input, &g_inputs[g_input_count]))
        ++g_input_count;
}
