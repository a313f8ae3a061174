// SPDX-License-Identifier: MIT
#include "common/corpus.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "common/convert.h"

std::vector<CorpusSection> read_corpus()
{
    std::vector<CorpusSection> sections;
    // Binary, so the lines come back as the file's bytes, with no newline translation.
    std::ifstream file(BANKCUT_CORPUS, std::ios::binary);
    EXPECT_TRUE(file) << "cannot read " << BANKCUT_CORPUS;
    for (std::string line; std::getline(file, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        // [title] encoding encoding ...
        if (line[0] == '[') {
            const std::size_t end = line.find(']');
            CorpusSection section;
            // "[Kits] utf-8 cp932" gives the title "Kits" and the encodings utf-8 and cp932.
            section.title = line.substr(1, end - 1);
            std::istringstream encodings(line.substr(end + 1));
            for (std::string encoding; encodings >> encoding;)
                section.encodings.push_back(encoding);
            sections.push_back(section);
            continue;
        }
        // Names before the first section header belong to none and are dropped.
        if (!sections.empty())
            sections.back().names.push_back(line);
    }
    return sections;
}

std::string saved_as_corpus(const std::string& utf8, const std::string& encoding)
{
    // FF FE is the little-endian byte-order mark. Any encoding not named here comes back as the
    // UTF-8 text itself.
    if (encoding == "utf-16")
        return "\xFF\xFE" + convert(utf8, "UTF-8", "UTF-16LE");
    if (encoding == "cp932")
        return cp932(utf8);
    if (encoding == "euc-jp")
        return convert(utf8, "UTF-8", "EUC-JP-MS");
    return utf8;
}
