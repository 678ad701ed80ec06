// Black-box tests of the extract program: command line, statuses and
// messages, map lines, flank geometry, joining, naming, the index file and
// feeding the output back as a map. Letters are checked against a reference
// cut taken directly from the fixture database by the tests' own reader.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "testutil.h"

using testutil::readFile;
using testutil::RunResult;
using testutil::TempDir;
using testutil::writeFile;

namespace {

// Used both for the file in the test data and for its copy in each test's directory. Messages and
// index lines quote it in this relative form.
const char* const kDb = "extract_db.fa";
// Name of the fixture sequence whose header line is 300 characters long.
const std::string kLongName = "long_" + std::string(295, 'x');

// ---------------------------------------------------------------------------
// Reference: the fixture's sequences as raw data lines, cut independently of
// the program.
// ---------------------------------------------------------------------------

// Sequence name -> data lines joined without their line feeds.
std::map<std::string, std::string> readDatabase(const std::string& path) {
    // Letters of records that share a name are appended to one entry. The test on duplicate names
    // needs the first copy alone and so builds its own table.
    std::map<std::string, std::string> db;
    for (const testutil::SeqRecord& r : testutil::readRecords(readFile(path)))
        db[r.name] += r.letters;
    return db;
}


using testutil::Piece;

// The piece the fixture database gives for (first, second).
Piece refCut(const std::string& name, long first, long second, bool gap = false) {
    // Read once, on the first call, and kept for the life of the process. at() throws for a name
    // the fixture lacks, which fails the test instead of comparing with an empty piece.
    static const std::map<std::string, std::string> db = readDatabase(testutil::dataFile(kDb));
    // The ends returned may differ from those asked for, because a range is cut to the sequence:
    // s1 has 1000 letters, so (990, 1005) comes back as 990 to 1000.
    const testutil::ExpectedPiece e = testutil::expectedPiece(db.at(name), first, second, gap);
    return {name, e.from, e.to, e.letters};
}

// Joins b onto a the way a concatenated piece reports itself: a's start,
// b's end.
Piece join(Piece a, const Piece& b) {
    // The ends describe the outer borders and not the length: 90-99 joined with 201-210 reads 90
    // to 210 but has 20 letters.
    a.letters += b.letters;
    a.to = b.to;
    return a;
}

// Ends and letters stay as cut, so naming can be tested against the same reference as everything
// else.
Piece renamed(Piece p, const std::string& name) {
    p.name = name;
    return p;
}

// The pieces of IG text as written by extract, named by their whole name
// line.
std::vector<Piece> parseIG(const std::string& text) {
    // The whole name line becomes the name, so a stray word after it makes the comparison with an
    // expected piece fail.
    std::vector<Piece> pieces;
    for (const testutil::SeqRecord& r : testutil::readRecords(text)) {
        // Text before the first header is noted as a failure, and the pieces after it are still
        // collected, so that the test can show both.
        EXPECT_TRUE(r.headed) << "body line before any header: " << r.letters;
        if (r.headed)
            pieces.push_back({r.nameLine, r.from, r.to, r.letters});
    }
    return pieces;
}

// The name is put in at four places: the title line and the three forms of the synopsis. The tests
// compare this text byte for byte, so a change to the program's help has to be made here too.
std::string usageText(const std::string& name) {
    return "NAME\n\t" + name +
           " V1.0 - extracts corresponding fragments\n"
           "\nSYNOPSIS\n\t" +
           name +
           " inmap(-) db_or_index_file\n"
           "\t[-xr #][-xl #][-fl #,#][-fr #,#][-cat0..3][-i1 -i2][-gap][-bed][-fa]\n"
           "\t[-gff][-type T,...][-split]\n"
           "\t[-threads #] [-idx PATH] [outfile]\n"
           "\t" +
           name +
           " -r region [-r region ...] db_or_index_file [options] [-o file]\n"
           "\t" +
           name +
           " -R region_list(-) db_or_index_file [options] [-o file]\n"
           "\nDESCRIPTION\n"
           "\tExtracts corresponding fragments from 'db', \n"
           "\twith optional expansion.\n"
           "\nOPTIONS\n"
           "\t-xl # (-xr #) - width of expansion flanks.\n"
           "\t-fl #,# (-fr #,#) - extract adjacent left (right) fragment\n"
           "\tdefined by a pair {distance from left (right) flank, length of the fragment}.\n"
           "\t-threads # - threads to use; 1 does all the work on one (default: 2\n"
           "\twhen the machine has a second core). The output is the same.\n"
           "\t-r region - a region to cut, name, name:from-to, name:from(-) or\n"
           "\tname:-to; repeatable. No map is read: the first argument is 'db'.\n"
           "\t-R file - the map is a region list, one region a line as for -r.\n"
           "\t-o file - writes the output to file instead of outfile.\n"
           "\t-n # - letters per line of the output (default 70).\n"
           "\t-idx PATH - keep the name index at PATH instead of 'db.idx' (for a\n"
           "\tdatabase in a directory you cannot write). Without an index, a fresh\n"
           "\tsamtools 'db.fai' beside the database is used instead of a search.\n"
           "\nFLAGS\n"
           "\t-cat0 - don't concatenate flanking regions, excluding middle from the output.\n"
           "\t-cat1 - don't concatenate flanking regions, including middle portion in the "
           "output.\n"
           "\t-cat2 - concatenate flanking regions, excluding middle from the output.\n"
           "\t-cat3 - concatenate flanking regions and middle portion. This is on by default.\n"
           "\t-c - complements extracted sequences.\n"
           "\t-gap - includes all nonblank symbols in calculating length.\n"
           "\t-i1 - includes information about position into sequence names.\n"
           "\t-i2 - includes information about position and corresponding\n"
           "\tmatching sequence from .map file into sequence names.\n"
           "\t-u - gives unique name to each extracted fragment.\n"
           "\t-bed - the map is BED: chrom, start (0-based), end (exclusive),\n"
           "\t[name, score, strand]; strand '-' is the reverse strand, a name\n"
           "\tnames the output when no naming flag is given.\n"
           "\t-fa - writes FASTA (as '| seqrecast -' would) instead of IG.\n"
           "\t-ir - names each piece by its region, name:from-to, '/rc' after\n"
           "\ta reverse one.\n"
           "\t-tab - writes one 'name<TAB>letters' line a piece.\n"
           "\t-gff - the map is GFF3 or GTF (also chosen for a map named *.gff,\n"
           "\t*.gff3, *.gtf, with or without .gz): the features of each parent\n"
           "\t(Parent=, transcript_id) joined in genome order, reverse-complemented\n"
           "\ton '-', named by the parent; a feature without one is named by its ID.\n"
           "\t-type T,... - the feature types a GFF/GTF map selects (default: exon),\n"
           "\te.g. -type CDS.\n"
           "\t-split - a BED12 line is its blocks joined (columns 10-12), not\n"
           "\tits whole span; implies -bed.\n"
           "\nMAP LINES\n"
           "\tname from to [match_name match_from match_to], a header with\n"
           "\t'FRAGMENT from -> to', or a region string name:from-to\n"
           "\t(1-based, commas allowed; name:from and name:-to too),\n"
           "\te.g. echo 'chr1:1,000-2,000' | extract - db. A map named *.bed\n"
           "\tor *.bed.gz is read as BED.\n"
           "\nBUG REPORT\n\t\n";
}

// The numbers are the ends as requested, before any cut to the sequence, so they can be zero or
// negative, as in "g1 -4 0".
std::string notExtracted(const std::string& name, long a, long b) {
    return name + "\t" + std::to_string(a) + "\t" + std::to_string(b) + "\t - not extracted\n";
}

// Printed ahead of the "not extracted" line when the name itself is unknown. A known name with a
// range outside its sequence gives just the latter.
std::string notFound(const std::string& name) {
    return "CDb::fragment(const char*, long, long, BioSubSequence&): " + name + " not found\n";
}

// Every test runs in its own directory holding a copy of the database, so
// that the index file lands there.
class ExtractTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so a missing program gives
        // this one message and not a series of failed runs.
        ASSERT_STRNE(EXTRACT_BIN, "") << "the extract program was not built";
        writeFile(dir.file(kDb), readFile(testutil::dataFile(kDb)));
    }

    // The program is started in the test's own directory, so relative names in args, and the files
    // it makes beside the database, belong there.
    RunResult extract(const std::vector<std::string>& args, const std::string& input = "") {
        return testutil::run(EXTRACT_BIN, args, input, dir.path());
    }

    // Runs with the map on standard input and the fixture database.
    RunResult extractMap(const std::string& map, std::vector<std::string> opts = {}) {
        // The options come after the two file names, so tests that use this helper also rely on
        // options being accepted in that place.
        std::vector<std::string> args = {"-", kDb};
        args.insert(args.end(), opts.begin(), opts.end());
        return extract(args, map);
    }

    // gtest makes a new fixture object for each test, so no test sees the index or output of
    // another.
    TempDir dir;
};

// ---------------------------------------------------------------------------
// Command line: statuses and messages
// ---------------------------------------------------------------------------

struct StatusCase {
    // Also the last part of the test's name, through the generator at the end of the suite. Labels
    // must therefore be unique and made of letters, digits and underscores.
    const char* label;
    std::vector<std::string> args;
    // The tests in this file expect 0 for success or help, 1 when no piece came out, 10 for bad
    // arguments or an unreadable map, 20 for a missing database argument, 40 for the output and 50
    // for the database.
    int status;
    std::string errBeforeUsage;  // message expected before the usage text
};

void PrintTo(const StatusCase& c, std::ostream* os) {
    *os << c.label;
}

class ExtractStatusTest : public ExtractTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(ExtractStatusTest, WritesMessageThenUsageAndEndsWithStatus) {
    const StatusCase& c = GetParam();
    // Map and database both exist in each case, so a failure comes from the arguments under test
    // and not from a missing file.
    writeFile(dir.file("m.map"), "s1 100 200\n");
    const RunResult r = extract(c.args);
    EXPECT_EQ(r.status, c.status);
    // An exact comparison: the message, if there is one, comes first, and the usage follows once.
    // It goes to standard error for --help too, which leaves standard output empty.
    EXPECT_EQ(r.err, c.errBeforeUsage + usageText("extract"));
    EXPECT_EQ(r.out, "");
}

// Asking for help wins over a bad value even when that value stands before it. A value may be
// attached, as in "-xrfoo", or be the next argument. A pair needs its comma directly after the
// first number, which is why "5 ,7" is refused, while a blank after the comma is accepted
// elsewhere in these tests.
INSTANTIATE_TEST_SUITE_P(
    CommandLine, ExtractStatusTest,
    ::testing::Values(
        StatusCase{"NoArguments", {}, 10, ""}, StatusCase{"MapOnly", {"m.map"}, 20, ""},
        StatusCase{"Help", {"--help"}, 0, ""},
        StatusCase{"Version", {"m.map", kDb, "--version"}, 0, ""},
        StatusCase{"HelpWinsOverBadValue", {"-xl", "abc", "--help", "m.map", kDb}, 0, ""},
        StatusCase{
            "LettersToXl", {"-xl", "abc", "m.map", kDb}, 10, "Bad argument 'abc' to -xl option\n"},
        StatusCase{"EmptyXl", {"-xl", "", "m.map", kDb}, 10, "Bad argument '' to -xl option\n"},
        StatusCase{
            "LettersToXr", {"m.map", kDb, "-xrfoo"}, 10, "Bad argument 'foo' to -xr option\n"},
        StatusCase{
            "SingleNumberToFl", {"-fl", "5", "m.map", kDb}, 10, "Bad argument '5' to -fl option\n"},
        StatusCase{"BlankBeforeCommaInFr",
                   {"-fr", "5 ,7", "m.map", kDb},
                   10,
                   "Bad argument '5 ,7' to -fr option\n"},
        // An option without its value, or one the program does not know,
        // would shift the names that follow it.
        StatusCase{"XlWithoutValue", {"m.map", kDb, "-xl"}, 10, "Bad argument to -xl option\n"},
        StatusCase{"UnknownOption", {"-s", "m.map", kDb}, 10, "extract: unknown option '-s'\n"},
        StatusCase{
            "MissingMap", {"nosuch.map", kDb}, 10, "Failed to open nosuch.map for reading\n"},
        StatusCase{"UnopenableOutput",
                   {"m.map", kDb, "nodir/out.txt"},
                   40,
                   "Failed to open nodir/out.txt for writing\n"}),
    [](const ::testing::TestParamInfo<StatusCase>& info) { return info.param.label; });

TEST_F(ExtractTest, UsageShowsTheBaseNameOfTheProgramPath) {
    // The link has a different file name from its target, which shows that the usage takes the
    // name from the path the program was called by.
    const std::string link = dir.file("renamed_tool");
    std::filesystem::create_symlink(EXTRACT_BIN, link);
    const RunResult r = testutil::run(link, {"--help"}, "", dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, usageText("renamed_tool"));
}

TEST_F(ExtractTest, ValidXlWinsOverUnreadableFlWithoutMessage) {
    // Both options describe the left flank. The good -xl settles it, and "junk" is not even
    // reported, although alone it would end the run with status 10.
    const RunResult r = extractMap("s1 100 200\n", {"-xl", "10", "-fl", "junk", "-cat1"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const std::vector<Piece> got = parseIG(r.out);
    // Ends the test before got[0] is read if the number of pieces is wrong.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], refCut("s1", 90, 99));
}

TEST_F(ExtractTest, MissingDatabaseEndsWithStatus50AndEmptyOutputFile) {
    writeFile(dir.file("m.map"), "s1 100 200\n");
    // The output is opened before the database, so out.ig already exists, empty, when the run
    // ends.
    const RunResult r = extract({"m.map", "sub/nosuch.fa", "out.ig"});
    EXPECT_EQ(r.status, 50);
    // The first line quotes the path as given, the second only its last component.
    EXPECT_EQ(r.err, "Failed to open 'sub/nosuch.fa' for reading\n" + std::string(EXTRACT_BIN) +
                         " : main() : badfilename 'nosuch.fa'\n");
    EXPECT_TRUE(testutil::fileExists(dir.file("out.ig")));
    EXPECT_EQ(readFile(dir.file("out.ig")), "");
}

TEST_F(ExtractTest, WriteErrorOnOutputEndsWithOutputStatus) {
    // /dev/full can be opened, but each write to it fails for want of space. The error therefore
    // appears while writing or flushing, and not at the open as in the nodir case, yet the status
    // is the same.
    const RunResult r = extractMap("s1 100 200\ns1 300 400\n", {"/dev/full"});
    EXPECT_EQ(r.status, 40);
    EXPECT_NE(r.err.find("cannot write the output"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
}

TEST_F(ExtractTest, OutputGoesToTheNamedFileOrToStandardOutputForDash) {
    const Piece want = refCut("s1", 100, 200);

    // A name after the output file is accepted and has no effect.
    RunResult r = extractMap("s1 100 200\n", {"out.ig", "ignored"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(parseIG(readFile(dir.file("out.ig"))), std::vector<Piece>{want});

    r = extractMap("s1 100 200\n", {"-"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(parseIG(r.out), std::vector<Piece>{want});
    // A dash stands for standard output and must not create a file of that name.
    EXPECT_FALSE(testutil::fileExists(dir.file("-")));
}

TEST_F(ExtractTest, MapFromFileOrStandardInputGivesTheSameResult) {
    writeFile(dir.file("m.map"), "s1 100 200\ns2 50 10\n");
    const RunResult fromFile = extract({"m.map", kDb});
    // The same two lines as in the file. The check against the reference below keeps two equally
    // wrong outputs from passing.
    const RunResult fromStdin = extract({"-", kDb}, "s1 100 200\ns2 50 10\n");
    EXPECT_EQ(fromFile.status, 0);
    EXPECT_EQ(fromFile.out, fromStdin.out);
    EXPECT_EQ(parseIG(fromFile.out),
              (std::vector<Piece>{refCut("s1", 100, 200), refCut("s2", 50, 10)}));
}

// ---------------------------------------------------------------------------
// Regions and flanks
// ---------------------------------------------------------------------------

struct Request {
    // A first above second asks for the reverse strand, as on a map line.
    long first, second;
};

struct FlankCase {
    const char* label;
    std::string row;  // name s1
    // The test adds -cat1 itself, so cases give just the options that shape the flanks.
    std::vector<std::string> opts;
    std::vector<Request> requests;  // left, middle, right as fetched, in order
};

void PrintTo(const FlankCase& c, std::ostream* os) {
    *os << c.label;
}

class ExtractFlankTest : public ExtractTest, public ::testing::WithParamInterface<FlankCase> {};

// In mode 1 every fetched piece is written separately, so each request can be
// checked by its letters and its coordinates.
TEST_P(ExtractFlankTest, FetchesEachPieceFromTheExpectedRange) {
    const FlankCase& c = GetParam();
    std::vector<std::string> opts = c.opts;
    opts.push_back("-cat1");
    const RunResult r = extractMap(c.row + "\n", opts);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    std::vector<Piece> want;
    // Requests are given as the program computes them. refCut applies the cut at the end of the
    // sequence, so a case need not work out the shortened range.
    for (const Request& q : c.requests)
        want.push_back(refCut("s1", q.first, q.second));
    EXPECT_EQ(parseIG(r.out), want);
}

// A flank option counts from the row's ends in reading direction. -fl 5,10 on 100-200 ends at 100
// - 5 = 95 and starts ten letters back, at 86; -xl 10 is the same as distance one, 90-99. On
// 200-100 the left flank lies above 200. A negative length runs from the same near end the other
// way: -xl -5 covers 99 to 103 and is read as 103 down to 99. A negative distance reaches into the
// row: -fr -2,4 starts at 198 and ends at 201.
INSTANTIATE_TEST_SUITE_P(
    Geometry, ExtractFlankTest,
    ::testing::Values(
        FlankCase{"Forward", "s1 100 200", {}, {{100, 200}}},
        FlankCase{"Reverse", "s1 200 100", {}, {{200, 100}}},
        FlankCase{"SinglePosition", "s1 7 7", {}, {{7, 7}}},
        FlankCase{"ForwardBothFlanks",
                  "s1 100 200",
                  {"-xl", "10", "-xr", "10"},
                  {{90, 99}, {100, 200}, {201, 210}}},
        FlankCase{"ReverseBothFlanks",
                  "s1 200 100",
                  {"-xl", "10", "-xr", "10"},
                  {{210, 201}, {200, 100}, {99, 90}}},
        FlankCase{"AdjacentLeftFragment", "s1 100 200", {"-fl", "5,10"}, {{86, 95}, {100, 200}}},
        FlankCase{"AdjacentRightFragment", "s1 100 200", {"-fr", "5,10"}, {{100, 200}, {205, 214}}},
        FlankCase{"AdjacentFragmentsOnReverseLine",
                  "s1 200 100",
                  {"-fl", "3,4", "-fr", "2,6"},
                  {{206, 203}, {200, 100}, {98, 93}}},
        FlankCase{"NegativeLengthsRunTheOtherWay",
                  "s1 100 200",
                  {"-xl", "-5", "-xr", "-3"},
                  {{103, 99}, {100, 200}, {201, 199}}},
        FlankCase{
            "NegativeLengthOnReverseLine", "s1 200 100", {"-xl", "-5"}, {{197, 201}, {200, 100}}},
        FlankCase{
            "ZeroLengthFetchesNothing", "s1 100 200", {"-xl", "0", "-fr", "7,0"}, {{100, 200}}},
        FlankCase{"NumberFollowedByLetters", "s1 100 200", {"-xl12abc"}, {{88, 99}, {100, 200}}},
        FlankCase{"SignedAndBlankPaddedValues",
                  "s1 100 200",
                  {"-xl", " +3", "-fr", "-2, 4"},
                  {{97, 99}, {100, 200}, {198, 201}}},
        FlankCase{"RangeCutAtTheEnd", "s1 990 1005", {}, {{990, 1005}}},
        // A piece of one position reads forward, as its header does.
        FlankCase{"ReverseRangeCutAtTheEndToOnePosition", "s1 1010 1000", {}, {{1000, 1000}}},
        FlankCase{"ReverseFlankCutAtPositionOneToOnePosition",
                  "s1 6 2",
                  {"-xr", "5"},
                  {{6, 2}, {1, 1}}},
        FlankCase{"OnePositionFlanksOfAReverseLine",
                  "s1 6 2",
                  {"-xl", "1", "-xr", "1"},
                  {{7, 7}, {6, 2}, {1, 1}}},
        FlankCase{"CoordinatesBelowOneReadAsOne", "s1 0 5", {}, {{1, 5}}}),
    [](const ::testing::TestParamInfo<FlankCase>& info) { return info.param.label; });

TEST_F(ExtractTest, FlankReachingBelowPositionOneIsCutThere) {
    // The right flank of this reverse line is requested as (9, -5).
    const RunResult r = extractMap("s1 20 10\n", {"-xl", "5", "-xr", "15", "-cat1"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // The three pieces adjoin: the left flank is 25-21, and the right one would be fifteen letters
    // down from 9, of which nine exist.
    EXPECT_EQ(parseIG(r.out),
              (std::vector<Piece>{refCut("s1", 25, 21), refCut("s1", 20, 10), refCut("s1", 9, 1)}));
}

TEST_F(ExtractTest, FlankPastTheEndOfTheDatabaseIsReportedAndSkipped) {
    const RunResult r = extractMap("s1 100 200\n", {"-fr", "5000,10", "-cat1"});
    EXPECT_EQ(r.status, 0);
    // The flank starts at 200 + 5000 = 5200. Its failure is reported but does not change the
    // status, because the middle was written.
    EXPECT_NE(r.err.find(notExtracted("s1", 5200, 5209)), std::string::npos) << r.err;
    EXPECT_EQ(parseIG(r.out), std::vector<Piece>{refCut("s1", 100, 200)});
}

TEST_F(ExtractTest, CoordinatesBeyondThirtyTwoBitsAreNotWrapped) {
    // Larger than 2 to the power 32. Cut to 32 bits it would be 705032704, so a narrowing on the
    // way would show in the numbers of the messages.
    const long big = 5000000000L;
    const RunResult r =
        extractMap("s1 " + std::to_string(big) + " " + std::to_string(big + 100) + "\n",
                   {"-xl", "10", "-xr", "10"});
    // The status is 1 because none of the three pieces could be cut, though each of them was tried
    // and is reported on its own.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    for (const std::string& line :
         {notExtracted("s1", big, big + 100), notExtracted("s1", big - 10, big - 1),
          notExtracted("s1", big + 101, big + 110)}) {
        EXPECT_NE(r.err.find(line), std::string::npos) << line << " missing in\n" << r.err;
    }
}

// ---------------------------------------------------------------------------
// Concatenation modes
// ---------------------------------------------------------------------------

struct CatCase {
    const char* label;
    std::string row;
    std::vector<std::string> flags;
    // The outer list holds the records, the inner ones the ranges joined into each. An inner list
    // must not be empty, as the test starts from its first range.
    std::vector<std::vector<Request>> pieces;  // each written piece: the requests joined
};

void PrintTo(const CatCase& c, std::ostream* os) {
    *os << c.label;
}

class ExtractCatTest : public ExtractTest, public ::testing::WithParamInterface<CatCase> {};

TEST_P(ExtractCatTest, JoinsAndSelectsPieces) {
    const CatCase& c = GetParam();
    // Both flanks are ten wide in each case, so the modes differ only in what they join or leave
    // out.
    std::vector<std::string> opts = {"-xl", "10", "-xr", "10"};
    opts.insert(opts.end(), c.flags.begin(), c.flags.end());
    const RunResult r = extractMap(c.row + "\n", opts);
    EXPECT_EQ(r.status, 0);
    std::vector<Piece> want;
    for (const auto& joined : c.pieces) {
        Piece p = refCut("s1", joined[0].first, joined[0].second);
        for (size_t i = 1; i < joined.size(); ++i) {
            p = join(p, refCut("s1", joined[i].first, joined[i].second));
        }
        want.push_back(p);
    }
    EXPECT_EQ(parseIG(r.out), want);
}

// With two modes given, the higher one holds in the cases here. "-cat3 -cat1" still gives mode 3,
// so it is not the last flag that counts. Mode 2 joins 90-99 and 201-210 under a header reading 90
// to 210, although the middle is missing from its letters.
INSTANTIATE_TEST_SUITE_P(
    Modes, ExtractCatTest,
    ::testing::Values(
        CatCase{"Cat0FlanksOnly", "s1 100 200", {"-cat0"}, {{{90, 99}}, {{201, 210}}}},
        CatCase{"Cat1AllThree", "s1 100 200", {"-cat1"}, {{{90, 99}}, {{100, 200}}, {{201, 210}}}},
        CatCase{"Cat2JoinedFlanks", "s1 100 200", {"-cat2"}, {{{90, 99}, {201, 210}}}},
        CatCase{"Cat3Everything", "s1 100 200", {"-cat3"}, {{{90, 99}, {100, 200}, {201, 210}}}},
        CatCase{"DefaultIsCat3", "s1 100 200", {}, {{{90, 99}, {100, 200}, {201, 210}}}},
        CatCase{"Cat3OnReverseLine", "s1 200 100", {}, {{{210, 201}, {200, 100}, {99, 90}}}},
        CatCase{"Cat0AndCat2GiveCat2", "s1 100 200", {"-cat0", "-cat2"}, {{{90, 99}, {201, 210}}}},
        CatCase{"Cat1AndCat3GiveCat3",
                "s1 100 200",
                {"-cat3", "-cat1"},
                {{{90, 99}, {100, 200}, {201, 210}}}}),
    [](const ::testing::TestParamInfo<CatCase>& info) { return info.param.label; });

TEST_F(ExtractTest, Cat3WithoutFlanksWritesTheMiddleUnderItsOwnName) {
    // With no flanks the default mode has just the middle to join, and the record equals the plain
    // cut.
    const RunResult r = extractMap("s3 10 80\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(parseIG(r.out), std::vector<Piece>{refCut("s3", 10, 80)});
}

TEST_F(ExtractTest, Cat3KeepsTheFlanksWhenTheMiddleFails) {
    // The last sequence of the database has 140 letters: the middle starts at
    // the end of the file, the left flank still exists.
    const RunResult r = extractMap(kLongName + " 141 200\n", {"-xl", "10"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find(notExtracted(kLongName, 141, 200)), std::string::npos) << r.err;
    // The flank ends at 140, the last letter, so ten letters are written with the flank's own ends
    // in the header and not those of the failed middle.
    EXPECT_EQ(parseIG(r.out), std::vector<Piece>{refCut(kLongName, 131, 140)});
}

// ---------------------------------------------------------------------------
// Naming and complementing
// ---------------------------------------------------------------------------

TEST_F(ExtractTest, UniqueCounterIsPerNameAndSharedAcrossLines) {
    // Each name has its own counter: s2 starts at 1 between the two pieces of s1, and the second
    // s1 goes on with 2.
    const RunResult r = extractMap("s1 100 200\ns2 10 20\ns1 300 301\n", {"-u"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(parseIG(r.out), (std::vector<Piece>{renamed(refCut("s1", 100, 200), "s1_1"),
                                                  renamed(refCut("s2", 10, 20), "s2_1"),
                                                  renamed(refCut("s1", 300, 301), "s1_2")}));
}

TEST_F(ExtractTest, UniqueCounterCountsEveryPieceOfALine) {
    // The number grows by one for each record and not for each map line, in the order of writing:
    // the left flank takes 1, the middle 2, and the next line continues with 3.
    const RunResult r = extractMap("s1 100 200\ns1 50 60\n", {"-u", "-cat1", "-xl", "3"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(parseIG(r.out),
              (std::vector<Piece>{
                  renamed(refCut("s1", 97, 99), "s1_1"), renamed(refCut("s1", 100, 200), "s1_2"),
                  renamed(refCut("s1", 47, 49), "s1_3"), renamed(refCut("s1", 50, 60), "s1_4")}));
}

struct NamingCase {
    const char* label;
    std::string row;
    std::vector<std::string> flags;
    // The full expected name line. The letters and ends are left to the other tests.
    std::string name;
};

void PrintTo(const NamingCase& c, std::ostream* os) {
    *os << c.label;
}

class ExtractNamingTest : public ExtractTest, public ::testing::WithParamInterface<NamingCase> {};

TEST_P(ExtractNamingTest, BuildsTheName) {
    const NamingCase& c = GetParam();
    const RunResult r = extractMap(c.row + "\n", c.flags);
    EXPECT_EQ(r.status, 0);
    const std::vector<Piece> got = parseIG(r.out);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].name, c.name);
}

// The first bracket is the range asked for, the second the one written. 990-1200 on a sequence of
// 1000 letters gives [990-1200]_[990-1000], and flanks of 10 and 5 around 200-100 give
// [200-100]_[210-95]. The match name is added by -i2 when the row has a fourth field; a shorter
// row or a header line has none and gets the plain position form. Where naming flags compete, -i2
// wins over -i1, and -i1 over -u.
INSTANTIATE_TEST_SUITE_P(
    Modes, ExtractNamingTest,
    ::testing::Values(
        NamingCase{"NoneKeepsTheDatabaseName", "s1 100 200 m 1 2", {}, "s1"},
        NamingCase{"Position", "s1 100 200", {"-i1"}, "s1_[100-200]_[100-200]"},
        NamingCase{"PositionShowsTheCutRange", "s1 990 1200", {"-i1"}, "s1_[990-1200]_[990-1000]"},
        NamingCase{"PositionWithFlanks",
                   "s1 200 100",
                   {"-i1", "-xl", "10", "-xr", "5"},
                   "s1_[200-100]_[210-95]"},
        NamingCase{"PositionAndMatchOnSixFields",
                   "s1 100 200 rep7 5 9",
                   {"-i2"},
                   "s1_[100-200]_[100-200]_rep7"},
        NamingCase{"PositionAndMatchOnFourFields",
                   "s1 100 200 rep7",
                   {"-i2"},
                   "s1_[100-200]_[100-200]_rep7"},
        NamingCase{
            "PositionAndMatchOnThreeFields", "s1 100 200", {"-i2"}, "s1_[100-200]_[100-200]"},
        NamingCase{"PositionWinsOverUnique", "s1 100 200", {"-u", "-i1"}, "s1_[100-200]_[100-200]"},
        NamingCase{"MatchWinsOverPosition",
                   "s1 100 200 rep7",
                   {"-i1", "-i2"},
                   "s1_[100-200]_[100-200]_rep7"},
        NamingCase{"HeaderLineGivesThePositionForm",
                   ">s1 FRAGMENT 100 -> 200",
                   {"-i2"},
                   "s1_[100-200]_[100-200]"}),
    [](const ::testing::TestParamInfo<NamingCase>& info) { return info.param.label; });

TEST_F(ExtractTest, ComplementAfterNaming) {
    const RunResult r = extractMap("s1 100 200\ns2 40 30\n", {"-c", "-i1"});
    EXPECT_EQ(r.status, 0);
    // The name is built from the row before complementing, so it still says 100-200 while the
    // header and the letters run from 200 to 100.
    EXPECT_EQ(parseIG(r.out),
              (std::vector<Piece>{renamed(refCut("s1", 200, 100), "s1_[100-200]_[100-200]"),
                                  renamed(refCut("s2", 30, 40), "s2_[40-30]_[40-30]")}));
}

TEST_F(ExtractTest, ComplementOfAJoinedPieceReversesTheWhole) {
    const RunResult r = extractMap("s1 100 200\n", {"-c", "-xl", "10", "-xr", "10"});
    EXPECT_EQ(r.status, 0);
    // One range from 210 to 90 is expected. Complementing the three parts separately, in their old
    // order, would give other letters.
    EXPECT_EQ(parseIG(r.out), std::vector<Piece>{refCut("s1", 210, 90)});
}

TEST_F(ExtractTest, LongNamesAreKeptWhole) {
    // The sequence name has 300 characters and appears twice in the result, so the name line is
    // well over 600 characters long. A fixed buffer anywhere along the way would shorten it.
    const RunResult r = extractMap(kLongName + " 5 25 " + kLongName + "_match 1 2\n", {"-i2"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(parseIG(r.out),
              std::vector<Piece>{renamed(refCut(kLongName, 5, 25),
                                         kLongName + "_[5-25]_[5-25]_" + kLongName + "_match")});
}

// ---------------------------------------------------------------------------
// Gaps
// ---------------------------------------------------------------------------

TEST_F(ExtractTest, GapFlagTakesAndCountsGapSymbols) {
    // g1 holds "AC-GT-ACGT" / "TT--GGCCAA": the start counts a gap as a
    // position either way; only -gap keeps it.
    for (bool gap : {false, true}) {
        SCOPED_TRACE(gap ? "-gap" : "letters only");
        // Mode 1 writes each piece by itself; as no flank is asked for, each row gives one record.
        std::vector<std::string> opts = {"-cat1"};
        if (gap)
            opts.push_back("-gap");
        const RunResult r = extractMap("g1 2 8\ng1 15 9\n", opts);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(parseIG(r.out),
                  (std::vector<Piece>{refCut("g1", 2, 8, gap), refCut("g1", 15, 9, gap)}));
    }
    // These two lines check the reference itself against letters written by hand. Range 2-8 asks
    // for seven symbols from position 2. Counting letters alone, the dashes are passed over and
    // the piece reaches position 10, giving CGTACGT; with gaps counted it stops at position 8,
    // giving C-GT-AC.
    EXPECT_EQ(refCut("g1", 2, 8, false).letters, "CGTACGT");
    EXPECT_EQ(refCut("g1", 2, 8, true).letters, "C-GT-AC");
}

// ---------------------------------------------------------------------------
// Map lines
// ---------------------------------------------------------------------------

TEST_F(ExtractTest, UnknownSequenceIsReportedAndSkipped) {
    RunResult r = extractMap("nosuch 100 200\n");
    // Nothing was written, hence status 1. In the second map one usable row is enough to bring it
    // back to 0.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, notFound("nosuch") + notExtracted("nosuch", 100, 200));

    r = extractMap("nosuch 100 200\ns1 5 9\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(parseIG(r.out), std::vector<Piece>{refCut("s1", 5, 9)});
}

TEST_F(ExtractTest, UnusableLinesAreSkippedWithOneMessageForAMapOfNone) {
    // None of these lines is a row: two are blank, "s1 100" lacks its end, "note" is no number,
    // and the header has no annotation. They are passed over without a message of their own, and
    // the run explains itself once at the end.
    const RunResult r = extractMap("\n   \nname only\ns1 100\n# note 1 2\n>s1 no annotation\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "no map rows in 'standard input': a map line is 'name from to', a region "
                     "name:from-to or a header with 'FRAGMENT from -> to'; BED needs -bed, a "
                     "region list -R\n");
}

TEST_F(ExtractTest, RowsAreWhitespaceSeparatedWithExtraFieldsIgnored) {
    // Tabs, leading blanks, a carriage return and a plus sign are all accepted, and words after
    // the sixth field are dropped. In "s1 0 0" both ends are raised to 1, which gives a single
    // letter.
    const RunResult r = extractMap("  s1\t100\t200\r\ns2 +5 9 rep 1 2 extra words\ns1 0 0\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(parseIG(r.out),
              (std::vector<Piece>{refCut("s1", 100, 200), refCut("s2", 5, 9), refCut("s1", 1, 1)}));
}

TEST_F(ExtractTest, FastaAndIgHeadersWithAnnotationAreMapLines) {
    // Sequence lines between the headers are passed over in silence, so a sequence file can serve
    // as a map. In an IG block the annotation may follow other comment lines; the name is the
    // first word of the line after the block. The arrow needs no blanks around it.
    const std::string map =
        ">s1 FRAGMENT 100 -> 200 comment\n"
        "ACGTACGT\n"
        ">s2 FRAGMENT 60->40\n"
        ";\n"
        "; some comment\n"
        "; FRAGMENT 300 -> 250\n"
        "s3\n"
        "ACGT\n"
        "; FRAGMENT 5 -> 9\n"
        "g1 trailing words\n";
    const RunResult r = extractMap(map);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(parseIG(r.out), (std::vector<Piece>{refCut("s1", 100, 200), refCut("s2", 60, 40),
                                                  refCut("s3", 300, 250), refCut("g1", 5, 9)}));
}

TEST_F(ExtractTest, HalfAnnotationIsABadRowAndStillExtracted) {
    // An IG block counts as one map line; a fault inside it is reported with
    // its first line's number and the faulty line.
    const std::string map =
        "; FRAGMENT 10 -> 20\n"
        ";\n"
        "s1\n"
        ">s2 FRAGMENT 15 ->\n"
        "s1 1 2\n"
        ";\n"
        "; FRAGMENT 30 ->\n"
        "s2\n"
        ">s1 FRAGMENT x\n";
    const RunResult r = extractMap(map);
    EXPECT_EQ(r.status, 0);
    // The messages count the first block as 1, the s2 header as 2, the plain row as 3, the second
    // block as 4 and the last header as 5.
    EXPECT_EQ(r.err,
              "Bad map row #2 :\n>s2 FRAGMENT 15 ->\n"
              "Bad map row #4 :\n; FRAGMENT 30 ->\n"
              "Bad map row #5 :\n>s1 FRAGMENT x\n");
    // A missing end is read as 1: "15 ->" gives the piece from 15 down to 1. The header with no
    // number at all is reported too but gives no piece.
    EXPECT_EQ(parseIG(r.out), (std::vector<Piece>{refCut("s1", 10, 20), refCut("s2", 15, 1),
                                                  refCut("s1", 1, 2), refCut("s2", 30, 1)}));
}

// The map and the messages are made when the test runs: the long-line cases
// are megabytes, and gtest lists (and copies) every case at the start of
// every process of the area.
struct MapLinesCase {
    const char* label;
    // A plain function pointer, so the lambdas in the cases cannot capture anything. They can
    // still use kLongLine, which is not a local variable.
    std::string (*map)();
    int status;
    std::string (*err)();
    // Unlike the map and the messages, these are made when the cases are built, so refCut already
    // reads the fixture at that time. The pieces are short.
    std::vector<Piece> pieces;
};

void PrintTo(const MapLinesCase& c, std::ostream* os) {
    *os << c.label;
}

class ExtractMapLinesTest : public ExtractTest,
                            public ::testing::WithParamInterface<MapLinesCase> {};

TEST_P(ExtractMapLinesTest, GivesThePiecesAndMessages) {
    const MapLinesCase& c = GetParam();
    // The map is built here and handed over as standard input, so it exists just for this case.
    const RunResult r = extractMap(c.map());
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err());
    EXPECT_EQ(parseIG(r.out), c.pieces);
}

// Map lines longer than the reader keeps (1 MiB): a one-line sequence used
// as a map, blanks and descriptions of any length.
const std::string kLongLine(3 * 1024 * 1024, 'A');

// Commas have to part groups of three digits, so "1,0000" and "1,00" are refused, and so is a plus
// sign, which plain columns do allow. For "s1:100" the reference asks for the largest end and lets
// the cut bring it back to the last letter. In the long maps the annotation stands behind three
// megabytes of description, and the numbers behind as many blanks; both are still found. A name
// that long cannot be kept, so its row is bad, its quotation ends at 1 MiB with "...", and the
// next line is read as usual.
INSTANTIATE_TEST_SUITE_P(
    Lines, ExtractMapLinesTest,
    ::testing::Values(
        // One misplaced comma is reported, not dropped unseen; each message
        // ends its line.
        MapLinesCase{"MalformedRegionStringsAreBadRows",
                     [] {
                         return std::string(
                             "s1:1,0000-2\ns1:1,00-2\ns1:1-5 x\ns1:+1-3\ns1:5-9\ns1:100\n");
                     },
                     0,
                     [] {
                         return std::string(
                             "Bad map row #1 :\ns1:1,0000-2\nBad map row #2 :\ns1:1,00-2\n"
                             "Bad map row #3 :\ns1:1-5 x\nBad map row #4 :\ns1:+1-3\n");
                     },
                     // An open end runs to the end of the sequence.
                     {refCut("s1", 5, 9), refCut("s1", 100, INT64_MAX)}},
        MapLinesCase{"OneLineSequenceAsAMap",
                     [] {
                         return ">s1 FRAGMENT 5 -> 9\n" + kLongLine + "\n>s2 " + kLongLine +
                                " FRAGMENT 3 -> 1\n" + kLongLine + "\ns3" +
                                kLongLine.substr(0, 5) + std::string(kLongLine.size(), ' ') +
                                "\ns3 " + std::string(kLongLine.size(), ' ') + "7 2\n";
                     },
                     0,
                     [] { return std::string(); },
                     {refCut("s1", 5, 9), refCut("s2", 3, 1), refCut("s3", 7, 2)}},
        MapLinesCase{"NameLongerThanTheLimitIsABadRowQuotedThatFar",
                     [] { return kLongLine + " 1 5\ns1 2 4\n"; },
                     0,
                     [] { return "Bad map row #1 :\n" + kLongLine.substr(0, 1024 * 1024) + "...\n"; },
                     {refCut("s1", 2, 4)}}),
    [](const ::testing::TestParamInfo<MapLinesCase>& info) { return info.param.label; });

TEST_F(ExtractTest, HeaderWithoutAnnotationIgnoresNumbersInItsDescription) {
    // Only a FRAGMENT annotation makes a header line a region.
    const RunResult r = extractMap(">s1 120 description\n; 7 notes\ns2\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // The message differs from the one for a map of unusable lines: headers were seen, so it names
    // what they lack.
    EXPECT_EQ(r.err, "no map rows in 'standard input': its headers carry no 'FRAGMENT from -> "
                     "to' annotation\n");
}

TEST_F(ExtractTest, CommentBlockAtTheEndOfTheMapHasNoName) {
    const RunResult r = extractMap("s1 1 3\n; FRAGMENT 4 -> 6\n");
    EXPECT_EQ(r.status, 0);
    // The block still counts as a row, with an empty name, so it is looked up and reported like an
    // unknown sequence. The status stays 0 because s1 was written.
    EXPECT_EQ(r.err, notFound("") + notExtracted("", 4, 6));
    EXPECT_EQ(parseIG(r.out), std::vector<Piece>{refCut("s1", 1, 3)});
}

// ---------------------------------------------------------------------------
// Index file
// ---------------------------------------------------------------------------

TEST_F(ExtractTest, IndexIsWrittenByTheFirstRunAndReusedLater) {
    const std::string map = "s3 20 1\ns1 100 200\ng1 1 5\n";
    const std::string idx = dir.file(std::string(kDb) + ".idx");
    // Makes sure that the index found after the first run was written by that run.
    ASSERT_FALSE(testutil::fileExists(idx));
    // g1's left flank lies wholly before position 1.
    const std::string noFlank = "g1\t-4\t0\t - not extracted\n";

    const RunResult first = extractMap(map, {"-xl", "5"});
    EXPECT_EQ(first.status, 0);
    EXPECT_EQ(first.err, noFlank);
    ASSERT_TRUE(testutil::fileExists(idx));
    const std::string index = readFile(idx);
    // An index line begins with the database's name and the sequence's name, parted by tabs. Only
    // the entry of s3 is looked for here.
    EXPECT_NE(index.find(std::string(kDb) + "\ts3\t"), std::string::npos) << index;

    const RunResult second = extractMap(map, {"-xl", "5"});
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(second.err, noFlank);
    // Found by search or through the index, the records must be the same to the byte.
    EXPECT_EQ(second.out, first.out);

    // The index itself as the database argument.
    const RunResult byIndex = extract({"-", std::string(kDb) + ".idx", "-xl", "5"}, map);
    EXPECT_EQ(byIndex.status, 0);
    EXPECT_EQ(byIndex.err, noFlank);
    EXPECT_EQ(byIndex.out, first.out);
    // Checks the first output against the reference, so that the equal runs above are also correct
    // ones. The left flank of 20-1 is 25-21 and is joined in front.
    EXPECT_EQ(parseIG(first.out)[0], join(refCut("s3", 25, 21), refCut("s3", 20, 1)));
}

TEST_F(ExtractTest, IndexOlderThanTheDatabaseIsNotUsed) {
    const std::string idx = dir.file(std::string(kDb) + ".idx");
    ASSERT_EQ(extractMap("s2 1 5\n").status, 0);
    ASSERT_TRUE(testutil::fileExists(idx));
    namespace fs = std::filesystem;
    // Sets the index one hour behind the database's own time, which gives a clear order without
    // waiting and whatever the resolution of the file times.
    fs::last_write_time(idx, fs::last_write_time(dir.file(kDb)) - std::chrono::hours(1));

    const RunResult r = extractMap("s2 1 5\n");
    EXPECT_EQ(r.status, 0);
    // An outdated index is a notice and no failure: the sequence is found without it and the
    // status stays 0.
    EXPECT_EQ(r.err, "Index file " + std::string(kDb) + ".idx is older than " + kDb + "\n");
    EXPECT_EQ(parseIG(r.out), std::vector<Piece>{refCut("s2", 1, 5)});
}

// ---------------------------------------------------------------------------
// Databases the index could not describe as they stand, plain and compressed
// ---------------------------------------------------------------------------

struct DbForm {
    const char* label;
    bool blocked;  // compressed with bgzip
};

void PrintTo(const DbForm& f, std::ostream* os) {
    *os << f.label;
}

class ExtractDbFormTest : public ExtractTest, public ::testing::WithParamInterface<DbForm> {
protected:
    // Writes text as the database `name` (".gz" added when compressed) and
    // returns the name to give extract; empty without bgzip.
    std::string writeDb(const std::string& name, const std::string& text) {
        // Plain text goes straight to the file, and the name comes back unchanged.
        if (!GetParam().blocked) {
            writeFile(dir.file(name), text);
            return name;
        }
        // bgzip reads standard input and writes standard output here, so no uncompressed copy is
        // left beside the database to be found in its place.
        const RunResult r = testutil::run("/usr/bin/bgzip", {"-c"}, text);
        // The empty name tells the test to skip. The test has to do that itself, because a skip in
        // this helper would return from the helper and not from the test.
        if (r.status != 0)
            return "";
        writeFile(dir.file(name + ".gz"), r.out);
        return name + ".gz";
    }
};

TEST_P(ExtractDbFormTest, DuplicateNameGivesItsFirstCopyInEveryRun) {
    // The second a is longer and of other letters.
    const std::string text =
        ">a\nAAAAAAAAAA\nAAAAA\n>b\nCCCC\n>a\nGGGGGGGGGG\nGGGGGGGGGG\nGGG\n>c\nTTTT\n";
    const std::string db = writeDb("dup.fa", text);
    if (db.empty())
        GTEST_SKIP() << "bgzip (Debian package tabix) is missing";
    // The plain file's first copy of each name, cut by the tests' own reader.
    std::map<std::string, std::string> first;
    // emplace leaves an existing entry alone, so the first copy of a name stays.
    for (const testutil::SeqRecord& r : testutil::readRecords(text))
        first.emplace(r.name, r.letters);
    auto cut = [&first](const std::string& name, long a, long b) {
        const testutil::ExpectedPiece e = testutil::expectedPiece(first.at(name), a, b, false);
        return Piece{name, e.from, e.to, e.letters};
    };
    const std::string map = "a 1 20\nc 1 2\na 3 8\n";
    // The first a has 15 letters and the second 23, so the range 1-20 tells them apart twice over:
    // the right piece ends at 15 and is made of A.
    const std::vector<Piece> want = {cut("a", 1, 20), cut("c", 1, 2), cut("a", 3, 8)};
    const std::string warning = "duplicate sequence name 'a' in " + db + ": the first is used\n";

    // Cold: the search for c passes the second a; the index keeps the first.
    RunResult r = extract({"-", db}, map);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, warning);
    EXPECT_EQ(parseIG(r.out), want);
    // The index has to begin with the first a. Its 0 and 3 fit that copy, whose header opens the
    // text and takes three bytes, and they are the same for the compressed form, where they cannot
    // be places in the .gz file.
    EXPECT_EQ(readFile(dir.file(db + ".idx")).rfind(db + "\ta\t0\t3\n", 0), 0u);

    // Warm, and the index as the database: nothing passes the second a.
    const std::map<std::string, std::string> files = testutil::snapshot(dir.path());
    for (const std::string& arg : {db, db + ".idx"}) {
        SCOPED_TRACE(arg);
        r = extract({"-", arg}, map);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(parseIG(r.out), want);
        EXPECT_EQ(testutil::snapshot(dir.path()), files);
    }
    // A warm run whose search passes it says so, and still takes the first.
    r = extract({"-", db}, "zz 1 1\na 3 8\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, warning + notFound("zz") + notExtracted("zz", 1, 1));
    EXPECT_EQ(parseIG(r.out), std::vector<Piece>{cut("a", 3, 8)});
    // A failed lookup must not change the index either.
    EXPECT_EQ(testutil::snapshot(dir.path()), files);
}

TEST_P(ExtractDbFormTest, FastqOrCrOnlyDatabaseIsRefusedWithNothingWritten) {
    struct Case {
        const char* text;
        const char* why;
    } cases[] = {
        // Quality lines that begin like headers.
        {"@s1\nACGT\n+\n>III\n@r2\nACGT\n+\n@III\n", "looks like FASTQ"},
        {">s1 first\rACGTACGTAC\rGTAC\r>s2\rGGGG\r", "ends its lines with CR only"},
    };
    // III is the text of a quality line that begins with '>'. A reader that took the file for
    // FASTA would find a sequence of that name, so the map asks for it.
    writeFile(dir.file("m.map"), "s1 1 4\nIII 1 2\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const std::string db = writeDb("bad.fa", c.text);
        if (db.empty())
            GTEST_SKIP() << "bgzip (Debian package tabix) is missing";
        // Taken after the map and the database are in place. It is not const because the expected
        // output file is added to it below.
        std::map<std::string, std::string> files = testutil::snapshot(dir.path());
        const RunResult r = extract({"m.map", db, "out.ig"});
        EXPECT_EQ(r.status, 50);
        EXPECT_EQ(r.err, "'" + db + "' " + c.why + "\n" + EXTRACT_BIN +
                             " : main() : badfilename '" + db + "'\n");
        // The output is opened before the database is refused, so an empty out.ig is the one
        // change allowed. An index written for such a file would make the comparison fail.
        files["out.ig"] = "file:";
        EXPECT_EQ(testutil::snapshot(dir.path()), files);
    }
}

INSTANTIATE_TEST_SUITE_P(PlainAndBlocked, ExtractDbFormTest,
                         ::testing::Values(DbForm{"Plain", false}, DbForm{"Bgzf", true}),
                         [](const ::testing::TestParamInfo<DbForm>& info) {
                             return std::string(info.param.label);
                         });

// ---------------------------------------------------------------------------
// Output as a map
// ---------------------------------------------------------------------------

TEST_F(ExtractTest, OutputFedBackAsMapYieldsTheSamePieces) {
    // Regions well inside their sequences, so that no flank is cut short.
    const std::string map = "s1 100 200\ns2 300 17\ns3 410 380\n" + kLongName + " 11 130\n";
    // Each set of options gives records that are single unbroken ranges, which a map line can
    // describe. The flank of -fl 4,7 leaves three letters before the middle, so it is written
    // apart by -cat1; joined, its header would stand for more letters than the record holds.
    for (const std::vector<std::string>& opts : std::vector<std::vector<std::string>>{
             {}, {"-xl", "10", "-xr", "10"}, {"-c"}, {"-cat1", "-fl", "4,7"}}) {
        SCOPED_TRACE(::testing::PrintToString(opts));
        const RunResult once = extractMap(map, opts);
        ASSERT_EQ(once.status, 0);
        EXPECT_EQ(once.err, "");
        const std::vector<Piece> pieces = parseIG(once.out);
        // At least one record for each of the four rows, so the comparison below cannot pass on an
        // empty output.
        ASSERT_GE(pieces.size(), 4u);
        // The options are not given again: flanks and complement are already part of the ranges in
        // the headers, and applying them twice would change the pieces.
        const RunResult again = extractMap(once.out);
        EXPECT_EQ(again.status, 0);
        EXPECT_EQ(again.err, "");
        EXPECT_EQ(parseIG(again.out), pieces);
    }
}

TEST_F(ExtractTest, OnePositionPiecesFedBackAsMapGiveTheSameLetters) {
    const RunResult once = extractMap("s1 6 2\ns1 1010 1000\n", {"-cat1", "-xr", "5"});
    ASSERT_EQ(once.status, 0);
    const std::vector<Piece> pieces = parseIG(once.out);
    // A single position has no direction in its header, "1 -> 1", so it is written as the forward
    // letter even from a reverse row. The complemented letter would not come back from the second
    // run. The right flank of 1010-1000 starts at 999, below the row's own end, and is not
    // affected by the cut at 1000.
    EXPECT_EQ(pieces, (std::vector<Piece>{refCut("s1", 6, 2), refCut("s1", 1, 1),
                                          refCut("s1", 1000, 1000), refCut("s1", 999, 995)}));
    const RunResult again = extractMap(once.out);
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.err, "");
    EXPECT_EQ(parseIG(again.out), pieces);
}

// ---------------------------------------------------------------------------
// The shipped example
// ---------------------------------------------------------------------------

TEST_F(ExtractTest, ExampleMapExtractsEveryRow) {
    // The two files are copied before use, so the index is written in the test's directory and not
    // among the examples.
    const std::string examples = std::string(TEST_DATA_DIR) + "/../../examples/";
    writeFile(dir.file("demo_db.fa"), readFile(examples + "demo_db.fa"));
    writeFile(dir.file("demo.map"), readFile(examples + "demo.map"));
    const RunResult r = extract({"demo.map", "demo_db.fa", "-xl", "20", "-xr", "20", "-i1"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const std::vector<Piece> pieces = parseIG(r.out);
    // A lower bound, so rows can be added to the example without a change here.
    EXPECT_GE(pieces.size(), 6u);
    for (const Piece& p : pieces) {
        // The seam between the two brackets of a position name; finding it shows that -i1 was
        // applied to the piece.
        EXPECT_NE(p.name.find("]_["), std::string::npos) << p;
        // The flanks adjoin the row, so a joined piece is one unbroken range, and its letters must
        // number the distance of its ends plus one, on either strand.
        EXPECT_EQ(static_cast<long>(p.letters.size()), std::labs(p.to - p.from) + 1) << p;
    }
}

}  // namespace
