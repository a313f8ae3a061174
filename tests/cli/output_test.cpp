// SPDX-License-Identifier: MIT
// Writing a sample: what already stands at a name is never replaced unasked,
// the inputs are never written over, and no part of a sample survives a
// write that fails or a signal that ends the run.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli/harness.h"

namespace {

using Names = std::vector<std::string>;

// A sample this long is copied inside the kernel (copy_file_range or
// sendfile); a shorter one is written from the bank's bytes in memory.
constexpr std::size_t COPIED_IN_KERNEL = std::size_t{96} * 1024;

class Output : public CliTest {
protected:
    // A bank of one new sample, a list that writes it to a.pcm, and what
    // the kind of entry makes at that name.
    void prepare(const std::string& kind)
    {
        reset();
        write("bos.PDX", make_bank({"new sample"}, 1));
        write("bos.PDL", "0 a.pcm\n");
        write("other", "other file");
        if (kind == "file") {
            write("a.pcm", "old file");
        } else if (kind == "write-only file") {
            write("a.pcm", "old file");
            ASSERT_EQ(chmod(path("a.pcm").c_str(), 0200), 0);
        } else if (kind == "file without permissions") {
            write("a.pcm", "old file");
            ASSERT_EQ(chmod(path("a.pcm").c_str(), 0), 0);
        } else if (kind == "link to a file") {
            ASSERT_EQ(symlink("other", path("a.pcm").c_str()), 0);
        } else if (kind == "link to nothing") {
            ASSERT_EQ(symlink("nowhere", path("a.pcm").c_str()), 0);
        } else if (kind == "fifo") {
            ASSERT_EQ(mkfifo(path("a.pcm").c_str(), 0644), 0);
        } else if (kind == "socket") {
            make_socket(path("a.pcm"));
        }
    }

    // A bank whose one sample takes long enough to copy that a test sees
    // its output grow while the copy goes on.
    void prepare_long_write(std::uint32_t mib, const std::string& list)
    {
        reset();
        const std::uint32_t length = mib << 20;
        write("bos.PDX", bank_entry(8, length));
        ASSERT_EQ(truncate(path("bos.PDX").c_str(), off_t{length} + 8), 0);
        write("bos.PDL", list);
    }

    static void make_socket(const std::string& name)
    {
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        struct sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        ASSERT_LT(name.size(), sizeof address.sun_path);
        std::memcpy(address.sun_path, name.c_str(), name.size() + 1);
        ASSERT_EQ(bind(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address), 0);
        close(fd);
    }

    // What stands at a name: its type, and the bytes of a file.
    std::string state(const std::string& name) const
    {
        struct stat status;
        if (lstat(path(name).c_str(), &status) != 0)
            return "nothing";
        if (S_ISLNK(status.st_mode)) {
            char target[256] = {};
            return "link to " + std::string(target, static_cast<std::size_t>(
                                                        readlink(path(name).c_str(), target, sizeof target - 1)));
        }
        if (S_ISFIFO(status.st_mode))
            return "fifo";
        if (S_ISSOCK(status.st_mode))
            return "socket";
        // A file the test may not read (not being root) is let read for a
        // moment.
        (void)chmod(path(name).c_str(), status.st_mode | S_IRUSR);
        const std::string bytes = read(name);
        (void)chmod(path(name).c_str(), status.st_mode);
        return "file: " + bytes;
    }
};

// Every kind of directory entry at the name is asked about at the console,
// and kept in a run that has none.
TEST_F(Output, AnythingAtTheNameIsAskedAbout)
{
    LINUX_ONLY("links, named pipes, sockets and Unix permissions");
    const char* const kinds[] = {
        "file", "write-only file", "file without permissions", "link to a file", "link to nothing", "fifo", "socket"};
    for (const char* kind : kinds) {
        SCOPED_TRACE(kind);
        prepare(kind);
        const std::string before = state("a.pcm");
        RunOptions options;
        options.unprivileged = true;
        share_with_unprivileged({"a.pcm"});
        const Result result = run({"bos", "bos"}, options);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, banner() + skipped());
        EXPECT_EQ(result.err, question("a.pcm") + answer_end() + finished());
        EXPECT_EQ(state("a.pcm"), before);
        EXPECT_EQ(state("other"), "file: other file");
        EXPECT_EQ(files(), (Names{"a.pcm", "bos.PDL", "bos.PDX", "other"}));

        const ConsoleResult console = run_at_console({"bos", "bos"}, {"n"}, options);
        EXPECT_EQ(console.result.status, 0);
        EXPECT_EQ(console.questions, 1);
        EXPECT_EQ(console.result.out, banner() + skipped());
        EXPECT_EQ(state("a.pcm"), before);
        EXPECT_EQ(state("other"), "file: other file");
    }
}

// After Y the bytes go where the name leads: through a link to its target,
// the link itself left as it was.
TEST_F(Output, YesWritesWhereTheNameLeads)
{
    LINUX_ONLY("links and Unix permissions");
    struct Case {
        const char* kind;
        bool replaced;
        const char* at_name;  // what the name shows afterwards
        const char* written;  // the file that got the sample
    };
    const Case cases[] = {
        {"file", true, "file: new sample", "a.pcm"},
        {"write-only file", true, "file: new sample", "a.pcm"},
        {"link to a file", true, "link to other", "other"},
        {"link to nothing", true, "link to nowhere", "nowhere"},
        {"file without permissions", false, "file: old file", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        prepare(c.kind);
        RunOptions options;
        options.unprivileged = true;
        share_with_unprivileged({"a.pcm", "other"});
        const ConsoleResult console = run_at_console({"bos", "bos"}, {"y"}, options);
        EXPECT_EQ(console.questions, 1);
        EXPECT_EQ(state("a.pcm"), c.at_name);
        EXPECT_EQ(state("other"),
                  c.written != nullptr && std::string(c.written) == "other" ? "file: new sample" : "file: other file");
        if (c.written != nullptr) {
            EXPECT_EQ(state(c.written), "file: new sample");
        }
        if (c.replaced) {
            EXPECT_EQ(console.result.status, 0);
            EXPECT_EQ(console.result.out, banner() + extracted("a.pcm"));
        } else {
            EXPECT_EQ(console.result.status, 255);
            EXPECT_EQ(console.result.out, banner());
            EXPECT_NE(console.console.find(on_terminal(open_failure("a.pcm"))), std::string::npos);
        }
    }
}

// What the user agreed to replace is what gets replaced: a file put at the
// name while the question waits is left alone.
TEST_F(Output, NameChangedDuringTheQuestionIsNotTouched)
{
    struct Case {
        const char* what;
        const char* swap;  // what the name becomes before the key is typed
    };
    const Case cases[] = {{"another file", "file"}, {"a link", "link"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        prepare("file");
        write("swapped", "swapped in");
        RunOptions options;
        options.at_question = [&](pid_t, int) {
            if (std::string(c.swap) == "link") {
                ASSERT_EQ(unlink(path("a.pcm").c_str()), 0);
                ASSERT_EQ(symlink("other", path("a.pcm").c_str()), 0);
            } else {
                ASSERT_EQ(rename(path("swapped").c_str(), path("a.pcm").c_str()), 0);
            }
        };
        const ConsoleResult console = run_at_console({"bos", "bos"}, {"y"}, options);
        EXPECT_EQ(console.result.status, 255);
        EXPECT_EQ(console.result.out, banner());
        EXPECT_NE(console.console.find(on_terminal(open_failure("a.pcm", console_encoding()))), std::string::npos);
        EXPECT_EQ(state("a.pcm"), std::string(c.swap) == "link" ? "link to other" : "file: swapped in");
        EXPECT_EQ(state("other"), "file: other file");
    }
}

// The bank and the list are never written over, whatever path names them.
TEST_F(Output, InputsAreNeverOutputs)
{
    struct Case {
        const char* what;
        const char* name;
        bool linux_only;
    };
    const Case cases[] = {
        {"the bank", "bos.PDX", false},
        {"the list", "bos.PDL", false},
        {"the bank by another path", "./bos.PDX", false},
        {"a hard link to the bank", "hard.PDX", false},
        {"a symbolic link to the list", "soft.PDL", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.linux_only && under_wine())
            continue;
        reset();
        const std::string bank = make_bank({"zero", "one"}, 2);
        const std::string list = std::string("0 a.pcm\n1 ") + c.name + "\n0 c.pcm\n";
        write("bos.PDX", bank);
        write("bos.PDL", list);
        write("sub/keep", "");
        ASSERT_EQ(link(path("bos.PDX").c_str(), path("hard.PDX").c_str()), 0);
        if (c.linux_only) {
            ASSERT_EQ(symlink("bos.PDL", path("soft.PDL").c_str()), 0);
        }
        const Result result = run({"bos", "bos"});
        EXPECT_EQ(result.status, 255);
        EXPECT_EQ(result.out, banner() + extracted("a.pcm"));
        EXPECT_EQ(result.err, open_failure(c.name));
        EXPECT_EQ(read("bos.PDX"), bank);
        EXPECT_EQ(read("bos.PDL"), list);
        EXPECT_FALSE(exists("c.pcm"));

        // Not even offered at the console.
        const ConsoleResult console = run_at_console({"bos", "bos"}, {"y"});
        EXPECT_EQ(console.questions, 1);  // a.pcm, written by the run before
        EXPECT_EQ(console.result.status, 255);
        EXPECT_EQ(read("bos.PDX"), bank);
        EXPECT_EQ(read("bos.PDL"), list);
    }
}

// A sample that does not fit under a file-size limit is a short write like
// a full disk: the message, and no part of the sample left. SIGXFSZ is at
// its default, as a shell leaves it.
TEST_F(Output, SizeLimitLeavesNoPartialFile)
{
    LINUX_ONLY("a Windows program's file size cannot be limited from here");
    struct Case {
        const char* what;
        std::size_t length;
        bool stdout_closed;
        int status;
    };
    const Case cases[] = {
        {"a large sample", 100000, false, 255},
        {"a sample just over the limit", 1500, false, 255},
        // Printing then raises SIGPIPE, which must not come before the
        // partial file is gone.
        {"standard output a closed pipe", 100000, true, 128 + SIGPIPE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        write("bos.PDX", make_bank({sample_bytes(900, 1), sample_bytes(c.length, 2), "two"}, 3));
        write("bos.PDL", "0 a.pcm\n1 big.pcm\n2 c.pcm\n");
        RunOptions options;
        options.file_size_limit = 1000;
        options.stdout_closed = c.stdout_closed;
        const Result result = run({"bos", "bos"}, options);
        EXPECT_EQ(result.status, c.status);
        if (!c.stdout_closed) {
            EXPECT_EQ(result.out, banner() + extracted("a.pcm"));
            EXPECT_EQ(result.err, disk_full());
        }
        EXPECT_EQ(files(), (Names{"a.pcm", "bos.PDL", "bos.PDX"}));
        EXPECT_EQ(read("a.pcm"), sample_bytes(900, 1));
    }
}

// Through a link, the file replaced is the link's target, and the link
// stays. A target that cannot take the sample stays as it was, one of two
// names too, which is written in place only once the new bytes are whole.
TEST_F(Output, FailedReplacementKeepsTheLinkAndTheTarget)
{
    LINUX_ONLY("links and file-size limits");
    for (const bool second_name : {false, true}) {
        SCOPED_TRACE(second_name ? "target of two names" : "target of one name");
        reset();
        write("bos.PDX", make_bank({sample_bytes(5000, 1)}, 1));
        write("bos.PDL", "0 a.pcm\n");
        write("target.pcm", "old target");
        if (second_name) {
            ASSERT_EQ(link(path("target.pcm").c_str(), path("other").c_str()), 0);
        }
        ASSERT_EQ(symlink("target.pcm", path("a.pcm").c_str()), 0);
        RunOptions options;
        options.file_size_limit = 1000;
        const ConsoleResult console = run_at_console({"bos", "bos"}, {"y"}, options);
        EXPECT_EQ(console.result.status, 255);
        EXPECT_NE(console.console.find(on_terminal(disk_full())), std::string::npos);
        EXPECT_EQ(files(), second_name ? (Names{"a.pcm", "bos.PDL", "bos.PDX", "other", "target.pcm"})
                                       : (Names{"a.pcm", "bos.PDL", "bos.PDX", "target.pcm"}));
        EXPECT_EQ(read("target.pcm"), "old target");
        if (second_name) {
            EXPECT_EQ(read("other"), "old target");
        }
        char target[64] = {};
        EXPECT_EQ(std::string(target, static_cast<std::size_t>(readlink(path("a.pcm").c_str(), target, sizeof target))),
                  "target.pcm");
    }
}

// After Y, a name that is a symbolic link to a file in the folder has the
// link's target replaced, and the link stays, on both systems: in a folder
// of its own and through a folder link too.
TEST_F(Output, YesReplacesTheTargetOfALinkAndKeepsTheLink)
{
    const struct {
        const char* what;
        const char* list;    // the name the list writes
        const char* link;    // the link, and what it says
        const char* target;  // the file it leads to
        const char* folder_link;
    } cases[] = {
        {"link beside its target", "0 a.pcm\n", "a.pcm", "target.pcm", nullptr},
        {"link into a folder", "0 a.pcm\n", "a.pcm", "real/target.pcm", nullptr},
        {"link through a folder link", "0 sub\\a.pcm\n", "real/a.pcm", "target.pcm", "sub"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        write("bos.PDX", make_bank({"new sample"}, 1));
        write("bos.PDL", c.list);
        std::filesystem::create_directories(path("real"));
        const std::string link_folder = std::filesystem::path(c.link).parent_path().string();
        const std::string target = (link_folder.empty() ? "" : link_folder + "/") + c.target;
        write(target, "old target");
        ASSERT_EQ(symlink(c.target, path(c.link).c_str()), 0);
        if (c.folder_link != nullptr) {
            ASSERT_EQ(symlink("real", path(c.folder_link).c_str()), 0);
        }
        const ConsoleResult console = run_at_console({"bos", "bos"}, {"y"});
        EXPECT_EQ(console.questions, 1);
        EXPECT_EQ(console.result.status, 0) << console.console;
        EXPECT_EQ(read(target), "new sample");
        char said[64] = {};
        const ssize_t length = readlink(path(c.link).c_str(), said, sizeof said);
        ASSERT_GT(length, 0) << c.link << " is no longer a link";
        EXPECT_EQ(std::string(said, static_cast<std::size_t>(length)), c.target);
    }
}

// A signal that ends the run while a sample is being written takes the
// partial file with it.
TEST_F(Output, SignalDuringTheWriteLeavesNoPartialFile)
{
    LINUX_ONLY("POSIX signals");
    for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGPIPE}) {
        SCOPED_TRACE(signal);
        // Large enough that the copy is still going when the test sees the
        // file grow; made larger should the copy win all the same.
        bool caught = false;
        for (std::uint32_t mib = 512; mib <= 2048 && !caught; mib *= 2) {
            prepare_long_write(mib, "0 small.pcm\n0 big.pcm\n");
            write("small.pcm", "kept");
            RunOptions options;
            options.while_running = [&](pid_t pid) {
                if (!caught && writes_in(dir_, 0)) {
                    kill(pid, signal);
                    caught = true;
                }
            };
            const Result result = run({"bos", "bos"}, options);
            if (!caught)
                continue;
            EXPECT_EQ(result.status, 128 + signal);
            EXPECT_EQ(files(), (Names{"bos.PDL", "bos.PDX", "small.pcm"}));
        }
        EXPECT_TRUE(caught) << "the copy always ended before the signal";
    }
}

// Ctrl+C at the console while a sample is being written takes the partial
// file with it, on Windows as on Linux.
TEST_F(Output, CtrlCDuringTheWriteLeavesNoPartialFile)
{
    bool caught = false;
    for (std::uint32_t mib = 512; mib <= 2048 && !caught; mib *= 2) {
        prepare_long_write(mib, "0 big.pcm\n");
        RunOptions options;
        options.interrupt_when = [&] { return caught = writes_in(dir_, 0); };
        const ConsoleResult console = run_at_console({"bos", "bos"}, {}, options);
        if (!caught)
            continue;
        EXPECT_EQ(console.result.status, interrupted_status());
        EXPECT_EQ(files(), (Names{"bos.PDL", "bos.PDX"}));
    }
    EXPECT_TRUE(caught) << "the copy always ended before Ctrl+C";
}

// Whether a child of this process can read the bytes at the address
// through this process's /proc/<pid>/mem, as the tool does.
bool readable_by_a_child(const void* at, const std::string& bytes)
{
    const std::string memory = "/proc/" + std::to_string(getpid()) + "/mem";
    std::string read(bytes.size(), '\0');
    const pid_t child = fork();
    if (child == 0) {
        const int fd = open(memory.c_str(), O_RDONLY | O_CLOEXEC);
        const off_t offset = static_cast<off_t>(reinterpret_cast<std::uintptr_t>(at));
        const bool same = fd >= 0 && pread(fd, read.data(), read.size(), offset) == static_cast<ssize_t>(read.size()) &&
                          read == bytes;
        _exit(same ? 0 : 1);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A bank that cannot be read where a sample lies: the access-failure
// message, and the part written before the failure removed. The bank is
// this test's own memory, seen through /proc, with the page after the
// directory entry unmapped.
TEST_F(Output, ReadErrorOnTheBankLeavesNoPartialFile)
{
    LINUX_ONLY("the memory of a Linux process");
    constexpr std::uintptr_t PAGE_AT = 0x20000000;
    const long page = sysconf(_SC_PAGESIZE);
    void* const at = reinterpret_cast<void*>(PAGE_AT);  // NOLINT(performance-no-int-to-ptr): a fixed address
    void* mapped = mmap(at, static_cast<std::size_t>(page), PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    ASSERT_NE(mapped, MAP_FAILED) << "cannot map a page at " << at << ": " << std::strerror(errno);
    // Entry 0 of the "bank" is at the page's start; its sample is the last
    // 16 bytes of the page and 4080 bytes of the unmapped page after it.
    const std::uint32_t offset = static_cast<std::uint32_t>(PAGE_AT + static_cast<std::uintptr_t>(page) - 16);
    const std::string entry = bank_entry(offset, 4096);
    std::memcpy(mapped, entry.data(), entry.size());
    // The tool reads this process's memory only with leave to trace it;
    // whether this machine gives that leave is asked of a child of this
    // process first, not read from what the tool says.
    prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY);
    const bool readable = readable_by_a_child(mapped, entry);
    if (!readable)
        munmap(mapped, static_cast<std::size_t>(page));
    REQUIRE_CAPABILITY(readable, TRACE_CAPABILITY);
    ASSERT_EQ(symlink(("/proc/" + std::to_string(getpid()) + "/mem").c_str(), path("bos.PDX").c_str()), 0);
    write("bos.PDL", std::to_string(PAGE_AT / 8) + " a.pcm\n");
    const Result result = run({"bos", "bos"});
    munmap(mapped, static_cast<std::size_t>(page));
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.out, banner());
    EXPECT_EQ(result.err, list_access_failure());
    EXPECT_EQ(files(), (Names{"bos.PDL", "bos.PDX"}));
}

// A bank that cannot be read at its directory: the same message.
TEST_F(Output, ReadErrorAtTheDirectory)
{
    LINUX_ONLY("the memory of a Linux process");
    // Reading a process's own memory from address 0 fails with an I/O error.
    ASSERT_EQ(symlink("/proc/self/mem", path("bos.PDX").c_str()), 0);
    write("bos.PDL", "0 a.pcm\n");
    const Result result = run({"bos", "bos"});
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.out, banner());
    EXPECT_EQ(result.err, list_access_failure());
    EXPECT_EQ(files(), (Names{"bos.PDL", "bos.PDX"}));
}

// A device among the outputs takes nothing from the files after it: each
// file is copied the best way it can be, a regular one inside the kernel
// (copy_file_range, which shares a file system's blocks or copies on a
// server) though the device before it could not be.
TEST_F(Output, DeviceLeavesTheNextFileItsCopyInTheKernel)
{
    LINUX_ONLY("device files, and strace on the Linux binary");
    REQUIRE_CAPABILITY(geteuid() == 0, ROOT_CAPABILITY);
    REQUIRE_TRACING();
    const std::string second = sample_bytes(COPIED_IN_KERNEL, 2);
    write("bos.PDX", make_bank({sample_bytes(COPIED_IN_KERNEL, 1), second}, 2));
    write("bos.PDL", "0 null.pcm\n1 b.pcm\n");
    // The device /dev/null is, made here.
    ASSERT_EQ(mknod(path("null.pcm").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    RunOptions options;
    options.traced_by = strace_with({"-o", "calls.log", "-e", std::string("trace=") + copy_call()});
    const ConsoleResult console = run_at_console({"bos", "bos"}, {"y"}, options);
    EXPECT_EQ(console.result.status, 0);
    EXPECT_EQ(console.result.out, banner() + extracted("null.pcm") + extracted("b.pcm"));
    EXPECT_EQ(read("b.pcm"), second);
    // The device refused the copy inside the kernel; b.pcm, last, did not.
    const std::string calls = read("calls.log");
    const std::size_t last = calls.rfind(std::string(copy_call()) + "(");
    ASSERT_NE(last, std::string::npos) << calls;
    const std::size_t result = calls.find(" = ", last);
    ASSERT_NE(result, std::string::npos) << calls;
    EXPECT_GT(std::stoll(calls.substr(result + 3)), 0) << calls;
}

// What lies past the bank's end goes to a named pipe as zeros, the same as
// into a file: a pipe cannot be made longer, so they are written.
TEST_F(Output, PipeGetsZerosPastTheBanksEnd)
{
    LINUX_ONLY("named pipes");
    struct Case {
        const char* label;
        std::string bank;
        std::string expected;
    };
    const std::string head = sample_bytes(COPIED_IN_KERNEL, 3);
    const Case cases[] = {
        {"a short sample, from memory", bank_entry(8, 6) + "ab", std::string("ab\0\0\0\0", 6)},
        {"a long sample, copied in the kernel", bank_entry(8, 2 * COPIED_IN_KERNEL) + head,
         head + std::string(COPIED_IN_KERNEL, '\0')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        reset();
        write("bos.PDX", c.bank);
        write("bos.PDL", "0 a.pcm\n");
        ASSERT_EQ(mkfifo(path("a.pcm").c_str(), 0644), 0);
        // The reading end is open before the run, with room for the whole
        // sample: the tool writes it without anybody reading meanwhile.
        const int pipe = open(path("a.pcm").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(pipe, 0);
        ASSERT_GE(fcntl(pipe, F_SETPIPE_SZ, 1 << 20), static_cast<int>(c.expected.size()));
        const ConsoleResult console = run_at_console({"bos", "bos"}, {"y"}, {});
        std::string received;
        char buffer[65536];
        for (ssize_t count; (count = ::read(pipe, buffer, sizeof buffer)) > 0;)
            received.append(buffer, static_cast<std::size_t>(count));
        close(pipe);
        EXPECT_EQ(console.result.status, 0);
        EXPECT_EQ(console.result.out, banner() + extracted("a.pcm"));
        EXPECT_TRUE(received == c.expected) << received.size() << " bytes received";
    }
}

// A bank past 2 GiB, where a 32-bit machine's offsets end unless the build
// asks for large ones: a sample across that line, and one that runs on past
// the bank's end just beyond it, the rest zeros. The bank is sparse, so it
// costs no disk.
TEST_F(Output, SamplesAcrossTwoGiBOfTheBank)
{
    write("bos.PDX", bank_entry(0x7FFFFFFCU, 8) + bank_entry(0x7FFFFFFEU, 16));
    const int bank = open(path("bos.PDX").c_str(), O_WRONLY);
    ASSERT_GE(bank, 0);
    EXPECT_EQ(pwrite(bank, "straddle", 8, off_t{0x7FFFFFFC}), 8);
    close(bank);
    write("bos.PDL", "0 across.pcm\n1 beyond.pcm\n");
    const Result result = run({"bos", "bos"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, banner() + extracted("across.pcm") + extracted("beyond.pcm"));
    EXPECT_EQ(result.err, finished());
    EXPECT_EQ(read("across.pcm"), "straddle");
    EXPECT_EQ(read("beyond.pcm"), "raddle" + std::string(10, '\0'));
}

// The longest length a directory entry holds, on a bank of a few bytes:
// zeros past the bank's end, written without taking the sample's size in
// memory (the run has 1 GiB of address space for a 4 GiB sample).
TEST_F(Output, HugeSampleNeedsNoMemory)
{
    LINUX_ONLY("a Windows program's memory cannot be limited from here");
    RunOptions options;
    options.address_space_limit = rlim_t{1} << 30;
    // A sanitized build reserves terabytes of address space for its shadow
    // memory before the tool starts; it gets 1 GiB beyond what it holds
    // when it has started and asks its first question.
    if (BANKCUT_SANITIZED) {
        write("bos.PDX", make_bank({"new sample"}, 1));
        write("bos.PDL", "0 a.pcm\n");
        write("a.pcm", "old file");
        rlim_t started = 0;  // VmPeak while the question waits
        RunOptions asking;
        asking.at_question = [&started](pid_t tool, int) {
            std::ifstream status("/proc/" + std::to_string(tool) + "/status");
            for (std::string line; std::getline(status, line);)
                if (line.starts_with("VmPeak:"))
                    started = static_cast<rlim_t>(std::stoull(line.substr(7))) * 1024;  // in kB
        };
        EXPECT_EQ(run_at_console({"bos", "bos"}, {"n"}, asking).result.status, 0);
        ASSERT_GT(started, rlim_t{0}) << "the sanitized tool's address space could not be read";
        options.address_space_limit += started;
        reset();
    }
    write("bos.PDX", bank_entry(16, 4) + bank_entry(16, 0xFFFFFFFFU) + "zero");
    write("bos.PDL", "0 a.pcm\n1 huge.pcm\n");
    const Result result = run({"bos", "bos"}, options);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, banner() + extracted("a.pcm") + extracted("huge.pcm"));
    EXPECT_EQ(result.err, finished());
    struct stat status;
    ASSERT_EQ(stat(path("huge.pcm").c_str(), &status), 0);
    EXPECT_EQ(status.st_size, off_t{0xFFFFFFFFU});
    std::FILE* huge = std::fopen(path("huge.pcm").c_str(), "rb");
    ASSERT_NE(huge, nullptr);
    char head[4] = {1, 1, 1, 1};
    EXPECT_EQ(std::fread(head, 1, sizeof head, huge), sizeof head);
    EXPECT_EQ(std::string(head, sizeof head), "zero");
    ASSERT_EQ(std::fseek(huge, -4, SEEK_END), 0);
    EXPECT_EQ(std::fread(head, 1, sizeof head, huge), sizeof head);
    EXPECT_EQ(std::string(head, sizeof head), std::string(4, '\0'));
    (void)std::fclose(huge);
}

}  // namespace
