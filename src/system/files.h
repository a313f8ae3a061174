// SPDX-License-Identifier: MIT
// Files, one system operation to a function: open, read, make, name, copy,
// empty, remove and close, by the system's own handles. What the tool does
// with them, and when, is decided above.
#pragma once

#include <cstddef>
#include <cstdint>

// A file the system holds open for the tool: a descriptor on POSIX, a
// handle on Windows.
using SystemFile = std::intptr_t;
constexpr SystemFile NO_FILE = -1;

// Why the last file operation failed, as far as the tool tells causes
// apart.
enum FileError {
    FILE_EXISTS,       // something stands at the name
    FILE_MISSING,      // nothing stands at the name, or its folder is missing
    FILE_IS_FOLDER,    // a folder stands at the name
    FILE_NO_UNNAMED,   // the file system makes no unnamed files
    FILE_NO_ROOM,      // a full disk, a quota, a file-size limit
    FILE_UNSUPPORTED,  // the system does not do this with these files
    FILE_LEAVES,       // a link would take the name out of the current folder
    FILE_OTHER,
};
FileError file_error();

// How the system names files: which bytes part folders, which bytes take a
// name elsewhere, whether names are bytes or characters, and which names the
// system would change or take for a device.
struct NameRules {
    const char* separators;     // "/" on POSIX; "/\\" on Windows
    const char* leaving_bytes;  // bytes that name a drive or a stream (":" on Windows)
    bool names_are_bytes;       // false: a name is characters, and bytes that make none do not open
    bool has_device_names;      // CON, NUL, COM1… stand in every folder
    bool drops_trailing_dots;   // a trailing dot or blank falls away from a name
};

// A POSIX system parts folders at a slash alone; every other byte belongs to
// the name, which is bytes to it.
constexpr NameRules POSIX_NAME_RULES = {"/", "", true, false, false};

// Windows parts folders at a backslash as well as at a slash, and a name
// that starts with either is absolute, from the root of the current drive
// to a server's share and the long-path prefix. ':' names a drive ("C:x.pcm"
// is a file in the current folder of drive C) or a stream hidden inside a
// file ("kick.pcm:x").
constexpr NameRules WINDOWS_NAME_RULES = {"/\\", ":", false, true, true};

// The rules of the system the tool is built for: one of the two.
extern const NameRules SYSTEM_NAME_RULES;

// Opens a file to read; never a folder.
SystemFile file_open_to_read(const char* name);

// Reads up to size bytes at the position, without moving anything; *count
// is 0 at the end. One read.
bool file_read_at(SystemFile file, std::uint64_t position, unsigned char* bytes, std::size_t size, std::size_t* count);

// Reads up to size bytes from where the file stands. *count is 0 at its end.
bool file_read(SystemFile file, unsigned char* bytes, std::size_t size, std::size_t* count);

// Writes all the bytes where the file stands; false when it took fewer.
bool file_write(SystemFile file, const unsigned char* bytes, std::size_t size);

// The current folder, as a folder held open.
constexpr SystemFile CURRENT_FOLDER = -100;

// Opens the folder of a name to make files in; with beneath, every part of
// it resolved below the current folder (FILE_LEAVES when a link would take
// it out; Windows opens every folder so). "." is CURRENT_FOLDER, and needs
// no open. On Windows the folder is held so that nobody can rename or
// remove it while it is open.
SystemFile file_open_folder(const char* folder, bool beneath);

// How many folders of file_open_folder the tool holds open at once, the
// current folder aside: the folder of a list's name and, where a link
// stands there, the folder it leads to. Windows keeps a table of this size.
constexpr std::size_t FOLDERS_HELD_AT_ONCE = 2;

// Closes a folder of file_open_folder.
void file_close_folder(SystemFile folder);

// Makes a file nobody sees, in the folder (which holds the name), to write
// and read back, and to be named by file_give_name: an unnamed file on
// Linux (FILE_NO_UNNAMED where the file system has none), a file made under
// the hidden name given in the folder held open and deleted when its
// handle closes on Windows (FILE_EXISTS where that name is taken).
SystemFile file_make_unnamed(SystemFile folder, const char* hidden);

// Gives a file of file_make_unnamed its name, last being the name's last
// part, in the folder, without replacing anything there (FILE_EXISTS).
// Where the system cannot give it a second name (Windows on a file system
// without hard links), the file itself is renamed there, by a rename that
// does not replace.
bool file_give_name(SystemFile file, SystemFile folder, const char* last);

// Makes a file to write and read back under the last part of a name in the
// folder, failing with FILE_EXISTS when anything stands there (a link
// included).
SystemFile file_make_exclusive(SystemFile folder, const char* last);

// Opens the file that stands at the last part of a name in the folder, to
// write into it as it is; a FIFO without a reader fails instead of waiting.
// A symbolic link there is not followed: the tool finds its target itself.
// Where the system follows one all the same (Wine), what it led to is
// refused (FILE_LEAVES).
SystemFile file_open_existing(SystemFile folder, const char* last);

// Keeps a second run of the tool from writing the same file (the lock goes
// with the handle).
bool file_lock(SystemFile file);

// What a file is: the device and the file on it, and its change time, so
// that a file made anew with a number used before is another file.
struct FileIdentity {
    std::uint64_t device;
    std::uint64_t file;
    std::int64_t changed;
    // Its length and its modification time, which with the file's number
    // and change time tell the same file under another device number (a
    // FUSE view of a folder shows its files so).
    std::uint64_t size;
    std::int64_t modified;
    bool is_folder;
    bool is_regular;      // an ordinary file, not a device, a pipe or a folder
    bool is_link;         // a symbolic link (or a reparse point) itself
    std::uint64_t links;  // how many names the file has
    // Its permissions as the system writes them, and its owner and group.
    // Windows has none of these numbers: there they are digests of the
    // access control list and of the owner's and group's identifiers, which
    // tell only whether two files have the same.
    std::uint32_t mode;
    std::uint32_t owner;
    std::uint32_t group;
};

// What stands at the last part of a name in the folder, itself (a link as
// a link). false when nothing does; FILE_LEAVES where the system follows a
// link there by itself (Wine, for those of the file system below it) and
// it leads out of the current folder.
bool file_look(SystemFile folder, const char* last, FileIdentity* identity);

// What the name leads to, every part of it resolved below the current
// folder, each link judged by what it says before anything is opened
// through it: FILE_LEAVES when a link would take it out, FILE_MISSING when
// it leads nowhere.
bool file_look_through(const char* name, FileIdentity* identity);

// What an open file is.
bool file_identify(SystemFile file, FileIdentity* identity);

// Reads the target of the symbolic link at the last part of a name in the
// folder into target (size bytes, with its terminator), as the link says it
// (on Windows a junction's too); false when it is no link or the target
// does not fit. Where the system followed the link by itself (Wine), the
// full path of what it led to.
bool file_link_target(SystemFile folder, const char* last, char* target, std::size_t size);

// Sets the length of an ordinary file: what lies past the old end reads as
// zeros.
bool file_set_length(SystemFile file, std::uint64_t length);

// Copies up to length bytes from the position in the first file to where
// the second stands, in the system, without passing them through the tool;
// *copied tells how many. Stops early, true, at the end of the first file
// (or where the system copies no further from it). false with
// FILE_UNSUPPORTED where the system cannot copy between these files (a way
// it refused is not tried again in the same call; the next call, for
// another output, tries every way anew), FILE_NO_ROOM when the output took
// fewer; what is left is the caller's to copy.
bool file_copy_in_system(SystemFile from, std::uint64_t position, std::uint64_t length, SystemFile to,
                         std::uint64_t* copied);

// Removes the file held open under the last part of a name in the folder,
// only while that name still leads to that very file (device, file and
// change time), and empties it first. Safe in a signal handler. false when
// it stays. A file that cannot be emptied is not removed either, on every
// system: it may have other names (hard links) that the tool cannot name,
// and removed it would live on under those with part of a sample in it,
// unseen and unreported; kept, it stands where the caller's message says.
bool file_remove_held(SystemFile file, SystemFile folder, const char* last);

// Takes the name of a file held open away from it, only while the name in
// the folder still leads to that very file: the file lives on, unseen, for
// as long as it is held. false when the name stays.
bool file_unname(SystemFile file, SystemFile folder, const char* last);

// Closes the file; false when the close reported a failure.
bool file_close(SystemFile file);

// Gives the new file all that the old one has besides its bytes: on POSIX
// its owner and group, every extended attribute (an access control list
// and a security label among them) and no other, its file flags, and last
// its permissions, set-user and set-group bits included; on Windows its
// attributes, its streams besides the data and its security. false, the
// new file then half done, where any of it cannot be given.
bool file_carry_over(SystemFile old, SystemFile made);

// Gives the file the permissions of a mode from FileIdentity again, where
// they changed; nothing on Windows, where the mode is a digest.
bool file_keep_mode(SystemFile file, std::uint32_t mode);

// Lets go of the file a rename is to replace, where the system replaces no
// file that is open (Windows, by anyone): there it is closed and *file
// becomes NO_FILE. Elsewhere it stays open.
void file_let_go_before_rename(SystemFile* file);

// Moves the name from to the name to in the folder, in one step that
// replaces what stood at to.
bool file_rename(SystemFile folder, const char* from, const char* to);

// Moves the name from to the name to in the folder without replacing
// anything there (FILE_EXISTS where something stands at to): in one step
// where the system has such a rename, else by a second name and the first
// one taken away.
bool file_rename_new(SystemFile folder, const char* from, const char* to);
