// SPDX-License-Identifier: MIT
#include "cli/harness.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "common/convert.h"
#include "messages/texts.h"

namespace fs = std::filesystem;

namespace {

// How long one run of the tool may take before the test gives up on it.
constexpr auto RUN_DEADLINE = std::chrono::seconds(30);

// The end of the overwrite question, where the answer is typed.
const char* const QUESTION_END = std::strrchr(MESSAGE_TEXTS[MSG_OVERWRITE_QUESTION].readable, '[');

// The user and group "nobody", whom root runs the tool as for the cases
// that need an ordinary user's permissions.
constexpr uid_t UNPRIVILEGED_ID = 65534;

// How Wine reports a process that Ctrl+C ended: the low byte of
// STATUS_CONTROL_C_EXIT.
constexpr int WINE_INTERRUPTED_STATUS = 0x3A;

// A program on the test's own PATH, or in /usr/bin.
std::string program_on_path(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::stringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string folder; std::getline(folders, folder, ':');) {
        std::string candidate = folder;
        candidate += '/';
        candidate += name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return "/usr/bin/" + name;
}

}  // namespace

// ---- the build under test -------------------------------------------------

namespace {

// The Windows executable the tests run under Wine, or an empty name.
std::string wine_exe()
{
    const char* exe = std::getenv("BANKCUT_WINE_EXE");
    return exe != nullptr ? exe : "";
}

// The words of the runner's command, or none.
std::vector<std::string> runner_command()
{
    std::vector<std::string> words;
    const char* runner = std::getenv("BANKCUT_RUNNER");
    std::istringstream parts(runner != nullptr ? runner : "");
    for (std::string word; parts >> word;)
        words.push_back(word);
    // The tool is started without a search of PATH.
    if (!words.empty() && words[0].find('/') == std::string::npos)
        words[0] = program_on_path(words[0]);
    return words;
}

// The Linux binary the tests run: the one built beside them, or another
// build named in BANKCUT_RUNNER_BINARY, which the runner runs or which runs
// by itself (the static build, with no runner).
std::string tool_binary()
{
    const char* binary = std::getenv("BANKCUT_RUNNER_BINARY");
    return binary != nullptr && *binary != '\0' ? binary : BANKCUT_BINARY;
}

}  // namespace

bool under_wine()
{
    return !wine_exe().empty();
}

bool under_runner()
{
    return !runner_command().empty();
}

std::string host_name(const std::string& name)
{
    if (!under_wine())
        return name;
    std::string host = cp932_to_utf8(name);
    std::replace(host.begin(), host.end(), '\\', '/');
    // Windows drops the dots at the end of a file name.
    const std::size_t last = host.find_last_of('/') + 1;
    while (host.size() > last && host.back() == '.')
        host.pop_back();
    return host;
}

std::string on_terminal(const std::string& written)
{
    std::string shown;
    for (std::size_t i = 0; i < written.size(); ++i) {
        if (written[i] == '\n' && (i == 0 || written[i - 1] != '\r'))
            shown += '\r';
        shown += written[i];
    }
    return shown;
}

Encoding console_encoding()
{
    return under_wine() ? Encoding::utf8 : Encoding::cp932;
}

int interrupted_status()
{
    return under_wine() ? WINE_INTERRUPTED_STATUS : 128 + SIGINT;
}

std::vector<int> terminating_signals()
{
    std::vector<int> signals = {SIGHUP,    SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT, SIGBUS,
                                SIGFPE,    SIGUSR1, SIGSEGV,   SIGUSR2, SIGPIPE, SIGALRM, SIGTERM,
                                SIGSTKFLT, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS};
    // The kernel's real-time signals start at 32; the C library keeps 32
    // and 33 for itself (SIGRTMIN is past them), but another process may
    // send them all the same.
    // qemu's user-mode emulator keeps those two for its own C library, and
    // the tool under it is sent the real-time ones through the later ones
    // alone: sent 32 or 33 from here, it never sees them.
    // A build with the C library's signal calls alone (the portable one)
    // cannot reach those two, which end it as they would any program.
    const bool kept_ones = BANKCUT_KEPT_SIGNALS_GUARDED && !under_runner();
    for (int signal = kept_ones ? 32 : SIGRTMIN; signal <= SIGRTMAX; ++signal)
        signals.push_back(signal);
    // The same emulator takes these, sent by another process, for faults of
    // the program's own: it ends the tool at once even while the tool holds
    // them off (and dies itself of a SIGILL then), where the kernel would
    // keep them waiting. They are not sent through a runner.
    if (under_runner())
        std::erase_if(signals, [](int signal) {
            return signal == SIGILL || signal == SIGTRAP || signal == SIGBUS || signal == SIGFPE || signal == SIGSEGV;
        });
    return signals;
}

int kept_signal()
{
    return BANKCUT_KEPT_SIGNALS_GUARDED ? 32 : SIGRTMIN;
}

bool in_ci()
{
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string(ci) == "true";
}

bool can_trace()
{
    static const bool usable = [] {
        if (access("/usr/bin/strace", X_OK) != 0)
            return false;
        // A container may forbid ptrace: strace then fails on a program
        // that cannot fail.
        const pid_t pid = fork();
        if (pid == 0) {
            const int null = open("/dev/null", O_RDWR);
            dup2(null, 1);
            dup2(null, 2);
            execl("/usr/bin/strace", "strace", "-qq", "-o", "/dev/null", "/bin/true", static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }();
    return usable;
}

std::vector<std::string> strace_with(const std::vector<std::string>& options)
{
    std::vector<std::string> command = {"/usr/bin/strace", "-qq", "-o", "/dev/null"};
    command.insert(command.end(), options.begin(), options.end());
    command.push_back("--");
    return command;
}

bool writes_in(const std::string& folder, long long size)
{
    std::error_code error;
    for (const auto& process : fs::directory_iterator("/proc", error)) {
        for (const auto& fd : fs::directory_iterator(process.path() / "fd", error)) {
            char target[PATH_MAX];
            const ssize_t length = readlink(fd.path().c_str(), target, sizeof target - 1);
            if (length <= 0)
                continue;
            const std::string opened(target, static_cast<std::size_t>(length));
            struct stat status;
            if (opened.starts_with(folder + "/") && opened != folder + "/bos.PDX" && opened != folder + "/bos.PDL" &&
                stat(fd.path().c_str(), &status) == 0 && S_ISREG(status.st_mode) && status.st_size > size)
                return true;
        }
    }
    return false;
}

const std::string& made_locales()
{
    static const std::string folder = [] {
        // ctest makes them once for every test (tools/make-locales).
        const char* made_once = std::getenv("BANKCUT_LOCALES");
        if (made_once != nullptr && *made_once != '\0')
            return std::string(made_once);
        std::string pattern = (fs::temp_directory_path() / "bankcut-locales.XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            return std::string();
        const struct {
            const char* name;
            const char* source;
            const char* charmap;
        } made[] = {
            {"ja_JP.EUC-JP", "ja_JP", "EUC-JP"},
            {"ja_JP.SJIS", "ja_JP", "SHIFT_JIS"},
            {"en_US.ISO-8859-1", "en_US", "ISO-8859-1"},
            {"ja_JP.UTF-8", "ja_JP", "UTF-8"},
        };
        for (const auto& locale : made) {
            // -c: glibc warns that Shift_JIS is not ASCII-compatible, and
            // makes the locale anyway. A locale that could not be made is
            // named by the test that needs it, when it does not work.
            const std::string command = std::string("localedef -c -i ") + locale.source + " -f " + locale.charmap +
                                        " " + pattern + "/" + locale.name + " >/dev/null 2>&1";
            [[maybe_unused]] const int status = std::system(command.c_str());
        }
        static const std::string remove_later = pattern;
        (void)std::atexit([] {
            std::error_code ignored;
            fs::remove_all(remove_later, ignored);
        });
        return pattern;
    }();
    return folder;
}

bool locale_works(const std::string& name)
{
    // The character set the C library names for each made locale.
    const std::map<std::string, std::string> charmaps = {
        {"ja_JP.UTF-8", "UTF-8"},
        {"ja_JP.SJIS", "SHIFT_JIS"},
        {"ja_JP.EUC-JP", "EUC-JP"},
        {"en_US.ISO-8859-1", "ISO-8859-1"},
    };
    static std::map<std::string, bool> known;
    const auto charmap = charmaps.find(name);
    if (charmap == charmaps.end() || made_locales().empty())
        return false;
    const auto seen = known.find(name);
    if (seen != known.end())
        return seen->second;
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return false;
    const std::string locale_path = "LOCPATH=" + made_locales();
    const std::string locale = "LC_ALL=" + name;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        const char* const argv[] = {"locale", "charmap", nullptr};
        const char* const envp[] = {locale_path.c_str(), locale.c_str(), "PATH=/usr/bin:/bin", nullptr};
        execve(program_on_path("locale").c_str(), const_cast<char* const*>(argv), const_cast<char* const*>(envp));
        _exit(127);
    }
    close(out[1]);
    std::string shown;
    char buffer[256];
    for (ssize_t count; (count = ::read(out[0], buffer, sizeof buffer)) > 0;)
        shown.append(buffer, static_cast<std::size_t>(count));
    close(out[0]);
    int status = 0;
    const bool ended = pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    const bool works = ended && shown == charmap->second + "\n";
    known[name] = works;
    return works;
}

// ---- expected texts -------------------------------------------------------

std::string text(const std::string& readable, Encoding encoding)
{
    std::string bytes = readable;
    switch (encoding) {
    case Encoding::cp932:
        bytes = cp932(readable);
        break;
    case Encoding::euc_jp:
        // The tool shows EUC-JP by the table text made on Windows needs.
        bytes = convert(readable, "UTF-8", "EUC-JP-MS");
        break;
    case Encoding::utf8:
        break;
    }
    // Windows' text streams write each line feed as CR LF.
    if (under_wine())
        bytes = on_terminal(bytes);
    return bytes;
}

namespace {

// A text of the tool as it reads, from the tool's own table.
std::string readable(Message message)
{
    return MESSAGE_TEXTS[message].readable;
}

// A text of the tool with a name where its "%s" stands.
std::string with_name(Message message, const std::string& name, Encoding encoding = Encoding::cp932)
{
    const std::string whole = readable(message);
    const std::size_t slot = whole.find("%s");
    return named(whole.substr(0, slot), name, whole.substr(slot + 2), encoding);
}

}  // namespace

std::string answer_end()
{
    return text(readable(MSG_ANSWER_END));
}

std::string named(const std::string& before, const std::string& name, const std::string& after, Encoding encoding)
{
    return text(before, encoding) + name + text(after, encoding);
}

std::string banner(Encoding encoding)
{
    return text(readable(MSG_BANNER), encoding);
}

std::string usage_text(Encoding encoding)
{
    return text(readable(MSG_USAGE), encoding);
}

std::string extracted(const std::string& name, Encoding encoding)
{
    return with_name(MSG_EXTRACTED, name, encoding);
}

std::string open_failure(const std::string& name, Encoding encoding)
{
    return with_name(MSG_OPEN_FAILURE, name, encoding);
}

std::string question(const std::string& name, Encoding encoding)
{
    return with_name(MSG_OVERWRITE_QUESTION, name, encoding);
}

std::string skipped(Encoding encoding)
{
    return text(readable(MSG_SKIPPED), encoding);
}

std::string finished(Encoding encoding)
{
    return text(readable(MSG_FINISHED), encoding);
}

std::string seek_failure()
{
    return text(readable(MSG_SEEK_FAILURE));
}

std::string list_access_failure()
{
    return text(readable(MSG_LIST_ACCESS_FAILURE));
}

std::string out_of_memory()
{
    return text(readable(MSG_OUT_OF_MEMORY));
}

std::string disk_full(Encoding encoding)
{
    return text(readable(MSG_DISK_FULL), encoding);
}

std::string delete_failure(const std::string& name)
{
    return with_name(MSG_DELETE_FAILURE, name);
}

// ---- lists ----------------------------------------------------------------

const char* list_form_name(ListForm form)
{
    switch (form) {
    case ListForm::cp932:
        return "code page 932";
    case ListForm::utf8:
        return "UTF-8";
    case ListForm::utf8_mark:
        return "UTF-8 with a byte-order mark";
    case ListForm::utf16le:
        return "UTF-16LE";
    case ListForm::utf16be:
        return "UTF-16BE";
    }
    return "";
}

std::string saved_in(const std::string& utf8, ListForm form)
{
    switch (form) {
    case ListForm::cp932:
        return cp932(utf8);
    case ListForm::utf8:
        return utf8;
    case ListForm::utf8_mark:
        return "\xEF\xBB\xBF" + utf8;
    case ListForm::utf16le:
        return "\xFF\xFE" + convert(utf8, "UTF-8", "UTF-16LE");
    case ListForm::utf16be:
        return "\xFE\xFF" + convert(utf8, "UTF-8", "UTF-16BE");
    }
    return "";
}

std::vector<std::string> folder_with(std::vector<std::string> names)
{
    names.emplace_back("bos.PDL");
    names.emplace_back("bos.PDX");
    std::sort(names.begin(), names.end());
    return names;
}

// ---- banks ----------------------------------------------------------------

std::string bank_entry(std::uint32_t offset, std::uint32_t length)
{
    std::string bytes;
    for (std::uint32_t word : {offset, length})
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes += static_cast<char>((word >> shift) & 0xFF);
    return bytes;
}

std::string make_bank(const std::vector<std::string>& samples, std::size_t directory_entries)
{
    std::string directory;
    std::string data;
    std::uint32_t offset = static_cast<std::uint32_t>(directory_entries * 8);
    for (std::size_t n = 0; n < directory_entries; ++n) {
        if (n < samples.size()) {
            directory += bank_entry(offset, static_cast<std::uint32_t>(samples[n].size()));
            data += samples[n];
            offset += static_cast<std::uint32_t>(samples[n].size());
        } else {
            directory += bank_entry(0, 0);
        }
    }
    return directory + data;
}

std::string sample_bytes(std::size_t length, unsigned seed)
{
    std::string bytes(length, '\0');
    std::uint32_t state = seed * 2654435761U + 1;
    for (char& byte : bytes) {
        state = state * 1664525U + 1013904223U;
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

// ---- the scratch folder ---------------------------------------------------

void CliTest::SetUp()
{
    std::string pattern = (fs::temp_directory_path() / "bankcut-test.XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
}

void CliTest::TearDown()
{
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
}

void CliTest::reset()
{
    TearDown();
    SetUp();
}

std::string CliTest::path(const std::string& name) const
{
    return dir_ + "/" + host_name(name);
}

std::string CliTest::windows_dir() const
{
    std::string windows = "Z:" + dir_;
    std::replace(windows.begin(), windows.end(), '/', '\\');
    return windows;
}

void CliTest::share_with_unprivileged(const std::vector<std::string>& owned) const
{
    ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);
    if (geteuid() != 0)
        return;
    for (const std::string& name : owned)
        ASSERT_EQ(lchown(path(name).c_str(), UNPRIVILEGED_ID, UNPRIVILEGED_ID), 0) << name;
}

void CliTest::write(const std::string& name, const std::string& bytes) const
{
    write_host(host_name(name), bytes);
}

void CliTest::write_host(const std::string& host, const std::string& bytes) const
{
    const std::string full = dir_ + "/" + host;
    std::error_code ignored;
    fs::create_directories(fs::path(full).parent_path(), ignored);
    std::ofstream file(full, std::ios::binary);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(file.good()) << host;
}

std::string CliTest::read(const std::string& name) const
{
    return read_host(host_name(name));
}

std::string CliTest::read_host(const std::string& host) const
{
    std::ifstream file(dir_ + "/" + host, std::ios::binary);
    EXPECT_TRUE(file.good()) << "no file " << host;
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

bool CliTest::exists(const std::string& name) const
{
    struct stat status;
    return lstat(path(name).c_str(), &status) == 0;
}

std::vector<std::string> CliTest::files() const
{
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(dir_))
        names.push_back(entry.path().lexically_relative(dir_).string());
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> CliTest::files_in(const std::string& folder) const
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(path(folder)))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// ---- running the tool -----------------------------------------------------

namespace {

// Everything the child needs, made before fork so the child only calls
// what is safe there.
struct Launch {
    std::vector<std::string> strings;
    std::vector<char*> argv;
    std::vector<char*> envp;
};

// The tool as an ordinary user can run it. The build folder may lie below
// one that only its owner can enter (a clone made by mktemp -d, say), so
// the binary is copied once into a folder anyone can reach.
const std::string& reachable_binary()
{
    static const std::string binary = [] {
        std::string folder = (fs::temp_directory_path() / "bankcut-tool.XXXXXX").string();
        if (mkdtemp(folder.data()) == nullptr || chmod(folder.c_str(), 0755) != 0)
            return tool_binary();
        std::string copy = folder + "/bankcut";
        std::error_code error;
        fs::copy_file(tool_binary(), copy, error);
        if (error || chmod(copy.c_str(), 0755) != 0)
            return tool_binary();
        static const std::string remove_later = folder;
        (void)std::atexit([] {
            std::error_code ignored;
            fs::remove_all(remove_later, ignored);
        });
        return copy;
    }();
    return binary;
}

Launch prepare(const std::vector<std::string>& args, const RunOptions& options)
{
    Launch launch;
    std::string locale = options.locale;
    if (under_wine()) {
        launch.strings.push_back(program_on_path("wine"));
        launch.strings.push_back(wine_exe());
        // Wine takes the ANSI and console code pages from the locale's
        // name: 932, as on a Japanese Windows, unless a test asks otherwise.
        if (locale.empty())
            locale = "ja_JP.UTF-8";
    } else {
        launch.strings.insert(launch.strings.end(), options.traced_by.begin(), options.traced_by.end());
        const std::vector<std::string> runner = runner_command();
        launch.strings.insert(launch.strings.end(), runner.begin(), runner.end());
        launch.strings.push_back(options.unprivileged && geteuid() == 0 ? reachable_binary() : tool_binary());
    }
    if (locale.empty())
        locale = "C";
    launch.strings.insert(launch.strings.end(), args.begin(), args.end());
    const std::size_t argc = launch.strings.size();
    launch.strings.push_back("LC_ALL=" + locale);
    launch.strings.push_back("PATH=/usr/bin:/bin");
    // A sanitized build reports a failed allocation as such instead of
    // aborting, so the tool's own out-of-memory path can be seen. It leaves
    // the signals of a crash to the tool, whose own handler is what the
    // tests send them for. Under strace it leaves out the leak check, which
    // cannot look at a traced process and would end the run with its own
    // failure; so does a signal sent while the check runs at the exit.
    launch.strings.push_back(
        std::string("ASAN_OPTIONS=allocator_may_return_null=1:max_allocation_size_mb=1024:"
                    "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0") +
        (options.traced_by.empty() && options.signal_after_start == 0 ? "" : ":detect_leaks=0"));
    std::string locale_path = options.locale_path;
    // Wine names files on Linux in the locale's encoding, so the Japanese
    // locale it runs under must exist; the Wine check makes it.
    if (under_wine() && locale_path.empty() && std::getenv("BANKCUT_WINE_LOCPATH") != nullptr)
        locale_path = std::getenv("BANKCUT_WINE_LOCPATH");
    // A C library reads locales made in its own byte order only: through a
    // runner the tool takes the same locales made for its machine, which
    // the environment names in BANKCUT_RUNNER_LOCALES.
    if (under_runner() && !locale_path.empty() && locale_path == made_locales() &&
        std::getenv("BANKCUT_RUNNER_LOCALES") != nullptr)
        locale_path = std::getenv("BANKCUT_RUNNER_LOCALES");
    if (!locale_path.empty())
        launch.strings.push_back("LOCPATH=" + locale_path);
    if (under_wine()) {
        for (const char* name : {"WINEPREFIX", "HOME"})
            if (std::getenv(name) != nullptr)
                launch.strings.push_back(std::string(name) + "=" + std::getenv(name));
        launch.strings.push_back("WINEDEBUG=-all");
    }
    for (std::size_t i = 0; i < launch.strings.size(); ++i)
        (i < argc ? launch.argv : launch.envp).push_back(launch.strings[i].data());
    launch.argv.push_back(nullptr);
    launch.envp.push_back(nullptr);
    return launch;
}

[[noreturn]] void exec_tool(const std::string& dir, const Launch& launch, const RunOptions& options)
{
    if (chdir(dir.c_str()) != 0 || (!options.folder.empty() && chdir(options.folder.c_str()) != 0))
        _exit(126);
    // A tool ended by a signal that dumps core leaves no core in the folder
    // whose files a test counts.
    const struct rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    if (options.file_size_limit != RLIM_INFINITY) {
        const struct rlimit limit = {options.file_size_limit, options.file_size_limit};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    // The emulator that runs a build of another machine reserves far more
    // address space for itself than any bound the tool is held to, so there
    // the run has none; the tool's own build shows the bound is kept.
    if (options.address_space_limit != RLIM_INFINITY && !under_runner()) {
        const struct rlimit limit = {options.address_space_limit, options.address_space_limit};
        setrlimit(RLIMIT_AS, &limit);
    }
    if (options.unprivileged && geteuid() == 0 &&
        (setgroups(options.groups.size(), options.groups.data()) != 0 || setgid(UNPRIVILEGED_ID) != 0 ||
         setuid(UNPRIVILEGED_ID) != 0))
        _exit(125);
    execve(launch.argv[0], launch.argv.data(), launch.envp.data());
    _exit(127);
}

int exit_status(int wait_status)
{
    if (WIFSIGNALED(wait_status))
        return 128 + WTERMSIG(wait_status);
    return WEXITSTATUS(wait_status);
}

// Appends what is ready on fd to text; false once fd has nothing more.
bool drain(int fd, std::string* text)
{
    char buffer[4096];
    const ssize_t count = read(fd, buffer, sizeof buffer);
    if (count > 0) {
        text->append(buffer, static_cast<std::size_t>(count));
        return true;
    }
    return count < 0 && errno == EINTR;
}

std::size_t count_of(const std::string& haystack, const std::string& needle)
{
    std::size_t count = 0;
    for (std::size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1))
        ++count;
    return count;
}

// The text a console shows. Wine's console draws each character between
// escape sequences that hide and show the cursor, and a blank as a cursor
// move; those are taken back to plain text, with CR LF line ends.
std::string console_text(const std::string& received)
{
    if (!under_wine())
        return received;
    std::string shown;
    for (std::size_t i = 0; i < received.size(); ++i) {
        if (received[i] != '\x1b') {
            // The terminal turns the console's CR LF into CR CR LF.
            if (!(received[i] == '\r' && received.compare(i, 3, "\r\r\n") == 0))
                shown += received[i];
            continue;
        }
        if (i + 1 < received.size() && received[i + 1] != '[') {
            ++i;
            continue;
        }
        std::size_t end = i + 2;
        while (end < received.size() && !(received[end] >= 0x40 && received[end] <= 0x7E))
            ++end;
        if (end < received.size() && received[end] == 'C') {
            const std::string count = received.substr(i + 2, end - i - 2);
            shown.append(count.empty() ? 1 : static_cast<std::size_t>(std::stoi(count)), ' ');
        }
        i = end;
    }
    return shown;
}

bool same_mode(const struct termios& a, const struct termios& b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

bool is_raw(int tty)
{
    struct termios mode;
    return tcgetattr(tty, &mode) == 0 && (mode.c_lflag & (ICANON | ECHO)) == 0;
}

// Waits until the tool has put the terminal into raw mode for its key read.
bool wait_for_raw(int tty)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!is_raw(tty)) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        usleep(1000);
    }
    return true;
}

// Types at the terminal's master side what one question is answered with.
void type(int master, const Typing& typing)
{
    EXPECT_EQ(::write(master, typing.first.data(), typing.first.size()), static_cast<ssize_t>(typing.first.size()));
    if (typing.pause_ms == 0 && typing.then.empty())
        return;
    usleep(static_cast<useconds_t>(typing.pause_ms) * 1000);
    EXPECT_EQ(::write(master, typing.then.data(), typing.then.size()), static_cast<ssize_t>(typing.then.size()));
}

}  // namespace

namespace {

// A running tool and the pipes its output comes through.
struct Child {
    pid_t pid = -1;   // the process waited for: the tool, or the session leader of its job
    pid_t tool = -1;  // the tool itself
    int out = -1;     // its standard output, unless that is the console
    int err = -1;     // its standard error, unless that is the console
};

// Runs the tool as a job of its own in the terminal's session, as a shell
// does: the session leader puts it in a process group of its own (in the
// foreground or not), tells the test its process id, and ends as the tool
// ended. Called in the child after fork.
[[noreturn]] void run_as_job(int console, int tell, const std::string& dir, const Launch& launch,
                             const RunOptions& options)
{
    const pid_t tool = fork();
    if (tool == 0) {
        setpgid(0, 0);
        if (!options.in_background) {
            // Still in the background here: the change is allowed only with
            // SIGTTOU held off.
            (void)signal(SIGTTOU, SIG_IGN);
            tcsetpgrp(console, getpid());
            (void)signal(SIGTTOU, SIG_DFL);
        }
        close(tell);
        exec_tool(dir, launch, options);
    }
    setpgid(tool, tool);
    if (::write(tell, &tool, sizeof tool) != static_cast<ssize_t>(sizeof tool))
        _exit(126);
    close(tell);
    int status = 0;
    while (waitpid(tool, &status, 0) < 0 && errno == EINTR) { }
    _exit(WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status));
}

// Starts the tool in the folder. With a console (a terminal's slave side)
// its standard error, and on request its input and output, are that
// terminal, which becomes its controlling terminal; without one, it has no
// controlling terminal at all, so no one can answer its questions.
Child start_tool(const std::string& dir, const std::vector<std::string>& args, const RunOptions& options, int console)
{
    Launch launch = prepare(args, options);
    int out_pipe[2];
    int err_pipe[2];
    int tell_pipe[2];
    EXPECT_EQ(pipe2(out_pipe, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(err_pipe, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(tell_pipe, O_CLOEXEC), 0);
    const std::string error_file = options.stderr_file.empty() || options.stderr_file[0] == '/'
                                       ? options.stderr_file
                                       : dir + "/" + options.stderr_file;
    // Every signal at its default and none held in the child, as a shell
    // leaves them for a command it runs: neither the handlers of the tests'
    // own process (a sanitizer's among them) nor a signal its caller ignores
    // (a shell ignores SIGINT and SIGQUIT in a job it starts in the
    // background) decide what a signal does to the tool, which must keep a
    // size limit (SIGXFSZ) from ending it by itself. A signal sent at once
    // waits, held, until the defaults are in place.
    sigset_t all;
    sigset_t held;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &held);
    Child child;
    child.pid = fork();
    if (child.pid == 0) {
        for (int number = 1; number <= SIGRTMAX; ++number)
            if (number != SIGKILL && number != SIGSTOP)
                (void)signal(number, SIG_DFL);
        // The C library refuses signal() for the two real-time signals it
        // keeps (32 and 33), which a caller may leave ignored (GNU make
        // does): they are set through the system call itself, whose record
        // of the default action is all zeros.
        for (int number = 32; number < SIGRTMIN; ++number) {
            const unsigned char default_action[64] = {};
            (void)syscall(SYS_rt_sigaction, number, default_action, nullptr, 8);
        }
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        setsid();
        const int null = open("/dev/null", O_RDONLY);
        const bool has_console = console >= 0;
        if (has_console)
            ioctl(console, TIOCSCTTY, 0);
        // Wine gives the program a console only through its standard
        // input, so there the terminal is always that.
        dup2(has_console && (options.stdin_from_console || under_wine()) ? console : null, 0);
        dup2(has_console && options.stdout_to_console ? console : out_pipe[1], 1);
        dup2(has_console && !options.stderr_to_pipe ? console
             : options.stderr_to_stdout             ? out_pipe[1]
                                                    : err_pipe[1],
             2);
        if (!error_file.empty()) {
            const int error = open(error_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(error, 2);
        }
        if (options.stdout_closed) {
            // A pipe nobody reads any more: a write to it raises SIGPIPE.
            int closed[2];
            if (pipe(closed) == 0) {
                dup2(closed[1], 1);
                close(closed[0]);
                close(closed[1]);
            }
        }
        if (has_console && options.as_job)
            run_as_job(console, tell_pipe[1], dir, launch, options);
        exec_tool(dir, launch, options);
    }
    pthread_sigmask(SIG_SETMASK, &held, nullptr);
    close(out_pipe[1]);
    close(err_pipe[1]);
    close(tell_pipe[1]);
    child.tool = child.pid;
    if (console >= 0 && options.as_job) {
        EXPECT_EQ(::read(tell_pipe[0], &child.tool, sizeof child.tool), static_cast<ssize_t>(sizeof child.tool));
    }
    close(tell_pipe[0]);
    child.out = out_pipe[0];
    child.err = err_pipe[0];
    return child;
}

struct Stream {
    int fd;
    std::string* text;
};

// Collects what the tool writes to the streams until it has ended and all
// of it has been read. Whenever nothing has come for a moment, on_idle runs;
// it may act on what was read so far (answer a question, say). Returns the
// tool's exit status.
int collect(Child& child, std::vector<Stream> streams, const std::function<void()>& on_idle)
{
    std::vector<struct pollfd> fds;
    fds.reserve(streams.size());
    for (const Stream& stream : streams)
        fds.push_back({stream.fd, POLLIN, 0});
    int wait_status = 0;
    bool ended = false;
    const auto until = std::chrono::steady_clock::now() + RUN_DEADLINE;
    for (;;) {
        if (poll(fds.data(), fds.size(), 50) > 0) {
            for (std::size_t i = 0; i < fds.size(); ++i) {
                if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP)) != 0 &&
                    !drain(fds[i].fd, streams[i].text)) {
                    close(fds[i].fd);
                    fds[i].fd = -1;
                }
            }
            // With every stream at its end the tool has gone, or is going.
            if (std::all_of(fds.begin(), fds.end(), [](const struct pollfd& fd) { return fd.fd < 0; }))
                break;
            continue;
        }
        // A terminal's master side never ends while the test holds the
        // slave; pipes end when the tool has gone.
        const bool pipes_done = std::all_of(fds.begin(), fds.end(),
                                            [](const struct pollfd& fd) { return fd.fd < 0 || isatty(fd.fd) != 0; });
        if (ended && pipes_done)
            break;
        if (!ended && waitpid(child.pid, &wait_status, WNOHANG) == child.pid) {
            ended = true;
            continue;
        }
        if (!ended)
            on_idle();
        if (std::chrono::steady_clock::now() > until) {
            ADD_FAILURE() << "bankcut did not finish in time";
            kill(child.pid, SIGKILL);
            break;
        }
    }
    if (!ended)
        waitpid(child.pid, &wait_status, 0);
    for (const struct pollfd& fd : fds)
        if (fd.fd >= 0 && isatty(fd.fd) == 0)
            close(fd.fd);
    return exit_status(wait_status);
}

// The line of standard error by which Wine itself tells that it could not
// start the program (its loader, its server, or the preloader before them),
// or an empty text. A run that printed anything on standard output reached
// bankcut's banner, and whatever failed after that is the tool's; so are
// the crashes and missing functions that Wine reports of the program.
std::string wine_start_failure(const Result& result)
{
    if (!under_wine() || result.status == 0 || !result.out.empty())
        return "";
    std::istringstream lines(result.err);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("wine: Unhandled") || line.starts_with("wine: Call from"))
            continue;
        for (const char* wine : {"wine: ", "wine client error", "wineserver: ", "preloader: "})
            if (line.starts_with(wine))
                return line.substr(0, line.find_last_not_of('\r') + 1);
    }
    return "";
}

// Waits until the file exists, or the process ended (it is left to be
// waited for), or a minute passed. The tool's output is not read meanwhile,
// so the file should come before the tool has written a pipe full. The
// folder tells of each name made in it; the end of the process is looked
// for between, at first often, then less and less.
void wait_for_file(const std::string& file, pid_t pid)
{
    const int notes = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (notes >= 0)
        (void)inotify_add_watch(notes, fs::path(file).parent_path().c_str(), IN_CREATE | IN_MOVED_TO);
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    int pause_ms = 1;
    while (access(file.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < until) {
        siginfo_t ended{};
        if (waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 && ended.si_pid != 0)
            break;
        struct pollfd told = {notes, POLLIN, 0};
        if (poll(&told, notes >= 0 ? 1 : 0, pause_ms) > 0) {
            char events[4096];
            while (::read(notes, events, sizeof events) > 0) { }
        }
        pause_ms = std::min(pause_ms * 2, 50);
    }
    if (notes >= 0)
        close(notes);
}

// Takes out the line by which qemu's user-mode emulator tells, on the
// tool's standard error, that a signal ended the program it ran ("qemu:
// uncaught target signal 3 (Quit) - core dumped"): the emulator's words,
// not the tool's, where the tool itself says nothing.
void drop_emulator_report(std::string* text)
{
    if (!under_runner())
        return;
    const std::size_t start = text->find("qemu: uncaught target signal ");
    if (start == std::string::npos || (start > 0 && (*text)[start - 1] != '\n'))
        return;
    const std::size_t end = text->find('\n', start);
    text->erase(start, end == std::string::npos ? std::string::npos : end + 1 - start);
}

}  // namespace

Result CliTest::run(const std::vector<std::string>& args, const RunOptions& options) const
{
    Result result;
    // A run that Wine itself says it could not start never reached the
    // tool, and is run once more, with a note on standard error; twice is
    // no chance. Nothing else is run again: a run that ended without a word
    // is the tool's, and a fault that shows only sometimes must show.
    for (int attempt = 0;; ++attempt) {
        result = Result{};
        Child child = start_tool(dir_, args, options, -1);
        const pid_t pid = child.pid;
        if (options.signal_after_start != 0 && pid > 0) {
            if (!options.signal_once_exists.empty())
                wait_for_file(dir_ + "/" + options.signal_once_exists, pid);
            usleep(static_cast<useconds_t>(options.signal_delay_us));
            kill(pid, options.signal_after_start);
        }
        result.status = collect(child, {{child.out, &result.out}, {child.err, &result.err}}, [&] {
            if (options.while_running)
                options.while_running(pid);
        });
        drop_emulator_report(&result.err);
        const std::string wine = wine_start_failure(result);
        if (wine.empty())
            break;
        if (attempt == 1) {
            ADD_FAILURE() << "Wine could not start bankcut twice: " << wine;
            break;
        }
        (void)std::fprintf(stderr, "[  RETRY   ] Wine did not start bankcut (%s); once more\n", wine.c_str());
    }
    return result;
}

ConsoleResult CliTest::run_at_console(const std::vector<std::string>& args, const std::vector<Typing>& keys,
                                      const RunOptions& options) const
{
    RunOptions console_options = options;
    // Wine's console writes to the terminal in the locale's encoding, which
    // must be able to show the Japanese texts.
    if (under_wine() && console_options.locale.empty())
        console_options.locale = "C.UTF-8";
    // As in run(): a run that Wine itself says it could not start, before
    // the tool showed anything, on standard output or on the console, is
    // run once more; twice is no chance.
    for (int attempt = 0;; ++attempt) {
        ConsoleResult console = run_at_console_once(args, keys, console_options);
        drop_emulator_report(&console.console);
        drop_emulator_report(&console.result.err);
        // Wine's own words go where standard error goes: the terminal.
        Result seen = console.result;
        seen.err += console.console;
        const std::string wine = wine_start_failure(seen);
        if (wine.empty())
            return console;
        if (attempt == 1) {
            ADD_FAILURE() << "Wine could not start bankcut twice: " << wine;
            return console;
        }
        (void)std::fprintf(stderr, "[  RETRY   ] Wine did not start bankcut (%s); once more\n", wine.c_str());
    }
}

ConsoleResult CliTest::run_at_console_once(const std::vector<std::string>& args, const std::vector<Typing>& keys,
                                           const RunOptions& options) const
{
    ConsoleResult console;
    int master = -1;
    int slave = -1;
    EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    fcntl(master, F_SETFD, FD_CLOEXEC);
    // The test keeps the slave side open too, so the terminal's mode can
    // still be read once the tool has ended.
    struct termios before;
    tcgetattr(slave, &before);
    if (!options.typed_ahead.empty()) {
        EXPECT_EQ(::write(master, options.typed_ahead.data(), options.typed_ahead.size()),
                  static_cast<ssize_t>(options.typed_ahead.size()));
        // The terminal takes typed keys in, and echoes them, apart from the
        // write that types them: on a busy machine a tool started at once
        // could throw them away before they were echoed. Keys typed ahead
        // are typed before the tool starts, echo included.
        char echoed[256];
        for (int wait = 0; wait < 100 && console.console.size() < options.typed_ahead.size(); ++wait) {
            struct pollfd ready = {master, POLLIN, 0};
            if (poll(&ready, 1, 50) <= 0)
                continue;
            const ssize_t count = ::read(master, echoed, sizeof echoed);
            if (count > 0)
                console.console.append(echoed, static_cast<std::size_t>(count));
        }
    }
    Child child = start_tool(dir_, args, options, slave);
    if (!options.stderr_to_pipe) {
        close(child.err);
        child.err = -1;
    }
    std::size_t next_key = 0;
    bool interrupted = false;
    const auto answer_waiting_question = [&] {
        if (count_of(console_text(console.console), QUESTION_END) <= static_cast<std::size_t>(console.questions)) {
            if (options.while_running)
                options.while_running(child.tool);
            if (!interrupted && options.interrupt_when && options.interrupt_when()) {
                EXPECT_EQ(::write(master, "\x03", 1), 1);
                interrupted = true;
            }
            return;
        }
        if (options.signal_at_question == 0 && next_key == keys.size()) {
            ADD_FAILURE() << "a question no key was given for; the console shows:\n" << console.console;
            kill(child.pid, SIGKILL);
            return;
        }
        if (!wait_for_raw(slave))
            console.raw_at_every_question = false;
        ++console.questions;
        if (options.at_question)
            options.at_question(child.tool, slave);
        if (options.signal_at_question != 0)
            kill(child.tool, options.signal_at_question);
        else
            type(master, keys[next_key]);
        ++next_key;
    };
    std::vector<Stream> streams = {{master, &console.console}, {child.out, &console.result.out}};
    if (child.err >= 0)
        streams.push_back({child.err, &console.result.err});
    console.result.status = collect(child, streams, answer_waiting_question);
    struct termios after;
    tcgetattr(slave, &after);
    console.console = console_text(console.console);
    console.mode_restored = same_mode(before, after);
    ioctl(slave, FIONREAD, &console.unread_input);
    close(master);
    close(slave);
    return console;
}

FuseFolder::FuseFolder(const std::string& real, const std::string& mount)
    : mount_point(mount)
{
    if (access("/dev/fuse", R_OK | W_OK) != 0 || access("/usr/bin/bindfs", X_OK) != 0)
        return;
    fs::create_directories(real);
    fs::create_directories(mount);
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 1);
        dup2(null, 2);
        execl("/usr/bin/bindfs", "bindfs", real.c_str(), mount.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    mounted = pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

FuseFolder::~FuseFolder()
{
    if (!mounted)
        return;
    const pid_t pid = fork();
    if (pid == 0) {
        // FUSE 3 names its tool fusermount3, FUSE 2 fusermount, and a
        // system has the one of its FUSE; an exec that fails returns.
        execlp("fusermount3", "fusermount3", "-u", "-z", mount_point.c_str(), static_cast<char*>(nullptr));
        execlp("fusermount", "fusermount", "-u", "-z", mount_point.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    (void)waitpid(pid, &status, 0);
}

const char* copy_call()
{
    return PORTABLE_BUILD ? "sendfile" : "copy_file_range";
}
