// SPDX-License-Identifier: MIT
// Every list of the corpus reads back as its names on Linux: each section
// saved whole in each of its encodings, and each name alone in UTF-8, code
// page 932 and UTF-16 where the section is saved so.
#include <string>
#include <vector>

#include "cli/name_lists.h"

namespace {

class CorpusLists : public NameLists { };

TEST_F(CorpusLists, EverySectionAndEveryNameReadsBack)
{
    LINUX_ONLY("under Wine, windows_corpus_test.cpp runs the sections");
    const std::vector<CorpusSection> sections = read_corpus();
    ASSERT_FALSE(sections.empty());
    for (const CorpusSection& section : sections) {
        SCOPED_TRACE(section.title);
        for (const std::string& encoding : section.encodings)
            expect_read_back(section.names, encoding);
        for (const std::string& encoding : section.encodings) {
            if (encoding == "euc-jp")
                continue;  // one kanji alone is two half-width katakana of code page 932 as well
            for (const std::string& name : section.names)
                expect_read_back({name}, encoding);
        }
    }
}

}  // namespace
