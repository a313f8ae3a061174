// SPDX-License-Identifier: MIT
// Runs the real bankcut binary in a scratch folder, with or without a
// console, and builds the texts it is expected to print.
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <termios.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/convert.h"

// The build the tests run: the Linux binary, or bankcut.exe under Wine when
// the environment names one in BANKCUT_WINE_EXE (with WINEPREFIX set to a
// prepared Wine prefix).
bool under_wine();

// Skips a scenario that has no counterpart on the other platform.
#define LINUX_ONLY(reason)                                                                                             \
    if (under_wine())                                                                                                  \
    GTEST_SKIP() << (reason)
#define WINDOWS_ONLY(reason)                                                                                           \
    if (!under_wine())                                                                                                 \
    GTEST_SKIP() << (reason)

// Whether the Linux binary runs through a runner: the environment names a
// command in BANKCUT_RUNNER (its words parted by spaces, as
// "qemu-s390x-static -L /usr/s390x-linux-gnu") that runs the tool named in
// BANKCUT_RUNNER_BINARY, a build for another machine. BANKCUT_RUNNER_BINARY
// alone names another build of this machine (the static one), which runs
// as the tool built beside the tests does: no runner, nothing skipped.
bool under_runner();

// Skips a scenario that cannot be seen through the runner.
#define NOT_UNDER_RUNNER(reason)                                                                                       \
    if (under_runner())                                                                                                \
    GTEST_SKIP() << "under a runner, " << (reason)

// Whether the tool was built without Linux's own calls (BANKCUT_PORTABLE),
// as for a system that lacks them: it makes no unnamed files, writes a
// sample under a hidden name and renames it, without replacing, once whole,
// and copies with sendfile or through its memory.
constexpr bool PORTABLE_BUILD = BANKCUT_PORTABLE;

// The system call that copies a large sample inside the kernel, for strace
// to hold: copy_file_range, or sendfile in the portable build.
const char* copy_call();

// Whether the tests run in CI (the environment has CI=true), where the
// machine must have every capability the suite needs.
bool in_ci();

// What the strongest tests need of the machine, named as
// tools/check-capabilities names it.
constexpr const char* FUSE_CAPABILITY = "FUSE (a bindfs mount)";
constexpr const char* TRACE_CAPABILITY = "tracing a child (strace, ptrace)";
constexpr const char* APPEND_ONLY_CAPABILITY = "append-only folders (chattr +a) on the scratch file system";
constexpr const char* TMPFS_CAPABILITY = "mounting a small tmpfs (a full disk)";
constexpr const char* ROOT_CAPABILITY = "running as root (to give files owners, and to run the tool as another user)";

// A test that needs a capability this machine lacks skips, naming it, on a
// developer's machine; in CI the same test fails, so that a green run there
// means it ran.
#define REQUIRE_CAPABILITY(available, capability)                                                                      \
    if (available) {                                                                                                   \
    } else if (in_ci())                                                                                                \
        FAIL() << "CI=true, and this machine lacks " << (capability);                                                  \
    else                                                                                                               \
        GTEST_SKIP() << "this machine lacks " << (capability)

// The name in the scratch folder of the file the tool opens by the given
// name: the same name on Linux; under Windows a backslash parts folders,
// trailing dots fall away and the bytes are read in the ANSI code page
// (932, as on a Japanese Windows).
std::string host_name(const std::string& name);

// What a terminal shows of text the tool wrote: each line feed as CR LF.
std::string on_terminal(const std::string& written);

// The exit status that a Ctrl+C at the overwrite question leaves.
int interrupted_status();

// Every signal whose default action ends a Linux process, but SIGKILL and
// SIGXFSZ (which the tool ignores, so that a size limit shows as a short
// write): the real-time signals included.
std::vector<int> terminating_signals();

// Signal 32, one the C library keeps for itself and lets no program catch
// the usual way, where the tool guards it; else (a build with the C
// library's signal calls alone) the first real-time signal.
int kept_signal();

// Whether strace is there and this machine lets it trace a child: the
// capability every test that holds the tool at a system call needs.
bool can_trace();

// Skips a test that holds the tool at a system call where no tracer can:
// through a runner, strace would see the emulator's calls, not the tool's.
#define REQUIRE_TRACING()                                                                                              \
    NOT_UNDER_RUNNER("strace would trace the emulator, not the tool");                                                 \
    REQUIRE_CAPABILITY(can_trace(), TRACE_CAPABILITY)

// strace with the given options (the system calls it holds, fails or
// signals at: -P, -e trace=, -e inject=), its own output thrown away.
std::vector<std::string> strace_with(const std::vector<std::string>& options);

// Whether a process holds open a regular file of more than size bytes in
// the folder, other than the bank and the list: a sample being written,
// which has no name yet on Linux and a hidden one on Windows.
bool writes_in(const std::string& folder, long long size);

// A folder of locales made with localedef for the tests (ja_JP.UTF-8,
// ja_JP.SJIS, ja_JP.EUC-JP, en_US.ISO-8859-1), for RunOptions::locale_path:
// the one ctest made once for all the tests (BANKCUT_LOCALES), or else one
// made here and removed when the tests end. Empty when no folder could be
// made; a locale that could not be made is missing from it.
const std::string& made_locales();

// Whether the C library takes the locale of made_locales() by that name and
// names its character set: made, not only given a folder.
bool locale_works(const std::string& name);

// The encoding the tool's texts are expected in.
enum class Encoding { cp932, utf8, euc_jp };

// The encoding the tool's texts reach a test's terminal in: the bytes as
// they are on Linux (the tests' locale is C), UTF-8 from Wine's console.
Encoding console_encoding();

// A fixed text written readable (UTF-8), in the expected encoding, with the
// line ends of the platform's text streams.
std::string text(const std::string& readable, Encoding encoding = Encoding::cp932);

// A fixed text with a name between its two parts; the name is raw bytes.
std::string named(const std::string& before, const std::string& name, const std::string& after,
                  Encoding encoding = Encoding::cp932);

std::string banner(Encoding encoding = Encoding::cp932);
std::string usage_text(Encoding encoding = Encoding::cp932);
std::string extracted(const std::string& name, Encoding encoding = Encoding::cp932);
std::string open_failure(const std::string& name, Encoding encoding = Encoding::cp932);
std::string question(const std::string& name, Encoding encoding = Encoding::cp932);
std::string skipped(Encoding encoding = Encoding::cp932);
std::string finished(Encoding encoding = Encoding::cp932);
std::string seek_failure();
std::string list_access_failure();
std::string out_of_memory();
std::string disk_full(Encoding encoding = Encoding::cp932);
std::string delete_failure(const std::string& name);
std::string answer_end();

// The forms an editor saves the text of a list in.
enum class ListForm { cp932, utf8, utf8_mark, utf16le, utf16be };

const char* list_form_name(ListForm form);

// The list text (written in UTF-8) saved in the form.
std::string saved_in(const std::string& utf8, ListForm form);

// The names as CliTest::files() lists them, with the bank and the list of
// a run of "bos bos".
std::vector<std::string> folder_with(std::vector<std::string> names);

// A bank whose directory has the given number of entries, the samples
// following it in order, entry n pointing at sample n.
std::string make_bank(const std::vector<std::string>& samples, std::size_t directory_entries);

// One raw directory entry.
std::string bank_entry(std::uint32_t offset, std::uint32_t length);

// A sample of the given length whose bytes differ from those of other seeds.
std::string sample_bytes(std::size_t length, unsigned seed);

struct RunOptions {
    std::string locale;       // LC_ALL for the tool; empty: C, or Japanese under Wine
    std::string folder;       // where it runs, below the scratch folder
    std::string locale_path;  // LOCPATH, when a test made its own locales
    rlim_t file_size_limit = RLIM_INFINITY;
    rlim_t address_space_limit = RLIM_INFINITY;
    bool stderr_to_stdout = false;    // both streams into one pipe, as 2>&1 does
    bool stdin_from_console = false;  // console runs: stdin is the terminal, not /dev/null
    bool stdout_to_console = false;   // console runs: stdout is the terminal, not a pipe
    int signal_at_question = 0;       // console runs: sent instead of the next key
    bool unprivileged = false;        // run as an ordinary user (65534) when the tests run as root
    std::vector<gid_t> groups;        // the groups that user is in besides its own
    bool stdout_closed = false;       // standard output is a pipe whose reading end is closed
    // Called while the tool runs, whenever it has printed nothing for a
    // moment, with its process id.
    std::function<void(pid_t)> while_running;
    // Linux runs: the tool runs under this command (strace with the system
    // calls it holds or fails), which ends as the tool ended.
    std::vector<std::string> traced_by;
    // Runs without a console: this signal is sent to the tool the given
    // number of microseconds after it was started, or, where a file is
    // named (below the scratch folder), after that file appeared.
    int signal_after_start = 0;
    long signal_delay_us = 0;
    std::string signal_once_exists;
    // Console runs: called when a question waits, before its key is typed,
    // with the tool's process id and the terminal.
    std::function<void(pid_t, int)> at_question;
    // Console runs: typed at the terminal before the tool starts.
    std::string typed_ahead;
    // Console runs: Ctrl+C is typed at the terminal, once, as soon as this
    // holds while no question waits.
    std::function<bool()> interrupt_when;
    // Console runs: standard error goes to this file (below the scratch
    // folder, or /dev/null) instead of the terminal.
    std::string stderr_file;
    // Console runs: standard error is a pipe, read into Result::err,
    // instead of the terminal.
    bool stderr_to_pipe = false;
    // Console runs: the tool runs as a job of its own under a session leader,
    // as a shell with job control starts it, so that it can be stopped; in
    // the foreground unless in_background.
    bool as_job = false;
    bool in_background = false;
};

// What is typed at one overwrite question: keys at once, and, after a pause
// (during which the tool may go on to the next question), more keys.
struct Typing {
    // Keys typed at once convert from their text, so that a list of them
    // reads as the keys themselves.
    // cppcheck-suppress noExplicitConstructor
    Typing(const char* keys)
        : first(keys)
    {
    }
    // cppcheck-suppress noExplicitConstructor
    Typing(std::string keys)
        : first(std::move(keys))
    {
    }
    Typing(std::string keys, int pause, std::string later)
        : first(std::move(keys))
        , pause_ms(pause)
        , then(std::move(later))
    {
    }
    std::string first;
    int pause_ms = 0;
    std::string then;
};

struct Result {
    int status = -1;  // the exit status, or 128 + the signal that ended the tool
    std::string out;
    std::string err;
};

struct ConsoleResult {
    Result result;
    std::string console;  // what the terminal received (under Wine, its text without cursor moves)
    int questions = 0;    // how many questions were answered
    bool raw_at_every_question = true;
    bool mode_restored = false;  // the terminal mode after the run equals the one before
    int unread_input = 0;        // bytes the tool left in the terminal's input
};

// A folder of a file system that has no unnamed files, and shows every
// file under a device number of its own: bindfs (FUSE) over a folder of the
// scratch folder, unmounted when the test ends.
struct FuseFolder {
    FuseFolder(const std::string& real, const std::string& mount);
    ~FuseFolder();
    FuseFolder(const FuseFolder&) = delete;
    FuseFolder& operator=(const FuseFolder&) = delete;

    std::string mount_point;
    bool mounted = false;
};

// A test with its own scratch folder, where the tool runs.
class CliTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts over with a new, empty scratch folder (for tables of cases).
    void reset();

    std::string path(const std::string& name) const;
    // The scratch folder as Windows sees it: Wine maps the Linux root to Z:.
    std::string windows_dir() const;
    // Lets the ordinary user of RunOptions::unprivileged make files in the
    // scratch folder, and own the given files there.
    void share_with_unprivileged(const std::vector<std::string>& owned = {}) const;
    void write(const std::string& name, const std::string& bytes) const;
    std::string read(const std::string& name) const;
    // The same by the name the file has on Linux (under Wine: UTF-8, with
    // slashes), for names that no code page 932 bytes can give.
    void write_host(const std::string& host, const std::string& bytes) const;
    std::string read_host(const std::string& host) const;
    bool exists(const std::string& name) const;
    // The names in the scratch folder (recursively), sorted. Folders given
    // to write() are made as needed.
    std::vector<std::string> files() const;
    // The names in a folder below the scratch folder (not within its
    // folders), sorted.
    std::vector<std::string> files_in(const std::string& folder) const;

    // Runs the tool with no console at all.
    Result run(const std::vector<std::string>& args, const RunOptions& options = {}) const;

    // Runs the tool with a pseudo-terminal as its console; each typing is
    // typed when the next overwrite question waits.
    ConsoleResult run_at_console(const std::vector<std::string>& args, const std::vector<Typing>& keys,
                                 const RunOptions& options = {}) const;

    std::string dir_;

private:
    // One run of run_at_console(), with the options it completed.
    ConsoleResult run_at_console_once(const std::vector<std::string>& args, const std::vector<Typing>& keys,
                                      const RunOptions& options) const;
};
