// The samtools sequence index (<db>.fai) as a second source of entries: one
// line a sequence, "name\tlength\toffset\tlinebases\tlinewidth", the offset
// being that of the sequence's first letter in the text. Read only, never
// written: it lets a database in a directory the run cannot write be used
// without a search, each entry proven against the file before it is used.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace seqdb {

struct FaiEntry {
    int64_t length = 0;     // letters
    int64_t offset = 0;     // first letter, in the text
    int64_t lineBases = 0;  // letters a full line
    int64_t lineWidth = 0;  // bytes a full line, its line end included

    // The offset of the last letter by the line arithmetic; -1 for an empty
    // sequence.
    int64_t lastLetter() const;
};

class FaiFile {
public:
    // Reads the file at path; false (and nothing kept) when it is no
    // regular file or any line is not a sequence line of five fields with
    // numbers that describe a layout (a FASTQ index, with six, is not one).
    bool load(const std::string& path);

    const FaiEntry* find(std::string_view name) const;
    // The first offset of an entry after `offset`, or INT64_MAX: the data of
    // that sequence lies after the end of the one at `offset`.
    int64_t nextOffset(int64_t offset) const;
    size_t size() const { return entries_.size(); }
    // Every entry's name, ascending by offset.
    std::vector<std::string_view> namesByOffset() const;

private:
    std::deque<std::string> names_;  // the keys' text, which never moves
    std::unordered_map<std::string_view, FaiEntry> entries_;
    std::vector<int64_t> offsets_;  // ascending
};

}  // namespace seqdb
