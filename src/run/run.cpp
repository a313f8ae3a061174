// SPDX-License-Identifier: MIT
// The program entry and the driver of a run.
#include "run/run.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "bank/bank.h"
#include "bank/bank_file.h"
#include "bank/extension.h"
#include "messages/messages.h"
#include "output/output.h"
#include "system/files.h"

namespace {

// How many directory entries the bank is read for at once: every number the
// command line accepts.
constexpr std::size_t DIRECTORY_SIZE = (MAX_PCM_NUMBER + 1) * BANK_ENTRY_SIZE;

// A list is read through a window of this size, twice: once for its names
// to tell its encoding, once for its entries.
constexpr std::size_t LIST_WINDOW_SIZE = std::size_t{64} * 1024;

// A list that cannot be read from its start again (a pipe, a terminal, a
// device) is held in memory, up to this size; a longer one is not read.
constexpr std::size_t LIST_HELD_MAX = std::size_t{1024} * 1024;

SystemFile g_bank = NO_FILE;  // the bank, for the whole run
SystemFile g_list = NO_FILE;  // the list, for the whole run

unsigned char g_list_window[LIST_WINDOW_SIZE];
std::uint64_t g_list_position = 0;  // where the list goes on after the window (a list read twice)

// The bank's directory, read at the first entry that needs it.
unsigned char g_directory[DIRECTORY_SIZE];
bool g_directory_read = false;
std::size_t g_directory_good = 0;  // how much of it could be read; past that a read failed

// What read_list_entry found.
enum EntryRead { ENTRY_TAKEN, ENTRY_PASSED, ENTRY_END };

void close_all_files()
{
    for (SystemFile* file : {&g_bank, &g_list}) {
        if (*file != NO_FILE) {
            (void)file_close(*file);
            *file = NO_FILE;
        }
    }
}

// Closes every file and ends the process with the status.
[[noreturn]] void end_run(int status)
{
    close_all_files();
    std::exit(status);
}

[[noreturn]] void fail_with(Message message)
{
    print_message(message);
    end_run(-1);
}

[[noreturn]] void usage()
{
    print_message(MSG_USAGE);
    std::exit(-1);
}

// Copies a name from the command line with room for its extension.
char* copy_name(const char* argument)
{
    const std::size_t length = std::strlen(argument);
    char* name = static_cast<char*>(std::malloc(length + EXTENSION_ROOM));
    if (name == nullptr) {
        print_message(MSG_OUT_OF_MEMORY);
        std::exit(-1);
    }
    std::memcpy(name, argument, length + 1);
    return name;
}

// Opens an input named on the command line, completed with its default
// extension where it had none; or says it cannot be opened. Banks and lists
// from Windows are often named in small letters (drums.pdx), which a
// completed name is looked for as where it does not exist in capitals; the
// message names the capitals.
SystemFile open_input(char* name, bool is_bank)
{
    const std::size_t given = std::strlen(name);
    const bool completed = std::strlen(add_default_extension(name, is_bank)) > given;
    SystemFile file = file_open_to_read(name);
    if (file == NO_FILE && completed && file_error() == FILE_MISSING) {
        std::memcpy(name + given, default_extension(is_bank, true), EXTENSION_ROOM);
        file = file_open_to_read(name);
        if (file == NO_FILE)
            std::memcpy(name + given, default_extension(is_bank, false), EXTENSION_ROOM);
    }
    if (file == NO_FILE)
        print_message(MSG_OPEN_FAILURE, {name, NAME_HELD_BYTES});
    else
        note_input(file);
    return file;
}

// The directory entry of a PCM number. A bank that ends inside it leaves
// the rest of it zero. The directory of every number the command line
// takes is read once; a number beyond it, from a list, is read by itself.
BankEntry directory_entry(std::int64_t position)
{
    const auto at = static_cast<std::size_t>(position);
    if (at + BANK_ENTRY_SIZE <= DIRECTORY_SIZE) {
        if (!g_directory_read) {
            g_directory_good = bank_read(g_bank, 0, g_directory, DIRECTORY_SIZE);
            g_directory_read = true;
        }
        if (at + BANK_ENTRY_SIZE > g_directory_good)
            fail_with(BANK_READ_FAILURE);
        return decode_bank_entry(g_directory + at);
    }
    unsigned char raw[BANK_ENTRY_SIZE];
    if (bank_read(g_bank, static_cast<std::uint64_t>(position), raw, sizeof raw) < sizeof raw)
        fail_with(BANK_READ_FAILURE);
    return decode_bank_entry(raw);
}

// Writes the sample of a PCM number into the named file. Any failure ends
// the run; a file the user kept does not.
void extract_sample(std::int32_t number, HeldName name)
{
    const std::int64_t position = directory_position(number);
    if (!is_seekable(position))
        fail_with(MSG_SEEK_FAILURE);
    const BankEntry entry = directory_entry(position);
    // The offset is checked before the question, so that a user is never
    // asked about a sample that cannot be had.
    if (!is_seekable(entry.offset))
        fail_with(MSG_SEEK_FAILURE);
    if (write_sample(name, g_bank, entry.offset, entry.length) == SAMPLE_FAILED)
        end_run(-1);
}

// Reads the next window of a list that is read from its file, behind the
// bytes of the last window that the reading has not taken yet.
void next_list_window(ListReading* reading)
{
    const std::size_t kept = reading->size - reading->at;
    std::memmove(g_list_window, reading->bytes + reading->at, kept);
    std::size_t count = 0;
    const bool read = file_read_at(g_list, g_list_position, g_list_window + kept, LIST_WINDOW_SIZE - kept, &count);
    g_list_position += count;
    reading->bytes = g_list_window;
    reading->size = kept + count;
    reading->at = 0;
    reading->failed = !read;
    reading->more_to_come = read && count > 0;
}

// Decides how the list is written from the bytes in its reading, and from
// the rest of the file where more is to come, which is read to its end for
// that and left where it was.
void decide_list_encoding(ListReading* reading)
{
    if (!start_list_reading(reading))
        return;
    ListJudgement judgement;
    judge_list_bytes(&judgement, reading->bytes, reading->size);
    if (!reading->more_to_come) {
        reading->encoding = judged_encoding(&judgement);
        return;
    }
    // The rest of the file goes through the window, which then starts the
    // walk from the beginning again.
    while (reading->more_to_come && !judgement.ended) {
        reading->at = reading->size;
        next_list_window(reading);
        judge_list_bytes(&judgement, reading->bytes, reading->size);
    }
    const ListEncoding encoding = judged_encoding(&judgement);
    *reading = ListReading{};
    reading->encoding = encoding;
    reading->bytes = g_list_window;
    g_list_position = 0;
    next_list_window(reading);
}

// Starts the reading of the list. An ordinary file is read through a window
// as the walk goes; anything else is held whole, or the run ends when it
// is longer than LIST_HELD_MAX, before anything is written.
void read_list(ListReading* reading)
{
    FileIdentity identity = {};
    if (file_identify(g_list, &identity) && identity.is_regular) {
        // The first bytes must hold a byte-order mark whole, if one is there.
        *reading = ListReading{};
        reading->bytes = g_list_window;
        reading->more_to_come = true;
        while (reading->size < 3 && reading->more_to_come)
            next_list_window(reading);
        decide_list_encoding(reading);
        return;
    }
    auto* held = static_cast<unsigned char*>(std::malloc(LIST_HELD_MAX + 1));
    if (held == nullptr)
        fail_with(MSG_OUT_OF_MEMORY);
    std::size_t size = 0;
    bool failed = false;
    for (;;) {
        std::size_t count = 0;
        failed = !file_read(g_list, held + size, LIST_HELD_MAX + 1 - size, &count);
        if (failed || count == 0)
            break;
        size += count;
        if (size > LIST_HELD_MAX)
            fail_with(MSG_LIST_ACCESS_FAILURE);
    }
    // The list lives as long as the run.
    *reading = ListReading{};
    reading->bytes = held;
    reading->size = size;
    reading->failed = failed;
    decide_list_encoding(reading);
}

// Reads the next line of the list: ENTRY_TAKEN when it is an entry the run
// takes (every entry when take_all is set, else those with *number), with
// *number, name (FILE_NAME_SIZE bytes) and *held, how the name is held,
// set. A list that cannot be read ends the run.
EntryRead read_list_entry(ListReading* reading, std::int32_t* number, char* name, NameHeld* held, bool take_all)
{
    char line[LIST_LINE_SIZE];
    ListRead read = LIST_MORE;
    while ((read = read_list_line(reading, line)) == LIST_MORE)
        next_list_window(reading);
    if (read == LIST_BROKEN)
        fail_with(MSG_LIST_ACCESS_FAILURE);
    if (read == LIST_END)
        return ENTRY_END;
    ListEntry entry;
    if (!parse_list_line(line, reading->encoding, &entry) || (!take_all && entry.number != *number))
        return ENTRY_PASSED;
    *number = entry.number;
    *held = take_list_name(reading->encoding, entry.name, name, SYSTEM_NAME_RULES.names_are_bytes);
    return ENTRY_TAKEN;
}

}  // namespace

void run_main(int argc, char** argv)
{
    start_printing();
    guard_output();
    print_message(MSG_BANNER);

    bool take_all = true;
    std::int32_t number = -1;
    if (argc == 4) {
        number = parse_pcm_number(argv[3]);
        if (number < 0 || number > MAX_PCM_NUMBER)
            usage();
        take_all = false;
    } else if (argc != 3) {
        usage();
    }
    char* bank_name = copy_name(argv[1]);
    char* list_name = copy_name(argv[2]);

    g_bank = open_input(bank_name, true);
    if (g_bank == NO_FILE)
        std::exit(-1);
    // The list reader drops carriage returns and stops at 0x1A itself; a
    // text-mode read would do that to the bytes of a UTF-16 list as well.
    g_list = open_input(list_name, false);
    if (g_list == NO_FILE)
        end_run(-1);

    ListReading reading;
    read_list(&reading);
    char name[FILE_NAME_SIZE] = {};
    NameHeld held = NAME_HELD_UTF8;
    for (EntryRead read; (read = read_list_entry(&reading, &number, name, &held, take_all)) != ENTRY_END;)
        if (read == ENTRY_TAKEN)
            extract_sample(number, {name, held});
    close_all_files();
    print_message(MSG_FINISHED);
    std::free(bank_name);
    std::free(list_name);
    std::exit(0);
}
