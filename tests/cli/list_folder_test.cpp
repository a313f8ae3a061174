// SPDX-License-Identifier: MIT
// A list writes only in the folder the tool runs in and below it. The tool
// runs in a folder below the scratch folder, so the scratch folder itself
// is the outside that a name must not reach.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli/harness.h"
#include "common/convert.h"

namespace {

namespace fs = std::filesystem;

using Names = std::vector<std::string>;

// Where the tool runs, below the scratch folder.
const char* const RUN = "run";

// A name in that folder.
std::string in_run(const std::string& name)
{
    return std::string(RUN) + "/" + name;
}

struct Case {
    std::string name;   // as the list writes it, readable
    bool windows_only;  // the name leaves the folder only on Windows (a backslash parts folders on both)
    bool refused;       // refused, or written
    // Refused: where the file would land, as a Linux path, or empty for
    // nowhere. Written: where it lands, below RUN.
    std::string landing;
};

class ListFolder : public CliTest {
protected:
    // The root of drive C of the Wine prefix in use.
    static std::string drive_c()
    {
        const char* prefix = std::getenv("WINEPREFIX");
        return prefix != nullptr ? std::string(prefix) + "/drive_c" : std::string();
    }

    std::vector<Case> cases() const
    {
        // The scratch folder from the root of the current drive.
        const std::string rooted = windows_dir().substr(2);
        return {
            {"../up.pcm", false, true, dir_ + "/up.pcm"},
            {"sub/../../up.pcm", false, true, dir_ + "/up.pcm"},
            {dir_ + "/abs.pcm", false, true, dir_ + "/abs.pcm"},
            {"..", false, true, ""},
            {"sub/..", false, true, ""},
            {"a..b.pcm", false, false, "a..b.pcm"},
            {"..hidden.pcm", false, false, "..hidden.pcm"},
            {"./kick.pcm", false, false, "kick.pcm"},
            {"sub/kick.pcm", false, false, "sub/kick.pcm"},
            // Its second byte in code page 932 is a backslash.
            {"ソ.pcm", false, false, "ソ.pcm"},
            {"C:evil.bat", true, true, drive_c() + "/evil.bat"},
            {"C:\\x.pcm", true, true, drive_c() + "/x.pcm"},
            {rooted + "\\x.pcm", true, true, dir_ + "/x.pcm"},
            {"\\\\server\\share\\x.pcm", true, true, ""},
            {"\\\\?\\" + windows_dir() + "\\x.pcm", true, true, dir_ + "/x.pcm"},
            {"..\\x.pcm", false, true, dir_ + "/x.pcm"},
            {"sub\\..\\..\\x.pcm", false, true, dir_ + "/x.pcm"},
            {"kick.pcm:x", true, true, ""},
            {"sub\\kick.pcm", false, false, "sub/kick.pcm"},
        };
    }

    static void plant(const std::string& where, const std::string& bytes)
    {
        std::ofstream file(where, std::ios::binary);
        file << bytes;
        ASSERT_TRUE(file.good()) << where;
    }

    static std::string contents(const std::string& where)
    {
        std::ifstream file(where, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), {});
    }

    // The scratch folder as it stands before each run, and the files given.
    static Names scratch_with(Names names)
    {
        names.insert(names.end(), {RUN, in_run("bos.PDL"), in_run("bos.PDX"), in_run("sub")});
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(ListFolder, NamesThatLeaveTheFolderAreRefused)
{
    if (under_wine()) {
        ASSERT_FALSE(drive_c().empty());
    }
    const std::string first = sample_bytes(10, 0);
    const std::string second = sample_bytes(20, 1);
    // A sample this large has its name looked at before it is copied, which
    // must not reach outside the folder either.
    const std::string large = sample_bytes(std::size_t{1} << 20, 2);
    write(in_run("bos.PDX"), make_bank({first, second, large}, 3));
    fs::create_directories(path(in_run("sub")));
    for (const Case& c : cases()) {
        if (c.windows_only && !under_wine())
            continue;
        SCOPED_TRACE(c.name);
        const std::string name = cp932(c.name);
        RunOptions options;
        options.folder = RUN;
        if (c.refused) {
            for (const char* number : {"1", "2"}) {
                SCOPED_TRACE(number);
                // A file already stands where the name leads, yet nobody is asked
                // about it; the line before is written, the one after is not.
                if (!c.landing.empty())
                    plant(c.landing, "outside");
                write(in_run("bos.PDL"), "0 first.pcm\r\n" + std::string(number) + " " + name + "\r\n0 after.pcm\r\n");
                options.stderr_file = "err.txt";
                const ConsoleResult console = run_at_console({"bos", "bos"}, {}, options);
                EXPECT_EQ(console.result.status, 255);
                EXPECT_EQ(console.questions, 0);
                EXPECT_EQ(console.console, "");
                EXPECT_EQ(console.result.out, banner() + extracted("first.pcm"));
                EXPECT_EQ(read("err.txt"), open_failure(name));
                EXPECT_EQ(read(in_run("first.pcm")), first);
                Names expected = {"err.txt", in_run("first.pcm")};
                if (c.landing.starts_with(dir_ + "/"))
                    expected.push_back(c.landing.substr(dir_.size() + 1));
                EXPECT_EQ(files(), scratch_with(expected));
                if (!c.landing.empty()) {
                    EXPECT_EQ(contents(c.landing), "outside");
                    fs::remove(c.landing);
                }
                fs::remove(path("err.txt"));
                fs::remove(path(in_run("first.pcm")));
            }
        } else {
            write(in_run("bos.PDL"), "1 " + name + "\r\n");
            const Result result = run({"bos", "bos"}, options);
            EXPECT_EQ(result.status, 0);
            EXPECT_EQ(result.out, banner() + extracted(name));
            EXPECT_EQ(result.err, finished());
            // A list's names are UTF-8 on the disk on both systems.
            const std::string landing = in_run(c.landing);
            EXPECT_EQ(read_host(landing), second);
            EXPECT_EQ(files(), scratch_with({landing}));
            fs::remove(dir_ + "/" + landing);
        }
    }
}

// Links standing in the folder, brought by an archive with the bank and
// the list, cannot take a list's names out of it: every part of a name, its
// last one included, is resolved below the folder the tool runs in. Links
// that stay inside are followed. On Linux an absolute link is refused even
// where it leads back inside: where it leads depends on the machine, not on
// the folder. On Windows a junction always holds an absolute path, so a
// link is judged by where it leads (its final path), and one that leads
// back inside is followed. On Linux each case runs with the kernel's
// openat2 and once more with the walk the tool does on a kernel without
// it. Under Wine the links are those of the file system below it, made by
// Linux, which Wine follows: its mklink makes neither junctions nor
// symbolic links (tests/unit/final_path_test.cpp tries the paths those
// would lead to).
TEST_F(ListFolder, LinksThatLeaveTheFolderAreRefused)
{
    struct LinkCase {
        const char* what;
        std::vector<std::pair<std::string, std::string>> links;  // in RUN: name, target
        std::string name;                                        // as the list writes it
        const char* landing;                                     // written: where it lands below RUN; refused: nullptr
        const char* landing_on_windows;                          // the same on Windows
    };
    const std::string outside = path("out");
    const LinkCase link_cases[] = {
        {"a folder part linking outside", {{"d", "../out"}}, "d/evil.pcm", nullptr, nullptr},
        {"a folder part linking outside through two links",
         {{"e", "d1"}, {"d1", "../out"}},
         "e/evil.pcm",
         nullptr,
         nullptr},
        {"a link inside that climbs out", {{"d", "sub/../.."}}, "d/evil.pcm", nullptr, nullptr},
        {"the last part linking outside, dangling", {{"x.pcm", "../out/x.pcm"}}, "x.pcm", nullptr, nullptr},
        {"the last part linking outside to a file", {{"y.pcm", "../out/y.pcm"}}, "y.pcm", nullptr, nullptr},
        {"an absolute link back inside", {{"abs", path(in_run("sub"))}}, "abs/k.pcm", nullptr, "sub/k.pcm"},
        {"a link inside", {{"in", "sub"}}, "in/k.pcm", "sub/k.pcm", "sub/k.pcm"},
        {"a link inside that goes up and down again", {{"in", "sub/../sub"}}, "in/k.pcm", "sub/k.pcm", "sub/k.pcm"},
        {"a link to the folder itself", {{"here", "."}}, "here/h.pcm", "h.pcm", "h.pcm"},
    };
    const std::string second = sample_bytes(20, 1);
    const std::string large = sample_bytes(std::size_t{1} << 20, 2);
    write(in_run("bos.PDX"), make_bank({sample_bytes(10, 0), second, large}, 3));
    std::vector<std::vector<std::string>> kernels = {{}};
    // The walk is shown by holding openat2 back with strace, which cannot
    // be done through a runner: there the emulator decides which way the
    // tool takes, and the links are tried on that one alone.
    if (!under_wine() && !under_runner()) {
        REQUIRE_TRACING();
        kernels.push_back(strace_with({"-e", "inject=openat2:error=ENOSYS"}));
    }
    for (const std::vector<std::string>& kernel : kernels) {
        SCOPED_TRACE(kernel.empty() ? "openat2" : "the walk without openat2");
        for (const LinkCase& c : link_cases) {
            const char* const landing = under_wine() ? c.landing_on_windows : c.landing;
            for (const char* number : {"1", "2"}) {
                SCOPED_TRACE(std::string(c.what) + ", sample " + number);
                fs::remove_all(path(RUN));
                fs::remove_all(outside);
                fs::create_directories(path(in_run("sub")));
                fs::create_directories(outside);
                write(in_run("bos.PDX"), make_bank({sample_bytes(10, 0), second, large}, 3));
                plant(outside + "/y.pcm", "outside");
                for (const auto& [name, target] : c.links)
                    fs::create_symlink(target, path(in_run(name)));
                write(in_run("bos.PDL"), std::string(number) + " " + c.name + "\n");
                RunOptions options;
                options.folder = RUN;
                options.traced_by = kernel;
                const ConsoleResult console = run_at_console({"bos", "bos"}, {"y"}, options);
                EXPECT_EQ(console.questions, 0);
                const std::string sample = std::string(number) == "1" ? second : large;
                if (landing == nullptr) {
                    EXPECT_EQ(console.result.status, 255);
                    EXPECT_EQ(console.result.out, banner());
                    EXPECT_EQ(console.console, on_terminal(open_failure(c.name, console_encoding())));
                } else {
                    EXPECT_EQ(console.result.status, 0);
                    EXPECT_EQ(console.result.out, banner() + extracted(c.name));
                    EXPECT_TRUE(read(in_run(landing)) == sample);
                }
                // Nothing outside the folder changed, and no file stands where
                // a refused name would have put it.
                EXPECT_EQ(files_in("out"), Names{"y.pcm"});
                EXPECT_EQ(contents(outside + "/y.pcm"), "outside");
                if (landing == nullptr) {
                    EXPECT_EQ(files_in(in_run("sub")), Names{});
                }
            }
        }
    }
}

}  // namespace
