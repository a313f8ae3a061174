// SPDX-License-Identifier: MIT
// A file the user agreed to replace: it keeps everything it had besides its
// bytes, it is the old file or the whole new one after a full disk or a
// kill -9, and its replacement never leaves the folder the tool runs in,
// however the folders on its way are swapped meanwhile. The inputs are never
// offered for replacing, whatever device number a view of them shows.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "cli/harness.h"

namespace {

namespace fs = std::filesystem;

using Names = std::vector<std::string>;

// A sample this long is looked at before it is copied: the question comes
// first, and the first copy after it goes into the new file.
constexpr std::size_t LOOKED_AT_FIRST = std::size_t{2} << 20;

// The group the ordinary user of the tests is in besides its own.
constexpr gid_t USERS_GROUP = 100;

// The file flags a user sets that a replaced file keeps (chattr's d, A).
constexpr int KEPT_FLAGS = FS_NODUMP_FL | FS_NOATIME_FL;

// All that a file has besides its bytes, as the tool is to keep it.
struct Facts {
    mode_t mode = 0;
    uid_t owner = 0;
    gid_t group = 0;
    std::map<std::string, std::string> attributes;  // extended attributes, access control lists among them
    int flags = 0;
    ino_t file = 0;
};

Facts facts_of(const std::string& name)
{
    Facts facts;
    struct stat status = {};
    if (lstat(name.c_str(), &status) != 0)
        return facts;
    facts.mode = status.st_mode;
    facts.owner = status.st_uid;
    facts.group = status.st_gid;
    facts.file = status.st_ino;
    char names[4096];
    const ssize_t length = llistxattr(name.c_str(), names, sizeof names);
    for (ssize_t at = 0; at < length; at += static_cast<ssize_t>(std::strlen(names + at)) + 1) {
        char value[4096];
        const ssize_t size = lgetxattr(name.c_str(), names + at, value, sizeof value);
        facts.attributes[names + at] = std::string(value, static_cast<std::size_t>(std::max<ssize_t>(size, 0)));
    }
    const int fd = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &facts.flags) == 0)
        facts.flags &= KEPT_FLAGS;
    if (fd >= 0)
        close(fd);
    return facts;
}

// Expects the second file to have all the first had besides its bytes.
void expect_same_facts(const Facts& before, const Facts& after)
{
    EXPECT_EQ(after.mode, before.mode) << std::oct << after.mode << " for " << before.mode;
    EXPECT_EQ(after.owner, before.owner);
    EXPECT_EQ(after.group, before.group);
    EXPECT_EQ(after.attributes, before.attributes);
    EXPECT_EQ(after.flags, before.flags);
}

// An access control list as Linux keeps it in an extended attribute: the
// owner, one more user (read only), the group, the mask and the others.
std::string access_list(std::uint32_t user, bool mask_only)
{
    const auto entry = [](std::uint16_t tag, std::uint16_t permissions, std::uint32_t id) {
        std::string bytes(8, '\0');
        bytes[0] = static_cast<char>(tag);
        bytes[2] = static_cast<char>(permissions);
        for (std::size_t i = 0; i < 4; ++i)
            bytes[4 + i] = static_cast<char>(id >> (8 * i));
        return bytes;
    };
    constexpr std::uint32_t NONE = 0xFFFFFFFF;
    std::string list = std::string("\x02\0\0\0", 4) + entry(0x01, 6, NONE);
    list += entry(0x02, mask_only ? 6 : 4, user) + entry(0x04, 4, NONE) + entry(0x10, mask_only ? 6 : 4, NONE);
    return list + entry(0x20, 0, NONE);
}

// A kind of old file, made at a name in a folder by make().
struct Kind {
    const char* label;
    std::function<void(const std::string& file, const std::string& folder)> make;
    bool unprivileged;  // the run is an ordinary user's, in the group of the file it owns
    bool in_place;      // the old file has another name, and is written where it stands
};

class ReplacedFile : public CliTest {
protected:
    static std::vector<Kind> kinds()
    {
        const auto set = [](const std::string& name, const char* attribute, const std::string& value) {
            ASSERT_EQ(setxattr(name.c_str(), attribute, value.data(), value.size(), 0), 0) << attribute;
        };
        return {
            {"owner, group and permissions",
             [](const std::string& file, const std::string&) {
                 ASSERT_EQ(chown(file.c_str(), 1234, 5678), 0);
                 ASSERT_EQ(chmod(file.c_str(), 0640), 0);
             },
             false, false},
            {"a set-group bit and a group its owner is in",
             [](const std::string& file, const std::string& folder) {
                 ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
                 ASSERT_EQ(chown(file.c_str(), 65534, USERS_GROUP), 0);
                 ASSERT_EQ(chmod(file.c_str(), 02750), 0);
             },
             true, false},
            {"a user attribute (where a download came from)",
             [set](const std::string& file, const std::string&) {
                 set(file, "user.xdg.origin.url", "https://example.com/kick.pcm");
             },
             false, false},
            {"a security attribute (a label)",
             [set](const std::string& file, const std::string&) {
                 set(file, "security.bankcut", "system_u:object_r:audio_t:s0");
             },
             false, false},
            {"an access control list",
             [set](const std::string& file, const std::string&) {
                 set(file, "system.posix_acl_access", access_list(1234, false));
             },
             false, false},
            {"no access control list, in a folder with a default one",
             [set](const std::string&, const std::string& folder) {
                 set(folder, "system.posix_acl_default", access_list(1234, true));
             },
             false, false},
            {"file flags (chattr +d +A)",
             [](const std::string& file, const std::string&) {
                 const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
                 int flags = 0;
                 ASSERT_EQ(ioctl(fd, FS_IOC_GETFLAGS, &flags), 0);
                 flags |= KEPT_FLAGS;
                 ASSERT_EQ(ioctl(fd, FS_IOC_SETFLAGS, &flags), 0);
                 close(fd);
             },
             false, false},
            {"two names",
             [](const std::string& file, const std::string& folder) {
                 ASSERT_EQ(link(file.c_str(), (folder + "/../other").c_str()), 0);
             },
             false, true},
            // Its owner's writes take the set-group bit away: given back.
            {"two names, a set-group bit and a group its owner is in",
             [](const std::string& file, const std::string& folder) {
                 ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
                 ASSERT_EQ(chown(file.c_str(), 65534, USERS_GROUP), 0);
                 ASSERT_EQ(chmod(file.c_str(), 02770), 0);
                 ASSERT_EQ(link(file.c_str(), (folder + "/../other").c_str()), 0);
             },
             true, true},
        };
    }

    // Makes the folder, the old file in it, and the kind of old file.
    void make_old(const Kind& kind, const std::string& folder, const std::string& old_file)
    {
        fs::create_directories(path(folder));
        write(folder + "/a.pcm", old_file);
        kind.make(path(folder + "/a.pcm"), path(folder));
        if (kind.unprivileged)
            share_with_unprivileged();
    }

    static RunOptions options_for(const Kind& kind)
    {
        RunOptions options;
        options.unprivileged = kind.unprivileged;
        if (kind.unprivileged)
            options.groups = {USERS_GROUP};
        return options;
    }
};

// After Y each kind of old file is replaced by the whole sample, with all
// it had kept: a new file in its place, or, for a file of two names, the
// same file written where it stands; nothing else is left in its folder.
TEST_F(ReplacedFile, KeepsEverythingItHad)
{
    LINUX_ONLY("owners, extended attributes and file flags of Linux");
    REQUIRE_CAPABILITY(geteuid() == 0, ROOT_CAPABILITY);
    for (const std::size_t length : {std::size_t{5000}, LOOKED_AT_FIRST}) {
        for (const Kind& kind : kinds()) {
            SCOPED_TRACE(std::string(kind.label) + ", " + std::to_string(length) + " bytes");
            reset();
            const std::string sample = sample_bytes(length, 3);
            write("bos.PDX", make_bank({sample}, 1));
            write("bos.PDL", "0 d/a.pcm\n");
            make_old(kind, "d", "old file");
            const Facts before = facts_of(path("d/a.pcm"));
            const ConsoleResult console = run_at_console({"bos", "bos"}, {"y"}, options_for(kind));
            EXPECT_EQ(console.result.status, 0) << console.console;
            EXPECT_EQ(console.result.out, banner() + extracted("d/a.pcm"));
            EXPECT_TRUE(read("d/a.pcm") == sample);
            const Facts after = facts_of(path("d/a.pcm"));
            expect_same_facts(before, after);
            EXPECT_EQ(after.file == before.file, kind.in_place);
            EXPECT_EQ(files_in("d"), (Names{"a.pcm"}));
            if (kind.in_place) {
                EXPECT_TRUE(read("other") == sample);
            }
        }
    }
}

// A full disk after Y: the message, status 255, and each kind of old file
// as it was, with all it had, and nothing of the new one beside it. The
// folder is a small file system of its own; the bank lies elsewhere.
TEST_F(ReplacedFile, FullDiskKeepsItAsItWas)
{
    LINUX_ONLY("owners, extended attributes and file flags of Linux");
    REQUIRE_CAPABILITY(geteuid() == 0, ROOT_CAPABILITY);
    const std::string old_file = sample_bytes(100000, 5);
    for (const Kind& kind : kinds()) {
        SCOPED_TRACE(kind.label);
        reset();
        fs::create_directories(path("small"));
        REQUIRE_CAPABILITY(mount("tmpfs", path("small").c_str(), "tmpfs", 0, "size=1m") == 0, TMPFS_CAPABILITY);
        // Let go of the mount however the test ends, before its folder goes.
        const struct Unmount {
            std::string at;
            ~Unmount() { (void)umount2(at.c_str(), MNT_DETACH); }
        } unmount{path("small")};
        write("bos.PDX", make_bank({sample_bytes(LOOKED_AT_FIRST, 6)}, 1));
        write("bos.PDL", "0 small/d/a.pcm\n");
        make_old(kind, "small/d", old_file);
        ASSERT_EQ(chmod(path("small").c_str(), 0777), 0);
        const Facts before = facts_of(path("small/d/a.pcm"));
        const ConsoleResult console = run_at_console({"bos", "bos"}, {"y"}, options_for(kind));
        EXPECT_EQ(console.questions, 1);
        EXPECT_EQ(console.result.status, 255);
        EXPECT_NE(console.console.find(on_terminal(disk_full())), std::string::npos) << console.console;
        EXPECT_TRUE(read("small/d/a.pcm") == old_file);
        const Facts after = facts_of(path("small/d/a.pcm"));
        expect_same_facts(before, after);
        EXPECT_EQ(after.file, before.file);
        EXPECT_EQ(files_in("small/d"), (Names{"a.pcm"}));
    }
}

// kill -9 at each moment of a replacement, which no handler sees: the name
// holds the old file or the whole sample, each with all the old file had.
// Only the moment between the new file's hidden name and the rename may
// leave that hidden name beside it, holding the whole sample. A file written
// in place is the old one until the whole new file is copied into it, which
// kill -9 may cut short: only the moment before is tried for it.
TEST_F(ReplacedFile, KilledAtAnyMomentItIsTheOldOneOrTheWholeNewOne)
{
    LINUX_ONLY("strace holds the Linux binary");
    REQUIRE_CAPABILITY(geteuid() == 0, ROOT_CAPABILITY);
    REQUIRE_TRACING();
    const struct {
        const char* label;
        std::string inject;
        bool in_place_too;
    } moments[] = {
        {"the copy into the new file", std::string("inject=") + copy_call() + ":signal=KILL:when=1", true},
        {"the new file's carry-over", "inject=fchmod:signal=KILL:when=1", false},
        {"the new file's hidden name", "inject=linkat:signal=KILL:when=1", false},
        {"the rename", "inject=rename,renameat,renameat2:signal=KILL:when=1", false},
    };
    const std::string sample = sample_bytes(LOOKED_AT_FIRST, 7);
    for (const Kind& kind : kinds()) {
        for (const auto& moment : moments) {
            if (kind.in_place && !moment.in_place_too)
                continue;
            SCOPED_TRACE(std::string(kind.label) + ", killed at " + moment.label);
            reset();
            write("bos.PDX", make_bank({sample}, 1));
            write("bos.PDL", "0 d/a.pcm\n");
            make_old(kind, "d", "old file");
            const Facts before = facts_of(path("d/a.pcm"));
            RunOptions options = options_for(kind);
            options.traced_by = strace_with({"-e", moment.inject});
            const ConsoleResult console = run_at_console({"bos", "bos"}, {"y"}, options);
            EXPECT_TRUE(console.result.status == 137 || console.result.status == 0) << console.result.status;
            const std::string left = read("d/a.pcm");
            EXPECT_TRUE(left == "old file" || left == sample) << "a.pcm holds " << left.size() << " bytes";
            expect_same_facts(before, facts_of(path("d/a.pcm")));
            for (const std::string& name : files_in("d")) {
                if (name == "a.pcm")
                    continue;
                // The portable build writes the new file under its hidden name
                // from the start: kill -9 during the copy leaves a start of it.
                const std::string hidden = read("d/" + name);
                EXPECT_TRUE(name.starts_with(".bankcut-") &&
                            (PORTABLE_BUILD ? sample.starts_with(hidden) : hidden == sample))
                    << "left: " << name;
            }
        }
    }
}

// The folder a link leads into is swapped for a link that leads out, while
// the old file is locked or the sample copied, and back before the new
// file takes the old one's place: the replacement is made and named in the
// folder that was checked and held, and nothing outside changes, neither a
// file nor a hidden name. Held at the lock or the copy, and at the hidden
// name's link.
TEST_F(ReplacedFile, FolderSwappedMeanwhileNeverSendsItOutside)
{
    LINUX_ONLY("strace holds the Linux binary");
    REQUIRE_TRACING();
    const struct {
        const char* label;
        std::string held;  // where the folder is swapped
        bool swapped_back;
    } cases[] = {
        {"swapped at the lock, then back", "inject=flock:delay_enter=1000000", true},
        {"swapped during the copy, then back", std::string("inject=") + copy_call() + ":delay_enter=1000000", true},
        {"swapped during the copy, and left so", std::string("inject=") + copy_call() + ":delay_enter=1000000", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        reset();
        const std::string sample = sample_bytes(LOOKED_AT_FIRST, 8);
        write("run/bos.PDX", make_bank({sample}, 1));
        write("run/bos.PDL", "0 lk.pcm\n");
        write("run/sub/y.pcm", "inside file");
        write("out/y.pcm", "outside file");
        ASSERT_EQ(chmod(path("out/y.pcm").c_str(), 0600), 0);
        ASSERT_EQ(symlink("sub/y.pcm", path("run/lk.pcm").c_str()), 0);
        RunOptions options;
        options.folder = "run";
        // The whole new file is held before it gets its hidden name; in the
        // portable build, which wrote it under one from the start, before
        // the rename.
        options.traced_by =
            strace_with({"-e", c.held, "-e",
                         PORTABLE_BUILD ? "inject=renameat:delay_enter=1000000" : "inject=linkat:delay_enter=1000000"});
        bool out = false;
        bool back = false;
        const auto whole_in = [&](const char* folder) {
            return writes_in(path(folder), static_cast<long long>(sample.size()) - 1);
        };
        options.while_running = [&](pid_t) {
            if (!out && writes_in(path("run/sub"), -1)) {
                ASSERT_EQ(rename(path("run/sub").c_str(), path("run/real").c_str()), 0);
                ASSERT_EQ(symlink("../out", path("run/sub").c_str()), 0);
                out = true;
            } else if (out && !back && c.swapped_back && (whole_in("run/real") || whole_in("out"))) {
                ASSERT_EQ(unlink(path("run/sub").c_str()), 0);
                ASSERT_EQ(rename(path("run/real").c_str(), path("run/sub").c_str()), 0);
                back = true;
            }
        };
        const ConsoleResult console = run_at_console({"bos", "bos"}, {"y"}, options);
        EXPECT_TRUE(out);
        EXPECT_EQ(back, c.swapped_back);
        EXPECT_EQ(console.result.status, 0) << console.console;
        EXPECT_TRUE(read("out/y.pcm") == "outside file");
        EXPECT_EQ(files_in("out"), (Names{"y.pcm"}));
        EXPECT_TRUE(read(c.swapped_back ? "run/sub/y.pcm" : "run/real/y.pcm") == sample);
    }
}

// The bank seen through a FUSE view of its folder, where it shows another
// device number: named in the list, or through a link into the view, with
// or without an extended attribute, it is refused as the bank itself is,
// with no question, and left byte for byte. The banks are made before the
// view, whose cached times would otherwise lag behind them for a moment.
TEST_F(ReplacedFile, BankBehindAFuseViewIsNeverReplaced)
{
    LINUX_ONLY("bindfs is a Linux file system");
    const std::string bank = make_bank({sample_bytes(5000, 9), "x"}, 2);
    write("data/bos.PDX", bank);
    write("data/marked.PDX", bank);
    ASSERT_EQ(setxattr(path("data/marked.PDX").c_str(), "user.xdg.origin.url", "x", 1, 0), 0);
    const FuseFolder view(path("data"), path("view"));
    REQUIRE_CAPABILITY(view.mounted, FUSE_CAPABILITY);
    struct stat real = {};
    struct stat seen = {};
    ASSERT_EQ(stat(path("data/bos.PDX").c_str(), &real), 0);
    ASSERT_EQ(stat(path("view/bos.PDX").c_str(), &seen), 0);
    // The premise: the view shows the bank under another device number.
    ASSERT_NE(real.st_dev, seen.st_dev);
    ASSERT_EQ(symlink("view/bos.PDX", path("bos.pcm").c_str()), 0);
    ASSERT_EQ(symlink("view/marked.PDX", path("marked.pcm").c_str()), 0);
    const struct {
        const char* bank;  // below data/, for its bank and its list
        const char* name;
    } cases[] = {
        {"bos", "view/bos.PDX"},
        {"bos", "bos.pcm"},
        {"marked", "view/marked.PDX"},
        {"marked", "marked.pcm"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string inputs = std::string("data/") + c.bank;
        write(inputs + ".PDL", std::string("0 ") + c.name + "\n1 after.pcm\n");
        const ConsoleResult console = run_at_console({inputs, inputs}, {"y"});
        EXPECT_EQ(console.questions, 0);
        EXPECT_EQ(console.result.status, 255);
        EXPECT_EQ(console.result.out, banner());
        EXPECT_NE(console.console.find(on_terminal(open_failure(c.name))), std::string::npos) << console.console;
        EXPECT_TRUE(read(inputs + ".PDX") == bank);
        EXPECT_FALSE(exists("after.pcm"));
    }
}

}  // namespace
