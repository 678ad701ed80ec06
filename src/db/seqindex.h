// The index of a sequence database: the name table, the known header
// positions of every file (which bound the sequences), and the index file
// that keeps them between runs. One class owns all of it, so that the name
// table, its hash and the header positions can never drift apart.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "db/entry.h"


namespace seqdb {

// What NameTable::record() did with a header. At namespace level so that
// cdb.h can name it without this header.
struct Recorded {
    CLP* entry = nullptr;    // the entry of the name after it
    bool duplicate = false;  // the name already had an entry at another header
    bool replaced = false;   // ... a later one in the same file, which this one replaced
};

class NameTable {
public:
    using Entries = std::map<std::string, CLP, std::less<>>;

    NameTable() = default;
    NameTable(const NameTable&) = delete;
    NameTable& operator=(const NameTable&) = delete;

    using Recorded = seqdb::Recorded;

    // The entry of name, or null. Every region looks its name up: a hash.
    CLP* find(std::string_view name) const;
    // Records a header that carries name. A name belongs to its first header:
    // within a file the one nearest its start, across the files of an index
    // the one known first, so that a search passing a second copy never
    // changes the letters a name gives. Every header is kept as a sequence
    // end, the second copy's too.
    Recorded record(const std::string& name, const std::string& file, int64_t headPos,
                    int64_t dataPos);
    // Records a header that carries no name: it still ends the sequence
    // before it.
    void addHead(const std::string& file, int64_t headPos);
    // A search met a header without a name at headPos. The index file has no
    // line for such a header, so an index of that file would let the
    // sequence before it run on past it: none is written.
    void noteNameless(const std::string& file, int64_t headPos);
    // A file that holds a header without a name, and its first such header;
    // an empty name when none does.
    std::pair<std::string, int64_t> namelessHeader() const;
    // The first known header of file at or after pos, or INT64_MAX.
    int64_t nextHead(const std::string& file, int64_t pos) const;
    // Changes whenever a header position is added or removed.
    uint64_t generation() const { return generation_; }
    // The files that hold known headers, in name order.
    std::vector<std::string> files() const;
    // True when no file but `file` holds a known header.
    bool onlyFile(const std::string& file) const {
        return heads_.empty() || (heads_.size() == 1 && heads_.begin()->first == file);
    }
    // Drops every entry and header of file; other files keep theirs.
    void eraseFile(const std::string& file);
    void clear();

    const Entries& entries() const { return entries_; }
    size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }

    // Replaces the table with the index file's entries; false (and an empty
    // table) when any line is not "file\tname\theadPos\tdataPos" or the
    // path is no readable regular file.
    bool load(const char* path);
    // Writes "file\tname\theadPos\tdataPos\n" for every entry, in name order,
    // and after an entry's line one for each later copy of its name in its
    // file (load() takes the first copy as the entry and the others as
    // headers).
    void save(FILE* F) const;
    // A file name of the table that an index line cannot hold (it has a tab
    // or a line feed), or empty when save() writes what load() reads back.
    std::string unwritableFile() const;

    // Calls entry(file, name, headPos, dataPos) for every line of an index
    // file; false, part way, at the first line that is not an index line.
    static bool readFile(const char* path,
                         const std::function<void(const std::string&, const std::string&, int64_t,
                                                  int64_t)>& entry);
    // True when the file at path is empty or one of its first lines is an
    // index line as save() writes them: a file that may be replaced by an
    // index (a damaged index is repaired; anything else is kept).
    static bool holdsIndexLines(const std::string& path);

private:
    void rebuild();

    Entries entries_;
    std::unordered_map<std::string_view, CLP*> byName_;  // views of entries_' keys
    std::map<std::string, std::vector<int64_t>, std::less<>> heads_;  // ascending, per file
    std::map<std::string, int64_t> nameless_;  // per file, its first header without a name
    // Later copies of a name in the file of its entry: headers, written to
    // the index after the entry's line, so that a run with the index ends
    // the sequence before each of them where a search would.
    // By name, then by header position; all in the file of the name's entry.
    std::map<std::string, std::map<int64_t, CLP>, std::less<>> copies_;
    void noteCopy(const std::string& name, const CLP& copy);
    uint64_t generation_ = 0;
};

}  // namespace seqdb
