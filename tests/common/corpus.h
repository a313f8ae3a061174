// SPDX-License-Identifier: MIT
// The corpus of names people give samples (tests/data/names.txt), by
// section, each with the encodings its lists are saved in.
#pragma once

#include <string>
#include <vector>

struct CorpusSection {
    std::string title;
    std::vector<std::string> encodings;  // as the corpus names them: utf-8, cp932, euc-jp, utf-16
    std::vector<std::string> names;      // in UTF-8
};

// The sections of the corpus; fails the current test when it cannot be read.
std::vector<CorpusSection> read_corpus();

// The text (UTF-8) saved in an encoding as the corpus names it; UTF-16
// behind its byte-order mark, in the byte order Windows writes.
std::string saved_as_corpus(const std::string& utf8, const std::string& encoding);
