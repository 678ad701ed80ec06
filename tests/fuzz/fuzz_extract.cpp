// Fuzzes extract's map handling through the extraction unit, against a
// fixed small database.
//
// Input: two selector bytes (join mode, complementing, gap counting, naming
// mode, flank settings), then the map text. Invariants: the map reader gives
// the regions and bad-row messages of a model of the map line forms built on
// the scanf conversions that define them (a first word that looks like a
// region string on a line that is neither a row nor one is a bad row); the extractor writes at most as
// many pieces per region as the join mode considers, names each as the
// naming mode says, counts exactly what it wrote, and what it wrote reads
// back as IG records.

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "BioSequence.h"
#include "io/blockio.h"
#include "cdb.h"
#include "extract/extraction.h"
#include "fuzz_records.h"
#include "fuzz_util.h"
#include "../streamsource.h"

using extraction::JoinMode;
using extraction::NamingMode;
using extraction::Settings;

namespace {

const char kDatabase[] =
    ">s1 first\nACGTACGTAC\nGTAC\n"
    ">s2\nGGGGCCCCAA\nTTTTGGGGAA\nCC\n"
    ";comment\n; FRAGMENT 100 -> 120\nig1\nacgtnnacgtac\nggttaa1\n"
    ">gapped x\nAC-GT-AC-G\nTT\n"
    ">s3\nAAAAAAAAAA\nCCCCCCCCCC\nGGGGGGGGGG\nTTTTTTTTTT\n";

// Flank settings as the command line can give them ("-xl 99999999999"
// saturates to INT_MAX), and a few beyond it that only a caller of the unit
// could pass.
struct Flank {
    long dist;
    long len;
};
const Flank kFlanks[] = {{1, 0},
                         {1, 1},
                         {1, 3},
                         {1, -2},
                         {1, 10},
                         {1, INT_MAX},
                         {1, INT_MIN},
                         {5, 4},
                         {-3, 7},
                         {7, -3},
                         {INT_MAX, INT_MAX},
                         {0, 0},
                         {0, 5},
                         {-8, -4},
                         {LONG_MAX, 3},
                         {LONG_MIN, LONG_MIN}};

// Selector bits. a: join mode (bits 0-1, used when bit 2 is set, else the
// default), complement (bit 3), gap counting (bit 4), naming (bits 5-6: -u,
// -i1, -i2, none). b: a flank (bit 7) on the left or right (bit 4), also on
// the other side (bit 6), from kFlanks (bits 0-3).
Settings settingsFrom(uint8_t a, uint8_t b) {
    Settings s;
    static const JoinMode kJoins[] = {JoinMode::kFlanksApart, JoinMode::kAllApart,
                                      JoinMode::kFlanksJoined, JoinMode::kAllJoined};
    if (a & 4)
        s.join = kJoins[a & 3];
    s.complement = (a & 8) != 0;
    s.gap = (a & 16) != 0;
    static const NamingMode kNamings[] = {NamingMode::kUnique, NamingMode::kPosition,
                                          NamingMode::kPositionMatch, NamingMode::kNone};
    s.naming = kNamings[(a >> 5) & 3];
    if (b & 0x80) {
        const Flank f = kFlanks[b & 15];
        const bool left = (b & 0x10) == 0, both = (b & 0x40) != 0;
        if (left || both) {
            s.leftDist = f.dist;
            s.leftLen = f.len;
        }
        if (!left || both) {
            s.rightDist = f.dist;
            s.rightLen = f.len;
        }
    }
    return s;
}

// ---------------------------------------------------------------------------
// Model of the map reader: the line forms as the scanf conversions
// "%s%ld%ld%s%ld%ld", "%s" and "%ld -> %ld" read them.
// ---------------------------------------------------------------------------

struct Region {
    std::string name;
    long from = 0;
    long to = 0;
    bool hasMatch = false;
    std::string match;
    bool toEnd = false;  // an open region string: to the sequence's end
};

struct MapModel {
    std::vector<Region> regions;
    std::string messages;
};

// The lines std::getline gives, without their line feeds.
std::vector<std::string> mapLines(const std::string& text) {
    std::vector<std::string> lines = fuzzutil::splitLines(text);
    for (std::string& l : lines) {
        if (!l.empty() && l.back() == '\n')
            l.pop_back();
    }
    return lines;
}

// The first word of a C string, or "" when it has none.
std::string scanName(const char* s) {
    std::vector<char> word(std::strlen(s) + 1);
    return std::sscanf(s, "%s", word.data()) == 1 ? word.data() : "";
}

// "Bad map row #N :", the line as a C string reads, a line feed.
std::string badRow(long lineNo, const std::string& line) {
    return "Bad map row #" + std::to_string(lineNo) + " :\n" + line.c_str() + "\n";
}

// The FRAGMENT annotation of a header line into r; a bad-row message when
// it does not hold two numbers.
void annotate(const std::string& line, long lineNo, Region& r, std::string& messages) {
    static const char kKeyword[] = "FRAGMENT";
    const char* mark = std::strstr(line.c_str(), kKeyword);
    if (mark && std::sscanf(mark + std::strlen(kKeyword), "%ld -> %ld", &r.from, &r.to) < 2)
        messages += badRow(lineNo, line);
}

// A word meant as a region string: not a header's, with a ':' followed by
// digits, commas, '-' and '+' only (one at least).
bool regionLike(const std::string& word) {
    const size_t colon = word.rfind(':');
    return !word.empty() && word[0] != '>' && word[0] != ';' && colon != std::string::npos &&
           colon + 1 < word.size() &&
           word.find_first_not_of("0123456789,-+", colon + 1) == std::string::npos;
}

// A number of a region string: plain digits, or digits in thousands groups
// ("12,345"); saturating. Null when the text is not such a number.
const char* groupedNumber(const char* p, const char* e, long& value) {
    std::string digits;
    const char* q = p;
    while (q < e && std::isdigit(static_cast<unsigned char>(*q)))
        digits += *q++;
    if (digits.empty())
        return nullptr;
    if (q < e && *q == ',') {
        if (digits.size() > 3)
            return nullptr;
        while (q < e && *q == ',') {
            if (e - q < 4 || !std::isdigit(static_cast<unsigned char>(q[1])) ||
                !std::isdigit(static_cast<unsigned char>(q[2])) ||
                !std::isdigit(static_cast<unsigned char>(q[3])))
                return nullptr;
            digits.append(q + 1, 3);
            q += 4;
        }
        if (q < e && std::isdigit(static_cast<unsigned char>(*q)))
            return nullptr;
    }
    errno = 0;
    const long long v = std::strtoll(digits.c_str(), nullptr, 10);
    value = errno == ERANGE ? LONG_MAX : static_cast<long>(v);
    return q;
}

// A line that is one word NAME:FROM-TO (the name up to the last colon) is a
// row of that region; so are NAME:FROM and NAME:FROM- (to the sequence's
// end, the largest coordinate) and NAME:-TO (from 1).
bool regionString(const char* line, Region& r) {
    std::vector<char> word(std::strlen(line) + 1);
    int used = 0;
    if (std::sscanf(line, "%s%n", word.data(), &used) != 1)
        return false;
    for (const char* p = line + used; *p; ++p) {
        if (!std::isspace(static_cast<unsigned char>(*p)))
            return false;
    }
    const std::string w = word.data();
    const size_t colon = w.rfind(':');
    if (colon == std::string::npos || colon == 0 || w[0] == '>' || w[0] == ';')
        return false;
    const char* e = w.c_str() + w.size();
    const char* p = w.c_str() + colon + 1;
    if (p < e && *p == '-') {
        r.from = 1;
        p = groupedNumber(p + 1, e, r.to);
    } else {
        p = groupedNumber(p, e, r.from);
        if (p && (p == e || (*p == '-' && p + 1 == e))) {
            r.to = LONG_MAX;
            r.toEnd = true;
            p = e;
        } else if (p && *p == '-') {
            p = groupedNumber(p + 1, e, r.to);
        } else {
            return false;
        }
    }
    if (p != e)
        return false;
    r.name = w.substr(0, colon);
    return true;
}

MapModel modelOf(const std::string& text) {
    MapModel m;
    const std::vector<std::string> lines = mapLines(text);
    long lineNo = 0;
    bool rowSeen = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        const char* c = lines[i].c_str();
        ++lineNo;
        Region r;
        std::vector<char> name(std::strlen(c) + 1), match(name.size());
        long matchFrom = 0, matchTo = 0;
        const int n = std::sscanf(c, "%s%ld%ld%s%ld%ld", name.data(), &r.from, &r.to, match.data(),
                                  &matchFrom, &matchTo);
        // The first row warns when it ends in a BED strand column.
        if (n >= 3 && !rowSeen) {
            rowSeen = true;
            std::vector<char> sixth(std::strlen(c) + 1);
            std::vector<char> w1(sixth.size()), w4(sixth.size());
            long a = 0, b = 0, d = 0;
            if (n == 5 && std::sscanf(c, "%s%ld%ld%s%ld%s", w1.data(), &a, &b, w4.data(), &d,
                                      sixth.data()) == 6) {
                const std::string six = sixth.data();
                if (six == "+" || six == "-" || six == ".")
                    m.messages += "map 'standard input' looks like BED: its lines are read as "
                                  "1-based 'name from to' rows without strands; -bed reads them "
                                  "as BED\n";
            }
        }
        if (n >= 3) {
            r.name = name.data();
            r.hasMatch = n >= 4;
            r.match = r.hasMatch ? match.data() : "";
            m.regions.push_back(r);
            continue;
        }
        r.from = r.to = 0;
        if (n == 1 && regionString(c, r)) {
            m.regions.push_back(r);
            continue;
        }
        r.from = r.to = 0;
        if (n >= 1 && c[0] != '>' && c[0] != ';') {
            if (regionLike(name.data()))
                m.messages += badRow(lineNo, lines[i]);
            continue;
        }
        if (c[0] == '>') {
            r.name = scanName(c + 1);
            annotate(lines[i], lineNo, r, m.messages);
        } else if (c[0] == ';') {
            // The block and the name line after it are one map line.
            for (; i < lines.size() && lines[i].c_str()[0] == ';'; ++i)
                annotate(lines[i], lineNo, r, m.messages);
            if (i < lines.size())
                r.name = scanName(lines[i].c_str());
        } else {
            continue;
        }
        if (r.from != 0 || r.to != 0)
            m.regions.push_back(r);
    }
    return m;
}

// ---------------------------------------------------------------------------
// The standard error stream of the code under test, kept in a scratch file.
// ---------------------------------------------------------------------------

class ErrCapture {
public:
    ErrCapture() {
        static const int fd =
            ::open(fuzzutil::scratchFile("stderr").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        fd_ = fd;
        if (fd_ < 0 || ::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0)
            fuzzutil::fail("cannot set up the message file");
        std::fflush(stderr);
        saved_ = ::dup(2);
        ::dup2(fd_, 2);
    }
    ~ErrCapture() { restore(); }

    // Ends the capture; what was written meanwhile.
    std::string finish() {
        restore();
        std::string text;
        char buf[4096];
        ssize_t n;
        for (off_t at = 0; (n = ::pread(fd_, buf, sizeof buf, at)) > 0; at += n)
            text.append(buf, static_cast<size_t>(n));
        return text;
    }

private:
    void restore() {
        if (saved_ < 0)
            return;
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
        saved_ = -1;
    }

    int fd_ = -1;
    int saved_ = -1;
};

// How many pieces a join mode writes a region in, at the most.
int piecesOf(JoinMode join) {
    switch (join) {
        case JoinMode::kFlanksApart:
            return 2;
        case JoinMode::kAllApart:
            return 3;
        case JoinMode::kFlanksJoined:
        case JoinMode::kAllJoined:
            return 1;
    }
    return 0;
}

using fuzzutil::Record;
using fuzzutil::readRecords;

// The records the extractor writes for each region, from a database without
// an index, so that inputs do not depend on each other. Checks that it counts
// exactly what it writes, and no more pieces than the join mode considers.
std::vector<std::vector<Record>> extractEach(const Settings& settings,
                                             const std::vector<extraction::MapRow>& rows,
                                             const std::string& dbPath) {
    std::remove((dbPath + ".idx").c_str());
    std::ostringstream out;
    std::vector<size_t> ends;
    std::vector<long> counts;
    {
        CDb db(dbPath.c_str());
        // A block shorter than some records, so that they are laid out in parts.
        blockio::Output sink(out.rdbuf(), 100);
        extraction::Extractor extractor(settings, db, sink);
        for (const extraction::MapRow& row : rows) {
            const long before = extractor.written();
            extractor.extract(row);
            counts.push_back(extractor.written() - before);
            FUZZ_CHECK(sink.sync(), "the output failed");
            ends.push_back(static_cast<size_t>(out.tellp()));
        }
    }
    const std::string text = out.str();
    std::vector<std::vector<Record>> each;
    for (size_t i = 0, begin = 0; i < rows.size(); begin = ends[i++]) {
        each.push_back(readRecords(text.substr(begin, ends[i] - begin)));
        FUZZ_CHECK(static_cast<long>(each.back().size()) == counts[i],
                   "written count " + std::to_string(counts[i]) + " for " +
                       std::to_string(each.back().size()) + " records");
        FUZZ_CHECK(counts[i] <= piecesOf(settings.join), "too many pieces for one region");
        for (const Record& r : each.back())
            FUZZ_CHECK(!r.letters.empty(), "empty record written");
    }
    return each;
}

// The name a written piece must have, given its coordinates as written.
// Positions of a sequence of the database, as a range to its end reaches:
// its letters, or with gap counting every printing character, but for the
// end mark that closes an IG record.
long lengthOf(const std::string& name, bool gap) {
    std::string seq;
    bool in = false, ig = false;
    for (const std::string& line : mapLines(kDatabase)) {
        if (line.empty())
            continue;
        if (line[0] == '>' || line[0] == ';') {
            in = line[0] == '>' && scanName(line.c_str() + 1) == name;
            ig = line[0] == ';';
            continue;
        }
        if (ig) {  // the name line of an IG record
            in = scanName(line.c_str()) == name;
            ig = false;
            continue;
        }
        if (in)
            seq += line;
    }
    if (!seq.empty() && seq.back() == '1')
        seq.pop_back();
    long n = 0;
    for (const char c : seq)
        n += gap ? std::isgraph(static_cast<unsigned char>(c)) != 0
                 : std::isalpha(static_cast<unsigned char>(c)) != 0;
    return n;
}

std::string expectedName(const Settings& s, const Region& r, const Record& piece,
                         std::map<std::string, int>& counts) {
    // Named before complementing: the coordinates then ran the other way.
    const int64_t from = s.complement ? piece.to : piece.from;
    const int64_t to = s.complement ? piece.from : piece.to;
    switch (s.naming) {
        case NamingMode::kNone:
            return r.name;
        case NamingMode::kUnique:
            return r.name + "_" + std::to_string(++counts[r.name]);
        case NamingMode::kPosition:
        case NamingMode::kPositionMatch:
            break;
    }
    // A region to the end of its sequence names the end its letters reached.
    const long rowTo = r.toEnd ? std::max(r.from, lengthOf(r.name, s.gap)) : r.to;
    std::string name = r.name + "_[" + std::to_string(r.from) + "-" + std::to_string(rowTo) + "]_[" +
                       std::to_string(from) + "-" + std::to_string(to) + "]";
    if (s.naming == NamingMode::kPositionMatch && r.hasMatch)
        name += "_" + r.match;
    return name;
}

// A joined piece holds the pieces the same mode writes apart, in order:
// their letters, the first one's start and the last one's end. A piece of
// one position is written alone forward, as its coordinates read, but joined
// to others it keeps the strand it was asked on, which they cannot show: it
// may come complemented.
void checkJoin(const std::vector<Record>& joined, const std::vector<Record>& apart) {
    if (apart.empty()) {
        FUZZ_CHECK(joined.empty(), "a joined piece made of nothing");
        return;
    }
    FUZZ_CHECK(joined.size() == 1, "no joined piece");
    std::string letters;
    for (const Record& r : apart)
        letters += r.letters;
    size_t at = 0;
    for (const Record& r : apart) {
        if (apart.size() > 1 && r.letters.size() == 1 && at < joined[0].letters.size() &&
            joined[0].letters[at] == BioSequence::complement(r.letters[0]))
            letters[at] = joined[0].letters[at];
        at += r.letters.size();
    }
    FUZZ_CHECK(joined[0].letters == letters, "joined letters " + joined[0].letters);
    FUZZ_CHECK(joined[0].from == apart.front().from && joined[0].to == apart.back().to,
               "joined coordinates");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    static const std::string dbPath = [] {
        const std::string p = fuzzutil::scratchFile("db.fa");
        fuzzutil::writeFile(p, std::string(kDatabase));
        return p;
    }();
    const Settings settings = settingsFrom(data[0], data[1]);
    const std::string mapText(reinterpret_cast<const char*>(data + 2), size - 2);
    const MapModel model = modelOf(mapText);

    // The reader alone: its regions and messages.
    std::vector<extraction::MapRow> rows;
    {
        std::istringstream text(mapText);
        testutil::StreambufSource source(text.rdbuf());
        // Rows longer than a small block come in pieces.
        blockio::Input in(source, size % 2 == 0 ? extraction::kMapBlockSize : 16);
        extraction::MapReader reader(in);
        ErrCapture err;
        extraction::MapRow row;
        while (reader.next(row))
            rows.push_back(row);
        const std::string messages = err.finish();
        FUZZ_CHECK(messages == model.messages, "bad-row messages: " + messages);
    }
    FUZZ_CHECK(rows.size() == model.regions.size(), "region count " + std::to_string(rows.size()));
    for (size_t i = 0; i < rows.size(); ++i) {
        const Region& want = model.regions[i];
        const extraction::MapRow& got = rows[i];
        FUZZ_CHECK(got.name == want.name && got.from == want.from && got.to == want.to,
                   "region " + std::to_string(i) + ": " + got.name);
        FUZZ_CHECK(
            (got.fields >= 4) == want.hasMatch && (!want.hasMatch || got.matchName == want.match),
            "match name of region " + std::to_string(i));
    }

    // The extractor over those regions.
    const std::vector<std::vector<Record>> each = extractEach(settings, rows, dbPath);
    std::map<std::string, int> counts;
    for (size_t i = 0; i < rows.size(); ++i) {
        for (const Record& r : each[i]) {
            const std::string name = expectedName(settings, model.regions[i], r, counts);
            FUZZ_CHECK(r.name == name, r.name + " instead of " + name);
        }
    }
    const bool joins =
        settings.join == JoinMode::kAllJoined || settings.join == JoinMode::kFlanksJoined;
    if (joins && !settings.complement) {
        Settings apart = settings;
        apart.join =
            settings.join == JoinMode::kAllJoined ? JoinMode::kAllApart : JoinMode::kFlanksApart;
        apart.naming = NamingMode::kNone;
        const std::vector<std::vector<Record>> pieces = extractEach(apart, rows, dbPath);
        for (size_t i = 0; i < rows.size(); ++i)
            checkJoin(each[i], pieces[i]);
    }
    return 0;
}
