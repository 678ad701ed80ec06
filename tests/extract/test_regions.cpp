// Black-box tests of the forms a user of the common region tools types:
// regions on the command line (-r) and in region lists (-R), whole
// sequences and open ends, -o, pieces named by their region (-ir), the tab
// form (-tab), a line width (-n), a map named as BED, and the messages of a
// map that gives nothing. Letters are cut from the fixture by the tests' own
// reader; where samtools is installed, its output on the same regions is the
// reference for the names and letters of -fa -ir.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#include "extract/cuts.h"
#include "testutil.h"

using testutil::Piece;
using testutil::readFile;
using testutil::RunResult;
using testutil::TempDir;
using testutil::writeFile;

namespace {

using cuts::badRow;
using cuts::fastaRecord;
using cuts::parse;

const char* const kDb = "db.fa";

// The extract fixture (s1 holds 1000 letters, s2 333), then names that hold
// ':': one that also reads as a region of a sequence "c1" that exists.
const std::string& databaseText() {
    static const std::string text = readFile(testutil::dataFile("extract_db.fa")) +
                                    fastaRecord("HLA-A:x", std::string(30, 'G') + "ACGT", 60) +
                                    fastaRecord("c1", "TTTTTCCCCC", 60) +
                                    fastaRecord("c1:2-3", "AAAAAAAA", 60);
    return text;
}

const std::map<std::string, std::string>& database() {
    static const std::map<std::string, std::string> db = cuts::lettersByName(databaseText());
    return db;
}

// The piece the database gives for (first, second), named `as`.
testutil::Piece cut(const std::string& name, long first, long second, const std::string& as = "") {
    return cuts::cut(database(), name, first, second, as);
}

std::string notToEnd(const std::string& name, long from) {
    return name + "\t" + std::to_string(from) + "\tend\t - not extracted\n";
}

class RegionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_STRNE(EXTRACT_BIN, "") << "the extract program was not built";
        writeFile(dir.file(kDb), databaseText());
    }

    RunResult run(const std::vector<std::string>& args, const std::string& in = "") {
        return testutil::run(EXTRACT_BIN, args, in, dir.path());
    }

    TempDir dir;
};

// ---------------------------------------------------------------------------
// Region lists and -r
// ---------------------------------------------------------------------------

struct ListCase {
    const char* label;
    std::string list;  // one region a line
    std::vector<Piece> want;
    std::string err;
    int status = 0;
};

void PrintTo(const ListCase& c, std::ostream* os) {
    *os << c.label;
}

class RegionListTest : public RegionsTest, public ::testing::WithParamInterface<ListCase> {};

// The same regions as a list file, on standard input, and as -r arguments.
TEST_P(RegionListTest, GivesTheSameFromAFileStandardInputAndTheCommandLine) {
    const ListCase& c = GetParam();
    writeFile(dir.file("regions.txt"), c.list);
    const RunResult fromFile = run({"-R", "regions.txt", kDb});
    EXPECT_EQ(parse(fromFile.out), c.want);
    EXPECT_EQ(fromFile.err, c.err);
    EXPECT_EQ(fromFile.status, c.status);

    const RunResult fromStdin = run({"-R", "-", kDb}, c.list);
    EXPECT_EQ(fromStdin.out, fromFile.out);
    EXPECT_EQ(fromStdin.err, fromFile.err);

    std::vector<std::string> args;
    for (size_t at = 0; at < c.list.size();) {
        const size_t nl = c.list.find('\n', at);
        args.push_back("-r");
        args.push_back(c.list.substr(at, nl - at));
        at = nl + 1;
    }
    args.push_back(kDb);
    const RunResult fromArgs = run(args);
    EXPECT_EQ(fromArgs.out, fromFile.out);
    EXPECT_EQ(fromArgs.err, fromFile.err);
    EXPECT_EQ(fromArgs.status, fromFile.status);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, RegionListTest,
    ::testing::Values(
        ListCase{"WholeSequences", "s2\ns1\n", {cut("s2", 1, 333), cut("s1", 1, 1000)}, "", 0},
        ListCase{"RangesOnBothStrands", "s1:5-9\ns1:9-5\ns1:1,000-1,000\n",
                 {cut("s1", 5, 9), cut("s1", 9, 5), cut("s1", 1000, 1000)}, "", 0},
        ListCase{"OpenEnds", "s1:990\ns1:995-\ns1:-3\n",
                 {cut("s1", 990, 1000), cut("s1", 995, 1000), cut("s1", 1, 3)}, "", 0},
        // The whole name wins where the database has it; otherwise the text
        // after the last ':' is the range.
        ListCase{"NamesThatHoldAColon", "HLA-A:x\nHLA-A:x:31-34\nc1:2-3\nc1:4-5\n",
                 {cut("HLA-A:x", 1, 34), cut("HLA-A:x", 31, 34), cut("c1:2-3", 1, 8),
                  cut("c1", 4, 5)}, "", 0},
        ListCase{"BlankLinesAreSkipped", "\n  \ns2:1-2\n", {cut("s2", 1, 2)}, "", 0},
        ListCase{"LinesThatAreNoRegionAreBadRows", "s1:1,00-2\ns1 5\n>s1\ns1:+1-3\ns2:3-4\n",
                 {cut("s2", 3, 4)},
                 badRow(1, "s1:1,00-2") + badRow(2, "s1 5") + badRow(3, ">s1") +
                     badRow(4, "s1:+1-3")},
        ListCase{"PastTheEndAndUnknownNames", "s1:1001\nnone\ns2:333\n",
                 {cut("s2", 333, 333)},
                 notToEnd("s1", 1001) +
                     "CDb::fragment(const char*, long, long, BioSubSequence&): none not found\n" +
                     notToEnd("none", 1)},
        ListCase{"NothingFound", "none:1-5\n", {},
                 "CDb::fragment(const char*, long, long, BioSubSequence&): none not found\n"
                 "none\t1\t5\t - not extracted\n",
                 1}));

// A samtools .fai that the text bears out as listing every header answers
// whether a whole line is a name: the same pieces, and no search at all (so
// no name index to write).
TEST_F(RegionsTest, AFaiOfEveryHeaderDecidesWholeNamesWithoutASearch) {
    if (!testutil::haveTool("samtools"))
        GTEST_SKIP() << "samtools is missing";
    // FASTA only, as samtools indexes it.
    writeFile(dir.file("f.fa"), fastaRecord("HLA-A:x", std::string(30, 'G') + "ACGT", 60) +
                                    fastaRecord("c1", "TTTTTCCCCC", 60) +
                                    fastaRecord("c1:2-3", "AAAAAAAA", 60));
    writeFile(dir.file("list"), "HLA-A:x:31-34\nc1:2-3\nc1:4-5\nc1:3-1\n");
    const RunResult searched = run({"-R", "list", "f.fa"});
    ASSERT_EQ(searched.status, 0) << searched.err;
    EXPECT_EQ(parse(searched.out), (std::vector<Piece>{cut("HLA-A:x", 31, 34), cut("c1:2-3", 1, 8),
                                                        cut("c1", 4, 5), cut("c1", 3, 1)}));
    ASSERT_NE(readFile(dir.file("f.fa.idx")), "");
    ::unlink(dir.file("f.fa.idx").c_str());
    ASSERT_EQ(std::system(("cd '" + dir.path() + "' && samtools faidx f.fa").c_str()), 0);
    const RunResult listed = run({"-R", "list", "f.fa"});
    EXPECT_EQ(listed.out, searched.out);
    EXPECT_EQ(listed.err, "");
    EXPECT_EQ(listed.status, 0);
    EXPECT_EQ(::access(dir.file("f.fa.idx").c_str(), F_OK), -1);
}

TEST_F(RegionsTest, FlanksOfAWholeSequenceReachFromItsEnds) {
    const RunResult r = run({"-r", "s2:330", "-xl", "2", "-xr", "5", "-cat1", kDb});
    EXPECT_EQ(parse(r.out), (std::vector<Piece>{cut("s2", 328, 329), cut("s2", 330, 333)}));
    // The right flank starts past the end.
    EXPECT_EQ(r.err, "s2\t334\t338\t - not extracted\n");
}

TEST_F(RegionsTest, OpenEndsWorkInAnOrdinaryMapToo) {
    writeFile(dir.file("map"), "s1:998\ns1:-2\ns1\n");
    const RunResult r = run({"map", kDb});
    // A name alone stays skipped in a map: every FASTA data line is one.
    EXPECT_EQ(parse(r.out), (std::vector<Piece>{cut("s1", 998, 1000), cut("s1", 1, 2)}));
    EXPECT_EQ(r.err, "");
}

// ---------------------------------------------------------------------------
// Region names, the tab form, the line width
// ---------------------------------------------------------------------------

struct NameCase {
    const char* label;
    std::vector<std::string> args;  // before the database
    std::vector<std::string> names;
};

void PrintTo(const NameCase& c, std::ostream* os) {
    *os << c.label;
}

class RegionNameTest : public RegionsTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(RegionNameTest, NamesEachPieceByWhatItsLettersAre) {
    const NameCase& c = GetParam();
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-ir", "-fa", kDb});
    const RunResult r = run(args);
    std::vector<std::string> names;
    for (const Piece& p : parse(r.out))
        names.push_back(p.name);
    EXPECT_EQ(names, c.names);
    EXPECT_EQ(r.status, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Pieces, RegionNameTest,
    ::testing::Values(
        NameCase{"BothStrands", {"-r", "s1:5-9", "-r", "s1:9-5"}, {"s1:5-9", "s1:5-9/rc"}},
        NameCase{"WholeSequence", {"-r", "s2"}, {"s2:1-333"}},
        NameCase{"JoinedFlanksNameTheirSpan", {"-r", "s1:10-20", "-r", "s1:20-10", "-xl", "3",
                                               "-xr", "2"},
                 {"s1:7-22", "s1:8-23/rc"}},
        NameCase{"PiecesApartEachTheirOwn", {"-r", "s1:10-20", "-xl", "3", "-cat1"},
                 {"s1:7-9", "s1:10-20"}},
        NameCase{"ComplementTurnsTheStrand", {"-r", "s1:5-9", "-r", "s1:7", "-c"},
                 {"s1:5-9/rc", "s1:7-1000/rc"}},
        NameCase{"FlanksCutAtTheStart", {"-r", "s1:3-5", "-xl", "10"}, {"s1:1-5"}}));

TEST_F(RegionsTest, BedRowsKeepTheirStrandInTheRegionName) {
    writeFile(dir.file("map.bed"), "s1\t9\t10\tg1\t0\t-\ns1\t9\t10\tg2\t0\t+\ns1\t0\t4\tg3\t0\t-\n");
    const RunResult r = run({"map.bed", kDb, "-ir", "-fa"});
    const std::vector<Piece> got = parse(r.out);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].name, "s1:10-10/rc");
    EXPECT_EQ(got[0].letters, testutil::reverseComplement(cut("s1", 10, 10).letters));
    EXPECT_EQ(got[1].name, "s1:10-10");
    EXPECT_EQ(got[2].name, "s1:1-4/rc");
}

TEST_F(RegionsTest, TabFormIsOneLineAPiece) {
    const RunResult r = run({"-r", "s1:5-9", "-r", "s1:9-5", "-r", "s2", "-tab", kDb});
    EXPECT_EQ(r.out, "s1\t" + cut("s1", 5, 9).letters + "\ns1\t" + cut("s1", 9, 5).letters +
                         "\ns2\t" + cut("s2", 1, 333).letters + "\n");
    const RunResult named = run({"-r", "s1:9-5", "-tab", "-ir", kDb});
    EXPECT_EQ(named.out, "s1:5-9/rc\t" + cut("s1", 9, 5).letters + "\n");
    EXPECT_EQ(r.status, 0);
}

TEST_F(RegionsTest, LineWidthAppliesToFastaAndIg) {
    const RunResult fa = run({"-r", "s1:1-12", "-fa", "-n", "5", kDb});
    const std::string l = cut("s1", 1, 12).letters;
    EXPECT_EQ(fa.out, ">s1 FRAGMENT 1 -> 12\n" + l.substr(0, 5) + "\n" + l.substr(5, 5) + "\n" +
                          l.substr(10) + "\n");
    const RunResult ig = run({"-r", "s1:1-12", "-n5", kDb});
    EXPECT_EQ(ig.out, "; FRAGMENT 1 -> 12\ns1\n" + l.substr(0, 5) + "\n" + l.substr(5, 5) + "\n" +
                          l.substr(10) + "\n");
    // Below 5 the default, as seqrecast reads -n.
    const RunResult narrow = run({"-r", "s1:1-80", "-fa", "-n", "4", kDb});
    EXPECT_EQ(narrow.out, run({"-r", "s1:1-80", "-fa", kDb}).out);
    const RunResult bad = run({"-r", "s1:1-12", "-fa", "-n", "x", kDb});
    EXPECT_EQ(bad.status, 10);
    EXPECT_EQ(bad.err.rfind("Bad argument 'x' to -n option\n", 0), 0u) << bad.err;
}

// ---------------------------------------------------------------------------
// -o and the guards of the new forms
// ---------------------------------------------------------------------------

struct GuardCase {
    const char* label;
    std::vector<std::string> args;
    int status;
    std::string errStart;  // the first line of the message
};

void PrintTo(const GuardCase& c, std::ostream* os) {
    *os << c.label;
}

class GuardTest : public RegionsTest, public ::testing::WithParamInterface<GuardCase> {};

TEST_P(GuardTest, RefusesBeforeAnyFileChanges) {
    const GuardCase& c = GetParam();
    writeFile(dir.file("map"), "s1 1 5\n");
    writeFile(dir.file("keep.fa"), ">k\nACGT\n");
    const auto before = testutil::snapshot(dir.path());
    const RunResult r = run(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err.substr(0, c.errStart.size()), c.errStart) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(testutil::snapshot(dir.path()), before);
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, GuardTest,
    ::testing::Values(
        GuardCase{"OutputIsTheDatabase", {"-r", "s1", "-o", kDb, kDb}, 40,
                  "extract: output 'db.fa' is the same file as the database 'db.fa'\n"},
        GuardCase{"OutputIsTheRegionList", {"-R", "map", "-o", "map", kDb}, 40,
                  "extract: output 'map' is the same file as the map 'map'\n"},
        GuardCase{"OutputIsTheIndex", {"map", kDb, "-o", "db.fa.idx"}, 40,
                  "extract: output 'db.fa.idx' is the same file as the index"},
        GuardCase{"TwoOutputs", {"map", kDb, "keep.fa", "-o", "other"}, 10,
                  "extract: two outputs: -o 'other' and 'keep.fa'\n"},
        // With a region list the argument after the database would be
        // truncated if it were taken as the output.
        GuardCase{"ArgumentAfterTheDatabaseOfAList", {"-r", "s1", kDb, "keep.fa"}, 10,
                  "extract: unexpected argument 'keep.fa': with -r or -R the output is named "
                  "by -o\n"},
        GuardCase{"ListAndRegionsTogether", {"-r", "s1", "-R", "map", kDb}, 10,
                  "extract: -r and -R cannot be used together\n"},
        GuardCase{"ListReadAsBed", {"-R", "map", "-bed", kDb}, 10,
                  "-bed, -gff, -split and -type do not apply to the regions of -r or -R\n"},
        GuardCase{"RegionsAsAnnotation", {"-r", "s1", "-gff", "-type", "CDS", kDb}, 10,
                  "-bed, -gff, -split and -type do not apply to the regions of -r or -R\n"},
        GuardCase{"RegionsSplit", {"-split", "-r", "s1", kDb}, 10,
                  "-bed, -gff, -split and -type do not apply to the regions of -r or -R\n"},
        GuardCase{"RegionWithoutValue", {kDb, "-r"}, 10, "Bad argument to -r option\n"},
        GuardCase{"ListWithoutValue", {kDb, "-R"}, 10, "Bad argument to -R option\n"},
        GuardCase{"RegionsWithoutDatabase", {"-r", "s1"}, 20, "NAME\n"},
        GuardCase{"MisspelledFlag", {"map", kDb, "-tabs"}, 10, "extract: unknown option '-tabs'\n"}));

TEST_F(RegionsTest, OutputFileByOption) {
    const RunResult r = run({"-r", "s1:1-4", "-o", "out.ig", kDb});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(parse(readFile(dir.file("out.ig"))), std::vector<Piece>{cut("s1", 1, 4)});
    writeFile(dir.file("map"), "s1 2 3\n");
    EXPECT_EQ(run({"map", kDb, "-o", "out2.ig"}).status, 0);
    EXPECT_EQ(parse(readFile(dir.file("out2.ig"))), std::vector<Piece>{cut("s1", 2, 3)});
}

// ---------------------------------------------------------------------------
// A map's kind by its name, and a map that gives nothing
// ---------------------------------------------------------------------------

TEST_F(RegionsTest, MapNamedAsBedIsReadAsBed) {
    const std::string bed = "s1\t0\t3\tg1\t0\t-\n";
    writeFile(dir.file("genes.BED"), bed);
    const RunResult r = run({"genes.BED", kDb});
    EXPECT_EQ(parse(r.out), std::vector<Piece>{cut("s1", 3, 1, "g1")});
    EXPECT_EQ(r.err, "");
    ASSERT_TRUE(testutil::haveTool("gzip"));
    writeFile(dir.file("genes.bed"), bed);
    ASSERT_EQ(std::system(("gzip -f '" + dir.file("genes.bed") + "'").c_str()), 0);
    EXPECT_EQ(run({"genes.bed.gz", kDb}).out, r.out);
}

struct EmptyCase {
    const char* label;
    std::string map;
    std::string err;
    int status;
    std::vector<std::string> args = {};  // after the map and the database
};

void PrintTo(const EmptyCase& c, std::ostream* os) {
    *os << c.label;
}

class EmptyMapTest : public RegionsTest, public ::testing::WithParamInterface<EmptyCase> {};

TEST_P(EmptyMapTest, SaysWhatTheMapWasLikelyMeantAs) {
    const EmptyCase& c = GetParam();
    std::vector<std::string> args = {"-", kDb};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = run(args, c.map);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
}

INSTANTIATE_TEST_SUITE_P(
    Maps, EmptyMapTest,
    ::testing::Values(
        EmptyCase{"Empty", "", "no map rows in 'standard input': it holds no text\n", 1},
        EmptyCase{"Gff", "##gff-version 3\ns1\tsrc\tgene\t1\t50\t.\t+\t.\tID=g1\n",
                  "no map rows in 'standard input': it looks like GFF/GTF, which needs -gff (or "
                  "a name *.gff, *.gff3, *.gtf)\n",
                  1},
        EmptyCase{"Csv", "name,from,to\ns1,1,5\n",
                  "no map rows in 'standard input': a map line is 'name from to', a region "
                  "name:from-to or a header with 'FRAGMENT from -> to'; BED needs -bed, a region "
                  "list -R\n",
                  1},
        EmptyCase{"GffWithoutTheTypeAskedFor", "s1\tsrc\tgene\t1\t50\t.\t+\t.\tID=g1\n",
                  "no map rows in 'standard input': no feature of the types asked for (CDS; "
                  "-type chooses others)\n",
                  1, {"-gff", "-type", "CDS"}},
        // Rows that were reported need no second message.
        EmptyCase{"OnlyBadRows", "s1:1,00-2\n", badRow(1, "s1:1,00-2"), 1},
        // A BED6 line reads as a row, one position off and without its
        // strand: the run goes on, with a warning.
        EmptyCase{"BedAsRows", "s1\t0\t3\tg1\t0\t-\n",
                  "map 'standard input' looks like BED: its lines are read as 1-based 'name from "
                  "to' rows without strands; -bed reads them as BED\n",
                  0},
        EmptyCase{"ComparisonMapRowsAreNoBed", "s1 1 3 m 5 7\n", "", 0}));

// ---------------------------------------------------------------------------
// Against samtools: names it indexes and finds, letters it gives
// ---------------------------------------------------------------------------

TEST_F(RegionsTest, FastaWithRegionNamesIsWhatSamtoolsIndexesAndFinds) {
    const std::string samtools = testutil::toolPath("samtools");
    if (samtools.empty())
        GTEST_SKIP() << "samtools is not installed";
    // samtools reads FASTA only.
    const char* const plain = "plain.fa";
    writeFile(dir.file(plain), fastaRecord("s1", database().at("s1"), 60) +
                                   fastaRecord("s2", database().at("s2"), 61));
    const std::vector<std::string> regions = {"s1:1-70",   "s1:70-1",  "s1:500-777", "s1:777-500",
                                              "s2:10-10",  "s2:5-200", "s1:990-1000"};
    std::vector<std::string> args;
    for (const std::string& r : regions)
        args.insert(args.end(), {"-r", r});
    args.insert(args.end(), {"-fa", "-ir", "-n", "60", "-o", "out.fa", plain});
    ASSERT_EQ(run(args).status, 0);

    // Indexed without a duplicate warning, and every name found again.
    const RunResult faidx = testutil::run(samtools, {"faidx", "out.fa"}, "", dir.path());
    EXPECT_EQ(faidx.status, 0);
    EXPECT_EQ(faidx.err, "");
    const std::vector<Piece> ours = parse(readFile(dir.file("out.fa")));
    ASSERT_EQ(ours.size(), regions.size());
    for (const Piece& p : ours) {
        const RunResult found = testutil::run(samtools, {"faidx", "out.fa", p.name}, "",
                                              dir.path());
        EXPECT_EQ(found.status, 0) << p.name;
        EXPECT_EQ(parse(found.out).at(0).letters, p.letters) << p.name;
    }
    // samtools names and cuts the same regions alike (reverse ones with -i).
    for (size_t i = 0; i < regions.size(); ++i) {
        const std::string& reg = regions[i];
        const size_t colon = reg.find(':'), dash = reg.find('-');
        const long a = std::stol(reg.substr(colon + 1)), b = std::stol(reg.substr(dash + 1));
        const std::string forward =
            reg.substr(0, colon + 1) + std::to_string(std::min(a, b)) + "-" +
            std::to_string(std::max(a, b));
        std::vector<std::string> sargs = {"faidx", plain, forward};
        if (a > b)
            sargs.insert(sargs.begin() + 1, "-i");
        const RunResult theirs = testutil::run(samtools, sargs, "", dir.path());
        ASSERT_EQ(theirs.status, 0) << theirs.err;
        const std::vector<Piece> got = parse(theirs.out);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].name, ours[i].name);
        EXPECT_EQ(got[0].letters, ours[i].letters);
    }
}

}  // namespace
