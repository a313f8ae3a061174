// SPDX-License-Identifier: MIT
// Many generated banks and lists, run through the real tool with no console
// and checked against a model of the tool written here, apart from its code:
// the exit status, both streams, and every file in the folder afterwards.
//
//   BANKCUT_RANDOM_SEED=n     the seed of the first case (each case has its own)
//   BANKCUT_RANDOM_CASES=n    how many cases (default 300)
//   BANKCUT_SOAK_SECONDS=n    instead, as many cases as fit in n seconds
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "cli/harness.h"
#include "common/convert.h"

namespace {

constexpr std::uint32_t DEFAULT_SEED = 20261211;
constexpr long DEFAULT_CASES = 300;
constexpr std::int64_t FIRST_UNREACHABLE = std::int64_t{1} << 31;

long from_environment(const char* name, long fallback)
{
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? std::strtol(value, nullptr, 10) : fallback;
}

// A source of choices. std::mt19937 gives the same numbers everywhere, and
// the helpers here use it in one fixed way, so a seed replays its case.
struct Dice {
    explicit Dice(std::uint32_t seed)
        : engine(seed)
    {
    }

    // A number from 0 to count - 1.
    std::uint32_t below(std::uint32_t count) { return static_cast<std::uint32_t>(engine() % count); }
    bool one_in(std::uint32_t count) { return below(count) == 0; }
    char byte() { return static_cast<char>(below(256)); }

    std::mt19937 engine;
};

// ---- generating a case ----------------------------------------------------

// The encodings a list of bytes may be read in.
enum class Reading { cp932, utf8, eucjp };

// How the model reads a list of bytes (below); nothing where it cannot tell.
std::optional<Reading> list_reading(const std::string& list);

struct Case {
    std::string bank;
    std::string list;
    std::vector<std::string> args;
    std::map<std::string, std::string> existing;  // files there before the run, by their names on Linux
};

// Names the list may give: files to write, a file twice, a folder, a missing
// folder, the inputs themselves, code page 932 bytes (which no other
// encoding reads as characters), a C1 control in UTF-8, a pair code page 932
// leaves empty before a backslash, and bytes that read as UTF-8 and as code
// page 932 with a backslash inside a character.
std::vector<std::string> name_pool()
{
    std::vector<std::string> pool = {"a.pcm",
                                     "b.pcm",
                                     "dup.pcm",
                                     "sub/c.pcm",
                                     "nodir/d.pcm",
                                     "sub",
                                     "bos.PDX",
                                     "bos.PDL",
                                     cp932("音色.pcm"),
                                     cp932("ﾊｲﾊｯﾄ.pcm"),
                                     "tail.",
                                     std::string("\xC2\x9B") + "c1.pcm",
                                     "x\x87\xF0\\e.pcm",
                                     "\xC3\x81\\\xC6\x87.pcm"};
    // Windows allows no tab in a name.
    if (!under_wine())
        pool.emplace_back("tab\there.pcm");
    return pool;
}

// The name on Linux of a file the list names in code page 932, which the
// run before made of it.
std::string existing_name(const std::string& name)
{
    std::string made;
    return try_convert(name, "CP932", "UTF-8", &made) ? made : name;
}

// Whether Windows would take the name for another: a device (CON, NUL,
// COM1, ...), or one of the inputs written in other capitals.
bool is_taken_on_windows(const std::string& name)
{
    if (name == "bos.pdx" || name == "bos.pdl")
        return true;
    const std::string base = name.substr(0, name.find('.'));
    static const std::set<std::string> devices = {"con",  "prn",  "aux",  "nul",  "com1", "com2", "com3", "com4",
                                                  "com5", "com6", "com7", "com8", "com9", "lpt1", "lpt2", "lpt3",
                                                  "lpt4", "lpt5", "lpt6", "lpt7", "lpt8", "lpt9"};
    return devices.contains(base);
}

// A made-up name. On Linux any byte but '/' may stand in it; under Wine only
// lower-case letters, digits, dots and dashes, which Windows takes as they
// are and which compare alike in any case.
std::string random_name(Dice& dice)
{
    std::string name;
    for (;;) {
        name.clear();
        const std::uint32_t length = dice.below(12);
        for (std::uint32_t i = 0; i < length; ++i) {
            if (under_wine()) {
                const char* const letters = "abcdefghijklmnopqrstuvwxyz0123456789.-";
                name += letters[dice.below(38)];
            } else {
                char c = dice.byte();
                while (c == '/' || c == '\n' || c == '\r' || c == '\0' || c == '\x1a')
                    c = dice.byte();
                name += c;
            }
        }
        if (!under_wine() || !is_taken_on_windows(name))
            return name;
    }
}

// A byte of a line of garbage. No '/', which could lead a name out of the
// folder; under Wine only bytes that Windows takes in a name, and the list's
// own separators.
char garbage_byte(Dice& dice)
{
    if (under_wine()) {
        const char* const bytes = "0123456789abcdefghijklmnopqrstuvwxyz.- =*";
        return bytes[dice.below(41)];
    }
    char c = dice.byte();
    while (c == '/' || c == '\n' || c == '\x1a')
        c = dice.byte();
    return c;
}

std::string pcm_number_text(Dice& dice, std::uint32_t entries)
{
    switch (dice.below(20)) {
    case 0:
        return "268435455";  // the last directory position below 2^31
    case 1:
        return "268435456";  // the first at 2^31
    case 2:
        return "99999999999";
    case 3:
        return "00" + std::to_string(dice.below(entries + 4));
    default:
        return std::to_string(dice.below(entries + 4));
    }
}

std::string random_line(Dice& dice, std::uint32_t entries, const std::vector<std::string>& pool)
{
    std::string line;
    switch (dice.below(10)) {
    case 0:
        return "* " + random_name(dice);
    case 1:
        return "";
    case 2:
        return " 1 " + pool[0];  // an entry behind a blank is none
    case 3: {
        // A line of garbage, long or short, which may read as an entry.
        const std::uint32_t length = dice.below(dice.one_in(3) ? 600 : 40);
        for (std::uint32_t i = 0; i < length; ++i)
            line += garbage_byte(dice);
        return line;
    }
    default:
        break;
    }
    line = pcm_number_text(dice, entries);
    // A tab does not end the number, so such a line has an empty name.
    const char* const separators[] = {" ", "=", " = ", "  ", " ", "=", " ", "\t"};
    line += separators[dice.below(8)];
    line += dice.one_in(3) ? random_name(dice) : pool[dice.below(static_cast<std::uint32_t>(pool.size()))];
    if (dice.one_in(3))
        line += " * a comment " + random_name(dice);
    if (dice.one_in(8))
        line += std::string(dice.below(300), 'p');  // runs past 255 bytes
    return line;
}

std::string random_list(Dice& dice, std::uint32_t entries)
{
    const std::vector<std::string> pool = name_pool();
    std::string list;
    const std::uint32_t lines = dice.below(14);
    for (std::uint32_t i = 0; i < lines; ++i) {
        std::string line = random_line(dice, entries, pool);
        // A carriage return in the middle of a line is dropped as well.
        if (!line.empty() && dice.one_in(10))
            line.insert(dice.below(static_cast<std::uint32_t>(line.size())), "\r");
        list += line;
        if (i + 1 < lines || !dice.one_in(3))
            list += dice.one_in(2) ? "\r\n" : "\n";
    }
    if (dice.one_in(10))
        list.insert(dice.below(static_cast<std::uint32_t>(list.size()) + 1), "\x1a");
    // A list that begins with a UTF-16 byte-order mark is read as UTF-16,
    // which the model leaves to tests of its own.
    if (list.starts_with("\xFF\xFE") || list.starts_with("\xFE\xFF"))
        list.insert(0, "*");
    // Some editors put a UTF-8 byte-order mark in front.
    if (dice.one_in(10))
        list.insert(0, "\xEF\xBB\xBF");
    return list;
}

std::string random_bank(Dice& dice, std::uint32_t entries)
{
    const std::uint32_t directory = entries * 8;
    std::string data(dice.below(3000), '\0');
    for (char& c : data)
        c = dice.byte();
    // A list number past the directory reads an entry out of the samples;
    // every offset found there stays below 2^31, so that most such runs go
    // on, and every length below 64 KiB, so that no case asks for gigabytes.
    for (std::size_t at = 0; at < data.size(); at += 8) {
        data[at] = static_cast<char>(data[at] & 0x7F);
        for (std::size_t i = at + 4; i < at + 6 && i < data.size(); ++i)
            data[i] = '\0';
    }
    const auto size = static_cast<std::uint32_t>(directory + data.size());
    std::string bank;
    for (std::uint32_t n = 0; n < entries; ++n) {
        std::uint32_t offset = directory + dice.below(static_cast<std::uint32_t>(data.size()) + 1);
        std::uint32_t length = dice.below(size - offset + 1);
        switch (dice.below(12)) {
        case 0:
            length = 0;
            break;
        case 1:
            length += dice.below(5000);  // runs past the end of the bank
            break;
        case 2:
            offset = size + dice.below(100);  // starts past the end
            break;
        case 3:
            offset = 0x80000000U + dice.below(0x7FFFFFFF);  // beyond a signed 32-bit offset
            break;
        case 4:
            offset = dice.below(directory + 1);  // inside the directory
            break;
        default:
            break;
        }
        bank += bank_entry(offset, length);
    }
    bank += data;
    // Half-copied banks end anywhere, inside the directory too.
    if (dice.one_in(4))
        bank.resize(dice.below(static_cast<std::uint32_t>(bank.size()) + 1));
    return bank;
}

Case random_case(std::uint32_t seed)
{
    Dice dice(seed);
    Case c;
    const std::uint32_t entries = dice.below(25);
    c.bank = random_bank(dice, entries);
    // A list the model cannot tell the encoding of is made anew.
    do
        c.list = random_list(dice, entries);
    while (!list_reading(c.list));
    c.args = {"bos", "bos"};
    if (dice.one_in(5)) {
        const char* const out_of_range[] = {"8256", "-1"};
        c.args.push_back(dice.one_in(6) ? out_of_range[dice.below(2)] : std::to_string(dice.below(entries + 2)));
    }
    const std::vector<std::string> pool = name_pool();
    for (const std::string& name : pool) {
        if (name != "sub" && !name.starts_with("nodir/") && !name.starts_with("bos.") && dice.one_in(4))
            c.existing[existing_name(name)] = "old " + name;
    }
    return c;
}

// ---- the model --------------------------------------------------------------

struct Outcome {
    int status = 0;
    std::string out;
    std::string err;
    std::map<std::string, std::string> files;  // by name in the folder; folders map to "/"
};

// The iconv name of each encoding a list of bytes may be read in.

const char* iconv_name(Reading reading)
{
    return reading == Reading::cp932 ? "CP932" : reading == Reading::utf8 ? "UTF-8" : "EUC-JP-MS";
}

// How many bytes the character at text[at] takes in the reading: as many
// as its first byte asks for, fewer where a byte cannot go on with it;
// *asked tells how many it asked for.
std::size_t character_at(const std::string& text, std::size_t at, Reading reading, std::size_t* asked)
{
    const auto first = static_cast<unsigned char>(text[at]);
    std::size_t size = 1;
    if (first >= 0x80) {
        if (reading == Reading::cp932)
            size = (first >= 0x81 && first <= 0x9F) || (first >= 0xE0 && first <= 0xFC) ? 2 : 1;
        else if (reading == Reading::eucjp)
            size = first == 0x8F ? 3 : (first == 0x8E || first >= 0xA1) && first != 0xFF ? 2 : 1;
        else
            size = first >= 0xF0 && first <= 0xF4   ? 4
                   : first >= 0xE0 && first <= 0xEF ? 3
                   : first >= 0xC2 && first <= 0xDF ? 2
                                                    : 1;
    }
    *asked = size;
    std::size_t taken = 1;
    while (taken < size && at + taken < text.size()) {
        const auto byte = static_cast<unsigned char>(text[at + taken]);
        const bool goes_on = reading == Reading::cp932   ? byte >= 0x40 && byte <= 0xFC && byte != 0x7F
                             : reading == Reading::eucjp ? byte >= 0xA1 && byte <= 0xFE
                                                         : byte >= 0x80 && byte <= 0xBF;
        if (!goes_on)
            break;
        ++taken;
    }
    return taken;
}

// The list as the tool reads it: after its UTF-8 byte-order mark if it has
// one, up to the first 0x1A, without carriage returns, in reads of 255 bytes
// that stop after a line feed, and before a character of the reading that
// would not fit.
std::vector<std::string> list_reads(const std::string& list, Reading reading)
{
    const std::size_t start = list.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    std::string seen = list.substr(start, list.find('\x1a') - start);
    std::erase(seen, '\r');
    std::vector<std::string> reads;
    std::string read;
    for (std::size_t at = 0; at < seen.size();) {
        std::size_t asked = 1;
        const std::size_t size = character_at(seen, at, reading, &asked);
        if (read.size() + asked > 255) {
            reads.push_back(read);
            read.clear();
        }
        read += seen.substr(at, size);
        at += size;
        if (read.back() == '\n') {
            reads.push_back(read);
            read.clear();
        }
    }
    if (!read.empty())
        reads.push_back(read);
    return reads;
}

bool is_utf8(const std::string& text)
{
    std::string ignored;
    return try_convert(text, "UTF-8", "UTF-32LE", &ignored);
}

// The bytes of the full-width blank, which a list takes for a blank.
std::string full_width_blank(Reading reading)
{
    return reading == Reading::cp932 ? "\x81\x40" : reading == Reading::utf8 ? "\xE3\x80\x80" : "\xA1\xA1";
}

// A line of the list in the reading: its number field (what stands before
// the first blank, '=' or full-width blank) and its name field (from there
// to the first '*', without blanks), or nothing for a line that is no
// entry. Both end at a NUL byte.
struct Fields {
    std::string number;
    std::string name;
};

std::optional<Fields> fields_of(std::string line, Reading reading)
{
    line.resize(std::min(line.size(), line.find_first_of(std::string("\n\0", 2))));
    if (line.empty() || line[0] < '0' || line[0] > '9')
        return std::nullopt;
    Fields fields;
    bool in_name = false;
    for (std::size_t at = 0; at < line.size();) {
        std::size_t asked = 1;
        const std::size_t size = character_at(line, at, reading, &asked);
        const std::string character = line.substr(at, size);
        at += size;
        if (character == " " || character == "=" || character == full_width_blank(reading)) {
            in_name = true;
            continue;
        }
        if (in_name && character == "*")
            break;
        (in_name ? fields.name : fields.number) += character;
    }
    return fields;
}

// Whether the text is characters of the reading. The C library's EUC-JP
// takes a byte from 0x80 to 0x9F by itself for a C1 control; Windows' does
// not, nor does the tool: every character beyond ASCII has two bytes or
// three.
bool makes_characters_in(const std::string& text, Reading reading)
{
    for (std::size_t at = 0; reading == Reading::eucjp && at < text.size();) {
        std::size_t asked = 1;
        const std::size_t size = character_at(text, at, reading, &asked);
        if (size == 1 && (text[at] & 0x80) != 0)
            return false;
        at += size;
    }
    std::string characters;
    return try_convert(text, iconv_name(reading), "UTF-8", &characters);
}

// Whether any byte of the text lies above ASCII.
bool beyond_ascii_in(const std::string& text)
{
    return std::any_of(text.begin(), text.end(), [](char c) { return (c & 0x80) != 0; });
}

// How the tool reads a list of bytes: in the one encoding whose reading
// of the entries' fields (the whole lines, not the pieces) makes
// characters, or code page 932 where none does. Where several do, the
// tool weighs how plausible each reading's names are, which this model
// leaves to tests of their own: nothing.
std::optional<Reading> list_reading(const std::string& list)
{
    if (list.starts_with("\xEF\xBB\xBF"))
        return Reading::utf8;
    std::string seen = list.substr(0, list.find('\x1a'));
    std::erase(seen, '\r');
    std::vector<Reading> valid;
    bool beyond_ascii = false;
    for (const Reading reading : {Reading::cp932, Reading::utf8, Reading::eucjp}) {
        bool makes_characters = true;
        std::size_t start = 0;
        while (makes_characters && start < seen.size()) {
            const std::size_t end = std::min(seen.find('\n', start), seen.size());
            const std::optional<Fields> fields = fields_of(seen.substr(start, end - start), reading);
            if (fields &&
                (!makes_characters_in(fields->number, reading) || !makes_characters_in(fields->name, reading)))
                makes_characters = false;
            if (fields && beyond_ascii_in(fields->number + fields->name))
                beyond_ascii = true;
            start = end + 1;
        }
        if (makes_characters)
            valid.push_back(reading);
    }
    if (valid.empty() || !beyond_ascii)
        return Reading::cp932;
    if (valid.size() == 1)
        return valid[0];
    return std::nullopt;
}

// A name as the tool holds it: UTF-8, or bytes kept as they are.
struct Held {
    std::string name;
    bool kept;  // the bytes of the list, which make no name of characters
};

// Whether the byte leads a character of two bytes in code page 932.
bool is_lead(unsigned char byte)
{
    return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

// Whether the byte can follow a lead byte in code page 932.
bool is_trail(unsigned char byte)
{
    return byte >= 0x40 && byte <= 0xFC && byte != 0x7F;
}

// How many bytes of the name from at on code page 932 takes as one
// character, defined or not.
std::size_t cp932_size(const std::string& name, std::size_t at)
{
    return is_lead(static_cast<unsigned char>(name[at])) && at + 1 < name.size() &&
                   is_trail(static_cast<unsigned char>(name[at + 1]))
               ? 2
               : 1;
}

// The name as the tool holds it: UTF-8; a UTF-8 list's name that is no
// UTF-8 is kept; when the list's bytes are no characters of their encoding,
// those bytes are kept on Linux, and on Windows they are the characters with
// '?' for each byte, or code page 932 pair of bytes, that starts none.
Held held_name(const std::string& field, Reading reading)
{
    std::string name;
    if (reading == Reading::utf8)
        return {field, !is_utf8(field)};
    if (makes_characters_in(field, reading) && try_convert(field, iconv_name(reading), "UTF-8", &name))
        return {name, false};
    if (!under_wine())
        return {field, true};
    name.clear();
    for (std::size_t at = 0; at < field.size();) {
        std::size_t asked = 1;
        const std::size_t size = character_at(field, at, reading, &asked);
        std::string character;
        if (makes_characters_in(field.substr(at, size), reading) &&
            try_convert(field.substr(at, size), iconv_name(reading), "UTF-8", &character)) {
            name += character;
            at += size;
        } else {
            name += '?';
            at += cp932_size(field, at);
        }
    }
    return {name, false};
}

// The name in a report, in code page 932 like the text around it: kept
// bytes as they are.
std::string reported(const Held& held)
{
    return held.kept ? held.name : cp932_or_question(held.name);
}

// Whether Windows refuses the name: one that is no UTF-8 (from a list with
// a UTF-8 mark), one with a character no Windows name holds, or one whose
// end Windows would drop.
bool refused_on_windows(const std::string& name)
{
    return !is_utf8(name) || name.find('?') != std::string::npos ||
           (!name.empty() && (name.back() == '.' || name.back() == ' '));
}

std::int64_t leading_number(const std::string& text)
{
    std::int64_t value = 0;
    for (std::size_t i = 0; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = std::min<std::int64_t>(value * 10 + (text[i] - '0'), INT32_MAX);
    return value;
}

// The bytes of the bank from a position on, zeros past its end.
std::string bank_bytes(const std::string& bank, std::uint64_t from, std::uint64_t count)
{
    std::string bytes(count, '\0');
    for (std::uint64_t i = 0; i < count && from + i < bank.size(); ++i)
        bytes[i] = bank[from + i];
    return bytes;
}

std::uint32_t word(const std::string& bytes, std::size_t at)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
        value = value * 256 + static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// Whether a file can be made under the name: it must name no folder and
// stand in one that exists.
bool can_create(const std::string& host, const Outcome& state)
{
    if (host.empty() || host.back() == '/' || host == "." || host == ".." || state.files.contains(host))
        return false;
    const std::size_t slash = host.rfind('/');
    if (slash != std::string::npos && (host.substr(slash + 1) == "." || host.substr(slash + 1) == ".."))
        return false;
    // Linux holds at most 255 bytes in a part of a path; a code page 932
    // name can take more in UTF-8.
    const std::size_t last = slash == std::string::npos ? host.size() : host.size() - slash - 1;
    if (!under_wine() && last > 255)
        return false;
    return slash == std::string::npos || state.files.contains(host.substr(0, slash));
}

// The name of the file the tool makes on Linux: a backslash parts folders
// in a list there too, but for one that is the second byte of a code page
// 932 character, defined or not (in a name of kept bytes). Empty parts and
// "." parts fall away, as they do for the system; a name that leaves the
// folder ("..", or from the root) is empty, which names nothing the tool
// makes.
std::string linux_host(const Held& held)
{
    const std::string& name = held.name;
    std::string path;
    for (std::size_t at = 0; at < name.size(); ++at) {
        if (held.kept && cp932_size(name, at) == 2) {
            path += name.substr(at++, 2);
            continue;
        }
        path += name[at] == '\\' ? '/' : name[at];
    }
    if (path.starts_with('/'))
        return "";
    std::string host;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string part = path.substr(start, end - start);
        if (part == "..")
            return "";
        if (end == path.size()) {
            // The last part stays as it is: empty, or "." (no file either way).
            return host + part;
        }
        if (!part.empty() && part != ".")
            host += part + "/";
        start = end + 1;
    }
}

// The name of a file on Linux that Windows makes under a UTF-8 name: with
// slashes for its backslashes.
std::string windows_host(std::string name)
{
    std::replace(name.begin(), name.end(), '\\', '/');
    return name;
}

Outcome model(const Case& c)
{
    Outcome result;
    result.files["bos.PDX"] = c.bank;
    result.files["bos.PDL"] = c.list;
    result.files["sub"] = "/";
    for (const auto& [name, bytes] : c.existing)
        result.files[name] = bytes;
    result.out = banner();

    bool take_all = true;
    std::int64_t wanted = 0;
    if (c.args.size() == 3) {
        wanted = c.args[2] == "-1" ? -1 : leading_number(c.args[2]);
        if (wanted < 0 || wanted > 8255) {
            result.out += usage_text();
            result.status = 255;
            return result;
        }
        take_all = false;
    }
    const Reading reading = list_reading(c.list).value_or(Reading::cp932);
    for (const std::string& line : list_reads(c.list, reading)) {
        const std::optional<Fields> fields = fields_of(line, reading);
        if (!fields)
            continue;
        const std::optional<std::string> field = fields->name;
        const std::int64_t number = leading_number(line);
        if (!take_all && number != wanted)
            continue;
        const Held held = held_name(*field, reading);
        const std::string& name = held.name;
        const std::int64_t position = number * 8;
        const std::string entry = bank_bytes(c.bank, static_cast<std::uint64_t>(position), 8);
        const std::uint32_t offset = word(entry, 0);
        if (position >= FIRST_UNREACHABLE || offset >= FIRST_UNREACHABLE) {
            result.err += seek_failure();
            result.status = 255;
            return result;
        }
        const std::string host = under_wine() ? windows_host(name) : linux_host(held);
        // The bank and the list are never written over, nor offered.
        if (host == "bos.PDX" || host == "bos.PDL" || (under_wine() && refused_on_windows(name))) {
            result.err += open_failure(reported(held));
            result.status = 255;
            return result;
        }
        const auto existing = result.files.find(host);
        if (existing != result.files.end() && existing->second != "/") {
            result.err += question(reported(held)) + answer_end();
            result.out += skipped();
            continue;
        }
        if (!can_create(host, result)) {
            result.err += open_failure(reported(held));
            result.status = 255;
            return result;
        }
        result.files[host] = bank_bytes(c.bank, offset, word(entry, 4));
        result.out += extracted(reported(held));
    }
    result.err += finished();
    return result;
}

// ---- running the cases --------------------------------------------------------

// Which files differ between the folder and the model, and how.
std::string differences(const std::map<std::string, std::string>& found,
                        const std::map<std::string, std::string>& expected)
{
    std::string report;
    for (const auto& [name, bytes] : expected) {
        const auto there = found.find(name);
        if (there == found.end())
            report += "missing: " + name + "\n";
        else if (there->second != bytes)
            report += "different: " + name + " (" + std::to_string(there->second.size()) + " bytes, expected " +
                      std::to_string(bytes.size()) + ")\n";
    }
    for (const auto& [name, bytes] : found)
        if (!expected.contains(name))
            report += "not expected: " + name + "\n";
    return report;
}

class Randomized : public CliTest {
protected:
    // Runs one case and compares everything with the model; false when
    // anything differs.
    bool check(std::uint32_t seed)
    {
        reset();
        const Case c = random_case(seed);
        const Outcome expected = model(c);
        EXPECT_EQ(mkdir(path("sub").c_str(), 0755), 0);
        write("bos.PDX", c.bank);
        write("bos.PDL", c.list);
        for (const auto& [name, bytes] : c.existing)
            write_host(name, bytes);

        const Result result = run(c.args);
        std::map<std::string, std::string> found;
        for (const std::string& name : files())
            found[name] = std::filesystem::is_directory(dir_ + "/" + name) ? "/" : read_host(name);
        EXPECT_EQ(result.status, expected.status);
        EXPECT_EQ(result.out, expected.out);
        EXPECT_EQ(result.err, expected.err);
        EXPECT_TRUE(found == expected.files) << differences(found, expected.files);
        const bool same = result.status == expected.status && result.out == expected.out &&
                          result.err == expected.err && found == expected.files;
        if (!same)
            ADD_FAILURE() << "replay with BANKCUT_RANDOM_SEED=" << seed << " BANKCUT_RANDOM_CASES=1";
        return same;
    }
};

TEST_F(Randomized, ToolAgreesWithTheModel)
{
    const auto first = static_cast<std::uint32_t>(from_environment("BANKCUT_RANDOM_SEED", DEFAULT_SEED));
    const long soak_seconds = from_environment("BANKCUT_SOAK_SECONDS", 0);
    const long cases = soak_seconds > 0 ? -1 : from_environment("BANKCUT_RANDOM_CASES", DEFAULT_CASES);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(soak_seconds);
    long ran = 0;
    for (std::uint32_t seed = first;; ++seed) {
        if (cases >= 0 ? ran >= cases : std::chrono::steady_clock::now() >= until)
            break;
        ++ran;
        // The first case that differs is enough to look into.
        if (!check(seed))
            break;
    }
    RecordProperty("cases", static_cast<int>(ran));
    (void)std::printf("%ld cases from seed %u\n", ran, first);
}

}  // namespace
