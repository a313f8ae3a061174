// SPDX-License-Identifier: MIT
// The overwrite question, answered at a real (pseudo-)terminal.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cli/harness.h"

namespace {

class Console : public CliTest {
protected:
    void SetUp() override
    {
        CliTest::SetUp();
        write("bos.PDX", make_bank({"new sample"}, 1));
        write("bos.PDL", "0 a.pcm\n");
        write("a.pcm", "old file");
    }

    // Checks a run that asked once and had its answer: the terminal raw for
    // the key, which was read whole, and what the terminal showed, from what
    // came before the question to the run's end.
    void expect_one_answer(const ConsoleResult& console, const std::string& before, const std::string& echo) const
    {
        EXPECT_EQ(console.result.status, 0);
        EXPECT_EQ(console.questions, 1);
        EXPECT_TRUE(console.raw_at_every_question);
        EXPECT_TRUE(console.mode_restored);
        // Every byte of the key was read: nothing is left for the shell.
        EXPECT_EQ(console.unread_input, 0);
        EXPECT_EQ(console.console, on_terminal(before + question("a.pcm", shown_)) + echo +
                                       on_terminal(answer_end() + finished(shown_)));
    }

    const Encoding shown_ = console_encoding();
};

TEST_F(Console, OnlyYReplacesTheFile)
{
    struct Case {
        const char* what;
        std::string key;
        std::string echo;
        bool replaces;
    };
    // Keys are read in the encoding the texts are shown in: code page 932 in
    // the tests' C locale on Linux, UTF-8 from Wine's console.
    const bool in_cp932 = shown_ == Encoding::cp932;
    const std::string two_bytes = in_cp932 ? "\x82\xa0" : "\xc3\xbf";     // あ, ÿ
    const std::string japanese = in_cp932 ? "\x83\x4c" : "\xe3\x81\x82";  // キ, あ
    const Case cases[] = {
        {"y", "y", "y", true},
        {"Y", "Y", "Y", true},
        {"N", "N", "N", false},
        {"Enter", "\r", "", false},
        {"blank", " ", " ", false},
        {"Esc", "\x1b", "", false},
        {"arrow key", "\x1b[A", "", false},
        {"function key", "\x1bOP", "", false},
        {"shifted arrow key", "\x1b[1;2C", "", false},
        {"Linux console F1", "\x1b[[A", "", false},
        {"Alt+y", "\x1by", "", false},
        {"two-byte character", two_bytes, two_bytes, false},
        {"Japanese character", japanese, japanese, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write("a.pcm", "old file");
        const ConsoleResult console = run_at_console({"bos", "bos"}, {c.key});
        expect_one_answer(console, "", c.echo);
        EXPECT_EQ(console.result.out, banner() + (c.replaces ? extracted("a.pcm") : skipped()));
        EXPECT_EQ(read("a.pcm"), c.replaces ? "new sample" : "old file");
        EXPECT_EQ(files(), (std::vector<std::string>{"a.pcm", "bos.PDL", "bos.PDX"}));
    }
}

// One way of answering: what is typed at each question, what the tool
// echoes there and whether it replaces the file.
struct Answering {
    const char* name;
    std::vector<Typing> typed;
    std::vector<std::string> echoes;
    std::vector<bool> replaced;
    std::string locale;                   // a locale of made_locales(), or empty for the default
    Encoding encoding = Encoding::cp932;  // the texts' encoding in that locale
    std::string typed_ahead;
};

// The answer as fingers type it: the first key decides, whatever comes with
// it, and the Enter typed after it belongs to it even when it comes once
// the next question is shown; that question waits for a key of its own.
std::vector<Answering> answerings()
{
    const std::string wide_y = "\xef\xbc\xb9";        // Ｙ in UTF-8
    const std::string wide_small_y = "\xef\xbd\x99";  // ｙ in UTF-8
    const Encoding sjis = Encoding::cp932;
    const bool in_cp932 = console_encoding() == Encoding::cp932;
    const std::string two_bytes = in_cp932 ? "\x82\xa0" : "\xc3\xbf";  // あ, ÿ
    const std::string full_width_y = in_cp932 ? "\x82\x78" : wide_y;
    return {
        {"YAlone", {"y"}, {"y"}, {true}, "", sjis, ""},
        {"YAndEnterInOneWrite", {"y\r"}, {"y"}, {true}, "", sjis, ""},
        {"YThenEnter60MsLater", {Typing("y", 60, "\r")}, {"y"}, {true}, "", sjis, ""},
        // The Enter comes while the next question waits; the n decides it.
        {"YThenEnter300MsLaterThenN", {Typing("y", 300, "\r"), "n"}, {"y", "n"}, {true, false}, "", sjis, ""},
        {"YThenCrLf300MsLaterThenY", {Typing("y", 300, "\r\n"), "y"}, {"y", "y"}, {true, true}, "", sjis, ""},
        {"CapitalYAndCrLf", {"Y\r\n"}, {"Y"}, {true}, "", sjis, ""},
        {"YAndAPastedRest", {"yes, please"}, {"y"}, {true}, "", sjis, ""},
        {"NAndEnter", {"n\r"}, {"n"}, {false}, "", sjis, ""},
        // No answer came before: the Enter is the answer.
        {"EnterAndY", {"\ry"}, {""}, {false}, "", sjis, ""},
        {"ArrowKey", {"\x1b[A"}, {""}, {false}, "", sjis, ""},
        // In the C locale the keys are code page 932, as the texts are; from
        // Wine's console, UTF-8.
        {"TwoByteCharacter", {two_bytes}, {two_bytes}, {false}, "", sjis, ""},
        {"FullWidthYInTheCLocale", {full_width_y}, {full_width_y}, {true}, "", sjis, ""},
        {"KeysTypedAhead", {"n"}, {"n"}, {false}, "", sjis, "y\r"},
        {"FullWidthYInUtf8", {wide_y}, {wide_y}, {true}, "ja_JP.UTF-8", Encoding::utf8, ""},
        {"FullWidthSmallYInUtf8", {wide_small_y + "\r"}, {wide_small_y}, {true}, "ja_JP.UTF-8", Encoding::utf8, ""},
        {"FullWidthNInUtf8", {"\xef\xbc\xae"}, {"\xef\xbc\xae"}, {false}, "ja_JP.UTF-8", Encoding::utf8, ""},
        {"FullWidthYInShiftJis", {"\x82\x78"}, {"\x82\x78"}, {true}, "ja_JP.SJIS", sjis, ""},
        {"FullWidthSmallYInShiftJis", {"\x82\x99\r"}, {"\x82\x99"}, {true}, "ja_JP.SJIS", sjis, ""},
        {"FullWidthYInEucJp", {"\xa3\xd9"}, {"\xa3\xd9"}, {true}, "ja_JP.EUC-JP", Encoding::euc_jp, ""},
    };
}

// A failing case names itself by its name.
void PrintTo(const Answering& answering, std::ostream* stream)
{
    *stream << answering.name;
}

class Answer : public Console, public ::testing::WithParamInterface<Answering> { };

TEST_P(Answer, AsFingersTypeIt)
{
    const Answering& c = GetParam();
    RunOptions options;
    // Windows reads the key as a character from its console, which Wine's
    // console here decodes from the terminal's UTF-8 whatever the locale:
    // there the UTF-8 cases are the key events of those keys.
    if (!c.locale.empty() && under_wine() && c.encoding != Encoding::utf8)
        GTEST_SKIP() << "Wine's console here reads UTF-8";
    if (!c.locale.empty() && !under_wine()) {
        options.locale = c.locale;
        options.locale_path = made_locales();
        ASSERT_TRUE(locale_works(c.locale)) << "could not make " << c.locale;
    }
    options.typed_ahead = c.typed_ahead;
    const Encoding shown = options.locale.empty() ? shown_ : c.encoding;
    const Encoding piped = options.locale.empty() ? Encoding::cp932 : c.encoding;
    const std::vector<std::string> names = {"a.pcm", "b.pcm"};
    write("bos.PDX", make_bank({"new a", "new b"}, 2));
    std::string list;
    // The terminal itself echoed what was typed ahead, before the tool started.
    std::string console = c.typed_ahead.empty() ? "" : on_terminal(c.typed_ahead + "\n");
    std::string out = banner(piped);
    for (std::size_t i = 0; i < c.typed.size(); ++i) {
        list += std::to_string(i) + " " + names[i] + "\n";
        write(names[i], "old file");
        console += on_terminal(question(names[i], shown)) + c.echoes[i] + on_terminal(answer_end());
        out += c.replaced[i] ? extracted(names[i], piped) : skipped(piped);
    }
    write("bos.PDL", list);
    console += on_terminal(finished(shown));

    const ConsoleResult result = run_at_console({"bos", "bos"}, c.typed, options);
    EXPECT_EQ(result.result.status, 0);
    EXPECT_EQ(result.questions, static_cast<int>(c.typed.size()));
    EXPECT_TRUE(result.mode_restored);
    // Nothing of what was typed is left for the shell.
    EXPECT_EQ(result.unread_input, 0);
    EXPECT_EQ(result.console, console);
    EXPECT_EQ(result.result.out, out);
    for (std::size_t i = 0; i < c.typed.size(); ++i)
        EXPECT_EQ(read(names[i]), c.replaced[i] ? "new " + names[i].substr(0, 1) : "old file") << names[i];
}

INSTANTIATE_TEST_SUITE_P(Console, Answer, ::testing::ValuesIn(answerings()),
                         [](const ::testing::TestParamInfo<Answering>& info) { return std::string(info.param.name); });

TEST_F(Console, EachExistingFileGetsItsOwnQuestion)
{
    write("bos.PDX", make_bank({"zero", "one", "two"}, 3));
    write("bos.PDL", "0 a.pcm\n1 b.pcm\n2 c.pcm\n");
    write("b.pcm", "old b");
    write("c.pcm", "old c");
    const ConsoleResult console = run_at_console({"bos", "bos"}, {"y", "n", "Y"});
    EXPECT_EQ(console.result.status, 0);
    EXPECT_EQ(console.questions, 3);
    EXPECT_EQ(console.console, on_terminal(question("a.pcm", shown_)) + "y" + on_terminal(answer_end()) +
                                   on_terminal(question("b.pcm", shown_)) + "n" + on_terminal(answer_end()) +
                                   on_terminal(question("c.pcm", shown_)) + "Y" +
                                   on_terminal(answer_end() + finished(shown_)));
    EXPECT_EQ(console.result.out, banner() + extracted("a.pcm") + skipped() + extracted("c.pcm"));
    EXPECT_EQ(read("a.pcm"), "zero");
    EXPECT_EQ(read("b.pcm"), "old b");
    EXPECT_EQ(read("c.pcm"), "two");
}

TEST_F(Console, ReportsBeforeTheQuestionShowFirst)
{
    write("bos.PDX", make_bank({"zero", "one"}, 2));
    write("bos.PDL", "1 b.pcm\n0 a.pcm\n");
    RunOptions options;
    options.stdin_from_console = true;
    options.stdout_to_console = true;
    const ConsoleResult console = run_at_console({"bos", "bos"}, {"y"}, options);
    EXPECT_EQ(console.result.status, 0);
    EXPECT_EQ(console.console, on_terminal(banner(shown_) + extracted("b.pcm", shown_) + question("a.pcm", shown_)) +
                                   "y" + on_terminal(answer_end() + extracted("a.pcm", shown_) + finished(shown_)));
    EXPECT_TRUE(console.mode_restored);
    EXPECT_EQ(read("a.pcm"), "zero");
}

TEST_F(Console, CtrlCAtTheQuestionStopsTheRun)
{
    const ConsoleResult console = run_at_console({"bos", "bos"}, {"\x03"});
    EXPECT_EQ(console.result.status, interrupted_status()) << console.console;
    EXPECT_TRUE(console.mode_restored);
    // The question's line is ended, so the shell's next line starts on a
    // line of its own.
    EXPECT_EQ(console.console, on_terminal(question("a.pcm", shown_) + "\n"));
    EXPECT_EQ(console.result.out, banner());
    EXPECT_EQ(read("a.pcm"), "old file");
    EXPECT_EQ(files(), (std::vector<std::string>{"a.pcm", "bos.PDL", "bos.PDX"}));
}

// Every signal that ends the run at the question leaves the terminal as it
// was, with the question's line ended, so the shell's next line starts on a
// line of its own.
TEST_F(Console, SignalAtTheQuestionRestoresTheTerminal)
{
    LINUX_ONLY("Windows programs get no POSIX signals; Ctrl+C is the case both share");
    for (const int signal : terminating_signals()) {
        SCOPED_TRACE(signal);
        RunOptions options;
        options.signal_at_question = signal;
        const ConsoleResult console = run_at_console({"bos", "bos"}, {}, options);
        EXPECT_EQ(console.result.status, 128 + signal);
        EXPECT_TRUE(console.mode_restored);
        EXPECT_EQ(console.console, on_terminal(question("a.pcm", shown_) + "\n"));
        EXPECT_EQ(read("a.pcm"), "old file");
        EXPECT_EQ(console.result.out, banner());
    }
}

// A terminal whose output is stopped (Ctrl-S, with IXON) cannot take the
// question's line end: a signal that ends the run at the question leaves
// it out rather than wait for the terminal, which would hold every other
// ending signal off too. The run ends as the signal says, with the terminal
// mode put back and nothing left behind.
TEST_F(Console, SignalWhileTheTerminalIsStopped)
{
    LINUX_ONLY("Windows programs get no POSIX signals");
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        RunOptions options;
        // What Ctrl-S does on a terminal with IXON: its output stops.
        options.at_question = [signal](pid_t tool, int tty) {
            EXPECT_EQ(tcflow(tty, TCOOFF), 0);
            kill(tool, signal);
        };
        const ConsoleResult console = run_at_console({"bos", "bos"}, {""}, options);
        EXPECT_EQ(console.result.status, 128 + signal);
        EXPECT_TRUE(console.mode_restored);
        EXPECT_EQ(console.console, on_terminal(question("a.pcm", shown_)));
        EXPECT_EQ(console.result.out, banner());
        EXPECT_EQ(read("a.pcm"), "old file");
        EXPECT_EQ(files(), (std::vector<std::string>{"a.pcm", "bos.PDL", "bos.PDX"}));
    }
}

// With standard error in a file or nowhere, the question shows on the
// terminal all the same, and the file still gets the exact bytes.
TEST_F(Console, QuestionShowsWhereTheAnswerIsTyped)
{
    for (const std::string error : {"/dev/null", "err.txt"}) {
        SCOPED_TRACE(error);
        write("a.pcm", "old file");
        RunOptions options;
        options.stderr_file = error;
        // Wine shows what a program writes to its console only while
        // standard output is the terminal; Windows shows it always.
        options.stdout_to_console = under_wine();
        std::string shown = under_wine() ? on_terminal(banner(shown_)) : "";
        shown += on_terminal(question("a.pcm", shown_));
        shown += "y";
        shown += on_terminal(answer_end());
        if (under_wine())
            shown += on_terminal(extracted("a.pcm", shown_));
        const ConsoleResult console = run_at_console({"bos", "bos"}, {"y"}, options);
        EXPECT_EQ(console.result.status, 0);
        EXPECT_EQ(console.questions, 1);
        EXPECT_EQ(console.console, shown);
        EXPECT_EQ(read("a.pcm"), "new sample");
        if (error == "err.txt") {
            EXPECT_EQ(read("err.txt"), question("a.pcm") + answer_end() + finished());
        }
    }
}

// The first system call of the given kinds in an strace log that holds
// one of the markers: its kind, and its place among the calls of that kind
// counted from 1; number 0 when none does. A C library writes a stream
// with write() or with writev() (musl, in the static build), so both are
// looked for.
struct MarkedCall {
    std::string call;
    int number;
};
MarkedCall marked_call(const std::string& log, const std::vector<std::string>& calls,
                       const std::vector<std::string>& markers)
{
    std::istringstream lines(log);
    std::map<std::string, int> numbers;
    for (std::string line; std::getline(lines, line);) {
        for (const std::string& call : calls) {
            if (line.rfind(call + "(", 0) != 0)
                continue;
            const int number = ++numbers[call];
            for (const std::string& marker : markers)
                if (line.find(marker) != std::string::npos)
                    return {call, number};
        }
    }
    return {"", 0};
}

// A question that cannot be put is not put: when the terminal cannot be
// made to take single keys, or the question cannot be written where it is
// answered, there is no console to ask at and the file is skipped at once.
TEST_F(Console, QuestionThatCannotBePutIsNotPut)
{
    LINUX_ONLY("the faults are injected with strace");
    REQUIRE_TRACING();
    struct Case {
        const char* what;
        std::vector<std::string> calls;
        std::vector<std::string> markers;  // one is in the first call of its kind that is made to fail
        std::string stderr_file;
        std::string console;  // what the terminal shows
    };
    const std::vector<std::string> writes = {"write", "writev"};
    const Case cases[] = {
        {"single keys",
         {"ioctl"},
         {"TCSETS"},
         "",
         on_terminal(question("a.pcm", shown_) + answer_end() + finished(shown_))},
        {"question on standard error",
         writes,
         {"write(2, \"`\"", "writev(2, [{iov_base=\"\", iov_len=0}, {iov_base=\"`\", iov_len=1}]"},
         "",
         on_terminal(question("a.pcm", shown_).substr(1) + answer_end() + finished(shown_))},
        {"question on the terminal", writes, {"\"`a.pcm' "}, "/dev/null", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write("a.pcm", "old file");
        // A run answered as usual tells which call to make fail.
        RunOptions options;
        options.stderr_file = c.stderr_file;
        std::string traced;
        for (const std::string& call : c.calls)
            traced += (traced.empty() ? "" : ",") + call;
        options.traced_by = strace_with({"-o", "calls.log", "-e", "trace=" + traced});
        (void)run_at_console({"bos", "bos"}, {"n"}, options);
        const MarkedCall marked = marked_call(read("calls.log"), c.calls, c.markers);
        ASSERT_GT(marked.number, 0) << read("calls.log");
        options.traced_by =
            strace_with({"-e", "inject=" + marked.call + ":error=EIO:when=" + std::to_string(marked.number)});
        // Should the question wait all the same, no key comes to answer it,
        // and the run does not end.
        const ConsoleResult console = run_at_console({"bos", "bos"}, {""}, options);
        EXPECT_EQ(console.result.status, 0);
        EXPECT_TRUE(console.mode_restored);
        EXPECT_EQ(console.console, c.console);
        EXPECT_EQ(console.result.out, banner() + skipped());
        EXPECT_EQ(read("a.pcm"), "old file");
    }
}

// Keys typed before the question shows (during a long copy, say) answer
// nothing: only a key typed after it does.
TEST_F(Console, KeysTypedAheadAreDiscarded)
{
    for (const std::string ahead : {"y", "yy", "Y"}) {
        SCOPED_TRACE(ahead);
        write("a.pcm", "old file");
        RunOptions options;
        options.typed_ahead = ahead;
        const ConsoleResult console = run_at_console({"bos", "bos"}, {"n"}, options);
        EXPECT_EQ(console.result.status, 0);
        EXPECT_EQ(console.questions, 1);
        EXPECT_EQ(console.unread_input, 0);
        // The terminal itself echoed what was typed ahead, before the tool
        // started; the tool's echo shows the one key it took.
        EXPECT_EQ(console.console,
                  ahead + on_terminal(question("a.pcm", shown_)) + "n" + on_terminal(answer_end() + finished(shown_)));
        EXPECT_EQ(console.result.out, banner() + skipped());
        EXPECT_EQ(read("a.pcm"), "old file");
    }
}

// The state of a process as /proc shows it: 'T' when stopped.
char process_state(pid_t pid)
{
    std::FILE* stat = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (stat == nullptr)
        return '?';
    char state = '?';
    // pid (comm) state: the name may hold blanks, so the state follows ") ".
    std::string line;
    for (int c = std::getc(stat); c != EOF; c = std::getc(stat))
        line += static_cast<char>(c);
    (void)std::fclose(stat);
    const std::size_t end = line.rfind(") ");
    if (end != std::string::npos && end + 2 < line.size())
        state = line[end + 2];
    return state;
}

bool wait_until_stopped(pid_t pid)
{
    for (int i = 0; i < 5000; ++i) {
        if (process_state(pid) == 'T')
            return true;
        usleep(1000);
    }
    return false;
}

bool in_line_mode(int tty)
{
    struct termios mode;
    return tcgetattr(tty, &mode) == 0 && (mode.c_lflag & (ICANON | ECHO)) == (ICANON | ECHO);
}

// Ctrl-Z at the question gives the terminal back as it was while the tool
// is stopped; after fg the terminal is raw again and the question shows
// again, and the key typed then is the answer.
TEST_F(Console, StoppedAndContinuedAtTheQuestion)
{
    LINUX_ONLY("POSIX job control");
    for (const int signal : {SIGTSTP, SIGTTIN, SIGTTOU}) {
        SCOPED_TRACE(signal);
        write("a.pcm", "old file");
        RunOptions options;
        options.as_job = true;
        bool stopped = false;
        bool line_mode_while_stopped = false;
        options.at_question = [&](pid_t tool, int tty) {
            if (stopped)
                return;
            kill(tool, signal);
            stopped = wait_until_stopped(tool);
            line_mode_while_stopped = in_line_mode(tty);
            kill(tool, SIGCONT);
        };
        // No key for the first showing of the question: the stop comes
        // instead; the answer goes to the second.
        const ConsoleResult console = run_at_console({"bos", "bos"}, {"", "y"}, options);
        EXPECT_TRUE(stopped);
        EXPECT_TRUE(line_mode_while_stopped);
        EXPECT_EQ(console.result.status, 0);
        EXPECT_EQ(console.questions, 2);
        EXPECT_TRUE(console.raw_at_every_question);
        EXPECT_TRUE(console.mode_restored);
        EXPECT_EQ(console.console, on_terminal(question("a.pcm", shown_) + "\n" + question("a.pcm", shown_)) + "y" +
                                       on_terminal(answer_end() + finished(shown_)));
        EXPECT_EQ(read("a.pcm"), "new sample");
    }
}

// The process a tracer runs: its one child.
pid_t traced_process(pid_t tracer)
{
    std::ifstream children("/proc/" + std::to_string(tracer) + "/task/" + std::to_string(tracer) + "/children");
    pid_t child = -1;
    if (!(children >> child))
        return -1;
    return child;
}

// A stop that comes as the terminal goes raw, before the key is awaited (a
// Ctrl-Z typed at that moment), gives the terminal back as it was while the
// tool is stopped; once continued it is raw again before the question
// shows, and the one key typed then answers it, with no Enter and no echo
// but the tool's own.
TEST_F(Console, StoppedAsTheTerminalGoesRaw)
{
    LINUX_ONLY("POSIX job control");
    REQUIRE_TRACING();
    RunOptions options;
    options.as_job = true;
    // A run answered as usual tells which call makes the terminal raw: the
    // first that sets its mode.
    options.traced_by = strace_with({"-o", "calls.log", "-e", "trace=ioctl"});
    (void)run_at_console({"bos", "bos"}, {"n"}, options);
    const int number = marked_call(read("calls.log"), {"ioctl"}, {"TCSETS"}).number;
    ASSERT_GT(number, 0) << read("calls.log");
    std::filesystem::remove(path("calls.log"));
    for (const std::string signal : {"SIGTSTP", "SIGTTIN", "SIGTTOU"}) {
        SCOPED_TRACE(signal);
        write("a.pcm", "old file");
        // The signal comes as the call returns; the tracer's log tells when
        // the tool has stopped.
        options.traced_by = strace_with({"-o", "stops.log", "-e", "trace=ioctl", "-e",
                                         "inject=ioctl:signal=" + signal + ":when=" + std::to_string(number)});
        bool continued = false;
        bool line_mode_while_stopped = false;
        options.while_running = [&](pid_t job) {
            if (continued || !exists("stops.log") || read("stops.log").find("--- stopped by ") == std::string::npos)
                return;
            const int terminal =
                open(("/proc/" + std::to_string(traced_process(job)) + "/fd/2").c_str(), O_RDWR | O_NOCTTY);
            line_mode_while_stopped = terminal >= 0 && in_line_mode(terminal);
            if (terminal >= 0)
                close(terminal);
            // As fg does it.
            kill(-job, SIGCONT);
            continued = true;
        };
        const ConsoleResult console = run_at_console({"bos", "bos"}, {"y"}, options);
        EXPECT_TRUE(continued);
        EXPECT_TRUE(line_mode_while_stopped);
        // The stop ended the line it came on; the question shows once, on
        // the next.
        expect_one_answer(console, "\n", "y");
        EXPECT_EQ(console.result.out, banner() + extracted("a.pcm"));
        EXPECT_EQ(read("a.pcm"), "new sample");
        std::filesystem::remove(path("stops.log"));
        EXPECT_EQ(files(), (std::vector<std::string>{"a.pcm", "bos.PDL", "bos.PDX"}));
    }
}

// A run in the background that reaches the question is stopped by the
// terminal; SIGTERM then ends it, as a shell's kill does (SIGTERM, then
// SIGCONT). Not being in the foreground, it writes nothing to the terminal
// and leaves its mode alone, also when another program (less, say) has set
// a mode of its own meanwhile.
TEST_F(Console, TerminatedInTheBackground)
{
    LINUX_ONLY("POSIX job control");
    for (const bool other_mode : {false, true}) {
        SCOPED_TRACE(other_mode ? "another program's mode" : "the mode before");
        RunOptions options;
        options.as_job = true;
        options.in_background = true;
        bool signalled = false;
        options.while_running = [&](pid_t tool) {
            if (signalled || process_state(tool) != 'T')
                return;
            // The terminal, as the stopped tool holds it.
            const int terminal = open(("/proc/" + std::to_string(tool) + "/fd/2").c_str(), O_RDWR | O_NOCTTY);
            struct termios mode;
            if (other_mode && terminal >= 0 && tcgetattr(terminal, &mode) == 0) {
                mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
                tcsetattr(terminal, TCSANOW, &mode);
            }
            if (terminal >= 0)
                close(terminal);
            kill(tool, SIGTERM);
            kill(tool, SIGCONT);
            signalled = true;
        };
        const ConsoleResult console = run_at_console({"bos", "bos"}, {}, options);
        EXPECT_TRUE(signalled);
        EXPECT_EQ(console.result.status, 128 + SIGTERM);
        EXPECT_EQ(console.mode_restored, !other_mode);
        EXPECT_EQ(console.console, "");
        EXPECT_EQ(read("a.pcm"), "old file");
    }
}

// Control bytes in a name cannot drive the terminal: they show as '?' there,
// while a file or a pipe gets the name's exact bytes.
TEST_F(Console, NamesCannotDriveTheTerminal)
{
    LINUX_ONLY("Windows file names cannot hold control characters");
    const std::string name = "x\x1b[?1049h\x07y";
    const std::string shown = "x?[?1049h?y";
    write("bos.PDL", "0 " + name + "\n");
    write(name, "old file");
    RunOptions options;
    options.stdout_to_console = true;
    const ConsoleResult console = run_at_console({"bos", "bos"}, {"y"}, options);
    EXPECT_EQ(console.result.status, 0);
    EXPECT_EQ(console.console, on_terminal(banner(shown_) + question(shown, shown_)) + "y" +
                                   on_terminal(answer_end() + extracted(shown, shown_) + finished(shown_)));
    EXPECT_EQ(read(name), "new sample");

    const Result piped = run({"bos", "bos"});
    EXPECT_EQ(piped.out, banner() + skipped());
    EXPECT_EQ(piped.err, question(name) + answer_end() + finished());
}

}  // namespace
