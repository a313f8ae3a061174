// SPDX-License-Identifier: MIT
// What the list reader makes of lines that misled it: a long name cut by
// the 255-byte piece, the full-width blank, and lists too long to hold, from
// a device or a pipe, or big files, which it reads in little memory.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/name_lists.h"
#include "common/convert.h"

namespace {

// The bound of a list that cannot be read twice: 1 MiB.
constexpr std::size_t LIST_HELD_MAX = 1048576;

class ListReader : public NameLists {
protected:
    // Starts a process that writes the bytes into a FIFO made at the name,
    // for the tool to read as its list.
    pid_t feed_through_fifo(const std::string& name, const std::string& bytes) const
    {
        EXPECT_EQ(mkfifo(path(name).c_str(), 0600), 0);
        const pid_t writer = fork();
        if (writer == 0) {
            // A tool that stops reading ends the writer too, quietly.
            (void)std::signal(SIGPIPE, SIG_DFL);
            const int fd = open(path(name).c_str(), O_WRONLY);
            for (std::size_t done = 0; fd >= 0 && done < bytes.size();) {
                const ssize_t count = ::write(fd, bytes.data() + done, bytes.size() - done);
                if (count <= 0)
                    break;
                done += static_cast<std::size_t>(count);
            }
            _exit(0);
        }
        return writer;
    }
};

// A UTF-8 name of 85 kanji is cut by the 255-byte piece after its 84th: the
// piece ends before the character instead of inside it, so the list stays
// UTF-8 and the names that follow read as they are.
TEST_F(ListReader, LongNameIsCutBeforeACharacter)
{
    std::string kanji;
    for (int i = 0; i < 85; ++i)
        kanji += "鼓";
    const std::string cut = kanji.substr(0, kanji.size() - std::string("鼓").size());
    write("bos.PDX", make_bank({"zero", "one"}, 2));
    write("bos.PDL", "0 " + kanji + ".pcm\r\n1 スネア.pcm\r\n");
    expect_written({cut, "スネア.pcm"}, {"zero", "one"});
}

// A full-width blank before the name ends the number field, and one after
// it, or anywhere in it, is dropped, in every encoding a list is saved in.
TEST_F(ListReader, FullWidthBlankIsABlank)
{
    const std::string list = "0\u3000キック.pcm\u3000\r\n1\u3000=\u3000スネア\u3000.pcm\u3000* コメント\r\n";
    for (const char* encoding : {"UTF-8", "CP932", "EUC-JP-MS", "UTF-16"}) {
        SCOPED_TRACE(encoding);
        reset();
        write("bos.PDX", make_bank({"zero", "one"}, 2));
        write("bos.PDL", std::string(encoding) == "UTF-16" ? "\xFF\xFE" + convert(list, "UTF-8", "UTF-16LE")
                                                           : convert(list, "UTF-8", encoding));
        expect_written({"キック.pcm", "スネア.pcm"}, {"zero", "one"});
    }
}

// A list that never ends (/dev/zero) is not held past 1 MiB: the run says
// the list cannot be read, and ends before anything is written.
TEST_F(ListReader, EndlessDeviceIsAnAccessFailure)
{
    LINUX_ONLY("Windows has no /dev/zero");
    write("bos.PDX", make_bank({"zero"}, 1));
    ASSERT_EQ(symlink("/dev/zero", path("bos.PDL").c_str()), 0);
    RunOptions options;
    // A sanitized build reserves far more address space for its shadow
    // memory than the bound; the plain build's run is the one that shows
    // the list is not held past it.
    if (!BANKCUT_SANITIZED)
        options.address_space_limit = 64 << 20;
    const Result result = run({"bos", "bos"}, options);
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.out, banner());
    EXPECT_EQ(result.err, list_access_failure());
    EXPECT_EQ(files(), folder_with({}));
}

// A list from a pipe is held whole up to 1 MiB, and read; one byte more,
// and nothing of it is written.
TEST_F(ListReader, PipeIsHeldUpToItsBound)
{
    LINUX_ONLY("Wine's pipes are the system's; the bound is the same code");
    const std::string entries = "0 キック.pcm\r\n1 b.pcm\r\n";
    std::string list = entries;
    while (list.size() + 64 < LIST_HELD_MAX)
        list += "* " + std::string(60, 'x') + "\r\n";
    list += std::string(LIST_HELD_MAX - list.size() - 2, '*') + "\r\n";
    ASSERT_EQ(list.size(), LIST_HELD_MAX);
    for (const bool over : {false, true}) {
        SCOPED_TRACE(over ? "one byte past the bound" : "at the bound");
        reset();
        write("bos.PDX", make_bank({"zero", "one"}, 2));
        const pid_t writer = feed_through_fifo("bos.PDL", over ? list + "*" : list);
        const Result result = run({"bos", "bos"});
        ASSERT_GT(writer, 0);
        ASSERT_EQ(waitpid(writer, nullptr, 0), writer);
        if (over) {
            EXPECT_EQ(result.status, 255);
            EXPECT_EQ(result.out, banner());
            EXPECT_EQ(result.err, list_access_failure());
            EXPECT_EQ(files(), folder_with({}));
        } else {
            EXPECT_EQ(result.status, 0);
            EXPECT_EQ(result.out, banner() + extracted(cp932("キック.pcm")) + extracted("b.pcm"));
            EXPECT_EQ(result.err, finished());
            EXPECT_EQ(files(), folder_with({"キック.pcm", "b.pcm"}));
        }
    }
}

// The address space a process has mapped, in bytes (VmSize), or 0.
rlim_t mapped_by(pid_t process)
{
    std::ifstream status("/proc/" + std::to_string(process) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmSize:"))
            return std::stoull(line.substr(7)) * 1024;
    }
    return 0;
}

// Whether the process waits in the system call that opens a file: a named
// pipe, opened for reading, waits there until a writer comes.
bool waits_in_open(pid_t process)
{
    std::ifstream call("/proc/" + std::to_string(process) + "/syscall");
    long number = -1;
    return (call >> number) && (number == SYS_openat || number == SYS_open);
}

// A list read from a pipe needs memory to be held in: where there is none,
// the run says so and ends with -1, before anything is written. The tool
// waits for the pipe's writer; its address space is then bounded at little
// more than it has, and the list comes.
TEST_F(ListReader, NoMemoryToHoldTheList)
{
    LINUX_ONLY("Windows has no limit of the address space to set");
    // A sanitized build's allocator ends the run with its own report of a
    // mapping it could not make.
    if (BANKCUT_SANITIZED)
        GTEST_SKIP() << "a sanitized build maps its memory by its own rules";
    NOT_UNDER_RUNNER("the emulator keeps the tool's memory in room it reserved at its start, which no bound reaches");
    write("bos.PDX", make_bank({"zero"}, 1));
    ASSERT_EQ(mkfifo(path("bos.PDL").c_str(), 0600), 0);
    bool bounded = false;
    RunOptions options;
    options.while_running = [&](pid_t tool) {
        if (bounded || !waits_in_open(tool))
            return;
        const rlim_t mapped = mapped_by(tool);
        ASSERT_GT(mapped, 0U);
        // Room for anything small, none for the list's 1 MiB.
        const struct rlimit limit = {mapped + (256 << 10), mapped + (256 << 10)};
        ASSERT_EQ(prlimit(tool, RLIMIT_AS, &limit, nullptr), 0);
        bounded = true;
        const int pipe = open(path("bos.PDL").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(pipe, 0);
        // The tool may fail for want of memory as soon as it has the list
        // open, before it reads a byte: then the write finds nobody to read
        // it, which must not end the test.
        struct sigaction ignore = {};
        struct sigaction before = {};
        ignore.sa_handler = SIG_IGN;
        ASSERT_EQ(sigaction(SIGPIPE, &ignore, &before), 0);
        const std::string list = "0 a.pcm\r\n";
        const ssize_t written = ::write(pipe, list.data(), list.size());
        EXPECT_TRUE(written == static_cast<ssize_t>(list.size()) || (written < 0 && errno == EPIPE))
            << std::strerror(errno);
        (void)sigaction(SIGPIPE, &before, nullptr);
        close(pipe);
    };
    const Result result = run({"bos", "bos"}, options);
    EXPECT_TRUE(bounded) << "the tool never waited for the list";
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.out, banner());
    EXPECT_EQ(result.err, out_of_memory());
    EXPECT_EQ(files(), folder_with({}));
}

// A list file of 64 MiB, whose only name beyond ASCII stands at its end,
// reads in an address space of 16 MiB: its names are judged in one pass
// through it and its entries walked in a second, neither holding it whole.
TEST_F(ListReader, BigListFileIsReadInLittleMemory)
{
    LINUX_ONLY("Windows has no limit of the address space to set");
    write("bos.PDX", make_bank({"zero", "one"}, 2));
    std::string list = "0 a.pcm\r\n";
    const std::string comment = "* " + std::string(60, 'x') + "\r\n";
    std::string block;
    for (int i = 0; i < 1024; ++i)
        block += comment;
    while (list.size() < (std::size_t{64} << 20))
        list += block;
    list += "1 スネア.pcm\r\n";
    write("bos.PDL", list);
    RunOptions options;
    // As above, only the plain build can run in so little address space.
    if (!BANKCUT_SANITIZED)
        options.address_space_limit = 16 << 20;
    const Result result = run({"bos", "bos"}, options);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, banner() + extracted("a.pcm") + extracted(cp932("スネア.pcm")));
    EXPECT_EQ(result.err, finished());
    EXPECT_EQ(files(), folder_with({"a.pcm", "スネア.pcm"}));
}

}  // namespace
