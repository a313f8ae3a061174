// SPDX-License-Identifier: MIT
// Measures bankcut end to end, next to two yardsticks on the same bank:
// bankcut_floor, the least work a split can take (the directory read once;
// a file: one create of an unnamed file, one write of a short sample from
// memory or one copy of a long one inside the kernel, one link and one
// close), and
// cp of the whole bank into one file. Nothing here is asserted; it prints
// what it saw.
//
// Each workload gets a generated bank on the file system it is measured on,
// since a copy inside the kernel stays on one file system. The three
// programs take turns, round after round, each into a fresh empty folder
// that is removed again untimed, so that a slow spell of a shared machine
// falls on all of them alike; a warm-up round first brings the bank into
// the page cache. The ratio bankcut/floor is taken within each round.
//
// Given the static build of bankcut (`make static`) too, it measures that
// build's start-up and the release build's beside the floor's: an empty
// list and the bank of 48, where starting the program is most of the run.
//
//   bankcut_bench [rounds [static-bankcut]]
#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int DEFAULT_ROUNDS = 7;

// The runs of each single-sample case: a gigabyte takes its time.
constexpr int SINGLE_ROUNDS = 3;

constexpr std::uint64_t KIB = 1024;
constexpr std::uint64_t MIB = KIB * 1024;
constexpr std::uint64_t GIB = MIB * 1024;

struct Workload {
    const char* label;
    std::size_t count;
    std::uint64_t min_size;
    std::uint64_t max_size;
};

const Workload WORKLOADS[] = {
    {"(a) 8256 samples of 64 B-4 KiB", 8256, 64, 4 * KIB},
    {"(b) 200 samples of 1-64 KiB", 200, 1 * KIB, 64 * KIB},
    {"(c) 64 samples of 4-16 MiB", 64, 4 * MIB, 16 * MIB},
    // A bank as people have it: a kit of a few dozen short sounds, where
    // starting the program weighs as much as the files.
    {"(d) 48 samples of 2-40 KiB", 48, 2 * KIB, 40 * KIB},
};

// How far bankcut may fall behind the floor on any workload.
constexpr double MOST_OVER_FLOOR = 1.10;

// One run of a program: its time from fork to wait, its peak resident set,
// and its exit status.
struct Run {
    double seconds;
    long max_rss_kib;
    int status;
};

// The scratch folders made by this run, removed on every way out.
std::vector<std::string> g_scratch;

void remove_scratch()
{
    std::error_code ignored;
    for (const std::string& folder : g_scratch)
        fs::remove_all(folder, ignored);
    g_scratch.clear();
}

[[noreturn]] void give_up(const std::string& what)
{
    (void)std::fprintf(stderr, "bankcut_bench: %s\n", what.c_str());
    remove_scratch();
    std::exit(1);
}

std::uint32_t next_random(std::uint32_t* state)
{
    *state = *state * 1664525U + 1013904223U;
    return *state;
}

// The sizes of a workload's samples, spread pseudo-randomly over its range,
// the same on every run.
std::vector<std::uint64_t> sample_sizes(std::size_t count, std::uint64_t min_size, std::uint64_t max_size)
{
    std::uint32_t state = 12345;
    std::vector<std::uint64_t> sizes(count);
    for (std::uint64_t& size : sizes) {
        const std::uint64_t spread = (std::uint64_t{next_random(&state)} << 32 | next_random(&state));
        size = min_size + spread % (max_size - min_size + 1);
    }
    return sizes;
}

void put_word(std::FILE* bank, std::uint32_t word)
{
    const unsigned char bytes[4] = {static_cast<unsigned char>(word >> 24), static_cast<unsigned char>(word >> 16),
                                    static_cast<unsigned char>(word >> 8), static_cast<unsigned char>(word)};
    (void)std::fwrite(bytes, 1, sizeof bytes, bank);
}

// Writes folder/bench.PDX with the samples one after another behind the
// directory, and folder/bench.PDL naming each one; returns the sum of the
// sample sizes.
std::uint64_t make_bank(const std::string& folder, const std::vector<std::uint64_t>& sizes)
{
    const std::string bank_name = folder + "/bench.PDX";
    std::FILE* bank = std::fopen(bank_name.c_str(), "wb");
    if (bank == nullptr)
        give_up("cannot make " + bank_name);
    std::uint64_t offset = sizes.size() * 8;
    for (const std::uint64_t size : sizes) {
        put_word(bank, static_cast<std::uint32_t>(offset));
        put_word(bank, static_cast<std::uint32_t>(size));
        offset += size;
    }
    // Noise, entered at a different place for every sample so that no two
    // samples are alike.
    constexpr std::size_t STRIDE = 4096;
    std::vector<unsigned char> noise(MIB + STRIDE);
    std::uint32_t state = 1;
    for (unsigned char& byte : noise)
        byte = static_cast<unsigned char>(next_random(&state) >> 24);
    std::uint64_t total = 0;
    for (std::size_t n = 0; n < sizes.size(); ++n) {
        const unsigned char* start = noise.data() + (n * 997) % STRIDE;
        for (std::uint64_t left = sizes[n]; left > 0;) {
            const std::size_t step = static_cast<std::size_t>(std::min(left, MIB));
            (void)std::fwrite(start, 1, step, bank);
            left -= step;
        }
        total += sizes[n];
    }
    if (std::fclose(bank) != 0)
        give_up("cannot write " + bank_name);
    const std::string list_name = folder + "/bench.PDL";
    std::FILE* list = std::fopen(list_name.c_str(), "wb");
    if (list == nullptr)
        give_up("cannot make " + list_name);
    for (std::size_t n = 0; n < sizes.size(); ++n)
        (void)std::fprintf(list, "%zu s%05zu.pcm\r\n", n, n);
    if (std::fclose(list) != 0)
        give_up("cannot write " + list_name);
    return total;
}

// Runs a command in a folder with no terminal and its streams on /dev/null.
// The peak resident set comes from wait4; it counts from the fork, so this
// process keeps its own memory small.
Run run(const std::string& folder, const std::vector<std::string>& command)
{
    std::vector<char*> argv;
    argv.reserve(command.size() + 1);
    for (const std::string& word : command)
        argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0)
        give_up("cannot fork");
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        if (null < 0 || chdir(folder.c_str()) != 0)
            _exit(126);
        (void)dup2(null, STDIN_FILENO);
        (void)dup2(null, STDOUT_FILENO);
        (void)dup2(null, STDERR_FILENO);
        (void)setsid();
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    struct rusage usage = {};
    if (wait4(pid, &status, 0, &usage) != pid)
        give_up("wait4 failed");
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    return {took.count(), usage.ru_maxrss, WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)};
}

// Whether the folder holds exactly so many files of so many bytes in all.
bool holds(const std::string& folder, std::size_t files, std::uint64_t bytes)
{
    std::error_code error;
    std::size_t found = 0;
    std::uint64_t sum = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
        ++found;
        sum += entry.file_size(error);
    }
    return !error && found == files && sum == bytes;
}

// Writes back what the file system still holds dirty (from making the bank,
// from removing the last outputs), so that no run pays for another's.
void settle(const std::string& folder)
{
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        (void)syncfs(fd);
        (void)close(fd);
    }
}

// One run into the fresh folder scratch/out, checked and removed afterwards.
Run run_into_fresh_folder(const std::string& scratch, const std::vector<std::string>& command, std::size_t files,
                          std::uint64_t bytes)
{
    const std::string out = scratch + "/out";
    std::error_code error;
    fs::remove_all(out, error);
    if (!fs::create_directory(out, error))
        give_up("cannot make " + out);
    settle(scratch);
    const Run result = run(out, command);
    if (result.status != 0)
        give_up(command[0] + " ended with status " + std::to_string(result.status) + " in " + out);
    if (!holds(out, files, bytes))
        give_up(command[0] + " did not write what was expected in " + out);
    fs::remove_all(out, error);
    return result;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The times and peaks of bankcut, the floor and cp over the rounds.
struct Series {
    std::vector<double> bankcut;
    std::vector<double> floor;
    std::vector<double> copy;
    std::vector<double> ratio;
    long bankcut_rss_kib;
    long floor_rss_kib;
};

std::vector<std::string> bankcut_command(const std::string& scratch)
{
    return {BANKCUT_BINARY, scratch + "/bench.PDX", scratch + "/bench.PDL"};
}

std::vector<std::string> floor_command(const std::string& scratch)
{
    return {FLOOR_BINARY, scratch + "/bench.PDX", scratch + "/bench.PDL"};
}

// Runs bankcut, the floor and (for a copy of the bank) cp in turns: a
// warm-up round, then the rounds that count.
Series measure(const std::string& scratch, int rounds, std::size_t files, std::uint64_t bytes, bool with_copy)
{
    const std::vector<std::string> tool = bankcut_command(scratch);
    const std::vector<std::string> floor = floor_command(scratch);
    const std::string bank = scratch + "/bench.PDX";
    const std::vector<std::string> copy = {"cp", bank, "bank.copy"};
    std::error_code error;
    const std::uint64_t bank_size = fs::file_size(bank, error);
    Series series = {};
    for (int round = -1; round < rounds; ++round) {
        const Run a = run_into_fresh_folder(scratch, tool, files, bytes);
        const Run b = run_into_fresh_folder(scratch, floor, files, bytes);
        const Run c = with_copy ? run_into_fresh_folder(scratch, copy, 1, bank_size) : Run{};
        if (round < 0)
            continue;
        series.bankcut.push_back(a.seconds);
        series.floor.push_back(b.seconds);
        series.copy.push_back(c.seconds);
        series.ratio.push_back(a.seconds / b.seconds);
        series.bankcut_rss_kib = std::max(series.bankcut_rss_kib, a.max_rss_kib);
        series.floor_rss_kib = std::max(series.floor_rss_kib, b.max_rss_kib);
    }
    return series;
}

std::string make_scratch(const std::string& parent)
{
    std::string pattern = parent + "/bankcut-bench.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
        give_up("cannot make a folder in " + parent);
    g_scratch.push_back(pattern);
    return pattern;
}

// Measures every workload on the file system of the scratch folder; returns
// whether bankcut stayed within MOST_OVER_FLOOR of the floor on all of them.
bool bench_workloads(const std::string& scratch, int rounds)
{
    bool within = true;
    (void)std::printf("  %-31s %7s %10s %10s %10s %9s %9s\n", "", "bankcut", "", "", "", "peak RSS", "");
    (void)std::printf("  %-31s %7s %10s %10s %10s %9s %9s\n", "workload", "/floor", "bankcut", "floor", "cp", "bankcut",
                      "floor");
    for (const Workload& workload : WORKLOADS) {
        const std::vector<std::uint64_t> sizes = sample_sizes(workload.count, workload.min_size, workload.max_size);
        const std::uint64_t bytes = make_bank(scratch, sizes);
        const Series series = measure(scratch, rounds, workload.count, bytes, true);
        const double ratio = median(series.ratio);
        within = within && ratio <= MOST_OVER_FLOOR;
        (void)std::printf("  %-31s %7.3f %7.1f ms %7.1f ms %7.1f ms %5ld KiB %5ld KiB%s\n", workload.label, ratio,
                          median(series.bankcut) * 1e3, median(series.floor) * 1e3, median(series.copy) * 1e3,
                          series.bankcut_rss_kib, series.floor_rss_kib, ratio <= MOST_OVER_FLOOR ? "" : "  (over)");
        (void)std::fflush(stdout);
    }
    return within;
}

// bankcut and the floor on one sample of a gigabyte.
void bench_gigabyte(const std::string& scratch, const char* where)
{
    const std::uint64_t bytes = make_bank(scratch, {GIB});
    const Series series = measure(scratch, SINGLE_ROUNDS, 1, bytes, false);
    (void)std::printf("  one sample of 1 GiB, %-28s %8.1f ms (floor %7.1f ms), peak RSS %ld KiB\n", where,
                      median(series.bankcut) * 1e3, median(series.floor) * 1e3, series.bankcut_rss_kib);
    (void)std::fflush(stdout);
}

// bankcut on a bank of 24 bytes whose one entry claims 0xFFFFFFFF bytes: the
// output is made that long, all but 16 bytes of it zeros past the bank's
// end, which an ordinary file system keeps sparse.
void bench_longest_entry(const std::string& scratch, const char* where)
{
    constexpr std::uint64_t LONGEST = 0xFFFFFFFF;
    // Room for the whole file should the file system not keep it sparse.
    struct statvfs room = {};
    if (statvfs(scratch.c_str(), &room) != 0 || std::uint64_t{room.f_bavail} * room.f_frsize < LONGEST + GIB) {
        (void)std::printf("  0xFFFFFFFF bytes from a 24-byte bank: skipped, fewer than 5 GiB free on the %s\n", where);
        return;
    }
    const std::string bank_name = scratch + "/bench.PDX";
    std::FILE* bank = std::fopen(bank_name.c_str(), "wb");
    if (bank == nullptr)
        give_up("cannot make " + bank_name);
    put_word(bank, 8);
    put_word(bank, static_cast<std::uint32_t>(LONGEST));
    (void)std::fputs("sixteen bytes...", bank);
    if (std::fclose(bank) != 0)
        give_up("cannot write " + bank_name);
    std::FILE* list = std::fopen((scratch + "/bench.PDL").c_str(), "wb");
    if (list == nullptr || std::fputs("0 longest.pcm\n", list) < 0 || std::fclose(list) != 0)
        give_up("cannot make the list in " + scratch);
    std::vector<double> times;
    long rss_kib = 0;
    const std::vector<std::string> tool = bankcut_command(scratch);
    for (int round = -1; round < SINGLE_ROUNDS; ++round) {
        const Run result = run_into_fresh_folder(scratch, tool, 1, LONGEST);
        if (round < 0)
            continue;
        times.push_back(result.seconds);
        rss_kib = std::max(rss_kib, result.max_rss_kib);
    }
    (void)std::printf("  0xFFFFFFFF bytes from a 24-byte bank, %-11s %8.1f ms, peak RSS %ld KiB\n", where,
                      median(times) * 1e3, rss_kib);
    (void)std::fflush(stdout);
}

// The runs of each start-up case a round: a run takes a few milliseconds.
constexpr int START_UP_RUNS = 5;

// The start-up of the release build and of the static one beside the
// floor's, in turns, each into a fresh folder: an empty list with the bank
// of 48, and the bank of 48. The ratios are taken within each turn.
void bench_start_up(const std::string& scratch, int rounds, const std::string& static_binary, const char* where)
{
    const Workload& workload = WORKLOADS[3];
    const std::uint64_t bytes = make_bank(scratch, sample_sizes(workload.count, workload.min_size, workload.max_size));
    std::FILE* empty = std::fopen((scratch + "/empty.PDL").c_str(), "wb");
    if (empty == nullptr || std::fclose(empty) != 0)
        give_up("cannot make an empty list in " + scratch);
    const struct {
        const char* label;
        const char* list;
        std::size_t files;
        std::uint64_t bytes;
    } cases[] = {
        {"an empty list", "/empty.PDL", 0, 0},
        {workload.label, "/bench.PDL", workload.count, bytes},
    };
    (void)std::printf("\nStart-up, %s: the release build and the static one (%s) next to the floor,\n"
                      "in turns, %d runs after a warm-up\n",
                      where, static_binary.c_str(), rounds * START_UP_RUNS);
    (void)std::printf("  %-31s %9s %9s %10s %10s %10s\n", "", "static", "release", "", "", "");
    (void)std::printf("  %-31s %9s %9s %10s %10s %10s\n", "list", "/floor", "/floor", "static", "release", "floor");
    for (const auto& c : cases) {
        const std::string bank = scratch + "/bench.PDX";
        const std::string list = scratch + c.list;
        const std::vector<std::string> release = {BANKCUT_BINARY, bank, list};
        const std::vector<std::string> whole = {static_binary, bank, list};
        const std::vector<std::string> floor = {FLOOR_BINARY, bank, list};
        std::vector<double> static_times;
        std::vector<double> release_times;
        std::vector<double> floor_times;
        std::vector<double> static_ratios;
        std::vector<double> release_ratios;
        // The first turn warms the caches and is not counted.
        for (int turn = -1; turn < rounds * START_UP_RUNS; ++turn) {
            const Run a = run_into_fresh_folder(scratch, whole, c.files, c.bytes);
            const Run b = run_into_fresh_folder(scratch, release, c.files, c.bytes);
            const Run f = run_into_fresh_folder(scratch, floor, c.files, c.bytes);
            if (turn < 0)
                continue;
            static_times.push_back(a.seconds);
            release_times.push_back(b.seconds);
            floor_times.push_back(f.seconds);
            static_ratios.push_back(a.seconds / f.seconds);
            release_ratios.push_back(b.seconds / f.seconds);
        }
        (void)std::printf("  %-31s %9.3f %9.3f %7.2f ms %7.2f ms %7.2f ms\n", c.label, median(static_ratios),
                          median(release_ratios), median(static_times) * 1e3, median(release_times) * 1e3,
                          median(floor_times) * 1e3);
        (void)std::fflush(stdout);
    }
}

bool on_path(const char* program)
{
    const char* path = std::getenv("PATH");
    if (path == nullptr)
        return false;
    std::string folders = path;
    std::size_t start = 0;
    while (start <= folders.size()) {
        std::size_t end = folders.find(':', start);
        if (end == std::string::npos)
            end = folders.size();
        const std::string candidate = folders.substr(start, end - start) + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

// The system calls of one run, by name, as strace counts them.
std::map<std::string, long> count_calls(const std::string& scratch, const std::vector<std::string>& command)
{
    const std::string counts = scratch + "/calls.txt";
    std::vector<std::string> traced = {"strace", "-f", "-c", "-U", "calls,name", "-o", counts};
    traced.insert(traced.end(), command.begin(), command.end());
    const std::string out = scratch + "/out";
    std::error_code error;
    fs::remove_all(out, error);
    fs::create_directory(out, error);
    const Run result = run(out, traced);
    fs::remove_all(out, error);
    std::map<std::string, long> calls;
    std::FILE* file = std::fopen(counts.c_str(), "r");
    if (result.status != 0 || file == nullptr) {
        if (file != nullptr)
            (void)std::fclose(file);
        return calls;
    }
    char line[256];
    while (std::fgets(line, sizeof line, file) != nullptr) {
        char* rest = nullptr;
        const long count = std::strtol(line, &rest, 10);
        char name[64];
        if (rest != line && std::sscanf(rest, " %63s", name) == 1)  // NOLINT(cert-err34-c): the count is read above
            calls[name] = count;
    }
    (void)std::fclose(file);
    (void)std::remove(counts.c_str());
    return calls;
}

// Prints the calls a run makes for each file beyond those of a run on an
// empty list, in all and by name.
void report_calls(const char* who, const std::string& scratch, const std::vector<std::string>& command,
                  std::size_t files)
{
    std::vector<std::string> empty_run = command;
    empty_run.back() = scratch + "/empty.PDL";
    const std::map<std::string, long> base = count_calls(scratch, empty_run);
    const std::map<std::string, long> full = count_calls(scratch, command);
    if (base.empty() || full.empty()) {
        (void)std::printf("  %s: strace did not run\n", who);
        return;
    }
    const auto per_file = [files](long calls) { return static_cast<double>(calls) / static_cast<double>(files); };
    const long start_up = base.count("total") == 1 ? base.at("total") : 0;
    const long total = full.count("total") == 1 ? full.at("total") : 0;
    (void)std::printf("  %-8s %5.2f a file (%ld calls, %ld of them with an empty list):", who,
                      per_file(total - start_up), total, start_up);
    for (const auto& [name, count] : full) {
        const auto before = base.find(name);
        const long extra = count - (before == base.end() ? 0 : before->second);
        if (name != "total" && per_file(extra) >= 0.005)
            (void)std::printf(" %s %.2f", name.c_str(), per_file(extra));
    }
    (void)std::printf("\n");
}

void bench_calls(const std::string& scratch, const char* where)
{
    if (!on_path("strace"))
        return;
    const Workload& workload = WORKLOADS[0];
    (void)make_bank(scratch, sample_sizes(workload.count, workload.min_size, workload.max_size));
    std::FILE* empty = std::fopen((scratch + "/empty.PDL").c_str(), "wb");
    if (empty == nullptr || std::fclose(empty) != 0)
        give_up("cannot make an empty list in " + scratch);
    (void)std::printf("\nSystem calls a file (strace -f -c), workload %s, %s\n", workload.label, where);
    report_calls("bankcut", scratch, bankcut_command(scratch), workload.count);
    report_calls("floor", scratch, floor_command(scratch), workload.count);
}

}  // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? static_cast<int>(std::strtol(argv[1], nullptr, 10)) : DEFAULT_ROUNDS;
    if (rounds < 1 || rounds > 1000 || argc > 3) {
        (void)std::fputs("usage: bankcut_bench [rounds [static-bankcut]]\n", stderr);
        return 2;
    }
    const std::string static_binary = argc > 2 ? argv[2] : "";
    // A child's peak resident set counts from the fork, so this process keeps
    // its heap small: a large block goes back to the system when it is freed,
    // instead of raising the threshold for the next one and staying.
    (void)mallopt(M_MMAP_THRESHOLD, static_cast<int>(64 * KIB));
    (void)std::printf("bankcut, bankcut_floor (the least work a split can take) and cp of the whole bank, in\n"
                      "turns, %d rounds after a warm-up. Medians of the time of each run, from fork to wait;\n"
                      "bankcut/floor is the median of the ratios within a round; the peak RSS is the highest\n"
                      "of the rounds, from wait4.\n",
                      rounds);
    std::error_code error;
    struct Place {
        const char* name;
        const char* heading;
        std::string scratch;
    };
    std::vector<Place> places;
    if (fs::is_directory("/dev/shm", error))
        places.push_back({"tmpfs", "tmpfs (/dev/shm)", make_scratch("/dev/shm")});
    else
        (void)std::printf("\ntmpfs: skipped, there is no /dev/shm\n");
    const std::string disk = make_scratch(fs::path(BANKCUT_BINARY).parent_path().string());
    places.push_back({"disk", "Disk of the build folder", disk});
    if (!static_binary.empty())
        bench_start_up(places.front().scratch, rounds, static_binary, places.front().heading);
    bool within = true;
    for (const Place& place : places) {
        (void)std::printf("\n%s\n", place.heading);
        within = bench_workloads(place.scratch, rounds) && within;
    }
    (void)std::printf("\nbankcut/floor %s %.2f on every workload\n", within ? "stays within" : "does NOT stay within",
                      MOST_OVER_FLOOR);
    (void)std::printf("\nbankcut on single samples, %d rounds after a warm-up\n", SINGLE_ROUNDS);
    for (const Place& place : places)
        bench_gigabyte(place.scratch, place.name);
    bench_longest_entry(disk, "disk");
    // What the RSS figures cannot go below: a program that does nothing,
    // started the same way.
    (void)std::printf("  /bin/true, for scale: peak RSS %ld KiB\n", run("/", {"true"}).max_rss_kib);
    bench_calls(places.front().scratch, places.front().heading);
    remove_scratch();
    return 0;
}
