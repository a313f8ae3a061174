// SPDX-License-Identifier: MIT
// The file in progress on Windows, against the world around it: a run ended
// at any moment leaves each sample whole or not at all, and a name that
// someone else takes or changes while the tool works is never written over.
// (The Linux build has these cases held at their system calls by strace.)
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cli/harness.h"

namespace {

using Names = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

// ASSERT_* in a function that returns a value.
#define ASSERT_RESULT(condition, value)                                                                                \
    do {                                                                                                               \
        EXPECT_TRUE(condition);                                                                                        \
        if (!(condition))                                                                                              \
            return value;                                                                                              \
    } while (false)

class WindowsOutput : public CliTest {
public:
    // A bank of the given samples, a list that writes sample n to sN.pcm,
    // and two files that were there before: s1.pcm, which a run without a
    // console keeps, and a file the run has nothing to do with.
    void prepare(const std::vector<std::string>& samples)
    {
        reset();
        write("bos.PDX", make_bank(samples, samples.size()));
        std::string list;
        for (std::size_t i = 0; i < samples.size(); ++i)
            list += std::to_string(i) + " s" + std::to_string(i) + ".pcm\n";
        write("bos.PDL", list);
        write("s1.pcm", "there before");
        write("keep", "not the tool's");
    }

    // What is wrong with the folder, or nothing: every file in it is to be
    // an input, a file that was there before and is as it was, or a sample
    // complete under its own name.
    std::string fault(const std::vector<std::string>& samples) const
    {
        if (!exists("s1.pcm") || read("s1.pcm") != "there before")
            return "s1.pcm, there before, is not as it was";
        if (!exists("keep") || read("keep") != "not the tool's")
            return "keep is not as it was";
        for (const std::string& name : files()) {
            if (name == "bos.PDX" || name == "bos.PDL" || name == "s1.pcm" || name == "keep")
                continue;
            const std::size_t number = name.size() > 5 && name[0] == 's' && name.ends_with(".pcm")
                                           ? std::stoul(name.substr(1, name.size() - 5))
                                           : samples.size();
            if (number >= samples.size())
                return name + " is left behind";
            if (read(name) != samples[number])
                return name + " is not its whole sample";
        }
        return "";
    }

    void expect_only_whole_files(const std::vector<std::string>& samples) const
    {
        // Under Wine the server closes the handles of a process that was
        // killed a moment after the process has gone (Windows closes them
        // before), and only then are the files gone that go with them.
        const Clock::time_point until = Clock::now() + std::chrono::seconds(under_wine() ? 5 : 0);
        std::string wrong = fault(samples);
        while (!wrong.empty() && Clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            wrong = fault(samples);
        }
        EXPECT_EQ(wrong, "");
    }

    // Whether a file of the folder besides the given ones has bytes: a
    // sample being written, under its hidden name or its own.
    bool has_bytes_besides(const Names& names) const
    {
        for (const std::string& name : files()) {
            struct stat status;
            if (std::find(names.begin(), names.end(), name) == names.end() && stat(path(name).c_str(), &status) == 0 &&
                status.st_size > 0)
                return true;
        }
        return false;
    }

    // How many samples stand complete under their names, s1.pcm left out.
    std::size_t written(const std::vector<std::string>& samples) const
    {
        std::size_t count = 0;
        for (std::size_t i = 0; i < samples.size(); ++i) {
            const std::string name = "s" + std::to_string(i) + ".pcm";
            struct stat status;
            if (name != "s1.pcm" && stat(path(name).c_str(), &status) == 0 &&
                static_cast<std::size_t>(status.st_size) == samples[i].size())
                ++count;
        }
        return count;
    }

    // Runs the tool on the bank. When delay is given, the signal goes to it
    // that long after its first sample began to show in the folder. Returns
    // how long it took from then until every sample stood under its name.
    std::chrono::microseconds run_ended(const std::vector<std::string>& samples, const std::chrono::microseconds* delay,
                                        int signal, Result* result) const
    {
        std::atomic<pid_t> tool{0};
        std::atomic<bool> ended{false};
        Clock::time_point writing = Clock::now();
        Clock::time_point done = writing;
        // The folder is watched beside the run, which the harness waits for.
        std::thread watcher([&] {
            const Names before = {"bos.PDX", "bos.PDL", "s1.pcm", "keep"};
            while (!ended && (tool == 0 || !has_bytes_besides(before)))
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            writing = Clock::now();
            if (delay != nullptr) {
                while (!ended && Clock::now() < writing + *delay)
                    std::this_thread::sleep_for(std::chrono::microseconds(100));
                if (!ended)
                    kill(tool, signal);
                return;
            }
            while (!ended && written(samples) < samples.size() - 1)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            done = Clock::now();
        });
        RunOptions options;
        options.while_running = [&](pid_t pid) { tool = pid; };
        *result = run({"bos", "bos"}, options);
        ended = true;
        watcher.join();
        return std::chrono::duration_cast<std::chrono::microseconds>(done - writing);
    }

    // Runs the tool on the bank over and over, each run ended by the signal
    // at a random moment of its writing, and checks the folder after each.
    // Returns how many runs were ended before they had written every sample.
    int end_at_random_moments(const std::vector<std::string>& samples, int signal, int runs)
    {
        prepare(samples);
        Result whole;
        const std::chrono::microseconds duration = run_ended(samples, nullptr, 0, &whole);
        ASSERT_RESULT(whole.status == 0, 0);
        expect_only_whole_files(samples);

        // The seed is in every failure, so that a failing run can be made again.
        const unsigned seed = std::random_device{}();
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        std::uniform_int_distribution<std::int64_t> delays(0, duration.count());
        int ended_early = 0;
        for (int i = 0; i < runs; ++i) {
            prepare(samples);
            const auto delay = std::chrono::microseconds(delays(random));
            SCOPED_TRACE("run " + std::to_string(i) + ", ended after " + std::to_string(delay.count()) + " us");
            Result result;
            (void)run_ended(samples, &delay, signal, &result);
            if (result.status != 0) {
                ++ended_early;
            }
            expect_only_whole_files(samples);
            if (HasFailure())
                break;
        }
        return ended_early;
    }

    // The ways a run is ended from outside. Under Wine, SIGKILL and SIGTERM
    // end the process without a word, as TerminateProcess does (Ctrl+C,
    // which the tool handles, has a test of its own).
    static std::vector<int> endings() { return {SIGKILL, SIGTERM}; }

    // A sample that takes long to copy, in a bank whose one entry points
    // at it; the bank is sparse, so it costs no disk.
    void prepare_long_write(std::uint32_t mib)
    {
        reset();
        const std::uint32_t length = mib << 20;
        write("bos.PDX", bank_entry(8, length));
        ASSERT_EQ(truncate(path("bos.PDX").c_str(), off_t{length} + 8), 0);
        write("bos.PDL", "0 a.pcm\n");
    }
};

// A run ended at a random moment, by each way a run can be ended, leaves
// only whole samples and what was there before; each way ends some of its
// runs before the last sample, or the loop would show nothing. Reports how
// many runs of each way ended early.
void expect_whole_files_at_every_ending(WindowsOutput& test, const char* what, std::size_t count, std::size_t length,
                                        int runs)
{
    std::vector<std::string> samples;
    for (std::size_t i = 0; i < count; ++i)
        samples.push_back(sample_bytes(length, static_cast<unsigned>(i)));
    for (const int signal : WindowsOutput::endings()) {
        SCOPED_TRACE(std::string(what) + ", signal " + std::to_string(signal));
        const int ended_early = test.end_at_random_moments(samples, signal, runs);
        std::printf("%s, signal %d: %d of %d runs ended before the last sample\n", what, signal, ended_early, runs);
        EXPECT_GT(ended_early, 0) << "every run finished before its signal came";
        if (::testing::Test::HasFailure())
            return;
    }
}

// Many small samples: the moment falls anywhere in the life of a file.
TEST_F(WindowsOutput, EndedAtRandomMomentsAmongSmallSamplesLeavesOnlyWholeFiles)
{
    WINDOWS_ONLY("the Linux build has this case held by strace");
    expect_whole_files_at_every_ending(*this, "many small samples", 200, 100, 8);
}

// A few large samples: the moment falls in the copy.
TEST_F(WindowsOutput, EndedAtRandomMomentsAmongLargeSamplesLeavesOnlyWholeFiles)
{
    WINDOWS_ONLY("the Linux build has this case held by strace");
    expect_whole_files_at_every_ending(*this, "a few large samples", 3, std::size_t{16} << 20, 8);
}

// A name someone else takes while the sample is copied is never replaced:
// the name is asked about as any name that stands there, and kept unless
// the answer is Y.
TEST_F(WindowsOutput, NameTakenDuringTheCopyIsNotReplaced)
{
    WINDOWS_ONLY("the Linux build has this case held by strace");
    bool caught = false;
    for (std::uint32_t mib = 256; mib <= 1024 && !caught; mib *= 2) {
        prepare_long_write(mib);
        RunOptions options;
        options.while_running = [&](pid_t) {
            if (!caught && has_bytes_besides({"bos.PDX", "bos.PDL"})) {
                write("a.pcm", "taken meanwhile");
                caught = true;
            }
        };
        const Result result = run({"bos", "bos"}, options);
        if (!caught)
            continue;
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, banner() + skipped());
        EXPECT_EQ(result.err, question("a.pcm") + answer_end() + finished());
        EXPECT_EQ(read("a.pcm"), "taken meanwhile");
        EXPECT_EQ(files(), (Names{"a.pcm", "bos.PDL", "bos.PDX"}));
    }
    EXPECT_TRUE(caught) << "the copy always ended before the name was taken";
}

// A file the user agreed to replace is written only while it is the file
// asked about: changed at the question, by its bytes or in place, it is
// left as it was then.
TEST_F(WindowsOutput, FileChangedAtTheQuestionIsNotWritten)
{
    WINDOWS_ONLY("the Linux build has this case in InProgress.FileChangedInPlaceAtTheQuestionIsNotWritten");
    struct Case {
        const char* what;
        const char* after;  // what the file holds when the key is typed
        bool anew;          // deleted and made again, perhaps with its old number
    };
    const Case cases[] = {
        {"rewritten in place", "changed at the question", false},
        {"made anew under the name", "made anew", true},
        {"written with the same bytes", "old file", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        write("bos.PDX", make_bank({"new sample"}, 1));
        write("bos.PDL", "0 a.pcm\n");
        write("a.pcm", "old file");
        RunOptions options;
        options.at_question = [&](pid_t, int) {
            // The change time moves in steps of the kernel's clock tick.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (c.anew) {
                ASSERT_EQ(unlink(path("a.pcm").c_str()), 0);
            }
            write("a.pcm", c.after);
        };
        const ConsoleResult console = run_at_console({"bos", "bos"}, {"y"}, options);
        EXPECT_EQ(console.questions, 1);
        EXPECT_EQ(console.result.status, 255);
        EXPECT_EQ(console.result.out, banner());
        EXPECT_NE(console.console.find(on_terminal(open_failure("a.pcm", console_encoding()))), std::string::npos);
        EXPECT_EQ(read("a.pcm"), c.after);
        EXPECT_EQ(files(), (Names{"a.pcm", "bos.PDL", "bos.PDX"}));
    }
}

// ---- after Y ----------------------------------------------------------------

// The hidden file a run writes a sample into, in the scratch folder: its
// name, or empty while there is none.
std::string hidden_file(const std::vector<std::string>& names)
{
    for (const std::string& name : names)
        if (name.starts_with(".bankcut-"))
            return name;
    return "";
}

// The Windows process number in the name of a hidden file, which the tool
// writes there in hexadecimal first.
unsigned long windows_process_of(const std::string& hidden)
{
    return std::strtoul(hidden.c_str() + 9, nullptr, 16);
}

// The ways a run is ended after Y under Wine: Windows' own forced end, the
// Linux signal that Wine cannot see coming, and Ctrl+C at the console,
// which the tool handles.
enum class Stop { taskkill, kill9, ctrl_c };

// After Y, a run ended at a random moment of its copy by each way leaves the
// old file or the whole new sample under the name. The premise: for each
// way, some runs were ended by it before they were done.
TEST_F(WindowsOutput, ReplacedFileIsTheOldOneOrTheWholeNewOne)
{
    WINDOWS_ONLY("the Linux build has this case for its own signals");
    const std::string old_file = "the file that stood there";
    // taskkill is a Windows program of its own, which Wine takes a while to
    // start: its stops are sent that much earlier.
    const Clock::time_point started = Clock::now();
    // It finds no such process; only its time counts.
    [[maybe_unused]] const int no_process = std::system("wine taskkill /F /PID 4294967295 >/dev/null 2>&1");
    const auto taskkill_start = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started);
    // A sample whose copy outlasts the start of taskkill several times over,
    // made of pieces that differ, written and compared a piece at a time.
    constexpr std::uint32_t PIECE = std::uint32_t{1} << 20;
    std::uint32_t pieces = 256;
    // Whether a file holds the whole sample: the bank's bytes past its
    // entry, a piece at a time.
    const auto is_sample = [&](const std::string& name) {
        std::ifstream file(path(name), std::ios::binary);
        std::ifstream bank(path("bos.PDX"), std::ios::binary);
        bank.seekg(8);
        std::string piece(PIECE, '\0');
        std::string expected(PIECE, '\0');
        for (std::uint32_t i = 0; i < pieces; ++i)
            if (!file.read(piece.data(), PIECE) || !bank.read(expected.data(), PIECE) || piece != expected)
                return false;
        return file.peek() == std::ifstream::traits_type::eof();
    };
    write("bos.PDL", "0 a.pcm\n");
    // How long the copy takes, from the hidden file's first showing to its
    // rename, for the stops to fall within it; the sample grows until the
    // copy takes long enough, or reaches 1 GiB.
    std::chrono::microseconds took{0};
    while (took < taskkill_start * 4 && pieces < 1024) {
        pieces *= 2;
        {
            std::ofstream bank(path("bos.PDX"), std::ios::binary);
            bank << bank_entry(8, PIECE * pieces);
            std::string piece = sample_bytes(PIECE, 9);
            for (std::uint32_t i = 0; i < pieces; ++i) {
                std::memcpy(piece.data(), &i, sizeof i);
                bank << piece;
            }
        }
        write("a.pcm", old_file);
        Clock::time_point began;
        Clock::time_point swapped;
        std::thread watcher;
        RunOptions timing;
        timing.at_question = [&](pid_t, int) {
            watcher = std::thread([&] {
                const Clock::time_point until = Clock::now() + std::chrono::seconds(60);
                while (hidden_file(files()).empty() && Clock::now() < until)
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                began = Clock::now();
                while (!hidden_file(files()).empty() && Clock::now() < until)
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                swapped = Clock::now();
            });
        };
        ASSERT_EQ(run_at_console({"bos", "bos"}, {"y"}, timing).result.status, 0);
        if (watcher.joinable())
            watcher.join();
        took = std::chrono::duration_cast<std::chrono::microseconds>(swapped - began);
        ASSERT_TRUE(is_sample("a.pcm"));
    }
    const unsigned seed = std::random_device{}();
    std::printf("[   INFO   ] seed %u, the copy of %u MiB takes %lld us, taskkill %lld us to start\n", seed, pieces,
                static_cast<long long>(took.count()), static_cast<long long>(taskkill_start.count()));
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    const struct {
        const char* label;
        Stop stop;
    } ways[] = {
        {"taskkill /F", Stop::taskkill}, {"kill -9 of the Wine process", Stop::kill9}, {"Ctrl+C", Stop::ctrl_c}};
    for (const auto& way : ways) {
        SCOPED_TRACE(way.label);
        int ended_by_it = 0;
        // A run that finished before its stop came shows that the copy
        // takes less than measured: the later stops come sooner, and come
        // until one has landed.
        long long window = std::max(
            0LL, static_cast<long long>(took.count() - (way.stop == Stop::taskkill ? taskkill_start.count() : 0)));
        for (int round = 0; round < 4 || (ended_by_it == 0 && round < 12); ++round) {
            write("a.pcm", old_file);
            const auto delay = std::chrono::microseconds(std::uniform_int_distribution<long long>(0, window)(random));
            SCOPED_TRACE("round " + std::to_string(round) + ", stopped " + std::to_string(delay.count()) +
                         " us after the copy began");
            std::atomic<bool> stop_now{false};
            std::atomic<bool> ended{false};
            std::thread stopper;
            RunOptions options;
            // From the question on, which the key answers at once: the copy
            // begins when the hidden file shows, whose name holds the Windows
            // process to end.
            options.at_question = [&](pid_t tool, int) {
                stopper = std::thread([&, tool] {
                    std::string hidden;
                    while (!ended && (hidden = hidden_file(files())).empty())
                        std::this_thread::sleep_for(std::chrono::microseconds(200));
                    std::this_thread::sleep_for(delay);
                    if (ended)
                        return;
                    if (way.stop == Stop::kill9)
                        kill(tool, SIGKILL);
                    else if (way.stop == Stop::ctrl_c)
                        stop_now = true;
                    else if (!hidden.empty()) {
                        // A run that ended first leaves taskkill nothing to
                        // end: what the run left is judged below.
                        [[maybe_unused]] const int ended_or_gone = std::system(
                            ("wine taskkill /F /PID " + std::to_string(windows_process_of(hidden)) + " >/dev/null 2>&1")
                                .c_str());
                    }
                });
            };
            options.interrupt_when = [&] { return stop_now.load(); };
            const ConsoleResult console = run_at_console({"bos", "bos"}, {"y"}, options);
            ended = true;
            if (stopper.joinable())
                stopper.join();
            EXPECT_EQ(console.questions, 1);
            // Wine's taskkill ends a process with status 0: a run ended by
            // a stop is one that never reported its sample.
            if (console.result.out.find(extracted("a.pcm")) == std::string::npos)
                ++ended_by_it;
            else
                window = delay.count();
            // Under Wine the server closes the handles of a process that was
            // killed a moment after the process has gone, and only then is
            // the hidden file gone.
            const Clock::time_point until = Clock::now() + std::chrono::seconds(5);
            while (!hidden_file(files()).empty() && Clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            struct stat left;
            ASSERT_EQ(stat(path("a.pcm").c_str(), &left), 0);
            EXPECT_TRUE(static_cast<std::size_t>(left.st_size) == old_file.size() ? read("a.pcm") == old_file
                                                                                  : is_sample("a.pcm"))
                << "a.pcm holds " << left.st_size << " bytes";
            EXPECT_EQ(files(), (Names{"a.pcm", "bos.PDL", "bos.PDX"}));
            for (const std::string& name : files())
                if (name.starts_with(".bankcut-"))
                    std::filesystem::remove(path(name));
        }
        EXPECT_GT(ended_by_it, 0) << "no run was ended by " << way.label;
    }
}

// ---- what a replaced file has besides its bytes ------------------------------

// Wine keeps the DOS attributes of a file in its extended attribute
// user.DOSATTRIB, as a hexadecimal number ("0x2" for hidden). It shows the
// archive bit on every file and takes read-only from the permissions, so
// hidden and system are the attributes it keeps of its own.
constexpr unsigned HIDDEN = 0x2;
constexpr unsigned SYSTEM = 0x4;

// The hidden and system attributes Wine shows for a file.
unsigned dos_attributes(const std::string& file)
{
    char value[32] = {};
    const ssize_t length = getxattr(file.c_str(), "user.DOSATTRIB", value, sizeof value - 1);
    return length > 0 ? static_cast<unsigned>(std::strtoul(value, nullptr, 16)) & (HIDDEN | SYSTEM) : 0;
}

void set_dos_attributes(const std::string& file, unsigned attributes)
{
    char value[32];
    const int length = std::snprintf(value, sizeof value, "0x%x", attributes);
    ASSERT_EQ(setxattr(file.c_str(), "user.DOSATTRIB", value, static_cast<std::size_t>(length), 0), 0);
}

// A file that stands at the name a sample is written to, as the tests of
// this part make it.
struct OldFile {
    const char* what;
    unsigned attributes;  // hidden, system
    mode_t mode;          // its permissions, from which Wine makes its access control list
    mode_t folder;        // the permissions of its folder, whose list passes entries down to new files
    bool second_name;     // it has another name, b.pcm, too
    // After Y, the new file takes its place (another file number), having
    // been given what it has; else the new bytes are copied into it.
    bool swapped;
};

// Wine 8 knows no streams besides a file's data: it lists none
// (FileStreamInfo fails), and "a.pcm:Zone.Identifier" opens a Linux file of
// that whole name beside a.pcm. A file with the mark of the internet cannot
// be made here; the streams are given by the same steps as the attributes,
// which these cases show.
const OldFile OLD_FILES[] = {
    {"an ordinary file", 0, 0644, 0700, false, true},
    {"a hidden file", HIDDEN, 0644, 0700, false, true},
    {"a system file", SYSTEM, 0644, 0700, false, true},
    {"a hidden system file", HIDDEN | SYSTEM, 0644, 0700, false, true},
    // A new file lets everyone read it; Wine gives it the old file's list,
    // and writes it back into the new file's permissions.
    {"a file only its owner may read and write", 0, 0600, 0700, false, true},
    // Where the folder lets everyone read, Wine adds that to the list it is
    // given: the new file's is not the old one's, so the new bytes are copied
    // into the old file, which keeps its permissions.
    {"a file only its owner may read and write, in a folder everyone may read", 0, 0600, 0755, false, false},
    // The other name would keep showing the old bytes.
    {"a hidden file of two names", HIDDEN, 0644, 0700, true, false},
};

// Makes the old file of a case at the path, beside the second name where
// it has one; its file number.
ino_t make_old_file(const OldFile& old, const std::string& file, const std::string& bytes)
{
    std::ofstream(file, std::ios::binary) << bytes;
    EXPECT_EQ(chmod(file.c_str(), old.mode), 0);
    if (old.attributes != 0)
        set_dos_attributes(file, old.attributes);
    if (old.second_name) {
        const std::string second = file.substr(0, file.size() - 5) + "b.pcm";
        EXPECT_EQ(link(file.c_str(), second.c_str()), 0);
    }
    struct stat status = {};
    EXPECT_EQ(stat(file.c_str(), &status), 0);
    return status.st_ino;
}

// After Y each old file holds the whole new sample and keeps what it had
// besides its bytes: its attributes, and who may read and write it; an
// ordinary file stays unhidden, though the new file was hidden while it
// was written. Where the new file takes the old one's place, it was given
// all of that; its other name, where it has one, shows the new bytes too.
TEST_F(WindowsOutput, ReplacedFileKeepsWhatItHasBesidesItsBytes)
{
    WINDOWS_ONLY("DOS attributes and access control lists are Windows'; Linux has its own cases");
    const std::string sample = sample_bytes(300000, 5);
    for (const OldFile& old : OLD_FILES) {
        SCOPED_TRACE(old.what);
        reset();
        write("bos.PDX", make_bank({sample}, 1));
        write("bos.PDL", "0 a.pcm\n");
        const ino_t before = make_old_file(old, path("a.pcm"), "the file that stood there");
        ASSERT_EQ(chmod(dir_.c_str(), old.folder), 0);
        const ConsoleResult console = run_at_console({"bos", "bos"}, {"y"});
        EXPECT_EQ(console.questions, 1);
        EXPECT_EQ(console.result.status, 0);
        EXPECT_EQ(console.result.out, banner() + extracted("a.pcm"));
        EXPECT_TRUE(read("a.pcm") == sample);
        struct stat after = {};
        ASSERT_EQ(stat(path("a.pcm").c_str(), &after), 0);
        EXPECT_EQ(after.st_ino != before, old.swapped);
        EXPECT_EQ(dos_attributes(path("a.pcm")), old.attributes);
        // Wine's list shows the owner's and everyone's reading and writing.
        EXPECT_EQ(after.st_mode & 0606, old.mode & 0606) << std::oct << after.st_mode;
        if (old.second_name) {
            EXPECT_TRUE(read("b.pcm") == sample);
            EXPECT_EQ(files(), (Names{"a.pcm", "b.pcm", "bos.PDL", "bos.PDX"}));
        } else {
            EXPECT_EQ(files(), (Names{"a.pcm", "bos.PDL", "bos.PDX"}));
        }
    }
}

// A full disk after Y: the message, status 255, and the old file byte for
// byte, with its attributes and permissions, and nothing of the new one left
// beside it. The folder is a small file system of its own (which keeps
// Wine's attributes as any other); the bank is sparse, so it takes none of
// it.
TEST_F(WindowsOutput, FullDiskAfterYesKeepsTheOldFile)
{
    const std::string small = path("small");
    std::filesystem::create_directories(small);
    REQUIRE_CAPABILITY(mount("tmpfs", small.c_str(), "tmpfs", 0, "size=1m") == 0, TMPFS_CAPABILITY);
    // Let go of the mount however the test ends, before its folder goes.
    const struct Unmount {
        std::string at;
        ~Unmount() { (void)umount2(at.c_str(), MNT_DETACH); }
    } unmount{small};
    const std::uint32_t length = std::uint32_t{4} << 20;
    const std::string old_bytes = sample_bytes(100000, 3);
    for (const OldFile& old : OLD_FILES) {
        SCOPED_TRACE(old.what);
        for (const auto& entry : std::filesystem::directory_iterator(small))
            std::filesystem::remove(entry.path());
        write("small/bos.PDX", bank_entry(8, length));
        ASSERT_EQ(truncate(path("small/bos.PDX").c_str(), off_t{length} + 8), 0);
        write("small/bos.PDL", "0 a.pcm\n");
        const ino_t before = make_old_file(old, path("small/a.pcm"), old_bytes);
        ASSERT_EQ(chmod(small.c_str(), old.folder), 0);
        RunOptions options;
        options.folder = "small";
        const ConsoleResult console = run_at_console({"bos", "bos"}, {"y"}, options);
        EXPECT_EQ(console.questions, 1);
        EXPECT_EQ(console.result.status, 255);
        EXPECT_NE(console.console.find(on_terminal(disk_full(console_encoding()))), std::string::npos)
            << console.console;
        EXPECT_TRUE(read("small/a.pcm") == old_bytes);
        struct stat after = {};
        ASSERT_EQ(stat(path("small/a.pcm").c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before);
        EXPECT_EQ(after.st_mode & 07777, old.mode) << std::oct << after.st_mode;
        EXPECT_EQ(dos_attributes(path("small/a.pcm")), old.attributes);
        if (old.second_name) {
            EXPECT_TRUE(read("small/b.pcm") == old_bytes);
            EXPECT_EQ(files(), (Names{"small", "small/a.pcm", "small/b.pcm", "small/bos.PDL", "small/bos.PDX"}));
        } else {
            EXPECT_EQ(files(), (Names{"small", "small/a.pcm", "small/bos.PDL", "small/bos.PDX"}));
        }
    }
}

// ---- the folder held open ----------------------------------------------------

// The hidden files in a folder below the scratch folder.
Names hidden_files_in(const std::vector<std::string>& names)
{
    Names hidden;
    for (const std::string& name : names)
        if (name.starts_with(".bankcut-"))
            hidden.push_back(name);
    return hidden;
}

// Points the folder link run/sub somewhere else in one step, as a junction
// taken down and made again would: a new link renamed over the old one.
void point_sub_at(const std::string& run, const char* target)
{
    const std::string link = run + "/sub";
    ASSERT_EQ(symlink(target, (link + ".new").c_str()), 0);
    ASSERT_EQ(rename((link + ".new").c_str(), link.c_str()), 0);
}

// A folder link in the run folder, sub -> real, pointed at a folder outside
// while the sample is copied (once its hidden file shows in real): the
// sample is made, named and put in the place of an old file in the folder
// the link led to when the name was looked at, which was held open since;
// nothing appears outside, neither a sample nor a hidden name, and a file
// outside under the name replaced is left alone.
TEST_F(WindowsOutput, FolderPointedOutsideDuringTheCopyGetsNothing)
{
    WINDOWS_ONLY("the Linux build has this case held by strace");
    const struct {
        const char* what;
        bool replacing;  // an old file stands in real, and the answer is Y
    } cases[] = {{"a new sample", false}, {"a replacement after Y", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        bool caught = false;
        for (std::uint32_t mib = 128; mib <= 1024 && !caught; mib *= 2) {
            reset();
            const std::uint32_t length = mib << 20;
            write("run/bos.PDX", bank_entry(8, length));
            ASSERT_EQ(truncate(path("run/bos.PDX").c_str(), off_t{length} + 8), 0);
            write("run/bos.PDL", "0 sub\\x.pcm\n");
            std::filesystem::create_directories(path("run/real"));
            std::filesystem::create_directories(path("out"));
            if (c.replacing) {
                write("run/real/x.pcm", "old file");
                write("out/x.pcm", "outside");
            }
            ASSERT_EQ(symlink("real", path("run/sub").c_str()), 0);
            std::atomic<bool> ended{false};
            std::thread swapper;
            const auto swap_when_copying = [&] {
                swapper = std::thread([&] {
                    while (!ended && hidden_files_in(files_in("run/real")).empty())
                        std::this_thread::sleep_for(std::chrono::microseconds(200));
                    if (ended)
                        return;
                    point_sub_at(path("run"), "../out");
                    // Still copying: the swap came before the name was given.
                    caught = !hidden_files_in(files_in("run/real")).empty();
                });
            };
            RunOptions options;
            options.folder = "run";
            Result result;
            if (c.replacing) {
                options.at_question = [&](pid_t, int) { swap_when_copying(); };
                result = run_at_console({"bos", "bos"}, {"y"}, options).result;
            } else {
                options.while_running = [&](pid_t) {
                    if (!swapper.joinable())
                        swap_when_copying();
                };
                result = run({"bos", "bos"}, options);
            }
            ended = true;
            if (swapper.joinable())
                swapper.join();
            // Nothing outside, whether or not the swap came in time.
            EXPECT_EQ(files_in("out"), c.replacing ? Names{"x.pcm"} : Names{});
            if (c.replacing) {
                EXPECT_EQ(read("out/x.pcm"), "outside");
            }
            // In real: the sample whole, and no hidden name once the run's
            // handles are gone.
            const Clock::time_point until = Clock::now() + std::chrono::seconds(5);
            while (!hidden_files_in(files_in("run/real")).empty() && Clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            EXPECT_EQ(files_in("run/real"), (Names{"x.pcm"}));
            struct stat status = {};
            ASSERT_EQ(stat(path("run/real/x.pcm").c_str(), &status), 0);
            EXPECT_EQ(static_cast<std::uint64_t>(status.st_size), length);
            EXPECT_EQ(result.status, 0);
            EXPECT_NE(result.out.find(extracted("sub\\x.pcm")), std::string::npos) << result.out;
        }
        EXPECT_TRUE(caught) << "the copy always ended before the folder was pointed outside";
    }
}

// A swap that cannot be finished leaves no hidden name behind: the second
// name the new file was given for the swap goes by that name, not only the
// one its handle was opened by. The old file is changed, removed or made
// anew while the sample is copied, so that it is no longer what was asked
// about when its place is to be taken; each leaves the folder as it was
// then, and the message.
TEST_F(WindowsOutput, RefusedSwapLeavesNoHiddenName)
{
    WINDOWS_ONLY("the Linux build has this case held by strace");
    const struct {
        const char* what;
        const char* after;  // what stands at the name afterwards; nullptr: nothing
        bool anew;          // removed, and made again
    } cases[] = {
        {"changed during the copy", "changed during the copy", false},
        {"made anew during the copy", "made anew", true},
        {"removed during the copy", nullptr, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        bool caught = false;
        for (std::uint32_t mib = 64; mib <= 1024 && !caught; mib *= 2) {
            prepare_long_write(mib);
            write("a.pcm", "old file");
            std::atomic<bool> ended{false};
            std::thread changer;
            RunOptions options;
            options.at_question = [&](pid_t, int) {
                changer = std::thread([&] {
                    while (!ended && hidden_file(files()).empty())
                        std::this_thread::sleep_for(std::chrono::microseconds(200));
                    if (ended)
                        return;
                    if (c.anew) {
                        ASSERT_EQ(unlink(path("a.pcm").c_str()), 0);
                    }
                    if (c.after != nullptr) {
                        write("a.pcm", c.after);
                    }
                    caught = !hidden_file(files()).empty();
                });
            };
            const ConsoleResult console = run_at_console({"bos", "bos"}, {"y"}, options);
            ended = true;
            if (changer.joinable())
                changer.join();
            if (!caught)
                continue;
            EXPECT_EQ(console.result.status, 255);
            EXPECT_NE(console.console.find(on_terminal(open_failure("a.pcm", console_encoding()))), std::string::npos)
                << console.console;
            const Clock::time_point until = Clock::now() + std::chrono::seconds(5);
            while (!hidden_file(files()).empty() && Clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (c.after != nullptr) {
                EXPECT_EQ(files(), (Names{"a.pcm", "bos.PDL", "bos.PDX"}));
                EXPECT_EQ(read("a.pcm"), c.after);
            } else {
                EXPECT_EQ(files(), (Names{"bos.PDL", "bos.PDX"}));
            }
        }
        EXPECT_TRUE(caught) << "the copy always ended before the old file was changed";
    }
}

}  // namespace
