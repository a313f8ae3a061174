// SPDX-License-Identifier: MIT
// The texts follow the locale's encoding, and the names in them go along.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/harness.h"
#include "common/convert.h"

namespace {

class Encodings : public CliTest {
protected:
    // Locales made for these tests, shared by all of them.
    static void SetUpTestSuite() { locales_ = made_locales(); }

    // Options for a run under one of the made locales. A machine that
    // could not make it fails the test: without the locales these tests
    // mean nothing.
    static RunOptions made_locale(const std::string& name)
    {
        RunOptions options;
        options.locale = name;
        options.locale_path = locales_;
        return options;
    }

    static bool have(const std::string& name) { return locale_works(name); }

    void write_bank_and_list() const
    {
        write("bos.PDX", make_bank({"zero", "one"}, 2));
        write("bos.PDL", "0 " + name_ + "\n1 a.pcm\n");
        write("a.pcm", "old");
    }

    // The list's name as a line in the encoding shows it.
    static std::string shown_name(Encoding encoding)
    {
        const std::string name = "サンプル.pcm";
        return encoding == Encoding::utf8     ? name
               : encoding == Encoding::euc_jp ? convert(name, "UTF-8", "EUC-JP-MS")
                                              : cp932(name);
    }

    static std::string locales_;
    // A name in code page 932 bytes, which are no valid UTF-8.
    const std::string name_ = cp932("サンプル.pcm");
};

std::string Encodings::locales_;

using Names = std::vector<std::string>;

// A name (UTF-8) as a report line in the encoding shows it: a character
// the encoding lacks is '?'. EUC-JP shows its characters of three bytes
// (JIS X 0212), which code page 932 lacks, too.
std::string in_report(const std::string& name, Encoding encoding)
{
    switch (encoding) {
    case Encoding::utf8:
        return name;
    case Encoding::cp932:
        return cp932_or_question(name);
    case Encoding::euc_jp:
        return converted_or_question(name, "EUC-JP-MS");
    }
    return "";
}

// Where a run's standard output goes, and the encoding it gets there.
struct Output {
    std::string what;
    RunOptions options;
    Encoding encoding;
    bool console;  // a terminal (Windows: a console), else a pipe
};

TEST_F(Encodings, Utf8LocaleShowsTextsAndNamesInUtf8)
{
    LINUX_ONLY("Windows takes the encoding from the console, not from the locale");
    write_bank_and_list();
    RunOptions options;
    options.locale = "C.UTF-8";
    const Result result = run({"bos", "bos"}, options);
    const Encoding utf8 = Encoding::utf8;
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, banner(utf8) + extracted(shown_name(utf8), utf8) + skipped(utf8));
    EXPECT_EQ(result.err, question("a.pcm", utf8) + answer_end() + finished(utf8));
    EXPECT_EQ(read_host("サンプル.pcm"), "zero");

    const Result usage = run({}, options);
    EXPECT_EQ(usage.out, banner(utf8) + usage_text(utf8));
    EXPECT_NE(usage.out.find("(0 \xef\xbd\x9e 8255)"), std::string::npos) << "the wave dash reads as U+FF5E";
}

TEST_F(Encodings, CodePage932AndAsciiLocalesGetTheBytesAsTheyAre)
{
    LINUX_ONLY("Windows takes the encoding from the console, not from the locale");
    for (const char* locale : {"C", "POSIX", "ja_JP.SJIS", "en_US.ISO-8859-1"}) {
        SCOPED_TRACE(locale);
        RunOptions options = made_locale(locale);
        if (std::string(locale).find('.') != std::string::npos && !have(locale)) {
            ADD_FAILURE() << "could not make the locale " << locale;
            continue;
        }
        reset();
        write_bank_and_list();
        const Result result = run({"bos", "bos"}, options);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, banner() + extracted(shown_name(Encoding::cp932)) + skipped());
        EXPECT_EQ(result.err, question("a.pcm") + answer_end() + finished());
    }
}

TEST_F(Encodings, EucJpLocaleGetsConvertedTexts)
{
    LINUX_ONLY("Windows takes the encoding from the console, not from the locale");
    ASSERT_TRUE(have("ja_JP.EUC-JP")) << "could not make the locale ja_JP.EUC-JP";
    write_bank_and_list();
    const Result result = run({"bos", "bos"}, made_locale("ja_JP.EUC-JP"));
    const Encoding euc = Encoding::euc_jp;
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, banner(euc) + extracted(shown_name(euc), euc) + skipped(euc));
    EXPECT_EQ(result.err, question("a.pcm", euc) + answer_end() + finished(euc));
    EXPECT_EQ(run({}, made_locale("ja_JP.EUC-JP")).out, banner(euc) + usage_text(euc));
}

// A locale that is named but not installed (a fresh container reached over
// ssh) still tells the encoding by its name.
TEST_F(Encodings, UninstalledUtf8LocaleStillGetsUtf8)
{
    LINUX_ONLY("Windows takes the encoding from the console, not from the locale");
    struct Case {
        const char* locale;
        Encoding encoding;
    };
    const Case cases[] = {
        {"xx_XX.UTF-8", Encoding::utf8},       {"xx_XX.utf8", Encoding::utf8}, {"xx_XX.Utf-8@euro", Encoding::utf8},
        {"xx_XX.ISO-8859-1", Encoding::cp932}, {"xx_XX", Encoding::cp932},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale);
        reset();
        write_bank_and_list();
        RunOptions options;
        options.locale = c.locale;
        const Result result = run({"bos", "bos"}, options);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, banner(c.encoding) + extracted(shown_name(c.encoding), c.encoding) + skipped(c.encoding));
        EXPECT_EQ(result.err, question("a.pcm", c.encoding) + answer_end() + finished(c.encoding));
    }
}

// A character of two bytes in the terminal's own encoding is one key press:
// one answer (not Y), echoed whole, and nothing left for the shell.
TEST_F(Encodings, TwoByteCharacterIsOneAnswer)
{
    LINUX_ONLY("Windows reads keys as characters, not bytes");
    struct Case {
        const char* locale;
        Encoding encoding;
        std::string key;
    };
    const Case cases[] = {
        {"ja_JP.SJIS", Encoding::cp932, "\x82\xa0"},
        {"ja_JP.EUC-JP", Encoding::euc_jp, "\xa4\xa2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale);
        ASSERT_TRUE(have(c.locale)) << "could not make the locale " << c.locale;
        reset();
        write_bank_and_list();
        write("bos.PDL", "1 a.pcm\n1 a.pcm\n");
        const ConsoleResult console = run_at_console({"bos", "bos", "1"}, {c.key, "y"}, made_locale(c.locale));
        EXPECT_EQ(console.result.status, 0);
        EXPECT_EQ(console.questions, 2);
        EXPECT_EQ(console.unread_input, 0);
        EXPECT_EQ(console.console, on_terminal(question("a.pcm", c.encoding)) + c.key +
                                       on_terminal(answer_end() + question("a.pcm", c.encoding)) + "y" +
                                       on_terminal(answer_end() + finished(c.encoding)));
        EXPECT_EQ(console.result.out, banner(c.encoding) + skipped(c.encoding) + extracted("a.pcm", c.encoding));
        EXPECT_EQ(read("a.pcm"), "one");
    }
}

// Wine takes the Windows code pages from the locale's name: C.UTF-8 gives
// the ANSI code page 1252 and the console code page 437, ja_JP.UTF-8 gives
// 932 for both, as on a Japanese Windows.
TEST_F(Encodings, WindowsFilesAndPipesGetTheBytesAsTheyAre)
{
    WINDOWS_ONLY("on Linux the locale decides, whatever the stream is");
    for (const char* locale : {"C.UTF-8", "ja_JP.UTF-8"}) {
        SCOPED_TRACE(locale);
        reset();
        write_bank_and_list();
        const RunOptions options = made_locale(locale);
        const Result result = run({"bos", "bos"}, options);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, banner() + extracted(shown_name(Encoding::cp932)) + skipped());
        EXPECT_EQ(result.err, question("a.pcm") + answer_end() + finished());
        EXPECT_EQ(run({}, options).out, banner() + usage_text());
    }
}

TEST_F(Encodings, WindowsConsoleShowsTheTextsInEveryCodePage)
{
    WINDOWS_ONLY("on Linux the locale decides, whatever the stream is");
    // Code page 437 gets the texts as UTF-16, code page 932 as they are;
    // Wine's console shows both in the terminal's UTF-8. A name on the
    // console reads as code page 932 too.
    for (const char* locale : {"C.UTF-8", "ja_JP.UTF-8"}) {
        SCOPED_TRACE(locale);
        ASSERT_TRUE(std::string(locale) == "C.UTF-8" || have(locale)) << "could not make the locale " << locale;
        reset();
        write_bank_and_list();
        RunOptions options = made_locale(locale);
        options.stdout_to_console = true;
        const ConsoleResult console = run_at_console({"bos", "bos"}, {"n"}, options);
        const Encoding utf8 = Encoding::utf8;
        EXPECT_EQ(console.result.status, 0);
        EXPECT_EQ(console.console,
                  on_terminal(banner(utf8) + extracted(shown_name(utf8), utf8) + question("a.pcm", utf8)) + "n" +
                      on_terminal(answer_end() + skipped(utf8) + finished(utf8)));
        EXPECT_EQ(read("a.pcm"), "old");
    }
}

// ---- names as people read them ----------------------------------------------

// A list says the same in every form it is saved in: the files get the same
// names, UTF-8 on Linux and UTF-16 on Windows, and each report shows the
// name in the encoding of its text.
TEST_F(Encodings, EveryFormOfAListGivesTheSameNames)
{
    // ソ and 表 hold 0x5C, a backslash, as their second byte in code page
    // 932; the half-width katakana are single bytes there.
    const Names common = {"キック.pcm", "ソ.pcm", "表示.pcm", "ﾊｲﾊｯﾄ.pcm", "hihat.pcm"};
    std::vector<Output> outputs;
    if (under_wine()) {
        // Western and Japanese Windows.
        for (const char* setup : {"C.UTF-8", "ja_JP.UTF-8"}) {
            RunOptions options = made_locale(setup);
            outputs.push_back({std::string(setup) + ", pipe", options, Encoding::cp932, false});
            options.stdout_to_console = true;
            outputs.push_back({std::string(setup) + ", console", options, Encoding::utf8, true});
        }
    } else {
        ASSERT_TRUE(have("ja_JP.EUC-JP")) << "could not make the locale ja_JP.EUC-JP";
        RunOptions utf8;
        utf8.locale = "C.UTF-8";
        outputs.push_back({"UTF-8 locale", utf8, Encoding::utf8, false});
        outputs.push_back({"C locale", RunOptions{}, Encoding::cp932, false});
        outputs.push_back({"EUC-JP locale", made_locale("ja_JP.EUC-JP"), Encoding::euc_jp, false});
    }
    for (const ListForm form :
         {ListForm::cp932, ListForm::utf8, ListForm::utf8_mark, ListForm::utf16le, ListForm::utf16be}) {
        Names names = common;
        if (form != ListForm::cp932)
            names.insert(names.begin() + 3, "José.pcm");
        std::string list = "* ドラム\r\n";
        std::vector<std::string> samples;
        for (std::size_t n = 0; n < names.size(); ++n) {
            list += std::to_string(n) + " " + names[n] + "\r\n";
            samples.push_back(sample_bytes(50 + n, static_cast<unsigned>(n)));
        }
        for (const Output& output : outputs) {
            SCOPED_TRACE(std::string(list_form_name(form)) + ", " + output.what);
            reset();
            write("bos.PDX", make_bank(samples, samples.size()));
            write("bos.PDL", saved_in(list, form));
            std::string shown = banner(output.encoding);
            for (const std::string& name : names)
                shown += extracted(in_report(name, output.encoding), output.encoding);
            if (output.console) {
                const ConsoleResult console = run_at_console({"bos", "bos"}, {}, output.options);
                EXPECT_EQ(console.result.status, 0);
                EXPECT_EQ(console.console, on_terminal(shown + finished(output.encoding)));
            } else {
                const Result result = run({"bos", "bos"}, output.options);
                EXPECT_EQ(result.status, 0);
                EXPECT_EQ(result.out, shown);
                EXPECT_EQ(result.err, finished(output.encoding));
            }
            EXPECT_EQ(files(), folder_with(names));
            for (std::size_t n = 0; n < names.size(); ++n)
                EXPECT_EQ(read_host(names[n]), samples[n]) << names[n];
        }
    }
}

// The encoding is decided for the whole list, before its first entry:
// half-width katakana, which can be UTF-8 by accident, are code page 932
// among other Japanese names, and a list that mixes UTF-8 and code page 932
// is code page 932 all through.
TEST_F(Encodings, ListsAreReadWhole)
{
    struct Case {
        const char* what;
        std::string list;
        Names written;   // in the order of the list, readable
        Names reported;  // as the reports show them, in code page 932
        bool ends_in_failure;
    };
    // 表示 in UTF-8 reads as four characters of code page 932. 歌 in UTF-8
    // holds a byte that starts no character there: Linux keeps the bytes
    // as the file's name (which makes 歌 once more) and reports them as
    // they are, Windows cannot open it.
    const std::string song = "歌.pcm";
    const std::string song_held = std::string("\xE6\xAD?") + ".pcm";
    const Case cases[] = {
        {"half-width katakana among Japanese names",
         cp932("0 ﾊｲ.pcm\r\n1 キック.pcm\r\n"),
         {"ﾊｲ.pcm", "キック.pcm"},
         {cp932("ﾊｲ.pcm"), cp932("キック.pcm")},
         false},
        // Its code page 932 bytes are a character of UTF-8 too (U+02B2),
        // but one no name plausibly has: code page 932 it is.
        {"half-width katakana alone", cp932("0 ﾊｲ.pcm\r\n"), {"ﾊｲ.pcm"}, {cp932("ﾊｲ.pcm")}, false},
        {"UTF-8 and code page 932 mixed",
         cp932("0 キック.pcm\r\n") + "1 表示.pcm\r\n2 " + song + "\r\n",
         {"キック.pcm", "陦ｨ遉ｺ.pcm", song},
         {cp932("キック.pcm"), "表示.pcm", under_wine() ? song_held : song},
         under_wine()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        write("bos.PDX", make_bank({"zero", "one", "two"}, 3));
        write("bos.PDL", c.list);
        const Result result = run({"bos", "bos"});
        std::string out = banner();
        const std::size_t made = c.written.size() - (c.ends_in_failure ? 1 : 0);
        for (std::size_t n = 0; n < made; ++n)
            out += extracted(c.reported[n]);
        EXPECT_EQ(result.status, c.ends_in_failure ? 255 : 0);
        EXPECT_EQ(result.out, out);
        EXPECT_EQ(result.err, c.ends_in_failure ? open_failure(c.reported.back()) : finished());
        EXPECT_EQ(files(), folder_with(Names(c.written.begin(), c.written.begin() + static_cast<long>(made))));
        for (std::size_t n = 0; n < made; ++n)
            EXPECT_EQ(read_host(c.written[n]), std::string(n == 0 ? "zero" : n == 1 ? "one" : "two")) << c.written[n];
    }
}

// A list from a pipe is held whole, so its encoding is known all the same.
TEST_F(Encodings, ListFromAPipe)
{
    LINUX_ONLY("Windows has no named pipes among its files");
    ASSERT_EQ(mkfifo(path("bos.PDL").c_str(), 0644), 0);
    write("bos.PDX", make_bank({"zero", "one"}, 2));
    const std::string list = "0 キック.pcm\n1 José.pcm\n";
    bool fed = false;
    RunOptions options;
    // Once the tool has the pipe open, the list goes in and the pipe ends.
    options.while_running = [&](pid_t) {
        if (fed)
            return;
        const int fd = open(path("bos.PDL").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return;
        EXPECT_EQ(::write(fd, list.data(), list.size()), static_cast<ssize_t>(list.size()));
        close(fd);
        fed = true;
    };
    const Result result = run({"bos", "bos"}, options);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, banner() + extracted(cp932("キック.pcm")) + extracted("Jos?.pcm"));
    EXPECT_EQ(result.err, finished());
    EXPECT_EQ(read_host("キック.pcm"), "zero");
    EXPECT_EQ(read_host("José.pcm"), "one");
}

// What a name shows on a terminal cannot drive it: a C1 control (here CSI,
// which some terminals obey) and a right-to-left override show as '?'. A
// pipe gets the name exactly, where its encoding holds it.
TEST_F(Encodings, NameOnATerminalCannotDriveIt)
{
    const std::string csi = "a\xC2\x9B"
                            "31m.pcm";
    const std::string override_mark = "cat\u202Efdp.pcm";
    write("bos.PDX", make_bank({"zero", "one"}, 2));
    write("bos.PDL", "0 " + csi + "\r\n1 " + override_mark + "\r\n");
    write_host(override_mark, "old");
    RunOptions options;
    options.locale = "C.UTF-8";
    options.stdout_to_console = true;
    const Encoding utf8 = Encoding::utf8;
    const ConsoleResult console = run_at_console({"bos", "bos"}, {"n"}, options);
    EXPECT_EQ(console.result.status, 0);
    EXPECT_EQ(console.console,
              on_terminal(banner(utf8) + extracted("a?31m.pcm", utf8) + question("cat?fdp.pcm", utf8)) + "n" +
                  on_terminal(answer_end() + skipped(utf8) + finished(utf8)));
    EXPECT_EQ(read_host(csi), "zero");
    EXPECT_EQ(read_host(override_mark), "old");

    // Through pipes: the names as they are in a UTF-8 locale; on Windows in
    // code page 932, which lacks both characters.
    reset();
    write("bos.PDX", make_bank({"zero", "one"}, 2));
    write("bos.PDL", "0 " + csi + "\r\n1 " + override_mark + "\r\n");
    write_host(override_mark, "old");
    options.stdout_to_console = false;
    const Encoding encoding = under_wine() ? Encoding::cp932 : utf8;
    const Result piped = run({"bos", "bos"}, options);
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.out, banner(encoding) + extracted(in_report(csi, encoding), encoding) + skipped(encoding));
    EXPECT_EQ(piped.err, question(in_report(override_mark, encoding), encoding) + answer_end() + finished(encoding));
}

// Each stream decides by itself whether it is a terminal: with one of the
// two on the terminal and the other a pipe, the name of a report on the
// terminal shows its control bytes as '?', and the pipe gets its exact
// bytes, whichever of the two the terminal is.
TEST_F(Encodings, EachStreamIsJudgedByItself)
{
    LINUX_ONLY("Windows file names cannot hold control characters");
    const std::string asked = "q\x1b]0;T\x07.pcm";
    const std::string asked_shown = "q?]0;T?.pcm";
    const std::string made = "m\x1b[2J.pcm";
    const std::string made_shown = "m?[2J.pcm";
    const Encoding shown = console_encoding();
    for (const bool stdout_on_terminal : {true, false}) {
        SCOPED_TRACE(stdout_on_terminal ? "standard output on the terminal, standard error a pipe"
                                        : "standard error on the terminal, standard output a pipe");
        reset();
        write("bos.PDX", make_bank({"zero", "one"}, 2));
        std::string list = "0 " + made;
        list += "\n1 " + asked;
        list += '\n';
        write("bos.PDL", list);
        write(asked, "old");
        RunOptions options;
        options.stdout_to_console = stdout_on_terminal;
        options.stderr_to_pipe = stdout_on_terminal;
        const ConsoleResult console = run_at_console({"bos", "bos"}, {"n"}, options);
        EXPECT_EQ(console.result.status, 0);
        if (stdout_on_terminal) {
            // The question shows where it is answered, and goes to standard
            // error as well.
            EXPECT_EQ(console.console,
                      on_terminal(banner(shown) + extracted(made_shown, shown) + question(asked_shown, shown)) + "n" +
                          on_terminal(answer_end() + skipped(shown)));
            EXPECT_EQ(console.result.err, question(asked) + answer_end() + finished());
        } else {
            EXPECT_EQ(console.result.out, banner() + extracted(made) + skipped());
            EXPECT_EQ(console.console,
                      on_terminal(question(asked_shown, shown)) + "n" + on_terminal(answer_end() + finished(shown)));
        }
        EXPECT_EQ(read(made), "zero");
        EXPECT_EQ(read(asked), "old");
    }
}

// Bytes of a code page 932 list that make no character stay in the file's
// name, where names are bytes; but on a terminal they show as '?' in every
// locale, since where C1 controls are bytes (0x9B is CSI, 0x9D OSC, 0x9C
// ST) they would drive it. Each character of the name still shows.
TEST_F(Encodings, BytesThatMakeNoCharacterReachNoTerminal)
{
    LINUX_ONLY("on Windows such a name does not open");
    const std::string csi = "x\x9B"
                            "31m.pcm";
    const std::string title = "y\x9D"
                              "0;T\x9C.pcm";
    const std::string kana = "\x83L\xFD.pcm";  // キ, then a byte that starts nothing
    const struct {
        const char* locale;
        Encoding encoding;
    } cases[] = {
        {"C", Encoding::cp932},
        {"ja_JP.EUC-JP", Encoding::euc_jp},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        if (std::string(c.locale) != "C") {
            ASSERT_TRUE(have(c.locale)) << "localedef could not make " << c.locale;
        }
        reset();
        write("bos.PDX", make_bank({"zero", "one"}, 2));
        std::string list = "0 " + csi;
        list += "\r\n1 " + title;
        list += "\r\n1 " + kana;
        list += "\r\n";
        write("bos.PDL", list);
        RunOptions options = made_locale(c.locale);
        options.stdout_to_console = true;
        const ConsoleResult console = run_at_console({"bos", "bos"}, {}, options);
        EXPECT_EQ(console.result.status, 0);
        EXPECT_EQ(console.console,
                  on_terminal(banner(c.encoding) + extracted("x?31m.pcm", c.encoding) +
                              extracted("y?0;T?.pcm", c.encoding) +
                              extracted(in_report("\u30AD?.pcm", c.encoding), c.encoding) + finished(c.encoding)));
        EXPECT_EQ(read(csi), "zero");
        EXPECT_EQ(read(title), "one");
        EXPECT_EQ(read(kana), "one");
    }
}

// Japanese lists as people have them: only the names decide how a list is
// read, so a code page 932 comment in a UTF-8 list changes nothing; names
// of half-width katakana alone are code page 932, though their bytes happen
// to be UTF-8 too; Latin letters with marks stay UTF-8.
TEST_F(Encodings, OnlyTheNamesDecideHowAListIsRead)
{
    const struct {
        const char* what;
        std::string list;
        std::vector<std::string> names;  // on the disk, UTF-8
    } cases[] = {
        {"a code page 932 comment in a UTF-8 list",
         cp932("* 作成：山田\r\n") + "0 スネア.pcm\r\n1 キック.pcm\r\n",
         {"スネア.pcm", "キック.pcm"}},
        {"a code page 932 comment after a UTF-8 name",
         "0 スネア.pcm " + cp932("* 作成：山田") + "\r\n",
         {"スネア.pcm"}},
        {"half-width katakana alone", cp932("0 ﾊｲ.pcm\r\n1 ﾒｶ.pcm\r\n"), {"ﾊｲ.pcm", "ﾒｶ.pcm"}},
        {"Latin letters with marks", "0 José.pcm\r\n1 Renée.pcm\r\n", {"José.pcm", "Renée.pcm"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        write("bos.PDX", make_bank({"zero", "one"}, 2));
        write("bos.PDL", c.list);
        RunOptions options;
        options.locale = "C.UTF-8";
        const Result result = run({"bos", "bos"}, options);
        EXPECT_EQ(result.status, 0);
        // A pipe gets code page 932 from Windows, UTF-8 in a UTF-8 locale.
        const Encoding piped = under_wine() ? Encoding::cp932 : Encoding::utf8;
        std::string out = banner(piped);
        for (const std::string& name : c.names)
            out += extracted(in_report(name, piped), piped);
        EXPECT_EQ(result.out, out);
        std::vector<std::string> expected = c.names;
        expected.insert(expected.end(), {"bos.PDL", "bos.PDX"});
        std::sort(expected.begin(), expected.end());
        std::vector<std::string> on_disk;
        for (const auto& entry : std::filesystem::directory_iterator(dir_))
            on_disk.push_back(entry.path().filename().string());
        std::sort(on_disk.begin(), on_disk.end());
        EXPECT_EQ(on_disk, expected);
    }
}

// An EUC-JP terminal, and a pipe in an EUC-JP locale, show the characters
// EUC-JP has in its set of three bytes (JIS X 0212, 8F A1A1 to FEFE), which
// code page 932 lacks: é, ά, ő. A character EUC-JP lacks as well shows as
// '?'.
TEST_F(Encodings, EucJpShowsItsCharactersOfThreeBytes)
{
    LINUX_ONLY("the locale decides on Linux");
    ASSERT_TRUE(have("ja_JP.EUC-JP")) << "could not make the locale ja_JP.EUC-JP";
    const Names names = {"José.pcm", "άκ.pcm", "Erdős.pcm", "한.pcm"};
    const Names shown = {"Jos\x8F\xAB\xB1.pcm", "\x8F\xA6\xF1\xA6\xCA.pcm", "Erd\x8F\xAB\xD6s.pcm", "?.pcm"};
    const std::string asked = "Renée.pcm";
    const std::string asked_shown = "Ren\x8F\xAB\xB1"
                                    "e.pcm";
    std::string list;
    for (std::size_t n = 0; n < names.size(); ++n)
        list += std::to_string(n) + " " + names[n] + "\r\n";
    list += "0 " + asked + "\r\n";
    const Encoding euc = Encoding::euc_jp;
    std::string reports = banner(euc);
    for (const std::string& name : shown)
        reports += extracted(name, euc);
    for (const bool terminal : {true, false}) {
        SCOPED_TRACE(terminal ? "terminal" : "pipe");
        reset();
        write("bos.PDX", make_bank({"zero", "one", "two", "three"}, 4));
        write("bos.PDL", list);
        write_host(asked, "old");
        RunOptions options = made_locale("ja_JP.EUC-JP");
        options.stdout_to_console = terminal;
        if (terminal) {
            const ConsoleResult console = run_at_console({"bos", "bos"}, {"n"}, options);
            EXPECT_EQ(console.result.status, 0);
            EXPECT_EQ(console.console, on_terminal(reports + question(asked_shown, euc)) + "n" +
                                           on_terminal(answer_end() + skipped(euc) + finished(euc)));
        } else {
            const Result result = run({"bos", "bos"}, options);
            EXPECT_EQ(result.status, 0);
            EXPECT_EQ(result.out, reports + skipped(euc));
            EXPECT_EQ(result.err, question(asked_shown, euc) + answer_end() + finished(euc));
        }
        for (std::size_t n = 0; n < names.size(); ++n)
            EXPECT_TRUE(exists(names[n])) << names[n];
        EXPECT_EQ(read_host(asked), "old");
    }
}

// Characters that other systems' input methods type, and the NEC and IBM
// characters of code page 932, shown on a terminal in each locale: the
// forms people expect in code page 932 (the C locale), and in EUC-JP the
// table text made on Windows needs (～ and 〜 both as A1C1).
TEST_F(Encodings, JapaneseCharactersShowInEveryLocale)
{
    LINUX_ONLY("the locale decides on Linux");
    const std::string name = "〜～−－‖∥¢£¬①㈱ⅰ髙.pcm";
    const std::string in_cp932 =
        std::string("\x81\x60\x81\x60\x81\x7C\x81\x7C\x81\x61\x81\x61\x81\x91\x81\x92\x81\xCA") + cp932("①㈱ⅰ髙.pcm");
    const std::string in_euc_jp = convert(in_cp932, "CP932", "EUC-JP-MS");
    ASSERT_EQ(in_euc_jp.substr(0, 4), "\xA1\xC1\xA1\xC1");
    const struct {
        const char* locale;
        Encoding encoding;
        std::string shown;
    } cases[] = {
        {"C", Encoding::cp932, in_cp932},
        {"C.UTF-8", Encoding::utf8, name},
        {"ja_JP.EUC-JP", Encoding::euc_jp, in_euc_jp},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        reset();
        write("bos.PDX", make_bank({"zero"}, 1));
        write("bos.PDL", "0 " + name + "\r\n");
        RunOptions options = made_locale(c.locale);
        if (std::string(c.locale) != "ja_JP.EUC-JP")
            options.locale_path.clear();
        options.stdout_to_console = true;
        const ConsoleResult console = run_at_console({"bos", "bos"}, {}, options);
        EXPECT_EQ(console.result.status, 0);
        EXPECT_EQ(console.console,
                  on_terminal(banner(c.encoding) + extracted(c.shown, c.encoding) + finished(c.encoding)));
        EXPECT_EQ(read(name), "zero");
    }
}

}  // namespace
