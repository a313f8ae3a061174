// SPDX-License-Identifier: MIT
// A name keeps the form it was read in, up to the file it names and every
// line that shows it: bytes a code page 932 list keeps as they are, because
// they make no character, are split as code page 932 splits them and shown
// by their code page 932 reading, however else the same bytes could read.
#include <filesystem>
#include <string>
#include <vector>

#include "cli/harness.h"
#include "common/convert.h"

namespace {

namespace fs = std::filesystem;

using Names = std::vector<std::string>;

// A name of code page 932 characters, which is no UTF-8: the list it
// stands in is code page 932. Its file's name is UTF-8.
constexpr const char* KICK_FILE = "キック.pcm";

std::string kick()
{
    return cp932(KICK_FILE);
}

// Bytes that read as UTF-8 (Á, '\', Ƈ and ".pcm") and as code page 932
// (ﾃ, ―, ﾆ, then 0x87 with no second byte): the code page 932 list keeps
// them as they are. The backslash is the second byte of ―.
constexpr const char* DASHED = "\xC3\x81\\\xC6\x87.pcm";

// How a code page 932 list with these names is written.
std::string list_of(const Names& names)
{
    std::string list;
    for (std::size_t n = 0; n < names.size(); ++n)
        list += std::to_string(n) + " " + names[n] + "\r\n";
    return list;
}

class HeldNames : public CliTest {
protected:
    void write_run(const Names& names) const
    {
        std::vector<std::string> samples;
        for (std::size_t n = 0; n < names.size(); ++n)
            samples.push_back(sample_bytes(20 + n, static_cast<unsigned>(n)));
        write("bos.PDX", make_bank(samples, samples.size()));
        write("bos.PDL", list_of(names));
    }
};

// The backslash inside a character of the kept bytes parts no folders: the
// file gets the whole name, in the current folder, even where a folder of
// the bytes before it stands.
TEST_F(HeldNames, BackslashInsideACharacterOfKeptBytesIsNoFolder)
{
    LINUX_ONLY("on Windows bytes that make no character do not open");
    write_run({kick(), DASHED});
    fs::create_directory(path("\xC3\x81"));
    const Result result = run({"bos", "bos"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, banner() + extracted(kick()) + extracted(DASHED));
    EXPECT_EQ(result.err, finished());
    EXPECT_EQ(files(), folder_with({KICK_FILE, DASHED, "\xC3\x81"}));
    EXPECT_EQ(read(DASHED), sample_bytes(21, 1));
}

// A lead byte and a second byte are one character, whether code page 932
// defines it or not; a backslash after it parts folders, on both systems.
// Neither system has a folder of that name (Windows can have none, since
// bytes that make no character do not open there): both refuse the name
// and write nothing. Where Linux has the folder, the file lands in it.
TEST_F(HeldNames, PairsThatMakeNoCharacterStillEndBeforeABackslash)
{
    const struct {
        std::string name;
        std::string folder;  // where the bytes before the backslash name a folder
        std::string last;
    } cases[] = {
        {"a\x87\xF0\\b.pcm", "a\x87\xF0", "b.pcm"},
        {"c\x87\xE2\\d.pcm", "c\x87\xE2", "d.pcm"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.name));
        reset();
        write_run({kick(), c.name});
        const Result refused = run({"bos", "bos"});
        EXPECT_EQ(refused.status, 255);
        EXPECT_EQ(refused.out, banner() + extracted(kick()));
        // Windows shows the pair that makes no character as one '?'.
        EXPECT_EQ(refused.err, open_failure(under_wine() ? c.name.substr(0, 1) + "?\\" + c.last : c.name));
        EXPECT_EQ(files(), folder_with({KICK_FILE}));
        if (under_wine())
            continue;
        reset();
        write_run({kick(), c.name});
        fs::create_directory(path(c.folder));
        const Result written = run({"bos", "bos"});
        EXPECT_EQ(written.status, 0);
        EXPECT_EQ(written.out, banner() + extracted(kick()) + extracted(c.name));
        EXPECT_EQ(written.err, finished());
        EXPECT_EQ(files(), folder_with({KICK_FILE, c.folder, c.folder + "/" + c.last}));
        EXPECT_EQ(read(c.folder + "/" + c.last), sample_bytes(21, 1));
    }
}

// On a UTF-8 terminal kept bytes show their code page 932 reading, with
// '?' for what makes no character, in the report and in the question
// alike; never the UTF-8 reading their bytes also have. A pipe gets the
// bytes as they are.
TEST_F(HeldNames, KeptBytesShowTheirCodePage932ReadingOnATerminal)
{
    LINUX_ONLY("on Windows bytes that make no character do not open");
    const std::string asked = "\xC6\x87.pcm";  // Ƈ.pcm, were it UTF-8
    const Encoding utf8 = Encoding::utf8;
    for (const bool terminal : {true, false}) {
        SCOPED_TRACE(terminal ? "terminal" : "pipe");
        reset();
        write_run({kick(), DASHED, asked});
        write(asked, "old");
        RunOptions options;
        options.locale = "C.UTF-8";
        options.stdout_to_console = terminal;
        if (terminal) {
            const ConsoleResult console = run_at_console({"bos", "bos"}, {"n"}, options);
            EXPECT_EQ(console.result.status, 0);
            EXPECT_EQ(console.console, on_terminal(banner(utf8) + extracted(KICK_FILE, utf8) +
                                                   extracted("ﾃ―ﾆ?.pcm", utf8) + question("ﾆ?.pcm", utf8)) +
                                           "n" + on_terminal(answer_end() + skipped(utf8) + finished(utf8)));
        } else {
            const Result piped = run({"bos", "bos"}, options);
            EXPECT_EQ(piped.status, 0);
            EXPECT_EQ(piped.out, banner(utf8) + extracted(KICK_FILE, utf8) + extracted(DASHED, utf8) + skipped(utf8));
            EXPECT_EQ(piped.err, question(asked, utf8) + answer_end() + finished(utf8));
        }
        EXPECT_EQ(read(DASHED), sample_bytes(21, 1));
        EXPECT_EQ(read(asked), "old");
    }
}

}  // namespace
