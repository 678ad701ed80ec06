// What the extract fuzz targets read back of the IG text the extractor
// writes: its records, through the sequence model's own reader.
#pragma once

#include <cstdint>
#include <istream>
#include <sstream>
#include <string>
#include <vector>

#include "BioSequence.h"
#include "fuzz_util.h"

namespace fuzzutil {

// A record of the output as it reads back.
struct Record {
    std::string name;
    int64_t from = 0;
    int64_t to = 0;
    std::string letters;
};

inline std::vector<Record> readRecords(const std::string& text) {
    std::vector<Record> records;
    std::istringstream in(text);
    for (;;) {
        BioSubSequence s;
        if (s.read(static_cast<std::istream*>(&in)) < 0)
            break;
        records.push_back({s.getName(), s.getFrom(), s.getTo(), s});
        FUZZ_CHECK(records.size() <= text.size(), "output records do not end");
    }
    return records;
}

}  // namespace fuzzutil
