// SPDX-License-Identifier: MIT
// Lists as Windows editors save them: behind a UTF-8 byte-order mark, or as
// UTF-16 in either byte order. Names from UTF-16 are used as UTF-8.
#include <algorithm>
#include <string>
#include <vector>

#include "cli/harness.h"
#include "common/convert.h"

namespace {

using Names = std::vector<std::string>;

class ListEncodings : public CliTest { };

TEST_F(ListEncodings, SameListInEveryFormExtractsTheSameFiles)
{
    const std::vector<std::string> samples = {sample_bytes(700, 1), sample_bytes(300, 2), sample_bytes(90, 3),
                                              sample_bytes(40, 4), sample_bytes(5, 5)};
    // Japanese, Latin and a character beyond 16 bits (a surrogate pair in
    // UTF-16), comments, CR LF line ends and a line that is no entry.
    const std::string list = "* ドラムのリスト\r\n"
                             "0 キック.pcm        * バスドラム\r\n"
                             "1=snare.pcm\r\n"
                             "2 = ハイ ハット.pcm * 閉じた音\r\n"
                             " 3 ignored.pcm\r\n"
                             "3 café.pcm\r\n"
                             "4 \U0001F941.pcm\r\n";
    const Names written = {"キック.pcm", "snare.pcm", "ハイハット.pcm", "café.pcm", "\U0001F941.pcm"};
    for (const ListForm saved : {ListForm::utf8, ListForm::utf8_mark, ListForm::utf16le, ListForm::utf16be}) {
        SCOPED_TRACE(list_form_name(saved));
        reset();
        write("bos.PDX", make_bank(samples, 8));
        write("bos.PDL", saved_in(list, saved));
        const Result result = run({"bos", "bos"});
        EXPECT_EQ(result.status, 0);
        // The reports are code page 932, which holds neither é nor the drum.
        std::string out = banner();
        for (const std::string& name : written)
            out += extracted(cp932_or_question(name));
        EXPECT_EQ(result.out, out);
        EXPECT_EQ(result.err, finished());
        EXPECT_EQ(files(), folder_with(written));
        for (std::size_t i = 0; i < written.size(); ++i)
            EXPECT_EQ(read_host(written[i]), samples[i]) << written[i];
    }
}

TEST_F(ListEncodings, OneNumberFromAUtf16List)
{
    write("bos.PDX", make_bank({"zero", "one"}, 2));
    write("bos.PDL", saved_in("0 キック.pcm\r\n1 スネア.pcm\r\n0 キック2.pcm\r\n", ListForm::utf16le));
    const Result result = run({"bos", "bos", "0"});
    EXPECT_EQ(result.status, 0);
    // Reports to a pipe are code page 932; on the disk the names are UTF-8.
    EXPECT_EQ(result.out, banner() + extracted(cp932("キック.pcm")) + extracted(cp932("キック2.pcm")));
    EXPECT_EQ(result.err, finished());
    EXPECT_EQ(files(), folder_with({"キック.pcm", "キック2.pcm"}));
    EXPECT_EQ(read_host("キック.pcm"), "zero");
    EXPECT_EQ(read_host("キック2.pcm"), "zero");
}

TEST_F(ListEncodings, ListsOfBytesKeepTheirFirstLine)
{
    struct Case {
        const char* what;
        std::string list;
        std::string first;  // the first entry's name, readable
    };
    const Case cases[] = {
        // Notepad's "UTF-8": the mark, then an entry on the first line.
        {"UTF-8 with a byte-order mark",
         "\xEF\xBB\xBF"
         "0 kick.pcm\r\n1 snare.pcm\r\n",
         "kick.pcm"},
        // Bytes that only begin a mark are the start of a line of their own.
        {"bytes that begin a mark", "\xEF\xBB\r\n0 kick.pcm\r\n1 snare.pcm\r\n", "kick.pcm"},
        {"code page 932", cp932("* ドラム\r\n0 キック.pcm\r\n1 snare.pcm\r\n"), "キック.pcm"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        write("bos.PDX", make_bank({"zero", "one"}, 2));
        write("bos.PDL", c.list);
        const Result result = run({"bos", "bos"});
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, banner() + extracted(cp932(c.first)) + extracted("snare.pcm"));
        EXPECT_EQ(result.err, finished());
        EXPECT_EQ(files(), folder_with({c.first, "snare.pcm"}));
        EXPECT_EQ(read_host(c.first), "zero");
        EXPECT_EQ(read("snare.pcm"), "one");
    }
}

// A UTF-16 list that ends in an odd byte, or holds a surrogate without its
// partner, cannot be read: the entries before the fault are extracted, the
// line it stands in is not, and the run ends there.
TEST_F(ListEncodings, BrokenUtf16ListIsAnAccessFailure)
{
    struct Case {
        const char* what;
        std::string tail;  // UTF-16LE after the first entry, "0 kick.pcm"
        Names extracted;
    };
    using namespace std::string_literals;
    const std::string snare = convert("1 snare.pcm\r\n", "UTF-8", "UTF-16LE");
    const std::string unfinished = convert("1 sn", "UTF-8", "UTF-16LE");
    const std::string rest = convert("are.pcm\r\n2 hat.pcm\r\n", "UTF-8", "UTF-16LE");
    const Case cases[] = {
        {"odd last byte after a line", snare + "\r", {"kick.pcm", "snare.pcm"}},
        {"odd last byte in a line", unfinished + "a", {"kick.pcm"}},
        {"high surrogate alone", unfinished + "\x3D\xD8"s + rest, {"kick.pcm"}},
        {"low surrogate alone", unfinished + "\x00\xDE"s + rest, {"kick.pcm"}},
        {"high surrogate at the end", snare + "\x3D\xD8"s, {"kick.pcm", "snare.pcm"}},
    };
    const std::string first = "\xFF\xFE" + convert("0 kick.pcm\r\n", "UTF-8", "UTF-16LE");
    for (const bool big_endian : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (big_endian ? ", UTF-16BE" : ", UTF-16LE"));
            reset();
            std::string list = first + c.tail;
            if (big_endian) {
                for (std::size_t i = 0; i + 1 < list.size(); i += 2)
                    std::swap(list[i], list[i + 1]);
            }
            write("bos.PDX", make_bank({"zero", "one", "two"}, 3));
            write("bos.PDL", list);
            const Result result = run({"bos", "bos"});
            EXPECT_EQ(result.status, 255);
            std::string out = banner();
            for (const std::string& name : c.extracted)
                out += extracted(name);
            EXPECT_EQ(result.out, out);
            EXPECT_EQ(result.err, list_access_failure());
            EXPECT_EQ(files(), folder_with(c.extracted));
        }
    }
}

}  // namespace
