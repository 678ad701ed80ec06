// Black-box tests of extract's other map and output forms: BED maps (-bed),
// region strings in maps, and FASTA output (-fa). Letters are checked against
// cuts taken from the fixture text by the tests' own reader; FASTA output is
// compared with the IG output converted by seqrecast, run as a pipe.
#include <gtest/gtest.h>
#include <sys/time.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "extract/cuts.h"
#include "testutil.h"

using testutil::readFile;
using testutil::RunResult;
using testutil::TempDir;
using testutil::writeFile;

namespace {

using cuts::badRow;
using cuts::fastaRecord;
using cuts::parse;

const char* const kDb = "db.fa";

// Letters of a made-up sequence, the same on every run.
std::string letters(size_t n, uint32_t seed) {
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        s += "ACGTacgt"[(seed >> 16) % 8];
    }
    return s;
}

// The extract fixture, then sequences whose names hold ':' and '-', and one
// whose body holds symbols other than letters and '-'.
const std::string& databaseText() {
    static const std::string text = readFile(testutil::dataFile("extract_db.fa")) +
                                    fastaRecord("HLA-A:x description", letters(150, 1), 60) +
                                    fastaRecord("chr-1:2", letters(2300, 2), 61) +
                                    fastaRecord("odd", "AC*GT.-ACGT**..-A", 7);
    return text;
}

// Sequence name -> data lines joined without their line feeds.
const std::map<std::string, std::string>& database() {
    static const std::map<std::string, std::string> db = cuts::lettersByName(databaseText());
    return db;
}

// The piece the database gives for (first, second), named `as`.
testutil::Piece cut(const std::string& name, long first, long second, const std::string& as = "") {
    return cuts::cut(database(), name, first, second, as);
}

using testutil::Piece;

// The same run: its output, messages and status.
void expectSameRun(const RunResult& got, const RunResult& want) {
    EXPECT_EQ(got.out, want.out);
    EXPECT_EQ(got.err, want.err);
    EXPECT_EQ(got.status, want.status);
}

class FormatsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_STRNE(EXTRACT_BIN, "") << "the extract program was not built";
        ASSERT_STRNE(SEQRECAST_BIN, "") << "the seqrecast program was not built";
        writeFile(dir.file(kDb), databaseText());
    }

    RunResult extract(const std::string& map, std::vector<std::string> args) {
        writeFile(dir.file("map"), map);
        args.insert(args.begin(), {"map", kDb});
        return testutil::run(EXTRACT_BIN, args, "", dir.path());
    }

    // A run on stale.fa (text db) beside an index (text idx) that is newer
    // than it, so that the run trusts it; *index is what the run left.
    RunResult extractBesideIndex(const std::string& db, const std::string& idx,
                                 const std::vector<std::string>& args, std::string* index) {
        writeFile(dir.file("stale.fa"), db);
        writeFile(dir.file("stale.fa.idx"), idx);
        struct timeval tv[2] = {{1000000000, 0}, {1000000000, 0}};
        EXPECT_EQ(0, ::utimes(dir.file("stale.fa").c_str(), tv));
        const RunResult r = testutil::run(EXTRACT_BIN, args, "", dir.path());
        if (index)
            *index = readFile(dir.file("stale.fa.idx"));
        return r;
    }

    TempDir dir;
};

// ---------------------------------------------------------------------------
// BED maps
// ---------------------------------------------------------------------------

struct BedCase {
    const char* label;
    std::string bed;
    std::vector<std::string> args;
    std::vector<Piece> want;
    std::string err;
    int status = 0;
};

void PrintTo(const BedCase& c, std::ostream* os) {
    *os << c.label;
}

class BedTest : public FormatsTest, public ::testing::WithParamInterface<BedCase> {};

TEST_P(BedTest, GivesTheIntervalsLetters) {
    const BedCase& c = GetParam();
    std::vector<std::string> args = c.args;
    args.push_back("-bed");
    const RunResult r = extract(c.bed, args);
    EXPECT_EQ(parse(r.out), c.want);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
}

// s1 holds 1000 letters.
INSTANTIATE_TEST_SUITE_P(
    Rows, BedTest,
    ::testing::Values(
        BedCase{"StartOfTheSequenceIsZero", "s1\t0\t3\n", {}, {cut("s1", 1, 3)}, "", 0},
        BedCase{"EndOfTheSequenceIsItsLength", "s1\t997\t1000\n", {}, {cut("s1", 998, 1000)}, "",
                0},
        BedCase{"WholeSequence", "s2\t0\t273\n", {}, {cut("s2", 1, 273)}, "", 0},
        BedCase{"ReverseStrandIsTheReverseComplement",
                "s1\t0\t3\t.\t0\t-\ns1\t996\t1000\tgene\t5\t-\n",
                {},
                {cut("s1", 3, 1), cut("s1", 1000, 997, "gene")},
                "",
                0},
        BedCase{"OnePositionOnEachStrand",
                "s1\t9\t10\t.\t0\t+\ns1\t9\t10\t.\t0\t-\n",
                {},
                {cut("s1", 10, 10),
                 {"s1", 10, 10, testutil::reverseComplement(cut("s1", 10, 10).letters)}},
                "",
                0},
        BedCase{"NameDotAndMissingColumns",
                "s1\t10\t20\tn1\ns1\t10\t20\t.\ns1\t10\t20\tn2\t0\ns1\t10\t20\tn3\t0\t.\tx\ty\n",
                {},
                {cut("s1", 11, 20, "n1"), cut("s1", 11, 20), cut("s1", 11, 20, "n2"),
                 cut("s1", 11, 20, "n3")},
                "",
                0},
        BedCase{"CrLfTrackBrowserAndCommentLines",
                "track name=t\r\nbrowser hide all\r\n#chrom\tstart\tend\r\n\r\n"
                "s1\t4\t8\tn\t0\t-\r\n",
                {},
                {cut("s1", 8, 5, "n")},
                "",
                0},
        BedCase{"EmptyIntervalWritesNothing", "s1\t5\t5\n", {}, {}, "", 1},
        BedCase{"EmptyIntervalAnchorsItsFlanks",
                "s1\t5\t5\tp\ns1\t5\t5\tm\t0\t-\n",
                {"-xl", "2", "-xr", "3"},
                {cut("s1", 4, 8, "p"), cut("s1", 7, 3, "m")},
                "",
                0},
        BedCase{"FlanksAndJoinsAsOnMapRows",
                "s1\t9\t20\t.\t0\t-\n",
                {"-fl", "2,3", "-xr", "4", "-cat1", "-i1"},
                {cut("s1", 24, 22, "s1_[20-10]_[24-22]"), cut("s1", 20, 10, "s1_[20-10]_[20-10]"),
                 cut("s1", 9, 6, "s1_[20-10]_[9-6]")},
                "",
                0},
        BedCase{"BadRowsReportedWithTheirLineNumbers",
                "track\ns1\t5\ns1\tx\t9\r\ns1\t-1\t3\ns1\t9\t3\ns1 1 5\ns1\t0\t2\n",
                {},
                {cut("s1", 1, 2)},
                badRow(2, "s1\t5") + badRow(3, "s1\tx\t9") + badRow(4, "s1\t-1\t3") +
                    badRow(5, "s1\t9\t3") + badRow(6, "s1 1 5"),
                0}),
    [](const ::testing::TestParamInfo<BedCase>& info) { return info.param.label; });

// ---------------------------------------------------------------------------
// Region strings
// ---------------------------------------------------------------------------

TEST_F(FormatsTest, RegionStringsAreRows) {
    const RunResult r = extract(
        "HLA-A:x:1-20\n"
        "chr-1:2:1,001-2,100\n"
        "HLA-A:x:150-141\r\n"
        "  s1:5-9  \n"
        "s1\n"
        "s1:5\n"
        "s1:5-9 more\n"
        "s1:-3\n",
        {"-i1"});
    const long s1End = cut("s1", 5, INT64_MAX).to;
    EXPECT_EQ(parse(r.out),
              (std::vector<Piece>{cut("HLA-A:x", 1, 20, "HLA-A:x_[1-20]_[1-20]"),
                                  cut("chr-1:2", 1001, 2100, "chr-1:2_[1001-2100]_[1001-2100]"),
                                  cut("HLA-A:x", 150, 141, "HLA-A:x_[150-141]_[150-141]"),
                                  cut("s1", 5, 9, "s1_[5-9]_[5-9]"),
                                  // Open ends: to the sequence's end, from 1.
                                  cut("s1", 5, s1End,
                                      "s1_[5-" + std::to_string(s1End) + "]_[5-" +
                                          std::to_string(s1End) + "]"),
                                  cut("s1", 1, 3, "s1_[1-3]_[1-3]")}));
    // A name alone is skipped; what was meant as a region string and is not
    // one is reported.
    EXPECT_EQ(r.err, badRow(7, "s1:5-9 more"));
    EXPECT_EQ(r.status, 0);
}

TEST_F(FormatsTest, RegionStringOnStandardInput) {
    const RunResult r =
        testutil::run(EXTRACT_BIN, {"-", kDb, "-xl", "3"}, "chr-1:2:2,000-1,990\n", dir.path());
    EXPECT_EQ(parse(r.out), (std::vector<Piece>{cut("chr-1:2", 2003, 1990)}));
    EXPECT_EQ(r.status, 0);
}

// ---------------------------------------------------------------------------
// FASTA output: the IG output through seqrecast, for every option
// ---------------------------------------------------------------------------

// Rows forward and reverse, a region string, one beyond its sequence's end,
// one of a name the database lacks, a gapped one and one cut at position 1.
const char kRowMap[] =
    "s1 100 250 probe 1 151\n"
    "s1 900 801\n"
    "HLA-A:x:10-140\n"
    "chr-1:2:2,290-2,200\n"
    "s2 260 300\n"
    "nosuch 1 10 other\n"
    "g1 2 20\n"
    "odd 1 17\n"
    "s2 5 1\n";
const char kBedMap[] =
    "track name=t\n"
    "s1\t99\t250\tgene\t0\t+\n"
    "s1\t800\t900\t.\t0\t-\n"
    "s1\t500\t500\tpoint\n"
    "HLA-A:x\t0\t150\n"
    "s2\t200\t273\tend\t0\t-\n"
    "s1\tbad\t1\n";

struct OptionCase {
    const char* label;
    std::vector<std::string> args;
};

const std::vector<OptionCase>& optionCases() {
    static const std::vector<OptionCase> cases = {
        {"Plain", {}},
        {"Flanks", {"-xl", "20", "-xr", "75"}},
        {"Fragments", {"-fl", "5,10", "-fr", "3,-8"}},
        {"FlanksApart", {"-xl", "7", "-xr", "9", "-cat0"}},
        {"AllApart", {"-xl", "7", "-xr", "9", "-cat1"}},
        {"FlanksJoined", {"-xl", "7", "-xr", "9", "-cat2"}},
        {"Unique", {"-xl", "3", "-u"}},
        {"PositionNames", {"-xr", "3", "-i1"}},
        {"PositionAndMatchNames", {"-i2", "-cat1", "-xl", "2"}},
        {"Complement", {"-c", "-xl", "4"}},
        {"Gap", {"-gap", "-xr", "2"}},
        {"Everything", {"-gap", "-c", "-i2", "-cat1", "-fl", "2,70", "-fr", "1,71"}},
    };
    return cases;
}

struct FastaCase {
    std::string label;
    std::string map;
    std::vector<std::string> args;
};

void PrintTo(const FastaCase& c, std::ostream* os) {
    *os << c.label;
}

std::vector<FastaCase> fastaCases() {
    std::vector<FastaCase> cases;
    for (const OptionCase& o : optionCases()) {
        cases.push_back({std::string("Rows") + o.label, kRowMap, o.args});
        std::vector<std::string> bed = o.args;
        bed.push_back("-bed");
        cases.push_back({std::string("Bed") + o.label, kBedMap, bed});
    }
    return cases;
}

class FastaTest : public FormatsTest, public ::testing::WithParamInterface<FastaCase> {};

TEST_P(FastaTest, IsTheIgOutputThroughSeqrecast) {
    const FastaCase& c = GetParam();
    const RunResult ig = extract(c.map, c.args);
    std::vector<std::string> args = c.args;
    args.push_back("-fa");
    const RunResult fa = extract(c.map, args);
    const RunResult piped = testutil::run(SEQRECAST_BIN, {"-"}, ig.out, dir.path());
    ASSERT_FALSE(ig.out.empty());
    EXPECT_EQ(fa.out, piped.out);
    EXPECT_EQ(fa.err, ig.err);
    EXPECT_EQ(fa.status, ig.status);
}

INSTANTIATE_TEST_SUITE_P(Options, FastaTest, ::testing::ValuesIn(fastaCases()),
                         [](const ::testing::TestParamInfo<FastaCase>& info) {
                             return info.param.label;
                         });

TEST_F(FormatsTest, FastaOfNothingIsEmpty) {
    const RunResult r = extract("nosuch 1 5\n", {"-fa"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 1);
}

// ---------------------------------------------------------------------------
// FASTA output as a map
// ---------------------------------------------------------------------------

struct RoundTripCase {
    const char* label;
    std::string map;
    std::vector<std::string> args;
};

void PrintTo(const RoundTripCase& c, std::ostream* os) {
    *os << c.label;
}

class RoundTripTest : public FormatsTest, public ::testing::WithParamInterface<RoundTripCase> {};

TEST_P(RoundTripTest, FastaOutputFedBackGivesTheSamePieces) {
    const RoundTripCase& c = GetParam();
    std::vector<std::string> args = c.args;
    args.push_back("-fa");
    const RunResult first = extract(c.map, args);
    ASSERT_EQ(first.status, 0) << first.err;
    const std::vector<Piece> pieces = parse(first.out);
    ASSERT_FALSE(pieces.empty());
    const RunResult again = extract(first.out, {"-fa"});
    EXPECT_EQ(again.out, first.out);
    EXPECT_EQ(again.status, 0);
    // And the letters are the database's own.
    for (const Piece& p : pieces)
        EXPECT_EQ(p, cut(p.name, p.from, p.to)) << p;
}

INSTANTIATE_TEST_SUITE_P(
    Maps, RoundTripTest,
    ::testing::Values(
        RoundTripCase{"Rows", "s1 100 250\ns1 900 801\ns2 1 273\n", {"-xl", "30", "-xr", "5"}},
        RoundTripCase{
            "RegionStrings", "HLA-A:x:10-140\nchr-1:2:2,290-2,200\n", {"-cat1", "-xl", "4"}},
        RoundTripCase{"BedWithoutNames",
                      "s1\t99\t250\t.\t0\t+\ns1\t800\t900\t.\t0\t-\ns1\t5\t5\n",
                      {"-bed", "-xl", "3", "-xr", "3"}},
        RoundTripCase{"Complemented", "s1 10 80\n", {"-c"}}),
    [](const ::testing::TestParamInfo<RoundTripCase>& info) { return info.param.label; });

// ---------------------------------------------------------------------------
// One thread or two
// ---------------------------------------------------------------------------

// Many rows, so that the rows read ahead fill every slot more than once and
// two threads share several chunks of them: both strands, rows running past
// the end or wholly beyond it, names the database lacks, bad rows, rows
// named in their fourth field (some by a name IG cannot carry, reported
// once) and the sequences taken in turn.
std::string manyRows() {
    std::string map;
    uint32_t seed = 3;
    auto next = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    const char* const names[] = {"s1", "s2", "chr-1:2", "HLA-A:x", "g1"};
    for (int i = 0; i < 4000; ++i) {
        if (i % 23 == 5) {
            map += "s1 12x 40\n";
            continue;
        }
        // A name the database lacks waits for every row before it: after
        // the first rows none comes, so that long runs of rows are shared.
        const std::string name = i < 1000 && i % 17 == 3 ? "nosuch" : names[next(5)];
        const uint32_t a = 1 + next(2400), b = a + next(300);
        map += name + " " + std::to_string(i % 2 ? b : a) + " " + std::to_string(i % 2 ? a : b);
        map += i % 101 == 7 ? " ;m\n" : i % 13 == 2 ? " m1\n" : "\n";
    }
    return map;
}

void PrintTo(const OptionCase& c, std::ostream* os) {
    *os << c.label;
}

class ThreadsTest : public FormatsTest, public ::testing::WithParamInterface<OptionCase> {};

TEST_P(ThreadsTest, OneThreadAndTwoGiveTheSameRun) {
    const std::string map = manyRows();
    std::vector<std::string> one = GetParam().args, two = GetParam().args;
    one.insert(one.end(), {"-threads", "1"});
    two.insert(two.end(), {"-threads", "2"});
    const std::string idx = dir.file(std::string(kDb) + ".idx");
    // Without an index, and then with the one each run wrote.
    const RunResult a = extract(map, one);
    const std::string idxOne = readFile(idx);
    std::remove(idx.c_str());
    const RunResult b = extract(map, two);
    EXPECT_EQ(idxOne, readFile(idx));
    const RunResult warmOne = extract(map, one);
    const RunResult warmTwo = extract(map, two);
    const RunResult byDefault = extract(map, GetParam().args);
    ASSERT_GT(a.out.size(), 20000u);
    EXPECT_NE(a.err.find("not found"), std::string::npos);
    expectSameRun(b, a);
    EXPECT_EQ(warmOne.out, a.out);
    EXPECT_EQ(warmTwo.out, a.out);
    EXPECT_EQ(warmTwo.err, warmOne.err);
    EXPECT_EQ(warmTwo.status, warmOne.status);
    EXPECT_EQ(byDefault.out, a.out);
    EXPECT_EQ(byDefault.err, warmOne.err);
    EXPECT_EQ(idxOne, readFile(idx));
}

INSTANTIATE_TEST_SUITE_P(Options, ThreadsTest, ::testing::ValuesIn(optionCases()),
                         [](const ::testing::TestParamInfo<OptionCase>& info) {
                             return std::string(info.param.label);
                         });

TEST_F(FormatsTest, ANameIgCannotCarryIsReportedOnceOnTwoThreads) {
    // Rows shared out in chunks: the one extractor that reports each name
    // once still takes every row of a name IG cannot carry.
    writeFile(dir.file("semi.fa"), ">;x1 d\nACGTACGT\n>s2\nGGCCA\n");
    std::string map;
    for (int i = 0; i < 4000; ++i)
        map += i % 7 == 3 ? ";x1 1 4\n" : "s2 " + std::to_string(1 + i % 3) + " 5\n";
    writeFile(dir.file("map"), map);
    const RunResult one = testutil::run(EXTRACT_BIN, {"-threads", "1", "map", "semi.fa"}, "", dir.path());
    const RunResult two = testutil::run(EXTRACT_BIN, {"-threads", "2", "map", "semi.fa"}, "", dir.path());
    EXPECT_EQ(one.err, "name ';x1' cannot be written as IG; use -fa\n");
    expectSameRun(two, one);
}

TEST_F(FormatsTest, AStaleIndexIsSaidOnceAndRebuiltOnTwoThreads) {
    // The index lists s2 at s1's header. The run's database says so at the
    // first row of s2 and searches anew; the helper's, opened on the same
    // index, meets the stale entry later, quietly, and hands its row back.
    const std::string db = ">s1\nACGTACGTAC\n>s2\nGGGGCCCCAA\n";
    const std::string stale = "stale.fa\ts1\t0\t4\nstale.fa\ts2\t0\t4\n";
    std::string map;
    for (int i = 0; i < 4000; ++i)
        map += (i % 3 ? "s1 " : "s2 ") + std::to_string(1 + i % 9) + " " + std::to_string(10 - i % 4) + "\n";
    writeFile(dir.file("map"), map);
    RunResult runs[2];
    std::string indexes[2];
    for (int threads = 1; threads <= 2; ++threads)
        runs[threads - 1] = extractBesideIndex(db, stale,
                                               {"-threads", std::to_string(threads), "map", "stale.fa"},
                                               &indexes[threads - 1]);
    EXPECT_NE(runs[0].err.find("does not match"), std::string::npos) << runs[0].err;
    expectSameRun(runs[1], runs[0]);
    EXPECT_EQ(indexes[0], "stale.fa\ts1\t0\t4\nstale.fa\ts2\t15\t19\n");
    EXPECT_EQ(indexes[1], indexes[0]);
}

TEST_F(FormatsTest, ARegionListWithAStaleIndexOnTwoThreads) {
    // A region list asks the database of every line that reads as a region
    // whether it is a name. Late in the list a line is "s3:1-2", a name
    // whose index entry is stale: that question says so and rebuilds the
    // index, after what the rows before it said (ranges past the end of
    // s1), as one thread has it.
    const std::string db = ">s1\nACGTACGTAC\n>s2\nGGGGCCCCAA\n>s3:1-2\nTTTT\n";
    const std::string stale =
        "stale.fa\ts1\t0\t4\nstale.fa\ts2\t15\t19\nstale.fa\ts3:1-2\t0\t4\n";
    std::string list;
    for (int i = 0; i < 4000; ++i) {
        if (i == 2500)
            list += "s3:1-2\n";
        else if (i % 50 == 7)
            list += "s1:50-60\n";
        else
            list += (i % 3 ? "s1:" : "s2:") + std::to_string(1 + i % 9) + "-" +
                    std::to_string(10 - i % 4) + "\n";
    }
    writeFile(dir.file("list"), list);
    RunResult runs[2];
    for (int threads = 1; threads <= 2; ++threads)
        runs[threads - 1] = extractBesideIndex(
            db, stale, {"-threads", std::to_string(threads), "-R", "list", "stale.fa"}, nullptr);
    const std::string& err = runs[0].err;
    const size_t rebuilt = err.find("does not match");
    ASSERT_NE(rebuilt, std::string::npos) << err;
    EXPECT_LT(err.find("not extracted"), rebuilt) << err;
    EXPECT_NE(err.find("not extracted", rebuilt), std::string::npos) << err;
    EXPECT_NE(runs[0].out.find("TTTT"), std::string::npos);
    expectSameRun(runs[1], runs[0]);
}

TEST_F(FormatsTest, ThreadCountMustBeAWholeNumber) {
    for (const char* bad : {"0", "-1", "x", "", "2x", "1.5", " 2"}) {
        const RunResult r = extract("s1 1 5\n", {"-threads", bad});
        EXPECT_EQ(r.status, 10) << bad;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind(std::string("Bad argument '") + bad + "' to -threads option\n", 0),
                  0u)
            << r.err;
    }
    EXPECT_EQ(extract("s1 1 5\n", {"-threads", "64"}).status, 0);
}

}  // namespace
