// SPDX-License-Identifier: MIT
// Lists of names run through the real tool: every name must come back as a
// file of that name holding its sample, and be reported so.
#pragma once

#include <string>
#include <vector>

#include "cli/harness.h"
#include "common/corpus.h"

class NameLists : public CliTest {
protected:
    // Runs bos bos and checks that the names, and nothing else, were
    // written, each with its sample, and reported.
    void expect_written(const std::vector<std::string>& names, const std::vector<std::string>& samples)
    {
        const Result result = run({"bos", "bos"});
        EXPECT_EQ(result.status, 0);
        // The reports are code page 932, '?' for what it lacks: the yen
        // sign too, which the C library's converter gives its 0x5C.
        std::string out = banner();
        for (std::string name : names) {
            for (std::size_t yen; (yen = name.find("¥")) != std::string::npos;)
                name.replace(yen, 2, "?");
            out += extracted(cp932_or_question(name));
        }
        EXPECT_EQ(result.out, out);
        EXPECT_EQ(result.err, finished());
        EXPECT_EQ(files(), folder_with(names));
        for (std::size_t i = 0; i < names.size(); ++i)
            EXPECT_EQ(read_host(names[i]), samples[i]) << names[i];
    }

    // The same for the names as one list saved in the encoding (as the
    // corpus names it), each to its own sample.
    void expect_read_back(const std::vector<std::string>& names, const std::string& encoding)
    {
        SCOPED_TRACE(encoding + " list of " + ::testing::PrintToString(names));
        reset();
        std::vector<std::string> samples;
        std::string list;
        for (std::size_t i = 0; i < names.size(); ++i) {
            samples.push_back(sample_bytes(10 + i, static_cast<unsigned>(i)));
            list += std::to_string(i) + " " + names[i] + "\r\n";
        }
        write("bos.PDX", make_bank(samples, names.size()));
        write("bos.PDL", saved_as_corpus(list, encoding));
        expect_written(names, samples);
    }
};
