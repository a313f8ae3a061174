// SPDX-License-Identifier: MIT
// Names on Windows: a list's names are code page 932 (or UTF-8) whatever
// the system's ANSI code page, names on the command line may be any
// Unicode, and devices such as CON or NUL, and names whose end Windows
// drops, are never outputs.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/harness.h"
#include "common/convert.h"

namespace {

using Names = std::vector<std::string>;

// Wine takes the ANSI code page from the locale's name: C.UTF-8 gives 1252,
// as on a Western Windows, ja_JP.UTF-8 gives 932, as on a Japanese one.
// Either way Wine keeps its file names on Linux in UTF-8.
const char* const SETUPS[] = {"C.UTF-8", "ja_JP.UTF-8"};

RunOptions in_setup(const char* locale, const std::string& folder = "")
{
    RunOptions options;
    options.locale = locale;
    options.folder = folder;
    return options;
}

class WindowsNames : public CliTest {
protected:
    // A folder by its name on Linux, which may be one no code page 932 bytes
    // can give.
    void make_folder(const std::string& host) const
    {
        std::error_code error;
        std::filesystem::create_directories(dir_ + "/" + host, error);
        ASSERT_FALSE(error) << host;
    }

    // Runs a list that names only the given name, and expects the open
    // failure for it with no question, and every file as it was. The name
    // is UTF-8 or ASCII; the message shows it in code page 932.
    void expect_refused(const std::string& name)
    {
        // A sample of a mebibyte has its name looked at before it is copied,
        // a small one only when it is named; neither asks.
        for (const char* number : {"0", "1"})
            expect_refused(name, number);
    }

    void expect_refused(const std::string& name, const char* number)
    {
        SCOPED_TRACE(name + " as PCM " + number);
        reset();
        make_folder("sub");
        write("bos.PDX", make_bank({"sample", std::string(std::size_t{1} << 20, 'x')}, 2));
        // A name beyond ASCII is saved in UTF-8 with its byte-order mark:
        // COM¹ alone would read as code page 932, its two bytes being
        // half-width katakana there.
        const bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return (c & 0x80) == 0; });
        write("bos.PDL", (ascii ? "" : "\xEF\xBB\xBF") + std::string(number) + " " + name + "\r\n");
        write("kick.pcm", "old");
        write("sub\\kick.pcm", "old");
        // At a console, so that a question would have someone to ask;
        // standard error in a file, so that the console shows what is
        // written to it behind the streams' back.
        RunOptions options;
        options.stderr_file = "err.txt";
        const ConsoleResult console = run_at_console({"bos", "bos"}, {}, options);
        EXPECT_EQ(console.result.status, 255);
        EXPECT_EQ(console.questions, 0);
        EXPECT_EQ(console.console, "");
        EXPECT_EQ(console.result.out, banner());
        EXPECT_EQ(read("err.txt"), open_failure(cp932_or_question(name)));
        EXPECT_EQ(files(), sorted({"bos.PDL", "bos.PDX", "err.txt", "kick.pcm", "sub", "sub/kick.pcm"}));
        EXPECT_EQ(read("kick.pcm"), "old");
        EXPECT_EQ(read("sub\\kick.pcm"), "old");
    }

    // Names in the order files() gives them.
    static Names sorted(Names names)
    {
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(WindowsNames, ListNamesAreCodePage932WhateverTheAnsiCodePage)
{
    WINDOWS_ONLY("Linux takes a list's names as bytes, whatever they are");
    // ソ and 表 have 0x5C, a backslash on its own, as their second byte: it
    // must not part a folder from a file. The last name goes into a folder
    // whose name ends in such a byte.
    const Names names = {"キック.pcm", "ソ.pcm", "表示.pcm", "hihat.pcm", "ソ\\中.pcm"};
    std::vector<std::string> samples;
    std::string list;
    for (std::size_t n = 0; n < names.size(); ++n) {
        samples.push_back(sample_bytes(100 + n, static_cast<unsigned>(n)));
        list += std::to_string(n) + " " + cp932(names[n]) + "\r\n";
    }
    for (const char* setup : SETUPS) {
        SCOPED_TRACE(setup);
        reset();
        make_folder("ソ");
        write("bos.PDX", make_bank(samples, names.size()));
        write("bos.PDL", list);
        const Result result = run({"bos", "bos"}, in_setup(setup));
        EXPECT_EQ(result.status, 0);
        // Each report names the file exactly as the list does.
        std::string out = banner();
        for (const std::string& name : names)
            out += extracted(cp932(name));
        EXPECT_EQ(result.out, out);
        EXPECT_EQ(result.err, finished());
        EXPECT_EQ(files(),
                  sorted({"bos.PDL", "bos.PDX", "キック.pcm", "ソ", "ソ/中.pcm", "ソ.pcm", "表示.pcm", "hihat.pcm"}));
        for (std::size_t n = 0; n < names.size(); ++n) {
            std::string host = names[n];
            std::replace(host.begin(), host.end(), '\\', '/');
            EXPECT_EQ(read_host(host), samples[n]) << names[n];
        }
    }
}

TEST_F(WindowsNames, CommandLineNamesMayBeAnyUnicode)
{
    WINDOWS_ONLY("drive letters and long-path prefixes");
    struct Case {
        const char* what;
        std::string folder;  // where the tool runs, and the sample goes
        std::string names;   // bank and list, without their extensions
    };
    // Wine has no administrative shares (\\localhost\Z$): the long-path
    // prefix is the form of a UNC name it opens.
    const std::string absolute = windows_dir() + "\\José\\ドラム";
    const Case cases[] = {
        {"relative, from a folder of its own", "José/ドラム", "..\\ドラム"},
        {"drive letter", "José", absolute},
        {"long-path prefix", "José/ドラム", "\\\\?\\" + absolute},
    };
    // One folder for all the cases, which name it by its absolute path.
    make_folder("José/ドラム");
    // The default extensions make these of the folder's name.
    write_host("José/ドラム.PDX", make_bank({"sample"}, 1));
    write_host("José/ドラム.PDL", "0 out.pcm\r\n");
    for (const char* setup : SETUPS) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(setup) + ", " + c.what);
            const Result result = run({c.names, c.names}, in_setup(setup, c.folder));
            EXPECT_EQ(result.status, 0);
            EXPECT_EQ(result.out, banner() + extracted("out.pcm"));
            EXPECT_EQ(result.err, finished());
            EXPECT_EQ(read_host(c.folder + "/out.pcm"), "sample");
            std::error_code ignored;
            std::filesystem::remove(dir_ + "/" + c.folder + "/out.pcm", ignored);
        }
    }
}

TEST_F(WindowsNames, InputThatCannotBeOpenedIsNamedExactly)
{
    WINDOWS_ONLY("drive letters and long-path prefixes");
    struct Case {
        std::string bank;
        std::string list;
        std::string shown;  // the name in the message, readable
    };
    const std::string absolute = windows_dir() + "\\ドラム\\bos";
    const Case cases[] = {
        {"..\\ドラム", "..\\bos", "..\\ドラム.PDX"},
        {"..\\bos", "..\\リスト", "..\\リスト.PDL"},
        {absolute, "..\\bos", absolute + ".PDX"},
        {"\\\\?\\" + absolute, "..\\bos", "\\\\?\\" + absolute + ".PDX"},
    };
    // One folder for all the cases, which name it by its absolute path.
    make_folder("ドラム");
    write_host("bos.PDX", make_bank({"sample"}, 1));
    write_host("bos.PDL", "0 out.pcm\r\n");
    for (const char* setup : SETUPS) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(setup) + ", " + c.shown);
            const Result result = run({c.bank, c.list}, in_setup(setup, "ドラム"));
            EXPECT_EQ(result.status, 255);
            EXPECT_EQ(result.out, banner());
            // In a pipe the name comes as code page 932, as the texts do.
            EXPECT_EQ(result.err, open_failure(cp932(c.shown)));
            EXPECT_EQ(files(), sorted({"bos.PDL", "bos.PDX", "ドラム"}));
        }
    }
}

// A name that code page 932 cannot write shows on the console as it is; in
// a pipe, where the texts are code page 932, its other characters show as
// '?'.
TEST_F(WindowsNames, NameOfAnyCharactersShowsWholeOnTheConsole)
{
    WINDOWS_ONLY("Windows consoles and command lines");
    make_folder("José");
    for (const char* setup : SETUPS) {
        SCOPED_TRACE(setup);
        const ConsoleResult console = run_at_console({"José\\ドラム", "bos"}, {}, in_setup(setup));
        EXPECT_EQ(console.result.status, 255);
        EXPECT_EQ(console.result.out, banner());
        EXPECT_EQ(console.console, on_terminal(open_failure("José\\ドラム.PDX", Encoding::utf8)));

        const Result piped = run({"José\\ドラム", "bos"}, in_setup(setup));
        EXPECT_EQ(piped.status, 255);
        EXPECT_EQ(piped.err, open_failure(cp932("Jos?\\ドラム.PDX")));
    }
}

TEST_F(WindowsNames, DevicesAreNeverOutputs)
{
    WINDOWS_ONLY("Windows device names");
    // With an extension or in a folder a device name still names the
    // device. Windows takes the superscript digits one to three for digits
    // here; a list holds them in UTF-8.
    const char* const names[] = {
        "con",    "CON.pcm", "nul",      "aux",       "prn",           "com1",          "Com9",      "lpt1.txt",
        "conin$", "CONOUT$", "sub\\nul", "COM\u00B9", "com\u00B2.pcm", "LPT\u00B3.txt", "Lpt\u00B2", "sub\\lpt\u00B9"};
    for (const char* name : names)
        expect_refused(name);
}

// Windows drops the dots and blanks at the end of a name, so such a name
// would make, or after the question replace, a file of another name than the
// one reported: it gets the open failure, and nothing is asked.
TEST_F(WindowsNames, NamesWhoseEndWindowsDropsAreRefused)
{
    WINDOWS_ONLY("Windows' own rule for names");
    const char* const names[] = {"tail.pcm.", "kick.pcm...", "sub\\kick.pcm.", "kick.", "."};
    for (const char* name : names)
        expect_refused(name);
}

// A blank at the end of a list line is no part of the name, on Windows as
// anywhere: the file is made under the name without it.
TEST_F(WindowsNames, BlankAtTheEndOfALineIsDropped)
{
    write("bos.PDX", make_bank({"sample"}, 1));
    write("bos.PDL", "0 x.pcm \r\n");
    const Result result = run({"bos", "bos"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, banner() + extracted("x.pcm"));
    EXPECT_EQ(result.err, finished());
    EXPECT_EQ(files(), sorted({"bos.PDL", "bos.PDX", "x.pcm"}));
    EXPECT_EQ(read("x.pcm"), "sample");
}

TEST_F(WindowsNames, ListBytesThatAreNoCodePage932CannotBeOpened)
{
    WINDOWS_ONLY("Linux takes a list's names as bytes, whatever they are");
    // Blanks are dropped from a name, so a lead byte stands alone only at
    // the end of one; 0x7F is no second byte.
    const char* const lines[] = {"0 bad\x81\r\n", "0 bad\x81\x7F.pcm\r\n"};
    for (const char* setup : SETUPS) {
        for (const char* line : lines) {
            SCOPED_TRACE(std::string(setup) + ", " + line);
            reset();
            write("bos.PDX", make_bank({"sample"}, 1));
            write("bos.PDL", line);
            const Result result = run({"bos", "bos"}, in_setup(setup));
            EXPECT_EQ(result.status, 255);
            EXPECT_EQ(result.out, banner());
            // How the bytes that make no character are shown is left open.
            const std::string start = text("`bad");
            const std::string end = text("' がオープンできません。\n");
            EXPECT_EQ(result.err.substr(0, start.size()), start);
            EXPECT_TRUE(result.err.size() >= end.size() &&
                        result.err.compare(result.err.size() - end.size(), end.size(), end) == 0)
                << result.err;
            EXPECT_EQ(files(), sorted({"bos.PDL", "bos.PDX"}));
        }
    }
}

}  // namespace
