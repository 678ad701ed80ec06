// Black-box tests of the letters extract writes. Every record must name a
// range inside its source sequence (1..length at both ends) and hold exactly
// the letters of that range, the reverse complement when it runs high to low;
// a request that cannot be served so writes nothing and is reported as not
// extracted. Expected pieces are cut out of the fixture text by the small
// reference below, never taken from the program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <iterator>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "testutil.h"

using testutil::reverseComplement;
using testutil::readFile;
using testutil::RunResult;
using testutil::TempDir;
using testutil::writeFile;

namespace {

// ---------------------------------------------------------------------------
// Fixture databases
// ---------------------------------------------------------------------------

struct Contig {
    std::string name;
    std::string letters;
    size_t width = 60;  // letters per data line
    bool ig = false;    // ";" comment lines and a name line; "1" after the last letter
    std::string note;   // FASTA description, or the IG comment lines ('\n' between them)
};

struct Place {
    std::string name;
    size_t head = 0, data = 0, end = 0;  // byte offsets: header, first data byte, past the data
    size_t width = 0;
};

struct Database {
    std::string text;
    std::map<std::string, std::string> seqs;  // name -> letters
    std::vector<Place> places;                // in file order
};

Database layOut(const std::vector<Contig>& contigs, bool finalLineFeed = true) {
    Database db;
    for (const Contig& c : contigs) {
        Place p;
        p.name = c.name;
        p.head = db.text.size();
        p.width = c.width;
        if (c.ig) {
            std::istringstream notes(c.note);
            std::string line;
            bool any = false;
            while (std::getline(notes, line)) {
                db.text += ";" + line + "\n";
                any = true;
            }
            if (!any)
                db.text += ";\n";
            db.text += c.name + "\n";
        } else {
            db.text += ">" + c.name + (c.note.empty() ? "" : " " + c.note) + "\n";
        }
        p.data = db.text.size();
        for (size_t i = 0; i < c.letters.size(); i += c.width) {
            db.text += c.letters.substr(i, c.width);
            if (c.ig && i + c.width >= c.letters.size())
                db.text += '1';
            db.text += '\n';
        }
        p.end = db.text.size();
        db.seqs[c.name] = c.letters;
        db.places.push_back(p);
    }
    if (!finalLineFeed && !db.text.empty() && db.text.back() == '\n') {
        db.text.pop_back();
        db.places.back().end = db.text.size();
    }
    return db;
}

// Letters in which every strand error shows: no letter is its own complement.
std::string bases(size_t n, std::mt19937& rng) {
    static const char kBases[] = "ACGT";
    std::string s(n, 'A');
    for (char& c : s)
        c = kBases[rng() % 4];
    return s;
}

// ---------------------------------------------------------------------------
// Reference cuts and the records extract writes
// ---------------------------------------------------------------------------


// A piece as a header names it: from > to on the reverse strand. A piece of
// one position carries its strand separately. from 0: nothing is served.
struct Span {
    long from = 0, to = 0;
    bool reverse = false;
};

bool served(const Span& s) {
    return s.from != 0;
}

Span fwd(long from, long to) {
    return {from, to, false};
}

Span rev(long from, long to) {
    return {from, to, true};
}

std::string lettersOf(const std::string& seq, const Span& s) {
    const long lo = std::min(s.from, s.to), hi = std::max(s.from, s.to);
    const std::string t = seq.substr(static_cast<size_t>(lo - 1), static_cast<size_t>(hi - lo + 1));
    return s.reverse ? reverseComplement(t) : t;
}

struct Record {
    std::string name;
    long from = 0, to = 0;
    std::string letters;
};

bool operator==(const Record& a, const Record& b) {
    return a.name == b.name && a.from == b.from && a.to == b.to && a.letters == b.letters;
}

std::ostream& operator<<(std::ostream& os, const Record& r) {
    return os << "{" << r.name << " " << r.from << " -> " << r.to << " " << r.letters << "}";
}

// The records of extract's IG output, named by their whole name line.
std::vector<Record> parseRecords(const std::string& text) {
    std::vector<Record> recs;
    for (const testutil::SeqRecord& r : testutil::readRecords(text)) {
        if (!r.headed)
            ADD_FAILURE() << "body line before any header: " << r.letters;
        else
            recs.push_back({r.nameLine, r.from, r.to, r.letters});
    }
    return recs;
}

std::string notExtracted(const std::string& name, long first, long second) {
    return name + "\t" + std::to_string(first) + "\t" + std::to_string(second) +
           "\t - not extracted";
}

// The not-extracted reports of a run, sorted.
std::vector<std::string> notExtractedLines(const std::string& err) {
    static const std::string kTail = "\t - not extracted";
    std::vector<std::string> lines;
    std::istringstream in(err);
    std::string line;
    while (std::getline(in, line)) {
        const size_t p = line.find(kTail);
        if (p != std::string::npos)
            lines.push_back(line.substr(0, p + kTail.size()));
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

// "" when the sorted lists are equal; otherwise a few lines missing from
// `got` and a few it has in excess.
std::string listDifference(const std::vector<std::string>& got,
                           const std::vector<std::string>& want) {
    std::vector<std::string> missing, excess;
    std::set_difference(want.begin(), want.end(), got.begin(), got.end(),
                        std::back_inserter(missing));
    std::set_difference(got.begin(), got.end(), want.begin(), want.end(),
                        std::back_inserter(excess));
    std::string s;
    auto show = [&s](const std::string& label, const std::vector<std::string>& lines) {
        for (size_t i = 0; i < lines.size() && i < 8; ++i)
            s += label + lines[i] + "\n";
        if (lines.size() > 8)
            s += label + "... " + std::to_string(lines.size() - 8) + " more\n";
    };
    show("missing: ", missing);
    show("unexpected: ", excess);
    return s;
}

// One side of a line: the request the program makes, and what it must give.
struct Side {
    bool asked = false;
    long first = 0, second = 0;
    Span cut;
};

Side ask(long first, long second, Span cut = Span{}) {
    return {true, first, second, cut};
}

struct Expected {
    std::vector<Record> records;
    std::vector<size_t> origin;  // for each record, the map line it comes from
    std::vector<std::string> notExtracted;
};

// Adds what one map line must give in a join mode: modes 0 and 1 write their
// pieces separately, 2 and 3 join them; a joined record starts where its
// first served piece starts and ends where its last one ends.
void addLine(Expected& e, size_t lineNo, const std::string& name, const std::string& seq,
             long rowFrom, long rowTo, const Side& left, const Span& middle, const Side& right,
             int mode) {
    if (left.asked && !served(left.cut))
        e.notExtracted.push_back(notExtracted(name, left.first, left.second));
    if (!served(middle))
        e.notExtracted.push_back(notExtracted(name, rowFrom, rowTo));
    if (right.asked && !served(right.cut))
        e.notExtracted.push_back(notExtracted(name, right.first, right.second));

    const Span l = left.asked ? left.cut : Span{};
    const Span r = right.asked ? right.cut : Span{};
    const std::vector<Span> parts =
        mode == 0 || mode == 2 ? std::vector<Span>{l, r} : std::vector<Span>{l, middle, r};
    const bool joined = mode >= 2;
    // A record of one position reads forward, as its header does; a piece
    // of one position joined to others keeps its strand.
    auto add = [&](Record rec) {
        if (rec.letters.size() == 1)
            rec.letters = lettersOf(seq, fwd(rec.from, rec.to));
        e.records.push_back(rec);
        e.origin.push_back(lineNo);
    };
    Record rec;
    bool any = false;
    for (const Span& s : parts) {
        if (!served(s))
            continue;
        if (!joined) {
            add({name, s.from, s.to, lettersOf(seq, s)});
            continue;
        }
        if (!any)
            rec = {name, s.from, s.to, ""};
        any = true;
        rec.to = s.to;
        rec.letters += lettersOf(seq, s);
    }
    if (any)
        add(rec);
}

// Status, records and not-extracted reports of a run against the expectation.
void checkRun(const RunResult& r, Expected e) {
    EXPECT_LT(r.status, 128) << "ended by a signal\n" << r.err;
    EXPECT_EQ(r.status, e.records.empty() ? 1 : 0) << r.err;
    EXPECT_EQ(parseRecords(r.out), e.records);
    std::sort(e.notExtracted.begin(), e.notExtracted.end());
    EXPECT_EQ(notExtractedLines(r.err), e.notExtracted) << r.err;
}

std::string catFlag(int mode) {
    return "-cat" + std::to_string(mode);
}

// Why the index text does not describe the database text, or "" when it
// does: four TAB-separated fields a line naming the database file, names in
// ascending order, the head offset at a header line, and the data offset
// right after the line carrying the name, whose first word is the name.
std::string indexProblem(const std::string& idx, const std::string& db, const std::string& file) {
    std::istringstream in(idx);
    std::string line, prev;
    int n = 0;
    auto isSpace = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (std::getline(in, line)) {
        const std::string at = "index line " + std::to_string(++n) + ": ";
        std::vector<std::string> f;
        std::istringstream fields(line);
        std::string field;
        while (std::getline(fields, field, '\t'))
            f.push_back(field);
        if (f.size() != 4)
            return at + "not four fields";
        if (f[0] != file)
            return at + "names file " + f[0];
        if (n > 1 && !(prev < f[1]))
            return at + "names out of order";
        prev = f[1];
        const long head = std::stol(f[2]), data = std::stol(f[3]);
        if (head < 0 || data <= head || static_cast<size_t>(data) > db.size())
            return at + "offsets out of range";
        size_t h = static_cast<size_t>(head);
        if (h > 0 && db[h - 1] != '\n')
            return at + "head is not a line start";
        size_t nameAt = h + 1;
        if (db[h] == ';') {
            while (h < db.size() && db[h] == ';')
                h = db.find('\n', h) + 1;
            nameAt = h;
        } else if (db[h] != '>') {
            return at + "head is not a header";
        }
        const size_t nl = db.find('\n', nameAt);
        if (nl == std::string::npos || nl + 1 != static_cast<size_t>(data))
            return at + "data is not after the name line";
        size_t w = nameAt;
        while (w < nl && isSpace(db[w]))
            ++w;
        size_t we = w;
        while (we < nl && !isSpace(db[we]))
            ++we;
        if (db.compare(w, we - w, f[1]) != 0)
            return at + "header does not carry " + f[1];
    }
    return "";
}

// Gives `to` the access and modification times of `from`, so that an index
// and a rewritten database look equally old.
void copyTimes(const std::string& from, const std::string& to) {
    struct stat st;
    ASSERT_EQ(::stat(from.c_str(), &st), 0) << from;
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, to.c_str(), times, 0), 0) << to;
}

// ---------------------------------------------------------------------------
// Running extract in a directory of its own
// ---------------------------------------------------------------------------

class LettersTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_STRNE(EXTRACT_BIN, "") << "the extract program was not built"; }

    void writeDb(const Database& db, const std::string& file = "db.fa") {
        writeFile(dir.file(file), db.text);
    }

    RunResult extract(const std::string& map, const std::vector<std::string>& opts,
                      const std::string& dbArg = "db.fa") {
        std::vector<std::string> args = {"-", dbArg};
        args.insert(args.end(), opts.begin(), opts.end());
        return testutil::run(EXTRACT_BIN, args, map, dir.path());
    }

    std::string indexPath(const std::string& file = "db.fa") const {
        return dir.file(file + ".idx");
    }

    void dropIndex(const std::string& file = "db.fa") { std::remove(indexPath(file).c_str()); }

    TempDir dir;
};

std::string joinOpts(const std::vector<std::string>& opts) {
    std::string s;
    for (const std::string& o : opts)
        s += " " + o;
    return s;
}

// ---------------------------------------------------------------------------
// Requests that reach before position 1, and failed pieces in joined records
// ---------------------------------------------------------------------------

// a: 20 letters in lines of 10; c: 2100 letters in lines of 60, after a, so
// that positions before c's first one would fall into a; z closes the file.
const Database& piecesDb() {
    static const Database db = [] {
        std::mt19937 rng(20240611);
        return layOut({{"a", bases(20, rng), 10, false, ""},
                       {"c", bases(2100, rng), 60, false, "chromosome c"},
                       {"z", bases(50, rng), 7, false, ""}});
    }();
    return db;
}

struct PieceCase {
    const char* label;
    std::string row;
    std::vector<std::string> opts;
    Side left;
    Span middle;
    Side right;
};

void PrintTo(const PieceCase& c, std::ostream* os) {
    *os << c.label << ": " << c.row << joinOpts(c.opts);
}

class PieceTest : public LettersTest, public ::testing::WithParamInterface<PieceCase> {};

TEST_P(PieceTest, EveryJoinModeColdAndWarm) {
    const PieceCase& c = GetParam();
    const Database& db = piecesDb();
    writeDb(db);
    std::istringstream row(c.row);
    std::string name;
    long from = 0, to = 0;
    ASSERT_TRUE(row >> name >> from >> to);
    for (int mode = 0; mode <= 3; ++mode) {
        Expected e;
        addLine(e, 0, name, db.seqs.at(name), from, to, c.left, c.middle, c.right, mode);
        std::vector<std::string> opts = c.opts;
        opts.push_back(catFlag(mode));
        dropIndex();
        for (const char* state : {"cold", "warm"}) {
            SCOPED_TRACE(catFlag(mode) + " " + state);
            checkRun(extract(c.row + "\n", opts), e);
            ASSERT_TRUE(testutil::fileExists(indexPath()));
        }
    }
}

// Flank requests: -xl n and -xr n are at distance 1; length n covers |n|
// positions, a negative one running the other way from the same anchor.
INSTANTIATE_TEST_SUITE_P(
    BeforeFirstPosition, PieceTest,
    ::testing::Values(
        PieceCase{
            "LongLeftFlankAtTheStart", "c 1 12", {"-xl", "200"}, ask(-199, 0), fwd(1, 12), {}},
        PieceCase{"LeftFlankAtTheStart", "c 1 30", {"-xl", "10"}, ask(-9, 0), fwd(1, 30), {}},
        PieceCase{"ReverseLineRightFlankWhollyBefore",
                  "c 30 1",
                  {"-xl", "10", "-xr", "10"},
                  ask(40, 31, rev(40, 31)),
                  rev(30, 1),
                  ask(0, -9)},
        PieceCase{"ReverseRightFlankCutToOnePosition",
                  "c 10 2",
                  {"-xr", "5"},
                  {},
                  rev(10, 2),
                  ask(1, -3, rev(1, 1))},
        PieceCase{"OnePositionFlanksOfAReverseLine",
                  "c 10 2",
                  {"-xl", "1", "-xr", "1"},
                  ask(11, 11, rev(11, 11)),
                  rev(10, 2),
                  ask(1, 1, rev(1, 1))},
        PieceCase{"NegativeLengthLeftFragmentCutToOnePosition",
                  "c 3 10",
                  {"-fl", "3,-2"},
                  ask(1, 0, rev(1, 1)),
                  fwd(3, 10),
                  {}},
        PieceCase{"LongRegionWithLongLeftFlank",
                  "c 1 2052",
                  {"-xl", "200"},
                  ask(-199, 0),
                  fwd(1, 2052),
                  {}},
        PieceCase{"LeftFragmentWhollyBefore",
                  "c 50 60",
                  {"-fl", "100,20"},
                  ask(-69, -50),
                  fwd(50, 60),
                  {}},
        PieceCase{
            "LeftFlankCutAtOne", "c 5 20", {"-xl", "10"}, ask(-5, 4, fwd(1, 4)), fwd(5, 20), {}},
        PieceCase{"ReverseLineRightFlankCutAtOne",
                  "c 20 5",
                  {"-xr", "10"},
                  {},
                  rev(20, 5),
                  ask(4, -5, rev(4, 1))},
        PieceCase{"NegativeLengthLeftFragmentCutAtOne",
                  "c 3 10",
                  {"-fl", "4,-6"},
                  ask(4, -1, rev(4, 1)),
                  fwd(3, 10),
                  {}},
        PieceCase{"NegativeLengthRightFragmentOfReverseLine",
                  "c 10 3",
                  {"-fr", "4,-6"},
                  {},
                  rev(10, 3),
                  ask(-1, 4, fwd(1, 4))},
        PieceCase{"NegativeDistanceLeftFragment",
                  "c 2 8",
                  {"-fl", "-3,12"},
                  ask(-6, 5, fwd(1, 5)),
                  fwd(2, 8),
                  {}},
        PieceCase{"NegativeDistanceRightFragmentOfReverseLine",
                  "c 8 2",
                  {"-fr", "-2,15"},
                  {},
                  rev(8, 2),
                  ask(4, -10, rev(4, 1))},
        PieceCase{"NegativeLengthLeftFragmentWhollyBefore",
                  "c 2 9",
                  {"-fl", "5,-2"},
                  ask(-2, -3),
                  fwd(2, 9),
                  {}},
        PieceCase{"NegativeDistanceLeftFragmentOfReverseLineWhollyBefore",
                  "c 5 1",
                  {"-fl", "-10,3"},
                  ask(-3, -5),
                  rev(5, 1),
                  {}},
        PieceCase{"OnePositionRegionAtTheStart",
                  "c 1 1",
                  {"-xl", "3", "-fr", "5,2"},
                  ask(-2, 0),
                  fwd(1, 1),
                  ask(6, 7, fwd(6, 7))},
        PieceCase{"NegativeRightFlankCutAtOne",
                  "c 4 6",
                  {"-xl", "5", "-xr", "-8"},
                  ask(-1, 3, fwd(1, 3)),
                  fwd(4, 6),
                  ask(7, 0, rev(7, 1))},
        PieceCase{"NegativeLeftFlankOfReverseLine",
                  "c 3 1",
                  {"-xl", "-6"},
                  ask(-1, 4, fwd(1, 4)),
                  rev(3, 1),
                  {}},
        PieceCase{"FlanksCutAtBothEnds",
                  "c 2 2099",
                  {"-xl", "3", "-xr", "5"},
                  ask(-1, 1, fwd(1, 1)),
                  fwd(2, 2099),
                  ask(2100, 2104, fwd(2100, 2100))},
        // The line's own coordinates: 0 or less reads as 1.
        PieceCase{"RowFromZero", "c 0 5", {}, {}, fwd(1, 5), {}},
        PieceCase{"RowWhollyNegative", "c -3 -1", {}, {}, fwd(1, 1), {}},
        PieceCase{"RowFromZeroWithFlanks",
                  "c 0 5",
                  {"-xl", "2", "-xr", "2"},
                  ask(-2, -1),
                  fwd(1, 5),
                  ask(6, 7, fwd(6, 7))}),
    [](const ::testing::TestParamInfo<PieceCase>& info) { return info.param.label; });

// a has 20 letters: requests past its end are refused or cut at 20, and a
// refused piece lends a joined record neither letters nor coordinates.
INSTANTIATE_TEST_SUITE_P(
    PastTheEnd, PieceTest,
    ::testing::Values(
        PieceCase{"RightFragmentWhollyPast",
                  "a 11 20",
                  {"-fr", "100,10"},
                  {},
                  fwd(11, 20),
                  ask(120, 129)},
        PieceCase{"LeftFlankAndRightFragmentWhollyPast",
                  "a 11 20",
                  {"-xl", "3", "-fr", "100,10"},
                  ask(8, 10, fwd(8, 10)),
                  fwd(11, 20),
                  ask(120, 129)},
        PieceCase{"ReverseLineLeftFragmentWhollyPast",
                  "a 15 12",
                  {"-fl", "10,3", "-xr", "2"},
                  ask(27, 25),
                  rev(15, 12),
                  ask(11, 10, rev(11, 10))},
        PieceCase{"RegionCutAtTheEnd", "a 5 30", {}, {}, fwd(5, 20), {}},
        PieceCase{"ReverseRegionCutAtTheEnd", "a 30 5", {"-xl", "2"}, ask(32, 31), rev(20, 5), {}},
        PieceCase{"ReverseRegionCutAtTheEndToOnePosition",
                  "a 25 20",
                  {"-xr", "2"},
                  {},
                  rev(20, 20),
                  ask(19, 18, rev(19, 18))},
        PieceCase{"RegionWhollyPastWithFlankCutAtTheEnd",
                  "a 25 30",
                  {"-xl", "10"},
                  ask(15, 24, fwd(15, 20)),
                  Span{},
                  {}},
        PieceCase{"RightFlankWhollyPast", "a 19 20", {"-xr", "3"}, {}, fwd(19, 20), ask(21, 23)}),
    [](const ::testing::TestParamInfo<PieceCase>& info) { return info.param.label; });

// The coordinates in a position name are those of the record as written.
struct NameCase {
    std::string row;
    std::vector<std::string> opts;
    std::string name;
    Span span;  // the single record's range, all of it from one strand
};

TEST_F(LettersTest, PositionNamesCarryOnlyServedPieces) {
    const Database& db = piecesDb();
    writeDb(db);
    const std::vector<NameCase> cases = {
        {"c 1 12", {"-xl", "200", "-i1"}, "c_[1-12]_[1-12]", fwd(1, 12)},
        {"c 30 1", {"-xl", "10", "-xr", "10", "-i1"}, "c_[30-1]_[40-1]", rev(40, 1)},
        {"c 10 2", {"-xr", "5", "-i1"}, "c_[10-2]_[10-1]", rev(10, 1)},
        {"a 11 20", {"-fr", "100,10", "-i1"}, "a_[11-20]_[11-20]", fwd(11, 20)},
        {"a 11 20", {"-xl", "3", "-fr", "100,10", "-cat2", "-i1"}, "a_[11-20]_[8-10]", fwd(8, 10)},
        {"a 15 12", {"-fl", "10,3", "-xr", "2", "-cat2", "-i1"}, "a_[15-12]_[11-10]", rev(11, 10)},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.row + joinOpts(c.opts));
        const std::string seqName = c.row.substr(0, 1);
        const Record want{c.name, c.span.from, c.span.to, lettersOf(db.seqs.at(seqName), c.span)};
        EXPECT_EQ(parseRecords(extract(c.row + "\n", c.opts).out), std::vector<Record>{want});
    }
}

// ---------------------------------------------------------------------------
// Ranges past the end of a sequence
// ---------------------------------------------------------------------------

TEST_F(LettersTest, RangeWhollyPastTheEndWritesNothingColdOrWarm) {
    writeFile(dir.file("t.fa"), ">a\nA\nC\n>bb\nG\nT\nT\n");
    for (const char* state : {"cold", "warm"}) {
        SCOPED_TRACE(state);
        const RunResult r = extract("a 6 6\n", {}, "t.fa");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(notExtractedLines(r.err), std::vector<std::string>{notExtracted("a", 6, 6)})
            << r.err;
        ASSERT_TRUE(testutil::fileExists(indexPath("t.fa")));
    }
}

// Where a plain line-width computation puts the byte of a position past the
// end of a sequence.
enum class Landing { kOwnTail, kHeaderStart, kInHeader, kDataLineStart, kInDataLine, kPastFile };

const char* landingName(Landing l) {
    switch (l) {
        case Landing::kOwnTail:
            return "own last line";
        case Landing::kHeaderStart:
            return "start of a later header";
        case Landing::kInHeader:
            return "inside a later header";
        case Landing::kDataLineStart:
            return "start of a later data line";
        case Landing::kInDataLine:
            return "inside a later data line";
        case Landing::kPastFile:
            return "past the end of the file";
    }
    return "";
}

// The first position past the end of sequence k for each kind of landing.
std::map<Landing, long> landings(const Database& db, size_t k) {
    const Place& p = db.places[k];
    const long length = static_cast<long>(db.seqs.at(p.name).size());
    const long w = static_cast<long>(p.width);
    std::map<Landing, long> first;
    for (long pos = length + 1;; ++pos) {
        const size_t off = p.data + static_cast<size_t>((pos - 1) + (pos - 1) / w);
        Landing kind = Landing::kPastFile;
        if (off < p.end) {
            kind = Landing::kOwnTail;
        } else if (off < db.text.size()) {
            const bool lineStart = db.text[off - 1] == '\n';
            for (const Place& q : db.places) {
                if (off >= q.head && off < q.data) {
                    kind = off == q.head ? Landing::kHeaderStart : Landing::kInHeader;
                } else if (off >= q.data && off < q.end) {
                    kind = lineStart ? Landing::kDataLineStart : Landing::kInDataLine;
                }
            }
        }
        first.emplace(kind, pos);
        if (kind == Landing::kPastFile)
            return first;
    }
}

// Widths 3, 5, 60 and 4; lengths that fill their last line and lengths that
// do not; r in IG layout; t last, its final line feed optional.
Database endsDb(size_t lastLength, bool finalLineFeed) {
    std::mt19937 rng(77);
    std::vector<Contig> contigs = {{"p", bases(7, rng), 3, false, ""},
                                   {"q", bases(10, rng), 5, false, "two words"},
                                   {"r", bases(130, rng), 60, true, "comment one\ncomment two"},
                                   {"u", bases(12, rng), 4, false, ""}};
    contigs.push_back({"t", bases(lastLength, rng), 5, false, ""});
    return layOut(contigs, finalLineFeed);
}

struct EndsCase {
    const char* label;
    size_t lastLength;
    bool finalLineFeed;
    std::string name;
};

void PrintTo(const EndsCase& c, std::ostream* os) {
    *os << c.label;
}

class EndsTest : public LettersTest, public ::testing::WithParamInterface<EndsCase> {};

TEST_P(EndsTest, PastTheEndIsRefusedAndRunningPastIsCut) {
    const EndsCase& c = GetParam();
    const Database db = endsDb(c.lastLength, c.finalLineFeed);
    writeDb(db);
    size_t k = 0;
    while (db.places[k].name != c.name)
        ++k;
    const std::string& seq = db.seqs.at(c.name);
    const long n = static_cast<long>(seq.size());
    const std::map<Landing, long> lands = landings(db, k);
    if (k + 1 < db.places.size()) {
        // The fixture must reach a later sequence's data both at and inside a line.
        ASSERT_TRUE(lands.count(Landing::kDataLineStart) && lands.count(Landing::kInDataLine));
    }
    const std::string nm = c.name + " ";
    auto row = [&nm](long a, long b) {
        return nm + std::to_string(a) + " " + std::to_string(b) + "\n";
    };

    // Requests starting past the end, each alone in a run without an index
    // (pieces written separately); then all ranges that start past the end or
    // run past it in one map, without an index and again with the one written.
    Expected batch;
    std::string batchMap;
    size_t batchLine = 0;
    for (const auto& [kind, pos] : lands) {
        SCOPED_TRACE(std::string("landing ") + landingName(kind) + ", position " +
                     std::to_string(pos));
        const long d = pos - n;  // fragment distance that puts a flank's near end at pos
        struct Single {
            long from, to;
            std::vector<std::string> opts;
            Side left;
            Span middle;
            Side right;
        };
        const std::vector<Single> singles = {
            {pos, pos, {}, {}, Span{}, {}},
            {pos + 4, pos, {}, {}, Span{}, {}},
            {n, n - 3, {"-fl", std::to_string(d) + ",3"}, ask(pos + 2, pos), rev(n, n - 3), {}},
            {n - 3, n, {"-fr", std::to_string(d) + ",3"}, {}, fwd(n - 3, n), ask(pos, pos + 2)},
        };
        for (const Single& s : singles) {
            SCOPED_TRACE(row(s.from, s.to) + joinOpts(s.opts));
            Expected e;
            addLine(e, 0, c.name, seq, s.from, s.to, s.left, s.middle, s.right, 1);
            std::vector<std::string> opts = s.opts;
            opts.push_back("-cat1");
            dropIndex();
            checkRun(extract(row(s.from, s.to), opts), e);
        }
        for (const auto& [a, b, cut] :
             std::vector<std::tuple<long, long, Span>>{{pos, pos, Span{}},
                                                       {pos + 4, pos, Span{}},
                                                       {n - 1, pos, fwd(n - 1, n)},
                                                       {pos, n - 1, rev(n, n - 1)},
                                                       {2, pos, fwd(2, n)}}) {
            batchMap += row(a, b);
            addLine(batch, batchLine++, c.name, seq, a, b, {}, cut, {}, 3);
        }
    }
    dropIndex();
    for (const char* state : {"cold", "warm"}) {
        SCOPED_TRACE(std::string("all ranges in one map, ") + state);
        checkRun(extract(batchMap, {}), batch);
        ASSERT_TRUE(testutil::fileExists(indexPath()));
    }

    // Flanks beside regions at the end, in every join mode; each line comes
    // first in one of the modes, where nothing is known about the sequence yet.
    struct FlankLine {
        long from, to;
        Side left;
        Span middle;
        Side right;
    };
    const std::vector<FlankLine> lines = {
        {n - 2, n - 1, ask(n - 5, n - 3, fwd(n - 5, n - 3)), fwd(n - 2, n - 1),
         ask(n, n + 2, fwd(n, n))},
        {n - 1, n - 2, ask(n + 2, n, rev(n, n)), rev(n - 1, n - 2),
         ask(n - 3, n - 5, rev(n - 3, n - 5))},
        {n, n - 3, ask(n + 3, n + 1), rev(n, n - 3), ask(n - 4, n - 6, rev(n - 4, n - 6))},
        {n - 3, n, ask(n - 6, n - 4, fwd(n - 6, n - 4)), fwd(n - 3, n), ask(n + 1, n + 3)},
    };
    for (int mode = 0; mode <= 3; ++mode) {
        std::string map;
        Expected e;
        for (size_t i = 0; i < lines.size(); ++i) {
            const FlankLine& f = lines[(i + static_cast<size_t>(mode)) % lines.size()];
            map += row(f.from, f.to);
            addLine(e, i, c.name, seq, f.from, f.to, f.left, f.middle, f.right, mode);
        }
        dropIndex();
        for (const char* state : {"cold", "warm"}) {
            SCOPED_TRACE(catFlag(mode) + " flanks of 3, " + state);
            checkRun(extract(map, {"-xl", "3", "-xr", "3", catFlag(mode)}), e);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, EndsTest,
    ::testing::Values(EndsCase{"Width3ShortLastLine", 12, true, "p"},
                      EndsCase{"Width5FullLastLine", 12, true, "q"},
                      EndsCase{"Width60IgEndMark", 12, true, "r"},
                      EndsCase{"Width4FullLastLine", 12, true, "u"},
                      EndsCase{"LastSequence", 12, true, "t"},
                      EndsCase{"LastSequenceWithoutFinalLineFeed", 12, false, "t"},
                      EndsCase{"LastSequenceFullLineWithoutFinalLineFeed", 10, false, "t"}),
    [](const ::testing::TestParamInfo<EndsCase>& info) { return info.param.label; });

// ---------------------------------------------------------------------------
// Indexes that do not describe the database
// ---------------------------------------------------------------------------

// Three sequences in lines of 10; `grow` (if not empty) gets 5 more letters.
Database threeSequences(unsigned seed, const std::string& grow = "") {
    std::mt19937 rng(seed);
    std::vector<Contig> contigs = {{"a", bases(20, rng), 10, false, ""},
                                   {"b", bases(30, rng), 10, false, "second"},
                                   {"c", bases(15, rng), 10, false, ""}};
    const std::string extra = bases(5, rng);
    for (Contig& c : contigs) {
        if (c.name == grow)
            c.letters += extra;
    }
    return layOut(contigs);
}

// Every sequence whole, and for the grown one also its new letters alone.
Expected wholeSequences(const Database& db, std::string& map, const std::string& grown = "") {
    Expected e;
    size_t line = 0;
    for (const Place& p : db.places) {
        const std::string& seq = db.seqs.at(p.name);
        const long n = static_cast<long>(seq.size());
        map += p.name + " 1 " + std::to_string(n) + "\n";
        addLine(e, line++, p.name, seq, 1, n, {}, fwd(1, n), {}, 3);
        if (p.name == grown) {
            map += p.name + " " + std::to_string(n - 4) + " " + std::to_string(n) + "\n";
            addLine(e, line++, p.name, seq, n - 4, n, {}, fwd(n - 4, n), {}, 3);
        }
    }
    return e;
}

class GrownSequenceTest : public LettersTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(GrownSequenceTest, IndexThatLooksFreshIsNotTrustedBeyondTheFile) {
    const std::string grown = GetParam();
    const Database before = threeSequences(5);
    const Database after = threeSequences(5, grown);
    ASSERT_EQ(after.seqs.at(grown).substr(0, before.seqs.at(grown).size()), before.seqs.at(grown));
    writeDb(before);
    std::string oldMap;
    wholeSequences(before, oldMap);
    ASSERT_EQ(extract(oldMap, {}).status, 0);
    ASSERT_TRUE(testutil::fileExists(indexPath()));

    // Rewritten with the index's own times, so that the index looks fresh.
    writeDb(after);
    copyTimes(indexPath(), dir.file("db.fa"));
    std::string map;
    const Expected e = wholeSequences(after, map, grown);
    for (const char* state : {"stale index", "index after the run"}) {
        SCOPED_TRACE(state);
        checkRun(extract(map, {}), e);
        EXPECT_EQ(indexProblem(readFile(indexPath()), after.text, "db.fa"), "");
    }
}

INSTANTIATE_TEST_SUITE_P(Index, GrownSequenceTest, ::testing::Values("a", "b"),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             return "Grows_" + info.param;
                         });

TEST_F(LettersTest, IndexCopiedFromAnotherDatabaseGivesTheLettersOfThisOne) {
    const Database x = threeSequences(5);
    const Database y = threeSequences(6);
    ASSERT_NE(x.seqs.at("a"), y.seqs.at("a"));
    writeDb(x, "x.fa");
    std::string map;
    wholeSequences(x, map);
    ASSERT_EQ(extract(map, {}, "x.fa").status, 0);
    ASSERT_TRUE(testutil::fileExists(indexPath("x.fa")));

    writeDb(y, "y.fa");
    writeFile(indexPath("y.fa"), readFile(indexPath("x.fa")));
    copyTimes(indexPath("y.fa"), dir.file("y.fa"));
    map.clear();
    const Expected e = wholeSequences(y, map);
    for (const char* state : {"copied index", "index after the run"}) {
        SCOPED_TRACE(state);
        checkRun(extract(map, {}, "y.fa"), e);
        EXPECT_EQ(indexProblem(readFile(indexPath("y.fa")), y.text, "y.fa"), "");
    }
}

// An index that lists only a, the first of three sequences, given as the
// database: the names it lacks are looked for in the file it names, whatever
// rows came before.
TEST_F(LettersTest, IndexAsDatabaseFindsNamesItLacks) {
    std::mt19937 rng(9);
    const Database db = layOut({{"a", bases(12, rng), 10, false, ""},
                                {"b", bases(12, rng), 10, false, ""},
                                {"c", bases(5, rng), 10, false, ""}});
    const std::vector<std::string> maps = {"b 1 5\n", "a 1 1\nb 1 5\n", "b 1 5\na 1 1\n",
                                           "c 2 4\nb 5 1\n"};
    for (const std::string& map : maps) {
        SCOPED_TRACE(map);
        writeDb(db);
        dropIndex();
        ASSERT_EQ(extract("a 1 1\n", {}).status, 0);
        ASSERT_EQ(readFile(indexPath()), "db.fa\ta\t0\t3\n");

        Expected e;
        std::istringstream rows(map);
        std::string name;
        long from = 0, to = 0;
        for (size_t line = 0; rows >> name >> from >> to; ++line) {
            const Span s = from <= to ? fwd(from, to) : rev(from, to);
            addLine(e, line, name, db.seqs.at(name), from, to, {}, s, {}, 3);
        }
        for (const char* state : {"first run", "second run"}) {
            SCOPED_TRACE(state);
            checkRun(extract(map, {}, "db.fa.idx"), e);
            EXPECT_EQ(indexProblem(readFile(indexPath()), db.text, "db.fa"), "");
        }
    }
}

// ---------------------------------------------------------------------------
// Coordinates at the 64-bit limit
// ---------------------------------------------------------------------------

// A stored piece whose annotation sits at the largest coordinate: the run
// must not wrap to negative coordinates; saturating is the intended result.
TEST_F(LettersTest, AnnotationAtTheLimitNeverWrapsNegative) {
    std::mt19937 rng(3);
    const std::string seq = bases(15, rng);
    const std::vector<std::string> annotations = {
        "9223372036854775807 -> 9223372036854775807",
        "9223372036854775800 -> 9223372036854775807",
        "9223372036854775807 -> 9223372036854775800",
    };
    struct Run {
        std::string row;
        std::vector<std::string> opts;
        std::vector<Span> pieces;  // the letters written, in order
    };
    const std::vector<Run> runs = {
        {"a 5 6", {}, {fwd(5, 6)}},
        {"a 6 5", {}, {rev(6, 5)}},
        {"a 5 6", {"-xl", "2", "-xr", "2", "-cat1"}, {fwd(3, 4), fwd(5, 6), fwd(7, 8)}},
        {"a 5 6", {"-c", "-xr", "3"}, {rev(9, 5)}},
    };
    for (const std::string& note : annotations) {
        writeFile(dir.file("db.fa"),
                  ">a FRAGMENT " + note + "\n" + seq.substr(0, 10) + "\n" + seq.substr(10) + "\n");
        for (const Run& run : runs) {
            SCOPED_TRACE(note + ": " + run.row + joinOpts(run.opts));
            dropIndex();
            const RunResult r = extract(run.row + "\n", run.opts);
            EXPECT_LT(r.status, 128) << "ended by a signal";
            std::istringstream out(r.out);
            std::string line;
            while (std::getline(out, line)) {
                const size_t mark = line.find("FRAGMENT");
                if (line.empty() || line[0] != ';' || mark == std::string::npos)
                    continue;
                for (size_t i = mark; i + 1 < line.size(); ++i) {
                    EXPECT_FALSE(line[i] == '-' &&
                                 std::isdigit(static_cast<unsigned char>(line[i + 1])))
                        << "negative coordinate in " << line;
                }
            }
            if (r.status != 0) {
                EXPECT_NE(r.err, "") << "refused without a message";
                continue;
            }
            std::vector<std::string> want, got;
            for (const Span& s : run.pieces)
                want.push_back(lettersOf(seq, s));
            for (const Record& rec : parseRecords(r.out))
                got.push_back(rec.letters);
            EXPECT_EQ(got, want);
        }
    }
}

// ---------------------------------------------------------------------------
// Randomised check of the whole geometry against a model
// ---------------------------------------------------------------------------

// Sequence letters with some lower case and N, so that case and ambiguity
// codes travel through complementing as well.
std::string mixedLetters(size_t n, std::mt19937& rng) {
    static const char kBases[] = "ACGT";
    static const char kOthers[] = "acgtNn";
    std::string s(n, 'A');
    for (char& c : s)
        c = rng() % 20 == 0 ? kOthers[rng() % 6] : kBases[rng() % 4];
    return s;
}

long uniform(std::mt19937& rng, long lo, long hi) {
    return std::uniform_int_distribution<long>(lo, hi)(rng);
}

Database randomDb(std::mt19937& rng) {
    std::vector<Contig> contigs;
    const int count = 260;
    for (int i = 0; i < count; ++i) {
        Contig c;
        c.name = "ctg" + std::to_string(i) + (i % 7 == 0 ? "_long_name" : "");
        const long kind = uniform(rng, 0, 9);
        const long length = kind < 3   ? uniform(rng, 1, 12)
                            : kind < 8 ? uniform(rng, 13, 800)
                                       : uniform(rng, 801, 3000);
        c.letters = mixedLetters(static_cast<size_t>(length), rng);
        c.width = static_cast<size_t>(uniform(rng, 1, 80));
        c.ig = uniform(rng, 0, 3) == 0;
        if (c.ig) {
            c.note = uniform(rng, 0, 1) ? "comment line" : "first comment\nsecond comment";
        } else if (uniform(rng, 0, 2) == 0) {
            c.note = "some description";
        }
        contigs.push_back(c);
    }
    return layOut(contigs);
}

long lengthOffset(long len) {
    return len > 0 ? len - 1 : len + 1;
}

// A flank request cut to the sequence: at position 1 and at the end, each in
// its own direction; nothing when it lies wholly outside.
Side flankSide(long first, long second, long length) {
    const long lo = std::max(std::min(first, second), 1L);
    const long hi = std::min(std::max(first, second), length);
    if (lo > hi)
        return ask(first, second);
    return ask(first, second, first > second ? rev(hi, lo) : fwd(lo, hi));
}

// The line's own range: 0 or less reads as 1, then cut at the end.
Span rowSpan(long from, long to, long length) {
    from = std::max(from, 1L);
    to = std::max(to, 1L);
    const long lo = std::min(from, to), hi = std::min(std::max(from, to), length);
    if (lo > hi)
        return Span{};
    return from > to ? rev(hi, lo) : fwd(lo, hi);
}

struct FlankSetting {
    std::vector<std::string> opts;
    long dist = 0, len = 0;  // len 0: no flank on that side
};

FlankSetting randomFlank(std::mt19937& rng, bool left) {
    FlankSetting f;
    const long kind = uniform(rng, 0, 4);
    if (kind == 0)
        return f;
    f.len = uniform(rng, -60, 60);
    if (kind <= 2) {
        f.dist = 1;
        f.opts = {left ? "-xl" : "-xr", std::to_string(f.len)};
    } else {
        f.dist = uniform(rng, -60, 60);
        f.opts = {left ? "-fl" : "-fr", std::to_string(f.dist) + "," + std::to_string(f.len)};
    }
    return f;
}

struct Row {
    std::string name;
    long from, to;
};

// A coordinate anywhere from -50 to length + 200, often near either end.
long randomCoordinate(std::mt19937& rng, long length) {
    switch (uniform(rng, 0, 9)) {
        case 0:
        case 1:
        case 2:
        case 3:
            return uniform(rng, -50, length + 200);
        case 4:
        case 5:
            return uniform(rng, -5, 3);
        case 6:
        case 7:
            return uniform(rng, length - 3, length + 3);
        case 8:
            return uniform(rng, 1, length);
        default:
            return uniform(rng, length + 1, length + 200);
    }
}

std::vector<Row> randomRows(std::mt19937& rng, const Database& db, size_t count) {
    std::vector<Row> rows;
    while (rows.size() < count) {
        const Place& p = db.places[static_cast<size_t>(
            uniform(rng, 0, static_cast<long>(db.places.size()) - 1))];
        const long length = static_cast<long>(db.seqs.at(p.name).size());
        Row r{p.name, randomCoordinate(rng, length), randomCoordinate(rng, length)};
        if (uniform(rng, 0, 9) == 0)
            r.to = r.from;
        // A reverse line whose coordinates both read as 1 has no strand of
        // its own to check against.
        if (r.from > r.to && std::max(r.from, 1L) == std::max(r.to, 1L))
            continue;
        rows.push_back(r);
    }
    return rows;
}

Expected model(const Database& db, const std::vector<Row>& rows, const FlankSetting& left,
               const FlankSetting& right, int mode) {
    Expected e;
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& r = rows[i];
        const std::string& seq = db.seqs.at(r.name);
        const long n = static_cast<long>(seq.size());
        const bool forward = r.from <= r.to;
        Side l, rt;
        if (left.len != 0) {
            const long off = lengthOffset(left.len);
            l = forward ? flankSide(r.from - left.dist - off, r.from - left.dist, n)
                        : flankSide(r.from + left.dist + off, r.from + left.dist, n);
        }
        if (right.len != 0) {
            const long off = lengthOffset(right.len);
            rt = forward ? flankSide(r.to + right.dist, r.to + right.dist + off, n)
                         : flankSide(r.to - right.dist, r.to - right.dist - off, n);
        }
        addLine(e, i, r.name, seq, r.from, r.to, l, rowSpan(r.from, r.to, n), rt, mode);
    }
    return e;
}

// Each record inside its sequence; in modes 0 and 1 (pieces written alone)
// its letters are exactly its range, forward for one position.
void checkInvariant(const Database& db, const std::vector<Record>& got, int mode) {
    int reported = 0;
    for (const Record& rec : got) {
        const auto it = db.seqs.find(rec.name);
        bool ok = it != db.seqs.end();
        if (ok) {
            const long n = static_cast<long>(it->second.size());
            ok = rec.from >= 1 && rec.to >= 1 && rec.from <= n && rec.to <= n;
            if (ok && mode <= 1) {
                const Span s{rec.from, rec.to, rec.from > rec.to};
                const std::string want = lettersOf(it->second, s);
                ok = rec.letters == want;
            }
        }
        if (!ok && reported++ < 5)
            ADD_FAILURE() << "record outside its sequence or with other letters: " << rec;
    }
}

// Records in order against the model; the first difference is shown with the
// line it comes from.
void compareRecords(const std::vector<Row>& rows, const Expected& e,
                    const std::vector<Record>& got) {
    const size_t n = std::min(got.size(), e.records.size());
    for (size_t i = 0; i < n; ++i) {
        if (got[i] == e.records[i])
            continue;
        const Row& r = rows[e.origin[i]];
        ADD_FAILURE() << "record " << i << " of map line " << r.name << " " << r.from << " " << r.to
                      << "\n  want " << e.records[i] << "\n  got  " << got[i];
        return;
    }
    EXPECT_EQ(got.size(), e.records.size()) << "records written";
}

TEST_F(LettersTest, RandomLayoutsAndRequestsMatchTheModel) {
    for (unsigned seed : {1u, 2u, 3u}) {
        std::mt19937 rng(seed);
        const Database db = randomDb(rng);
        writeDb(db);
        std::string map;
        const std::vector<Row> rows = randomRows(rng, db, 320);
        for (const Row& r : rows)
            map += r.name + " " + std::to_string(r.from) + " " + std::to_string(r.to) + "\n";
        for (int mode = 0; mode <= 3; ++mode) {
            const FlankSetting left = randomFlank(rng, true);
            const FlankSetting right = randomFlank(rng, false);
            std::vector<std::string> opts = left.opts;
            opts.insert(opts.end(), right.opts.begin(), right.opts.end());
            opts.push_back(catFlag(mode));
            const Expected e = model(db, rows, left, right, mode);
            dropIndex();
            for (const char* state : {"cold", "warm"}) {
                SCOPED_TRACE("seed " + std::to_string(seed) + joinOpts(opts) + ", " + state);
                const RunResult r = extract(map, opts);
                EXPECT_LT(r.status, 128) << "ended by a signal";
                EXPECT_EQ(r.status, e.records.empty() ? 1 : 0);
                const std::vector<Record> got = parseRecords(r.out);
                checkInvariant(db, got, mode);
                if (mode <= 1) {
                    EXPECT_EQ(got.size(), e.records.size()) << "pieces that exist";
                }
                compareRecords(rows, e, got);
                std::vector<std::string> reports = e.notExtracted;
                std::sort(reports.begin(), reports.end());
                EXPECT_EQ(listDifference(notExtractedLines(r.err), reports), "")
                    << "not-extracted reports";
                ASSERT_TRUE(testutil::fileExists(indexPath()));
            }
        }
    }
}

}  // namespace
