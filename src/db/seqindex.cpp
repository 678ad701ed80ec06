#include "db/seqindex.h"

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "io/blockio.h"
#include "db/dbfile.h"

namespace seqdb {

namespace {

// An index line never comes close to this; a longer line means no index.
constexpr size_t kMaxIndexLine = 4 * 1024 * 1024;

// The lines of an index file, read in large pieces: an index of many short
// sequences is many lines.
class LineReader {
public:
    explicit LineReader(FILE* F) : F_(F) {}

    // Reads one line into `line` (line feed dropped); false at the end of
    // input. Sets tooLong, and stops, when the line exceeds kMaxIndexLine.
    bool next(std::string& line, bool& tooLong) {
        line.clear();
        tooLong = false;
        bool any = false;
        for (;;) {
            if (pos_ == len_ && !refill())
                return any;
            any = true;
            const char* p = buf_ + pos_;
            const size_t n = len_ - pos_;
            const char* nl = static_cast<const char*>(std::memchr(p, '\n', n));
            const size_t take = nl ? static_cast<size_t>(nl - p) : n;
            if (line.size() + take > kMaxIndexLine) {
                tooLong = true;
                return true;
            }
            line.append(p, take);
            pos_ += take;
            if (nl) {
                ++pos_;
                return true;
            }
        }
    }

private:
    bool refill() {
        pos_ = 0;
        len_ = std::fread(buf_, 1, sizeof buf_, F_);
        return len_ > 0;
    }

    FILE* F_;
    char buf_[64 * 1024];
    size_t pos_ = 0, len_ = 0;
};

// A decimal integer that fits in 64 bits, right at s; an index with a larger
// one is damaged, not saturated.
const char* parseOffset(const char* s, int64_t& v) {
    if (*s == '+')
        ++s;
    else if (*s != '-' && (*s < '0' || *s > '9'))
        return nullptr;
    int64_t x = 0;
    const auto [end, ec] = std::from_chars(s, s + std::strlen(s), x);
    if (ec != std::errc() || end == s)
        return nullptr;
    v = x;
    return end;
}

// Splits "file\tname\theadPos\tdataPos" at its tabs, so that a file name may
// hold blanks. The text from a NUL byte on is ignored, as is anything after
// the last number.
bool parseIndexLine(const char* s, std::string& file, std::string& name, int64_t& head,
                    int64_t& data) {
    const char* t1 = std::strchr(s, '\t');
    const char* t2 = t1 ? std::strchr(t1 + 1, '\t') : nullptr;
    if (!t2 || t1 == s || t2 == t1 + 1)
        return false;
    file.assign(s, t1);
    name.assign(t1 + 1, t2);
    const char* e = parseOffset(t2 + 1, head);
    return e && *e == '\t' && parseOffset(e + 1, data);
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

NameTable::Recorded NameTable::record(const std::string& name, const std::string& file,
                                      int64_t headPos, int64_t dataPos) {
    addHead(file, headPos);
    const auto placed = entries_.try_emplace(name);
    CLP& e = placed.first->second;
    Recorded r;
    r.entry = &e;
    if (placed.second) {
        byName_.emplace(placed.first->first, &e);
    } else if (e.file != file || e.headPos != headPos) {
        r.duplicate = true;
        r.replaced = e.file == file && headPos < e.headPos;
        // A later copy in the same file stays known as a header: the
        // sequence before it ends there in every run.
        if (e.file == file)
            noteCopy(name, r.replaced ? e : CLP{headPos, file, dataPos});
        if (!r.replaced)
            return r;
    }
    e.headPos = headPos;
    e.file = file;
    e.dataPos = dataPos;
    return r;
}

void NameTable::noteNameless(const std::string& file, int64_t headPos) {
    const auto placed = nameless_.try_emplace(file, headPos);
    if (!placed.second)
        placed.first->second = std::min(placed.first->second, headPos);
}

std::pair<std::string, int64_t> NameTable::namelessHeader() const {
    if (nameless_.empty())
        return {};
    return {nameless_.begin()->first, nameless_.begin()->second};
}

void NameTable::addHead(const std::string& file, int64_t headPos) {
    std::vector<int64_t>& v = heads_[file];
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
    const auto it = std::lower_bound(h->second.begin(), h->second.end(), pos);
    return it == h->second.end() ? INT64_MAX : *it;
}

void NameTable::noteCopy(const std::string& name, const CLP& copy) {
    copies_[name].try_emplace(copy.headPos, copy);
}

std::vector<std::string> NameTable::files() const {
    std::vector<std::string> out;
    for (const auto& kv : heads_)
        out.push_back(kv.first);
    return out;
}

void NameTable::eraseFile(const std::string& file) {
    nameless_.erase(file);
    for (auto it = copies_.begin(); it != copies_.end();) {
        if (!it->second.empty() && it->second.begin()->second.file == file)
            it = copies_.erase(it);
        else
            ++it;
    }
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->second.file == file) {
            byName_.erase(it->first);
            it = entries_.erase(it);
        } else {
            ++it;
        }
    }
    // The other files' headers stay known, those without an entry too.
    heads_.erase(file);
    ++generation_;
}

void NameTable::clear() {
    entries_.clear();
    copies_.clear();
    nameless_.clear();
    rebuild();
}

void NameTable::rebuild() {
    heads_.clear();
    byName_.clear();
    ++generation_;
    for (auto& kv : entries_) {
        heads_[kv.second.file].push_back(kv.second.headPos);
        byName_.emplace(kv.first, &kv.second);
    }
    for (const auto& [name, copies] : copies_) {
        for (const auto& [headPos, clp] : copies)
            heads_[clp.file].push_back(headPos);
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
    const std::unique_ptr<LineReader> lines(new LineReader(F.get()));
    while (lines->next(line, tooLong)) {
        if (tooLong || !parseIndexLine(line.c_str(), file, name, head, data))
            return false;
        entry(file, name, head, data);
    }
    return std::ferror(F.get()) == 0;
}

bool NameTable::load(const char* path) {
    entries_.clear();
    copies_.clear();
    const bool ok = readFile(
        path, [this](const std::string& file, const std::string& name, int64_t head, int64_t data) {
            // Written in name order: each entry goes after the last, where
            // the hint makes the insertion constant time.
            const auto placed = entries_.try_emplace(entries_.end(), name);
            CLP& e = placed->second;
            const CLP line{head, file, data};
            if (!e.file.empty() && e.file == file && e.headPos != head) {
                // Two lines of one name in one file: the first copy is the
                // entry, the other a header that ends the sequence before it.
                if (head < e.headPos) {
                    noteCopy(name, e);
                    e = line;
                } else {
                    noteCopy(name, line);
                }
                return;
            }
            // A line of another file replaces the entry, as it always did;
            // the copies listed kept the old entry's file, so they go too.
            if (!e.file.empty())
                copies_.erase(name);
            e = line;
        });
    // One bad line means the file is no index (or a damaged one).
    if (!ok) {
        entries_.clear();
        copies_.clear();
    }
    rebuild();
    return ok;
}

void NameTable::save(FILE* F) const {
    auto line = [F](const std::string& name, const CLP& e) {
        std::fprintf(F, "%s\t%s\t%" PRId64 "\t%" PRId64 "\n", e.file.c_str(), name.c_str(),
                     e.headPos, e.dataPos);
    };
    // Name order; a name's later copies, which lie after its first, follow it.
    for (const auto& [name, e] : entries_) {
        line(name, e);
        if (const auto it = copies_.find(name); it != copies_.end()) {
            for (const auto& [headPos, copy] : it->second)
                line(name, copy);
        }
    }
}

std::string NameTable::unwritableFile() const {
    for (const auto& kv : entries_) {
        if (kv.second.file.find_first_of("\t\n") != std::string::npos)
            return kv.second.file;
    }
    return std::string();
}

bool NameTable::holdsIndexLines(const std::string& path) {
    const blockio::FilePtr F = openIndex(path.c_str());
    if (!F)
        return false;
    std::string line, file, name;
    int64_t head = 0, data = 0;
    bool tooLong = false;
    bool any = false;
    const std::unique_ptr<LineReader> lines(new LineReader(F.get()));
    for (int k = 0; k < 8 && lines->next(line, tooLong); ++k) {
        any = true;
        if (!tooLong && std::count(line.begin(), line.end(), '\t') == 3 &&
            parseIndexLine(line.c_str(), file, name, head, data))
            return true;
    }
    return !any;
}

}  // namespace seqdb
