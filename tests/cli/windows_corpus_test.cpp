// SPDX-License-Identifier: MIT
// Every section of the corpus, saved whole in UTF-8 and in code page 932
// where it is saved so, reads back as its names on Windows.
#include <string>
#include <vector>

#include "cli/name_lists.h"

namespace {

class WindowsCorpusLists : public NameLists { };

TEST_F(WindowsCorpusLists, EverySectionReadsBack)
{
    WINDOWS_ONLY("on Linux, corpus_test.cpp runs every list of the corpus");
    const std::vector<CorpusSection> sections = read_corpus();
    ASSERT_FALSE(sections.empty());
    for (const CorpusSection& section : sections) {
        SCOPED_TRACE(section.title);
        for (const std::string& encoding : section.encodings) {
            if (encoding == "utf-8" || encoding == "cp932")
                expect_read_back(section.names, encoding);
        }
    }
}

}  // namespace
