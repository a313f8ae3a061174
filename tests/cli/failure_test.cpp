// SPDX-License-Identifier: MIT
// Failures during the walk: each prints its message, keeps what was written
// before it, and ends the run with status 255 (-1).
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "cli/harness.h"

namespace {

using Names = std::vector<std::string>;

class Failure : public CliTest { };

TEST_F(Failure, OutputThatCannotBeOpenedEndsTheRun)
{
    struct Case {
        std::string line;
        std::string name;
    };
    std::vector<Case> cases = {
        {"1 missing/b.pcm\n", "missing/b.pcm"},
        {"1 *no name\n", ""},
        // A line with neither blank nor '=' is an entry with an empty name,
        // so the slip is reported rather than passed over.
        {"1kick.pcm\n", ""},
        {"1 folder\n", "folder"},
    };
    if (!under_wine()) {
        // 120 half-width katakana of code page 932 are 360 bytes of UTF-8,
        // more than a Linux file name may have: the sample is written, but
        // no name can be given to it.
        const std::string katakana(120, '\xB1');
        cases.push_back({"1 " + katakana + "\n", katakana});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        reset();
        ASSERT_EQ(mkdir(path("folder").c_str(), 0755), 0);
        write("bos.PDX", make_bank({"zero", "one", "two"}, 3));
        write("bos.PDL", std::string("0 a.pcm\n") + c.line + "2 c.pcm\n");
        const Result result = run({"bos", "bos"});
        EXPECT_EQ(result.status, 255);
        EXPECT_EQ(result.out, banner() + extracted("a.pcm"));
        // A folder is no file to replace: there is no question, only the
        // failure of the writing open.
        EXPECT_EQ(result.err, open_failure(c.name));
        EXPECT_EQ(files(), (Names{"a.pcm", "bos.PDL", "bos.PDX", "folder"}));
        EXPECT_EQ(read("a.pcm"), "zero");
    }
}

// A folder at the name of a sample long enough to be looked at before its
// copy is refused then, before a byte of the sample is copied: nobody waits
// for a copy of up to 4 GiB only to have it refused.
TEST_F(Failure, FolderAtALongSamplesNameIsRefusedBeforeTheCopy)
{
    LINUX_ONLY("strace counts the Linux binary's writes");
    REQUIRE_TRACING();
    constexpr std::uint32_t length = std::uint32_t{64} << 20;
    write("bos.PDX", bank_entry(8, length));
    ASSERT_EQ(truncate(path("bos.PDX").c_str(), off_t{length} + 8), 0);
    write("bos.PDL", "0 folder\n");
    ASSERT_EQ(mkdir(path("folder").c_str(), 0755), 0);
    RunOptions options;
    options.traced_by = strace_with({"-o", "calls.log", "-e", "trace=copy_file_range,sendfile,write,pwrite64"});
    const Result result = run({"bos", "bos"}, options);
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.out, banner());
    EXPECT_EQ(result.err, open_failure("folder"));
    EXPECT_EQ(files(), (Names{"bos.PDL", "bos.PDX", "calls.log", "folder"}));
    // Nothing was written but the texts.
    std::istringstream calls(read("calls.log"));
    for (std::string call; std::getline(calls, call);)
        EXPECT_TRUE(call.starts_with("write(1, ") || call.starts_with("write(2, ")) << call;
}

TEST_F(Failure, PositionBeyondSigned32BitsIsASeekFailure)
{
    struct Case {
        const char* what;
        std::string bank;
        const char* line;
    };
    const Case cases[] = {
        {"directory entry at 2^31", make_bank({"zero"}, 1), "268435456 b.pcm\n"},
        {"number beyond 32 bits", make_bank({"zero"}, 1), "99999999999 b.pcm\n"},
        {"number 2^32 + 1", make_bank({"zero"}, 1), "4294967297 b.pcm\n"},
        {"offset 2^31", bank_entry(16, 4) + bank_entry(0x80000000U, 1) + "zero", "1 b.pcm\n"},
        {"offset 2^32 - 1", bank_entry(16, 4) + bank_entry(0xFFFFFFFFU, 0) + "zero", "1 b.pcm\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        write("bos.PDX", c.bank);
        write("bos.PDL", std::string("0 a.pcm\n") + c.line + "0 c.pcm\n");
        const Result result = run({"bos", "bos"});
        EXPECT_EQ(result.status, 255);
        EXPECT_EQ(result.out, banner() + extracted("a.pcm"));
        EXPECT_EQ(result.err, seek_failure());
        EXPECT_EQ(files(), (Names{"a.pcm", "bos.PDL", "bos.PDX"}));
    }
}

TEST_F(Failure, LastPositionBelow2To31StillSeeks)
{
    // 8 x 268435455 = 2^31 - 8 lies past the end of the bank: an empty entry.
    write("bos.PDX", make_bank({"zero"}, 1));
    write("bos.PDL", "268435455 b.pcm\n");
    const Result result = run({"bos", "bos"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, banner() + extracted("b.pcm"));
    EXPECT_EQ(read("b.pcm"), "");
}

// Makes a folder append-only for as long as it lives: files can be made in
// it but, even by root, not removed.
struct AppendOnlyFolder {
    explicit AppendOnlyFolder(const std::string& path)
        : fd(open(path.c_str(), O_RDONLY | O_DIRECTORY))
    {
        int flags = 0;
        set = fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
              (flags |= FS_APPEND_FL, ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
    }
    ~AppendOnlyFolder()
    {
        int flags = 0;
        if (set && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags &= ~FS_APPEND_FL;
            ioctl(fd, FS_IOC_SETFLAGS, &flags);
        }
        if (fd >= 0)
            close(fd);
    }
    int fd;
    bool set = false;
};

// In a folder whose names cannot be removed, a new sample that does not fit
// never gets a name at all, and a replaced file that does not fit stays as
// it was, since the new bytes were written where nobody saw them; a file of
// two names too, which is written in place only once they are whole. A
// failure while they go into it leaves it empty, and it cannot lose its
// name: the delete failure is reported.
TEST_F(Failure, PartialFileThatCannotBeDeleted)
{
    LINUX_ONLY("Wine removes a file only when its last handle closes, and reports no failure then");
    struct Case {
        const char* label;
        const char* existing;  // what stood at the name before
        const char* left;      // what stands there after
        bool second_name;      // the file has another name, outside the folder
        bool fails_in_place;   // the writes into the old file fail, not the new file's
        bool delete_failure;
    };
    const Case cases[] = {
        {"new", nullptr, nullptr, false, false, false},
        {"old file", "old file", "old file", false, false, false},
        {"old file of two names", "old file", "old file", true, false, false},
        {"old file of two names, written in place", "old file", "", true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        reset();
        ASSERT_EQ(mkdir(path("kept").c_str(), 0755), 0);
        write("bos.PDX", make_bank({sample_bytes(5000, 1)}, 1));
        write("bos.PDL", "0 kept/big.pcm\n");
        if (c.existing != nullptr)
            write("kept/big.pcm", c.existing);
        if (c.second_name) {
            ASSERT_EQ(link(path("kept/big.pcm").c_str(), path("other").c_str()), 0);
        }
        const AppendOnlyFolder folder(path("kept"));
        REQUIRE_CAPABILITY(folder.set, APPEND_ONLY_CAPABILITY);
        RunOptions options;
        if (c.fails_in_place) {
            REQUIRE_TRACING();
            options.traced_by =
                strace_with({"-P", "kept/big.pcm", "-e", "trace=write", "-e", "inject=write:error=ENOSPC"});
        } else {
            options.file_size_limit = 1000;
        }
        const ConsoleResult console = run_at_console({"bos", "bos"}, {"y"}, options);
        EXPECT_EQ(console.result.status, 255);
        const std::string err = disk_full() + (c.delete_failure ? delete_failure("kept/big.pcm") : "");
        EXPECT_NE(console.console.find(on_terminal(err)), std::string::npos);
        // Without unnamed files the whole new file stands under a hidden
        // name, which this folder does not let it give up: it is never
        // copied into the old file, which stays as it was, and the hidden
        // file is what cannot be deleted.
        const char* left = PORTABLE_BUILD && c.fails_in_place ? c.existing : c.left;
        if (left == nullptr)
            EXPECT_FALSE(exists("kept/big.pcm"));
        else
            EXPECT_EQ(read("kept/big.pcm"), left);
        if (c.second_name) {
            EXPECT_EQ(read("other"), left);
        }
    }
}

TEST_F(Failure, ListThatCannotBeReadEndsTheRun)
{
    // Reading a process's own memory from address 0 fails with an I/O error.
    write("bos.PDX", make_bank({"zero"}, 1));
    ASSERT_EQ(symlink("/proc/self/mem", path("bos.PDL").c_str()), 0);
    const Result result = run({"bos", "bos"});
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.out, banner());
    EXPECT_EQ(result.err, list_access_failure());
    EXPECT_EQ(files(), (Names{"bos.PDL", "bos.PDX"}));
}

}  // namespace
