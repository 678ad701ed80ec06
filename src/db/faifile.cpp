/*
 * Parses a tab-separated sequence index into a map from name to layout, and computes letter
 * positions from that layout. load() takes the file whole or not at all: one bad line or a read
 * error leaves the object empty. The map's keys are views into the strings of names_, so views
 * handed out by namesByOffset() last only until the next load(). The lookups rely on load() having
 * sorted offsets_.
 */
#include "db/faifile.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "db/dbfile.h"
#include "io/blockio.h"

namespace seqdb {

namespace {

// A whole non-negative decimal field that fits in 64 bits.
bool parseField(const char* s, const char* end, int64_t& v) {
    // strtoll would skip leading blanks and accept a sign, so the first character must be a digit.
    if (s == end || *s < '0' || *s > '9')
        return false;
    char* stop = nullptr;
    errno = 0;
    const long long x = std::strtoll(s, &stop, 10);
    // The number must fill the field: a carriage return before the line feed makes the last field,
    // and so the file, fail.
    if (stop != end || errno == ERANGE)
        return false;
    v = static_cast<int64_t>(x);
    return true;
}

// "name\tlength\toffset\tlinebases\tlinewidth", and nothing else.
bool parseLine(const std::string& line, std::string& name, FaiEntry& e) {
    const char* s = line.c_str();
    const char* end = s + line.size();
    const char* tab = static_cast<const char*>(std::memchr(s, '\t', line.size()));
    if (!tab || tab == s)
        return false;
    name.assign(s, tab);
    int64_t* fields[] = {&e.length, &e.offset, &e.lineBases, &e.lineWidth};
    const char* p = tab + 1;
    for (size_t i = 0; i < 4; ++i) {
        const char* stop = static_cast<const char*>(std::memchr(p, '\t', static_cast<size_t>(end - p)));
        if (i < 3 ? !stop : stop != nullptr)
            return false;  // too few fields, or a sixth (a FASTQ index)
        if (!parseField(p, stop ? stop : end, *fields[i]))
            return false;
        if (stop)
            p = stop + 1;
    }
    // A layout: letters on lines ended by one or two bytes.
    if (e.length == 0)
        return true;
    const int64_t term = e.lineWidth - e.lineBases;
    // The last bound keeps lastLetter() from overflowing: the end of the line holding the last
    // letter, counted as a full line, must still fit in 64 bits.
    return e.lineBases > 0 && (term == 1 || term == 2) && e.lineWidth <= INT64_MAX / 2 &&
           (e.length - 1) / e.lineBases <= (INT64_MAX - e.offset) / e.lineWidth - 1;
}

}  // namespace

int64_t FaiEntry::lastLetter() const {
    if (length <= 0)
        return -1;
    // With offset 6, 60 letters in 61 bytes a line and length 130, the last letter is at 6 + 2 *
    // 61 + 9 = 137.
    return offset + (length - 1) / lineBases * lineWidth + (length - 1) % lineBases;
}

bool FaiFile::load(const std::string& path) {
    entries_.clear();
    names_.clear();
    offsets_.clear();
    const char* why = nullptr;
    const blockio::FilePtr F(openRegular(path.c_str(), why));
    if (!F)
        return false;
    char* buf = nullptr;
    size_t cap = 0;
    ssize_t len;
    std::string line, name;
    bool ok = true;
    while (ok && (len = ::getline(&buf, &cap, F.get())) > 0) {
        line.assign(buf, static_cast<size_t>(len));
        if (line.back() == '\n')
            line.pop_back();
        FaiEntry e;
        ok = parseLine(line, name, e);
        // A name listed twice keeps its first line, as a search keeps its
        // first header.
        if (ok && entries_.find(name) == entries_.end()) {
            // The key must view the stored copy, since `name` is overwritten by the next line.
            names_.push_back(name);
            entries_.emplace(names_.back(), e);
            offsets_.push_back(e.offset);
        }
    }
    std::free(buf);
    // getline returns -1 both at the end and on an error; ferror tells them apart.
    if (!ok || std::ferror(F.get())) {
        entries_.clear();
        names_.clear();
        offsets_.clear();
        return false;
    }
    std::sort(offsets_.begin(), offsets_.end());
    return true;
}

const FaiEntry* FaiFile::find(std::string_view name) const {
    const auto it = entries_.find(name);
    return it == entries_.end() ? nullptr : &it->second;
}

std::vector<std::string_view> FaiFile::namesByOffset() const {
    std::vector<std::pair<int64_t, std::string_view>> by;
    by.reserve(entries_.size());
    for (const auto& kv : entries_)
        by.emplace_back(kv.second.offset, kv.first);
    std::sort(by.begin(), by.end());
    std::vector<std::string_view> names;
    names.reserve(by.size());
    for (const auto& b : by)
        names.push_back(b.second);
    return names;
}

int64_t FaiFile::nextOffset(int64_t offset) const {
    // Strictly greater, so entries sharing this offset are passed over: with offsets 6, 6 and 150,
    // 6 gives 150.
    const auto it = std::upper_bound(offsets_.begin(), offsets_.end(), offset);
    return it == offsets_.end() ? INT64_MAX : *it;
}

}  // namespace seqdb
