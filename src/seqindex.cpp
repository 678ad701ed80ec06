/*
 * Keeps a name-ordered map of entries, a hash over it and each file's ascending header positions
 * in step. The hash holds views of the map's keys and pointers to its values; both stay valid
 * while an entry exists, because std::map nodes do not move. Single additions update the tables in
 * place, while loading and erasing change the entries first and then rebuild the rest. Index files
 * are read line by line, and a load that fails anywhere leaves the table empty.
 */
#include "seqindex.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <memory>

#include "blockio.h"
#include "dbfile.h"
#include "text.h"

namespace seqdb {

namespace {

// An index line never comes close to this; a longer line means no index.
constexpr size_t kMaxIndexLine = 4 * 1024 * 1024;

// Reads one line into `line` (line feed dropped); false at the end of input.
// Sets tooLong, and stops, when the line exceeds kMaxIndexLine.
bool readIndexLine(FILE* F, std::string& line, bool& tooLong) {
    line.clear();
    tooLong = false;
    bool any = false;
    int c;
    while ((c = getc_unlocked(F)) != EOF) {
        any = true;
        if (c == '\n')
            return true;
        // Tested after the line feed, so a line of exactly kMaxIndexLine characters still passes.
        // The rest of a longer line stays unread, and the next call would go on in the middle of
        // it.
        if (line.size() >= kMaxIndexLine) {
            tooLong = true;
            return true;
        }
        line.push_back(static_cast<char>(c));
    }
    return any;
}

// A decimal integer that fits in 64 bits; an index with a larger one is
// damaged, not saturated.
const char* parseOffset(const char* s, int64_t& v) {
    char* end = nullptr;
    // strtoll leaves errno alone on success, so an old ERANGE has to be cleared first.
    errno = 0;
    const long long x = std::strtoll(s, &end, 10);
    if (end == s || errno == ERANGE)
        return nullptr;
    v = static_cast<int64_t>(x);
    return end;
}

// Scans "%s%s%ld%ld": two words and two decimal integers separated by white
// space; the text from a NUL byte on is ignored, as is anything after them.
bool parseIndexLine(const char* s, std::string& file, std::string& name, int64_t& head,
                    int64_t& data) {
    return (s = text::parseWord(s, file)) && (s = text::parseWord(s, name)) &&
           (s = parseOffset(s, head)) && parseOffset(s, data);
}

blockio::FilePtr openIndex(const char* path) {
    const char* why = nullptr;
    return blockio::FilePtr(path ? openRegular(path, why) : nullptr);
}

}  // namespace

CLP* NameTable::find(std::string_view name) const {
    const auto it = byName_.find(name);
    return it == byName_.end() ? nullptr : it->second;
}

CLP& NameTable::set(const std::string& name, const std::string& file, int64_t headPos,
                    int64_t dataPos) {
    const auto placed = entries_.try_emplace(name);
    CLP& e = placed.first->second;
    // The key must view the string inside the map node; a view of the caller's name would dangle
    // once that string is gone.
    if (placed.second)
        byName_.emplace(placed.first->first, &e);
    e.headPos = headPos;
    e.file = file;
    e.dataPos = dataPos;
    addHead(file, headPos);
    return e;
}

void NameTable::addHead(const std::string& file, int64_t headPos) {
    std::vector<int64_t>& v = heads_[file];
    // Keeps the positions ascending and without duplicates: with {0, 120}, adding 60 puts it
    // before 120 and raises generation_, while adding 120 again changes neither.
    const auto it = std::lower_bound(v.begin(), v.end(), headPos);
    if (it == v.end() || *it != headPos) {
        v.insert(it, headPos);
        ++generation_;
    }
}

int64_t NameTable::nextHead(const std::string& file, int64_t pos) const {
    const auto h = heads_.find(file);
    if (h == heads_.end())
        return INT64_MAX;
    // A header at pos itself counts: with headers at 0 and 120, both 1 and 120 give 120, and 121
    // gives INT64_MAX. The end of a sequence is therefore sought from beyond its own header.
    const auto it = std::lower_bound(h->second.begin(), h->second.end(), pos);
    return it == h->second.end() ? INT64_MAX : *it;
}

std::vector<std::string> NameTable::files() const {
    std::vector<std::string> out;
    for (const auto& kv : heads_)
        out.push_back(kv.first);
    return out;
}

void NameTable::eraseFile(const std::string& file) {
    for (auto it = entries_.begin(); it != entries_.end();)
        it = it->second.file == file ? entries_.erase(it) : std::next(it);
    rebuild();
}

void NameTable::clear() {
    entries_.clear();
    rebuild();
}

// Derives both lookup tables from entries_ alone, so a header recorded only through addHead does
// not come back. Until this has run after an erase, byName_ may refer to freed entries. Positions
// are appended as they come, then sorted once per file, and those shared by several names are
// merged.
void NameTable::rebuild() {
    heads_.clear();
    byName_.clear();
    ++generation_;
    for (auto& kv : entries_) {
        heads_[kv.second.file].push_back(kv.second.headPos);
        byName_.emplace(kv.first, &kv.second);
    }
    for (auto& kv : heads_) {
        std::sort(kv.second.begin(), kv.second.end());
        kv.second.erase(std::unique(kv.second.begin(), kv.second.end()), kv.second.end());
    }
}

bool NameTable::readFile(
    const char* path,
    const std::function<void(const std::string&, const std::string&, int64_t, int64_t)>& entry) {
    const blockio::FilePtr F = openIndex(path);
    if (!F)
        return false;
    std::string line, file, name;
    int64_t head = 0, data = 0;
    bool tooLong = false;
    while (readIndexLine(F.get(), line, tooLong)) {
        if (tooLong || !parseIndexLine(line.c_str(), file, name, head, data))
            return false;
        entry(file, name, head, data);
    }
    return std::ferror(F.get()) == 0;
}

bool NameTable::load(const char* path) {
    entries_.clear();
    const bool ok = readFile(
        path, [this](const std::string& file, const std::string& name, int64_t head, int64_t data) {
            // Filled directly and not through set(), because byName_ still refers to the entries
            // just cleared. When a name occurs twice, the later line wins.
            CLP& e = entries_[name];
            e.file = file;
            e.headPos = head;
            e.dataPos = data;
        });
    // One bad line means the file is no index (or a damaged one).
    if (!ok)
        entries_.clear();
    rebuild();
    return ok;
}

void NameTable::save(FILE* F) const {
    for (const auto& kv : entries_) {
        std::fprintf(F, "%s\t%s\t%" PRId64 "\t%" PRId64 "\n", kv.second.file.c_str(),
                     kv.first.c_str(), kv.second.headPos, kv.second.dataPos);
    }
}

bool NameTable::holdsIndexLines(const std::string& path) {
    const blockio::FilePtr F = openIndex(path.c_str());
    if (!F)
        return false;
    std::string line, file, name;
    int64_t head = 0, data = 0;
    bool tooLong = false;
    bool any = false;
    for (int k = 0; k < 8 && readIndexLine(F.get(), line, tooLong); ++k) {
        any = true;
        // The tab count is stricter than the parser, which takes any white space: "a b 1 2" parses
        // but does not count as an index line. A line that fails does not end the search.
        if (!tooLong && std::count(line.begin(), line.end(), '\t') == 3 &&
            parseIndexLine(line.c_str(), file, name, head, data))
            return true;
    }
    return !any;
}

}  // namespace seqdb
