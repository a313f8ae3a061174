// SPDX-License-Identifier: MIT
// The file in progress: a new sample appears under its name whole or not at
// all, whatever ends the run; after Y exactly the file asked about is
// written, or nothing; and taking a file back never removes what the tool
// did not write. The races are made certain by holding the real binary at
// one system call with strace.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cli/harness.h"

namespace {

namespace fs = std::filesystem;

using Names = std::vector<std::string>;

// A sample this long is copied inside the kernel (copy_file_range), which
// the strace cases hold, fail or signal at; a shorter one is written from
// the bank's bytes in memory.
constexpr std::size_t COPIED_IN_KERNEL = std::size_t{96} * 1024;

// Whether a process holds the file at the path open.
bool held_open(const std::string& path)
{
    std::error_code error;
    for (const auto& process : fs::directory_iterator("/proc", error)) {
        for (const auto& fd : fs::directory_iterator(process.path() / "fd", error)) {
            char target[PATH_MAX];
            const ssize_t length = readlink(fd.path().c_str(), target, sizeof target - 1);
            if (length > 0 && std::string(target, static_cast<std::size_t>(length)) == path)
                return true;
        }
    }
    return false;
}

// The one child of a process (strace's tool), or -1.
pid_t child_of(pid_t parent)
{
    const std::string task = "/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children";
    std::FILE* children = std::fopen(task.c_str(), "r");
    if (children == nullptr)
        return -1;
    char line[32] = {};
    const bool read = std::fgets(line, sizeof line, children) != nullptr;
    (void)std::fclose(children);
    char* end = nullptr;
    const long child = read ? std::strtol(line, &end, 10) : 0;
    return child > 0 && end != line ? static_cast<pid_t>(child) : -1;
}

// A scratch folder on tmpfs (in /dev/shm), removed when it goes out of
// scope, however the test ends.
struct TmpfsFolder {
    TmpfsFolder()
    {
        std::string pattern = "/dev/shm/bankcut-test.XXXXXX";
        if (mkdtemp(pattern.data()) != nullptr)
            path = pattern;
    }
    ~TmpfsFolder()
    {
        std::error_code ignored;
        if (!path.empty())
            fs::remove_all(path, ignored);
    }
    TmpfsFolder(const TmpfsFolder&) = delete;
    TmpfsFolder& operator=(const TmpfsFolder&) = delete;

    std::string path;  // empty when none could be made
};

class InProgress : public CliTest {
protected:
    void SetUp() override
    {
        CliTest::SetUp();
        // The signals that dump core leave none in the scratch folder.
        const struct rlimit no_core = {0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
    }

    // A bank of one sample and a list that writes it to a.pcm.
    void prepare_one(const std::string& sample)
    {
        write("bos.PDX", make_bank({sample}, 1));
        write("bos.PDL", "0 a.pcm\n");
    }
};

// ---- every way out --------------------------------------------------------

// A bank, its samples by name, and the names that stood there before the
// run with their bytes.
struct Split {
    std::map<std::string, std::string> samples;
    std::map<std::string, std::string> before;
};

// The kinds of signal that end a run: those the tool's handler sees, which
// end it afterwards as their default action would (quietly, or dumping
// core), the real-time ones, and kill -9, which no handler sees.
const char* kind_of(int signal)
{
    if (signal == SIGKILL)
        return "kill -9";
    if (signal >= SIGRTMIN)
        return "real-time";
    for (const int dumping : {SIGQUIT, SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGSEGV, SIGXCPU, SIGSYS})
        if (signal == dumping)
            return "dumping core";
    return "ending quietly";
}

// The runs of one kind of signal over one bank.
struct Tally {
    int runs = 0;
    int signalled = 0;  // ended by their signal, not finished first
    int amid = 0;       // ended by their signal with some samples written, not all
    int whole = 0;      // samples found whole afterwards
    int kept = 0;       // files found as they were before
    int cut_short = 0;  // without unnamed files: the sample kill -9 ended
};

// Runs the tool over the bank again and again, each run ended by a signal
// after a random delay, every terminating signal and SIGKILL in turn; after
// each, every file in the folder is a whole sample, or a file that stood
// there before, unchanged. Every kind of signal ends a run amid the
// samples, so that runs that always finished first, or were ended before
// they wrote anything, cannot pass for runs that took their samples back.
TEST_F(InProgress, EveryWayOutLeavesWholeSamplesOrWhatWasThere)
{
    LINUX_ONLY("POSIX signals");
    struct Bank {
        const char* label;
        std::size_t count;
        std::size_t min_size;
        std::size_t max_size;
        bool without_unnamed_files;
    };
    const Bank banks[] = {
        {"many small samples", 1500, 50, 3000, false},
        {"large samples", 4, 4U << 20, 8U << 20, false},
        {"many small samples, no unnamed files", 400, 50, 3000, true},
    };
    std::vector<int> signals = terminating_signals();
    signals.push_back(SIGKILL);
    // A seed of its own each time, told so that a failing run can be had
    // again.
    const unsigned seed = std::random_device{}();
    std::printf("[   INFO   ] seed %u\n", seed);
    std::mt19937 random(seed);
    bool fuse_missing = false;
    for (const Bank& bank : banks) {
        SCOPED_TRACE(bank.label);
        reset();
        const FuseFolder fuse(path("real"), path("mnt"));
        if (bank.without_unnamed_files && !fuse.mounted) {
            fuse_missing = true;
            continue;
        }
        const std::string folder = bank.without_unnamed_files ? "mnt" : "work";
        // The portable build makes no unnamed files anywhere.
        const bool without_unnamed = bank.without_unnamed_files || PORTABLE_BUILD;
        fs::create_directories(path(folder));
        // The folder is shared with the ordinary user of the unprivileged
        // runs; bindfs shows it to its owner only.
        chmod(path(folder).c_str(), 0777);
        Split split;
        std::vector<std::string> samples;
        std::string list;
        std::uniform_int_distribution<std::size_t> size(bank.min_size, bank.max_size);
        for (std::size_t n = 0; n < bank.count; ++n) {
            char name[32];
            (void)std::snprintf(name, sizeof name, "s%04zu.pcm", n);
            samples.push_back(sample_bytes(size(random), static_cast<unsigned>(n)));
            list += std::to_string(n);
            list += ' ';
            list += name;
            list += '\n';
            if (n % 7 == 3)
                split.before[name] = "was here before " + std::to_string(n);
            else
                split.samples[name] = samples.back();
        }
        split.before["other.txt"] = "not in the list";
        const auto in_folder = [&folder](const std::string& name) {
            std::string inside = folder;
            inside += '/';
            inside += name;
            return inside;
        };
        write(in_folder("bos.PDX"), make_bank(samples, samples.size()));
        write(in_folder("bos.PDL"), list);
        const auto start_over = [&] {
            for (const std::string& name : files_in(folder))
                if (name != "bos.PDX" && name != "bos.PDL")
                    fs::remove(path(in_folder(name)));
            for (const auto& [name, bytes] : split.before)
                write(in_folder(name), bytes);
        };
        // Every file in the folder after a run: a whole sample, or a file
        // that was there before, as it was. Returns how many samples are
        // whole.
        const auto check_folder = [&](int signal, Tally& tally) {
            // Without unnamed files, the one thing no run can take back is
            // the file kill -9 cut short: at most one, under a hidden name,
            // and a start of a sample.
            int cut_short_allowed = without_unnamed && signal == SIGKILL ? 1 : 0;
            int whole = 0;
            for (const std::string& name : files_in(folder)) {
                if (name == "bos.PDX" || name == "bos.PDL")
                    continue;
                const std::string bytes = read(in_folder(name));
                if (split.before.count(name) == 1) {
                    EXPECT_EQ(bytes, split.before[name]) << name;
                    ++tally.kept;
                } else if (cut_short_allowed > 0 && name.starts_with(".bankcut-") && name.ends_with(".tmp") &&
                           std::any_of(samples.begin(), samples.end(),
                                       [&bytes](const std::string& sample) { return sample.starts_with(bytes); })) {
                    --cut_short_allowed;
                    ++tally.cut_short;
                } else if (split.samples.count(name) == 1) {
                    const std::string& sample = split.samples[name];
                    EXPECT_TRUE(bytes == sample) << name << " holds " << bytes.size() << " bytes of " << sample.size();
                    ++whole;
                } else {
                    ADD_FAILURE() << "a file the run should not have left: " << name;
                }
            }
            tally.whole += whole;
            return whole;
        };
        // How long a whole run takes, for the delays to fall within it.
        start_over();
        RunOptions timing;
        timing.folder = folder;
        const auto began = std::chrono::steady_clock::now();
        ASSERT_EQ(run({"bos", "bos"}, timing).status, 0);
        const auto took =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - began);
        std::map<std::string, Tally> tallies;  // by kind of signal
        // The samples are written in the order of the list, so that while
        // the second one's file is there and the last one's is not, the
        // first is written and the last is not.
        const std::string second_sample = std::next(split.samples.begin())->first;
        for (std::size_t i = 0; i < signals.size(); ++i) {
            const int signal = signals[i];
            SCOPED_TRACE(signal);
            Tally& tally = tallies[kind_of(signal)];
            // Each signal comes once at a moment anywhere in a run. While no
            // signal of its kind has ended a run amid the samples, the run is
            // made again with its signal sent once the second sample's file
            // is there: a moment found by looking, not by timing, which a
            // busy machine would upset.
            for (int attempt = 0; attempt < 40 && (attempt == 0 || tally.amid == 0); ++attempt) {
                start_over();
                RunOptions options;
                options.folder = folder;
                options.signal_after_start = signal;
                if (attempt == 0)
                    options.signal_delay_us =
                        std::uniform_int_distribution<long>(0, static_cast<long>(took.count()))(random);
                else
                    options.signal_once_exists = in_folder(second_sample);
                options.unprivileged = !bank.without_unnamed_files && (i + static_cast<std::size_t>(attempt)) % 2 == 1;
                const Result result = run({"bos", "bos"}, options);
                ++tally.runs;
                // A run may finish before its signal comes.
                EXPECT_TRUE(result.status == 128 + signal || result.status == 0) << result.status << " " << result.err;
                const int whole = check_folder(signal, tally);
                if (result.status != 128 + signal)
                    continue;
                ++tally.signalled;
                if (whole > 0 && static_cast<std::size_t>(whole) < split.samples.size())
                    ++tally.amid;
            }
        }
        for (const auto& [kind, tally] : tallies) {
            EXPECT_GT(tally.amid, 0) << "no signal " << kind << " ended a run amid its samples";
            std::printf("[   INFO   ] %s, signals %s: %d runs, %d ended by their signal (%d amid the samples), %d "
                        "samples whole, %d files kept as they were, %d cut short by kill -9, nothing else\n",
                        bank.label, kind.c_str(), tally.runs, tally.signalled, tally.amid, tally.whole, tally.kept,
                        tally.cut_short);
            RecordProperty(std::string(bank.label) + ", " + kind + ": runs", tally.runs);
            RecordProperty(std::string(bank.label) + ", " + kind + ": signalled", tally.signalled);
        }
    }
    // Without FUSE, the other banks have still been tried.
    REQUIRE_CAPABILITY(!fuse_missing, FUSE_CAPABILITY);
}

// ---- the new file --------------------------------------------------------

// The moments a run can be ended or disturbed while a new sample is
// written, each made certain by strace: the sample appears whole or not at
// all, and nothing that stood at the name is touched.
TEST_F(InProgress, NewSampleAppearsWholeOrNotAtAll)
{
    LINUX_ONLY("strace holds the Linux binary");
    struct Case {
        const char* label;
        std::vector<std::string> strace;  // what strace holds, fails or signals
        bool other_moved_there;           // mv other a.pcm while the copy is held
        int signal_then;                  // sent to the tool after the move
        int status;
        const char* out;   // "extracted", "skipped" or ""
        const char* in_a;  // what a.pcm holds afterwards, or nullptr for nothing
    };
    const std::string sample = sample_bytes(COPIED_IN_KERNEL, 7);
    const Case cases[] = {
        // A signal right after the unnamed file is made; in the portable
        // build, the hidden one, which is locked right after.
        {"signal at the create",
         PORTABLE_BUILD ? std::vector<std::string>{"-e", "inject=flock:signal=TERM:when=1"}
                        : std::vector<std::string>{"-P", ".", "-e", "trace=openat", "-e", "inject=openat:signal=TERM"},
         false, 0, 143, "", nullptr},
        {"signal after the copy, before the link",
         {"-e", std::string("inject=") + copy_call() + ":signal=TERM"},
         false,
         0,
         143,
         "",
         nullptr},
        {"kill -9 after the copy, before the link",
         {"-e", std::string("inject=") + copy_call() + ":signal=KILL"},
         false,
         0,
         137,
         "",
         nullptr},
        // A file moved onto the name while the copy goes on is never removed
        // nor replaced: a signal leaves it, a full disk or the end of the
        // copy asks about it (and no console says no).
        {"moved there, then a signal",
         {"-e", std::string("inject=") + copy_call() + ":delay_enter=1000000"},
         true,
         SIGTERM,
         143,
         "",
         "other file"},
        {"moved there, then kill -9",
         {"-e", std::string("inject=") + copy_call() + ":delay_enter=1000000"},
         true,
         SIGKILL,
         137,
         "",
         "other file"},
        {"moved there, then a full disk",
         {"-e", std::string("inject=") + copy_call() + ":delay_enter=1000000:error=ENOSPC"},
         true,
         0,
         0,
         "skipped",
         "other file"},
        {"moved there, then the copy ends",
         {"-e", std::string("inject=") + copy_call() + ":delay_enter=1000000"},
         true,
         0,
         0,
         "skipped",
         "other file"},
        // A kernel that lets only privileged processes link a descriptor:
        // the descriptor's path under /proc is linked instead.
        {"the kernel refuses to link a descriptor",
         {"-e", "inject=linkat:error=ENOENT:when=1"},
         false,
         0,
         0,
         "extracted",
         "sample"},
        // The link fails as though the name were taken, and nothing stands
        // there when it is looked at: the link is tried again.
        {"name gone again before the look",
         {"-P", "a.pcm", "-e", "trace=linkat", "-e", "inject=linkat:error=EEXIST:when=1"},
         false,
         0,
         0,
         "extracted",
         "sample"},
    };
    REQUIRE_TRACING();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The portable build links no descriptor: it renames a hidden name.
        if (PORTABLE_BUILD && std::string(c.label) == "the kernel refuses to link a descriptor")
            continue;
        reset();
        prepare_one(sample);
        write("other", "other file");
        RunOptions options;
        options.traced_by = strace_with(c.strace);
        bool moved = false;
        options.while_running = [&](pid_t strace) {
            if (!c.other_moved_there || moved || !writes_in(dir_, -1))
                return;
            moved = rename(path("other").c_str(), path("a.pcm").c_str()) == 0;
            // The tool is strace's one child; the signal waits until the
            // held copy is done.
            const pid_t tool = child_of(strace);
            if (c.signal_then != 0 && tool > 0)
                kill(tool, c.signal_then);
        };
        const Result result = run({"bos", "bos"}, options);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(moved, c.other_moved_there);
        const std::string out = c.out;
        if (out == "extracted") {
            EXPECT_EQ(result.out, banner() + extracted("a.pcm"));
        } else if (out == "skipped") {
            EXPECT_EQ(result.out, banner() + skipped());
        }
        if (c.in_a == nullptr)
            EXPECT_FALSE(exists("a.pcm"));
        else
            EXPECT_TRUE(read("a.pcm") == (std::string(c.in_a) == "sample" ? sample : c.in_a));
        Names left = {"bos.PDL", "bos.PDX"};
        if (c.in_a != nullptr)
            left.push_back("a.pcm");
        if (!c.other_moved_there)
            left.push_back("other");
        // The portable build writes under a hidden name, which kill -9
        // leaves, holding a start of the sample, and nothing under the sample's name.
        if (PORTABLE_BUILD && c.status == 137) {
            for (const std::string& name : files())
                if (name.starts_with(".bankcut-") && name.ends_with(".tmp")) {
                    EXPECT_TRUE(sample.starts_with(read(name)));
                    left.push_back(name);
                }
        }
        std::sort(left.begin(), left.end());
        EXPECT_EQ(files(), left);
    }
}

// Where the file system has no unnamed files, a new sample is made under a
// hidden name and renamed to its own, without replacing anything, once
// whole: the signals wait until the file is recorded, so every way out but
// kill -9 takes it back, and kill -9 leaves it under its hidden name alone;
// a name that is gone again before it could be looked at is had after all.
TEST_F(InProgress, FileSystemWithoutUnnamedFiles)
{
    LINUX_ONLY("bindfs is a Linux file system");
    const FuseFolder fuse(path("real"), path("mnt"));
    REQUIRE_CAPABILITY(fuse.mounted, FUSE_CAPABILITY);
    REQUIRE_TRACING();
    struct Case {
        const char* label;
        std::vector<std::string> strace;
        rlim_t file_size_limit;
        int status;
        Names left;  // besides the bank and the list
    };
    const Case cases[] = {
        {"every sample whole", {}, RLIM_INFINITY, 0, {"a.pcm", "b.pcm"}},
        // The hidden file is made, locked and recorded before the signal is
        // let in: it goes.
        {"signal at the lock of the second", {"-e", "inject=flock:signal=TERM:when=2"}, RLIM_INFINITY, 143, {"a.pcm"}},
        // Once renamed, a sample is whole and stays; kill -9 just before
        // the rename leaves it whole under its hidden name, never under its
        // own.
        {"signal at the rename of the second",
         {"-P", "b.pcm", "-e", "trace=renameat2,linkat", "-e", "inject=renameat2,linkat:signal=TERM:when=1"},
         RLIM_INFINITY,
         143,
         {"a.pcm", "b.pcm"}},
        {"kill -9 at the rename of the second",
         {"-P", "b.pcm", "-e", "trace=renameat2,linkat", "-e", "inject=renameat2,linkat:signal=KILL:when=1"},
         RLIM_INFINITY,
         137,
         {"a.pcm", "hidden"}},
        // The first sample is short: the second's is the first copy in the
        // kernel.
        {"signal during the copy of the second",
         {"-e", std::string("inject=") + copy_call() + ":signal=TERM:when=1"},
         RLIM_INFINITY,
         143,
         {"a.pcm"}},
        // The rename fails as though the name were taken, and nothing stands
        // there when it is looked at: the rename is tried again.
        {"name gone again before the look",
         {"-P", "b.pcm", "-e", "trace=renameat2,linkat", "-e", "inject=renameat2,linkat:error=EEXIST:when=1"},
         RLIM_INFINITY,
         0,
         {"a.pcm", "b.pcm"}},
        {"the second does not fit", {}, 4000, 255, {"a.pcm"}},
    };
    const std::string a = sample_bytes(3000, 1);
    const std::string b = sample_bytes(COPIED_IN_KERNEL, 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        for (const std::string& name : files_in("mnt"))
            fs::remove(path("mnt/" + name));
        write("mnt/bos.PDX", make_bank({a, b}, 2));
        write("mnt/bos.PDL", "0 a.pcm\n1 b.pcm\n");
        RunOptions options;
        options.folder = "mnt";
        options.file_size_limit = c.file_size_limit;
        if (!c.strace.empty())
            options.traced_by = strace_with(c.strace);
        const Result result = run({"bos", "bos"}, options);
        EXPECT_EQ(result.status, c.status);
        Names left = c.left;
        left.insert(left.end(), {"bos.PDL", "bos.PDX"});
        // The one file kill -9 can leave: the whole second sample under its
        // hidden name.
        const auto hidden = std::find(left.begin(), left.end(), "hidden");
        if (hidden != left.end()) {
            const Names in_mnt = files_in("mnt");
            const auto kept = std::find_if(in_mnt.begin(), in_mnt.end(), [](const std::string& name) {
                return name.starts_with(".bankcut-") && name.ends_with(".tmp");
            });
            ASSERT_NE(kept, in_mnt.end());
            EXPECT_TRUE(read("mnt/" + *kept) == b);
            *hidden = *kept;
        }
        std::sort(left.begin(), left.end());
        EXPECT_EQ(files_in("mnt"), left);
        EXPECT_TRUE(read("mnt/a.pcm") == a);
        if (exists("mnt/b.pcm")) {
            EXPECT_TRUE(read("mnt/b.pcm") == b);
        }
    }
}

// ---- after Y ---------------------------------------------------------------

// What stands at the name changes while the question waits: Y then writes
// nothing, and says the name cannot be opened; without the change, Y
// writes exactly what was asked about.
TEST_F(InProgress, AfterYesExactlyWhatWasAskedAbout)
{
    LINUX_ONLY("links and named pipes");
    struct Case {
        const char* label;
        std::function<void()> before;  // what stands at a.pcm when the run starts
        std::function<void()> at_question;
        int status;
        std::map<std::string, std::string> after;  // files and their bytes afterwards
    };
    const std::string sample = "new sample";
    const std::string bank = make_bank({sample}, 1);
    const auto file = [this](const char* bytes) { return [this, bytes] { write("a.pcm", bytes); }; };
    const auto link_to_nothing = [this] { ASSERT_EQ(symlink("victim", path("a.pcm").c_str()), 0); };
    const Case cases[] = {
        {"a dangling link, nothing changed", link_to_nothing, nullptr, 0, {{"victim", sample}}},
        {"a dangling link whose target is made the bank",
         link_to_nothing,
         [this] { ASSERT_EQ(link(path("bos.PDX").c_str(), path("victim").c_str()), 0); },
         255,
         {{"bos.PDX", bank}}},
        {"a dangling link whose target is made another file",
         link_to_nothing,
         [this] { write("victim", "someone's file"); },
         255,
         {{"victim", "someone's file"}}},
        {"the file removed and a new one made",
         file("old file"),
         [this] {
             ASSERT_EQ(unlink(path("a.pcm").c_str()), 0);
             write("a.pcm", "NEW");
         },
         255,
         {{"a.pcm", "NEW"}}},
        {"the file removed and another file linked there",
         file("old file"),
         [this] {
             ASSERT_EQ(unlink(path("a.pcm").c_str()), 0);
             write("keep", "P");
             ASSERT_EQ(link(path("keep").c_str(), path("a.pcm").c_str()), 0);
         },
         255,
         {{"a.pcm", "P"}, {"keep", "P"}}},
        {"a named pipe put there",
         file("old file"),
         [this] {
             ASSERT_EQ(unlink(path("a.pcm").c_str()), 0);
             ASSERT_EQ(mkfifo(path("a.pcm").c_str(), 0644), 0);
         },
         255,
         {}},
        {"a named pipe nobody reads", [this] { ASSERT_EQ(mkfifo(path("a.pcm").c_str(), 0644), 0); }, nullptr, 255, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        reset();
        write("bos.PDX", bank);
        write("bos.PDL", "0 a.pcm\n");
        c.before();
        RunOptions options;
        if (c.at_question)
            options.at_question = [&](pid_t, int) { c.at_question(); };
        const ConsoleResult console = run_at_console({"bos", "bos"}, {"y"}, options);
        EXPECT_EQ(console.result.status, c.status);
        if (c.status == 255) {
            EXPECT_NE(console.console.find(on_terminal(open_failure("a.pcm", console_encoding()))), std::string::npos)
                << console.console;
        }
        for (const auto& [name, bytes] : c.after)
            EXPECT_EQ(read(name), bytes) << name;
    }
}

// A named pipe somebody reads gets the sample.
TEST_F(InProgress, NamedPipeWithAReader)
{
    LINUX_ONLY("named pipes");
    const std::string sample = sample_bytes(200000, 3);
    prepare_one(sample);
    ASSERT_EQ(mkfifo(path("a.pcm").c_str(), 0644), 0);
    std::string received;
    std::atomic<bool> reading{false};
    std::thread reader;
    RunOptions options;
    options.at_question = [&](pid_t, int) {
        // The reader opens without waiting for a writer, and gives up after
        // a while should none come, so that a failing run cannot hang the
        // test.
        reader = std::thread([&] {
            const int pipe = open(path("a.pcm").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            reading = true;
            if (pipe < 0)
                return;
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            char buffer[4096];
            for (;;) {
                const ssize_t count = ::read(pipe, buffer, sizeof buffer);
                if (count > 0) {
                    received.append(buffer, static_cast<std::size_t>(count));
                    continue;
                }
                // No writer yet, or none any more once bytes came.
                if ((count == 0 && !received.empty()) || (count < 0 && errno != EAGAIN) ||
                    std::chrono::steady_clock::now() > until)
                    break;
                usleep(1000);
            }
            close(pipe);
        });
        while (!reading)
            usleep(1000);
    };
    const ConsoleResult console = run_at_console({"bos", "bos"}, {"y"}, options);
    reader.join();
    EXPECT_EQ(console.result.status, 0);
    EXPECT_EQ(console.result.out, banner() + extracted("a.pcm"));
    EXPECT_TRUE(received == sample) << received.size() << " bytes received";
}

// A file of two names is written in place, from the whole new file: until
// that file is whole, whatever fails or ends the run leaves the old one as
// it was. Ended while the new bytes go into the old file, the file is taken
// back: emptied first, so that its other name (a hard link) shows no part
// of a sample, and then removed.
TEST_F(InProgress, ReplacedFileIsEmptiedOrLeftAlone)
{
    LINUX_ONLY("strace holds the Linux binary");
    struct Case {
        const char* label;
        std::vector<std::string> strace;
        rlim_t file_size_limit;
        int status;
        bool at_name;                     // whether a.pcm stands afterwards (then as "old file")
        const char* master;               // what the other link holds afterwards
        const char* undeleted = nullptr;  // the name the run says it could not delete
    };
    const Case cases[] = {
        // The first copy goes into an unnamed file, whose link finds the
        // name taken; after Y the second goes into the new file, where
        // nobody sees it, and the third into the replaced file.
        {"signal during the copy into the new file",
         {"-e", std::string("inject=") + copy_call() + ":signal=TERM:when=2"},
         RLIM_INFINITY,
         143,
         true,
         "old file"},
        {"a full disk", {}, 4000, 255, true, "old file"},
        {"signal during the copy into the old file",
         {"-e", std::string("inject=") + copy_call() + ":signal=TERM:when=3"},
         RLIM_INFINITY,
         143,
         false,
         ""},
        // Signal 32, which the C library keeps from a handler's mask, comes
        // while SIGTERM's handler takes the file back: it waits for it. The
        // portable build has emptied one file before: the first copy's,
        // under its hidden name, when its name was found taken.
        {"a kept signal amid the taking back",
         {"-e", std::string("inject=") + copy_call() + ":signal=TERM:when=3", "-e",
          "inject=ftruncate:signal=" + std::to_string(kept_signal()) + (PORTABLE_BUILD ? ":when=2" : ":when=1")},
         RLIM_INFINITY,
         143,
         false,
         ""},
        {"signal as the old file's length is set",
         {"-P", "a.pcm", "-e", "trace=ftruncate", "-e", "inject=ftruncate:signal=TERM:when=1"},
         RLIM_INFINITY,
         143,
         false,
         ""},
        {"the old file's length cannot be set",
         {"-P", "a.pcm", "-e", "trace=ftruncate", "-e", "inject=ftruncate:error=EPERM:when=1"},
         RLIM_INFINITY,
         255,
         false,
         ""},
        {"the stream set-up fails",
         {"-P", "a.pcm", "-e", "trace=fcntl", "-e", "inject=fcntl:error=EIO"},
         RLIM_INFINITY,
         255,
         true,
         "old file"},
        {"the lock fails", {"-e", "inject=flock:error=ENOLCK"}, RLIM_INFINITY, 255, true, "old file"},
        // A file that cannot be emptied is not removed either: its other
        // name would go on showing whatever it holds, with nothing said.
        // It stays at its name, which the run names.
        {"the old file cannot be emptied as it is taken back",
         {"-P", "a.pcm", "-e", std::string("trace=") + copy_call() + ",ftruncate", "-e",
          std::string("inject=") + copy_call() + ":error=ENOSPC:when=1", "-e", "inject=ftruncate:error=EIO:when=1"},
         RLIM_INFINITY,
         255,
         true,
         "old file",
         "a.pcm"},
    };
    REQUIRE_TRACING();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        reset();
        prepare_one(sample_bytes(COPIED_IN_KERNEL, 4));
        write("master", "old file");
        ASSERT_EQ(link(path("master").c_str(), path("a.pcm").c_str()), 0);
        RunOptions options;
        options.file_size_limit = c.file_size_limit;
        if (!c.strace.empty())
            options.traced_by = strace_with(c.strace);
        const ConsoleResult console = run_at_console({"bos", "bos"}, {"y"}, options);
        EXPECT_EQ(console.result.status, c.status);
        EXPECT_EQ(exists("a.pcm"), c.at_name);
        EXPECT_EQ(read("master"), c.master);
        if (c.undeleted != nullptr) {
            EXPECT_NE(console.console.find(on_terminal(disk_full() + delete_failure(c.undeleted))), std::string::npos)
                << console.console;
        }
    }
}

// A file changed in place while its question waits, by its bytes, by the
// same bytes, or by its permissions alone, is no longer the file asked
// about: Y writes nothing and says the name cannot be opened. Its number
// stays the same, so only its change time tells, on tmpfs as on the disk.
TEST_F(InProgress, FileChangedInPlaceAtTheQuestionIsNotWritten)
{
    LINUX_ONLY("the Windows build has a case of its own");
    struct Case {
        const char* what;
        const char* after;  // what the file holds when the key is typed
        bool chmod_only;    // only its permissions change
    };
    const Case cases[] = {
        {"rewritten in place", "changed at the question", false},
        {"written with the same bytes", "old file", false},
        {"its permissions changed", "old file", true},
    };
    for (const char* place : {"tmpfs", "disk"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(place) + ", " + c.what);
            reset();
            const TmpfsFolder tmpfs;
            ASSERT_FALSE(tmpfs.path.empty());
            if (std::string(place) == "tmpfs") {
                ASSERT_EQ(symlink(tmpfs.path.c_str(), path("tmpfs").c_str()), 0);
            }
            const auto in_place = [place](const std::string& name) { return std::string(place) + "/" + name; };
            write(in_place("bos.PDX"), make_bank({"new sample"}, 1));
            write(in_place("bos.PDL"), "0 a.pcm\n");
            write(in_place("a.pcm"), "old file");
            RunOptions options;
            options.folder = place;
            options.at_question = [&](pid_t, int) {
                const std::string file = path(in_place("a.pcm"));
                struct stat asked = {};
                ASSERT_EQ(stat(file.c_str(), &asked), 0);
                if (c.chmod_only)
                    ASSERT_EQ(chmod(file.c_str(), 0600), 0);
                else
                    write(in_place("a.pcm"), c.after);
                // The change time moves in steps of the kernel's clock: the
                // change is made again, as it was, until it shows.
                for (struct stat now = asked; stat(file.c_str(), &now) == 0 &&
                                              now.st_ctim.tv_sec == asked.st_ctim.tv_sec &&
                                              now.st_ctim.tv_nsec == asked.st_ctim.tv_nsec;)
                    ASSERT_EQ(chmod(file.c_str(), now.st_mode & 07777), 0);
            };
            const ConsoleResult console = run_at_console({"bos", "bos"}, {"y"}, options);
            EXPECT_EQ(console.questions, 1);
            EXPECT_EQ(console.result.status, 255);
            EXPECT_EQ(console.result.out, banner());
            EXPECT_NE(console.console.find(on_terminal(open_failure("a.pcm", console_encoding()))), std::string::npos)
                << console.console;
            EXPECT_EQ(read(in_place("a.pcm")), c.after);
            EXPECT_EQ(files_in(place), (Names{"a.pcm", "bos.PDL", "bos.PDX"}));
        }
    }
}

// Every signal the tool handles takes back a file it was writing in place:
// held at the copy into the old file (the third copy of the run, as above),
// each one empties the file, so that its other name shows no part of a
// sample, removes it, and ends the run as the signal would.
TEST_F(InProgress, EverySignalTakesBackTheFileWrittenInPlace)
{
    LINUX_ONLY("strace holds the Linux binary");
    REQUIRE_TRACING();
    for (const int signal : terminating_signals()) {
        SCOPED_TRACE(signal);
        reset();
        prepare_one(sample_bytes(COPIED_IN_KERNEL, 4));
        write("master", "old file");
        ASSERT_EQ(link(path("master").c_str(), path("a.pcm").c_str()), 0);
        RunOptions options;
        options.traced_by =
            strace_with({"-e", std::string("inject=") + copy_call() + ":signal=" + std::to_string(signal) + ":when=3"});
        const ConsoleResult console = run_at_console({"bos", "bos"}, {"y"}, options);
        EXPECT_EQ(console.result.status, 128 + signal);
        EXPECT_EQ(console.questions, 1);
        EXPECT_EQ(read("master"), "");
        EXPECT_EQ(files(), (Names{"bos.PDL", "bos.PDX", "master"}));
    }
}

// Two runs answer Y about the same file: the second cannot open it while
// the first writes it, and the file is the first run's sample alone.
TEST_F(InProgress, SecondRunCannotWriteTheFileTheFirstWrites)
{
    LINUX_ONLY("strace holds the Linux binary");
    const std::string first = sample_bytes(COPIED_IN_KERNEL, 5);
    write("bos.PDX", make_bank({first}, 1));
    write("two.PDX", make_bank({sample_bytes(COPIED_IN_KERNEL + 2000, 6)}, 1));
    write("bos.PDL", "0 a.pcm\n");
    write("a.pcm", "old file");
    REQUIRE_TRACING();
    RunOptions slow;
    // Held in the copy into a.pcm, the second copy of the run.
    slow.traced_by = strace_with({"-e", std::string("inject=") + copy_call() + ":delay_enter=4000000:when=2"});
    ConsoleResult a;
    std::thread first_run([&] { a = run_at_console({"bos", "bos"}, {"y"}, slow); });
    for (int i = 0; i < 5000 && !held_open(path("a.pcm")); ++i)
        usleep(1000);
    // The first run holds a.pcm open before the second starts and still
    // after it has ended, so the second tried while the first wrote.
    const bool held_before = held_open(path("a.pcm"));
    const ConsoleResult b = run_at_console({"two", "bos"}, {"y"});
    const bool held_after = held_open(path("a.pcm"));
    first_run.join();
    EXPECT_TRUE(held_before) << "the first run never opened a.pcm";
    EXPECT_TRUE(held_after) << "the first run let a.pcm go before the second had ended";
    EXPECT_EQ(b.result.status, 255);
    EXPECT_NE(b.console.find(on_terminal(open_failure("a.pcm", console_encoding()))), std::string::npos);
    EXPECT_EQ(a.result.status, 0);
    EXPECT_TRUE(read("a.pcm") == first);
}

}  // namespace

namespace {

// ---- the replaced file ------------------------------------------------------

// The system calls of a traced run (strace -o, one call a line) that come
// after the key is read, each as the call's name and its place among the
// calls of that name in the whole run, counted from 1: the moments at which
// strace can make the same run stop again (inject=NAME:signal=S:when=N).
std::vector<std::pair<std::string, int>> calls_after_the_answer(const std::string& log,
                                                                const std::vector<std::string>& names)
{
    std::vector<std::pair<std::string, int>> moments;
    std::map<std::string, int> seen;
    bool answered = false;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        const std::string name = line.substr(0, line.find('('));
        if (name == "read" && line.find(", \"y\", ") != std::string::npos)
            answered = true;
        if (std::find(names.begin(), names.end(), name) == names.end())
            continue;
        const int number = ++seen[name];
        if (answered)
            moments.emplace_back(name, number);
    }
    return moments;
}

// After Y, whatever ends the run at whatever moment, the name holds the file
// that stood there or the whole new sample: on tmpfs and on the disk, with
// unnamed files; and on a file system without them. kill -9 may leave the
// hidden file the sample was being written into, never the name. The
// moments are every system call the run makes on its files after Y, found
// in a traced run and held by strace, which sends the stop there.
TEST_F(InProgress, ReplacedFileIsTheOldOneOrTheWholeNewOne)
{
    LINUX_ONLY("POSIX signals");
    REQUIRE_TRACING();
    const TmpfsFolder tmpfs;
    ASSERT_FALSE(tmpfs.path.empty());
    ASSERT_EQ(symlink(tmpfs.path.c_str(), path("tmpfs").c_str()), 0);
    fs::create_directories(path("disk"));
    const FuseFolder fuse(path("real"), path("mnt"));
    const struct {
        const char* label;
        std::string folder;   // below the scratch folder
        bool written_hidden;  // the sample written under a hidden name from the start
    } places[] = {
        {"tmpfs", "tmpfs", false},
        {"disk", "disk", false},
        {"no unnamed files", "mnt", true},
    };
    // Signal 32 is one the C library keeps for itself, and refuses to let a
    // program catch the usual way.
    const int signals[] = {SIGKILL, kept_signal(), SIGTERM};
    // The calls by which the run makes, fills and names files.
    const std::vector<std::string> file_calls = {"openat",    "flock",    "copy_file_range", "sendfile",
                                                 "fchmod",    "fchown",   "linkat",          "renameat",
                                                 "renameat2", "unlinkat", "ftruncate"};
    const std::string old_file = "the file that stood there";
    // Long enough to be copied in the kernel, in more than one call where
    // the file system copies in pieces.
    const std::string sample = sample_bytes(COPIED_IN_KERNEL * 3, 9);
    for (const auto& place : places) {
        SCOPED_TRACE(place.label);
        // Without FUSE, the other places are still tried.
        if (place.written_hidden && !fuse.mounted)
            continue;
        const auto in_place = [&place](const std::string& name) { return place.folder + "/" + name; };
        write(in_place("bos.PDX"), make_bank({sample}, 1));
        write(in_place("bos.PDL"), "0 a.pcm\n");
        write(in_place("a.pcm"), old_file);
        RunOptions traced;
        traced.folder = place.folder;
        std::string trace = "trace=read";
        for (const std::string& call : file_calls)
            trace += "," + call;
        traced.traced_by = strace_with({"-o", path("calls.log"), "-e", trace});
        ASSERT_EQ(run_at_console({"bos", "bos"}, {"y"}, traced).result.status, 0);
        ASSERT_TRUE(read(in_place("a.pcm")) == sample);
        const auto moments = calls_after_the_answer(read("calls.log"), file_calls);
        ASSERT_FALSE(moments.empty()) << read("calls.log");
        for (const int signal : signals) {
            for (const auto& [call, number] : moments) {
                SCOPED_TRACE("signal " + std::to_string(signal) + " at " + call + " " + std::to_string(number));
                write(in_place("a.pcm"), old_file);
                RunOptions options;
                options.folder = place.folder;
                options.traced_by = strace_with(
                    {"-e", "inject=" + call + ":signal=" + std::to_string(signal) + ":when=" + std::to_string(number)});
                const ConsoleResult console = run_at_console({"bos", "bos"}, {"y"}, options);
                EXPECT_EQ(console.questions, 1);
                EXPECT_EQ(console.result.status, 128 + signal);
                const std::string left = read(in_place("a.pcm"));
                EXPECT_TRUE(left == old_file || left == sample) << "a.pcm holds " << left.size() << " bytes";
                for (const std::string& name : files_in(place.folder)) {
                    if (name == "bos.PDX" || name == "bos.PDL" || name == "a.pcm")
                        continue;
                    // Only kill -9 can leave the hidden file: where there are
                    // no unnamed files, a start of the sample; elsewhere, in
                    // the moment between its hidden name and the rename, the
                    // whole sample.
                    const std::string hidden = read(in_place(name));
                    EXPECT_TRUE(
                        signal == SIGKILL && name.starts_with(".bankcut-") &&
                        (place.written_hidden || PORTABLE_BUILD ? sample.starts_with(hidden) : hidden == sample))
                        << "left: " << name << ", " << hidden.size() << " bytes";
                    fs::remove(path(in_place(name)));
                }
            }
        }
    }
    REQUIRE_CAPABILITY(fuse.mounted, FUSE_CAPABILITY);
}

// A file the user may write, in a folder the user cannot write, can only be
// replaced in place: it is asked about for a sample of any length, and
// written where it is after Y.
TEST_F(InProgress, WritableFileInAFolderTheUserCannotWrite)
{
    LINUX_ONLY("permissions of an ordinary user");
    REQUIRE_CAPABILITY(geteuid() == 0, ROOT_CAPABILITY);
    for (const std::size_t length : {std::size_t{5000}, std::size_t{2} << 20}) {
        SCOPED_TRACE(length);
        reset();
        const std::string sample = sample_bytes(length, 4);
        write("bos.PDX", make_bank({sample}, 1));
        write("bos.PDL", "0 kept/a.pcm\n");
        write("kept/a.pcm", "old file");
        share_with_unprivileged({"kept/a.pcm"});
        ASSERT_EQ(chmod(path("kept").c_str(), 0755), 0);
        struct stat before = {};
        ASSERT_EQ(stat(path("kept/a.pcm").c_str(), &before), 0);
        RunOptions options;
        options.unprivileged = true;
        const ConsoleResult console = run_at_console({"bos", "bos"}, {"y"}, options);
        EXPECT_EQ(console.result.status, 0);
        EXPECT_EQ(console.questions, 1);
        EXPECT_EQ(console.result.out, banner() + extracted("kept/a.pcm"));
        EXPECT_TRUE(read("kept/a.pcm") == sample);
        struct stat after = {};
        ASSERT_EQ(stat(path("kept/a.pcm").c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
    }
}

}  // namespace
