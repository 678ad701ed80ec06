// In-process tests of the extraction unit: the map reader on every line form,
// the flank functions, and the extractor's joining, naming, complementing
// and messages against a tiny database. Expected letters are cut out of the
// database text below by hand, never taken from the code under test.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "io/blockio.h"
#include "cdb.h"
#include "extract/extraction.h"
#include "testutil.h"
#include "streamsource.h"

using extraction::Extractor;
using extraction::JoinMode;
using extraction::MapReader;
using extraction::MapRow;
using extraction::NamingMode;
using extraction::Settings;
using testutil::StderrCapture;
using testutil::TempDir;

namespace {

// ---------------------------------------------------------------------------
// Map reader
// ---------------------------------------------------------------------------

// What the reader makes of one region.
struct Region {
    // Filled by position from brace lists, so the order of these members must match the lists in
    // readRows and in the test tables.
    std::string name;
    int64_t from = 0;
    int64_t to = 0;
    // How many fields the row had, 3 to 6. A region taken from a header annotation has 0, which is
    // how the tables tell the two sources apart.
    int fields = 0;
    // Empty when the line gave no match name.
    std::string matchName;
};

// EXPECT_EQ on whole vectors of regions needs this, and the stream operator below makes a mismatch
// readable.
bool operator==(const Region& a, const Region& b) {
    return a.name == b.name && a.from == b.from && a.to == b.to && a.fields == b.fields &&
           a.matchName == b.matchName;
}

std::ostream& operator<<(std::ostream& os, const Region& r) {
    return os << "{'" << r.name << "' " << r.from << " " << r.to << " fields " << r.fields << " '"
              << r.matchName << "'}";
}

struct ReadResult {
    std::vector<Region> regions;
    long lines = 0;   // the reader's line number at the end
    std::string err;  // the messages
};

// Through a block this small every row comes in several pieces.
constexpr size_t kTinyBlock = 7;

// Runs a MapReader over the text to its end and collects what came out. With bed set the text is
// read as BED, otherwise as map text; block is the size of the Input's block, so a small one
// splits lines across reads.
ReadResult readRows(const std::string& text, bool bed, size_t block) {
    std::istringstream in(text);
    testutil::StreambufSource source(in.rdbuf());
    blockio::Input input(source, block);
    MapReader reader(input, bed);
    ReadResult r;
    StderrCapture err;
    // One row serves the whole loop, so a value left over from an earlier line would show up in a
    // later region, such as a match name on a row of three fields.
    MapRow row;
    while (reader.next(row))
        r.regions.push_back({row.name, row.from, row.to, row.fields, row.matchName});
    // Read after next() has returned false, so lines skipped after the last region are counted
    // too.
    r.lines = reader.lineNumber();
    r.err = err.text();
    return r;
}

ReadResult readMap(const std::string& text, size_t block = extraction::kMapBlockSize) {
    return readRows(text, false, block);
}

// Each message ends with a line feed, so that the next starts on a line of
// its own.
std::string badRow(long lineNo, const std::string& text) {
    // The text must be given as the reader quotes it: without its line end, and already cut with
    // "..." when the line is longer than the limit.
    return "Bad map row #" + std::to_string(lineNo) + " :\n" + text + "\n";
}

// One map text and what the reader must give for it. A case is filled by position, and its label
// serves as the test's name, so it has to be made of letters, digits or underscores and be unique
// within its suite.
struct MapCase {
    const char* label;
    std::string map;
    std::vector<Region> regions;
    long lines;       // the line number at the end
    std::string err;  // the bad-row messages
};

// Without this, gtest would print the parameter in its own generic form, for this struct a dump of
// its bytes.
void PrintTo(const MapCase& c, std::ostream* os) {
    *os << c.label;
}

class MapReaderTest : public ::testing::TestWithParam<MapCase> {};

// Shared by the short and the long line suites. The same answer is required at both block sizes,
// so a result that depends on where a block happens to end fails here.
void expectRead(const MapCase& c) {
    for (const size_t block : {extraction::kMapBlockSize, kTinyBlock}) {
        SCOPED_TRACE(block);
        const ReadResult r = readMap(c.map, block);
        EXPECT_EQ(r.regions, c.regions);
        EXPECT_EQ(r.lines, c.lines);
        EXPECT_EQ(r.err, c.err);
    }
}

TEST_P(MapReaderTest, GivesTheRegionsLineNumberAndMessages) {
    expectRead(GetParam());
}

// The fields number stops at six: "s2 -5 +6 rep 1 2 extra words" counts name, two coordinates,
// match name and two match numbers, and the extra words are ignored. Lines that give nothing still
// advance the line number: "last 7 8", without a line feed, is the seventh line of its text.
INSTANTIATE_TEST_SUITE_P(
    Rows, MapReaderTest,
    ::testing::Values(MapCase{"ThreeToSixFields",
                              "s1 1 5\n"
                              "s1 2 6 m\n"
                              "s1 3 7 m 9\n"
                              "s1 4 8 m 9 10\n"
                              "  s2\t-5\t+6 rep 1 2 extra words\r\n",
                              {{"s1", 1, 5, 3, ""},
                               {"s1", 2, 6, 4, "m"},
                               {"s1", 3, 7, 5, "m"},
                               {"s1", 4, 8, 6, "m"},
                               {"s2", -5, 6, 6, "rep"}},
                              5,
                              ""},
                      MapCase{
                          "ZeroCoordinatesStillARegion", "s1 0 0\n", {{"s1", 0, 0, 3, ""}}, 1, ""},
                      MapCase{"NumbersBeyondSixtyFourBitsSaturate",
                              "s1 99999999999999999999 -99999999999999999999\n",
                              {{"s1", INT64_MAX, INT64_MIN, 3, ""}},
                              1,
                              ""},
                      MapCase{"LinesWithoutARegionSkippedSilentlyButCounted",
                              "\n   \nname only\ns1 100\ns1 x 5\n# note 1 2\nlast 7 8",
                              {{"last", 7, 8, 3, ""}},
                              7,
                              ""},
                      // The row form is tried first, on any line.
                      MapCase{"HeaderLineWithThreeFieldsIsARow",
                              ">s1 4 9\n; 2 3\n",
                              {{">s1", 4, 9, 3, ""}, {";", 2, 3, 3, ""}},
                              2,
                              ""}),
    [](const ::testing::TestParamInfo<MapCase>& info) { return info.param.label; });

// A block of comment lines and the name line after it count as one line. In the second case six
// lines of text therefore count as four: ">s1", "; 7 notes" with "s2", ">s3", and the last comment
// with "s4". A region is dropped only when both coordinates are zero, so 0 -> 5 and 7 -> 0 are
// kept.
INSTANTIATE_TEST_SUITE_P(
    Headers, MapReaderTest,
    ::testing::Values(
        MapCase{"FastaHeaderGivesItsAnnotatedRegion",
                ">s1 some words FRAGMENT 3 -> 9 more\n"
                "ACGTACGT\n"
                ">s2 FRAGMENT 60->40\r\n"
                ">s3\tFRAGMENT -1 -> 99999999999999999999\n",
                {{"s1", 3, 9, 0, ""}, {"s2", 60, 40, 0, ""}, {"s3", -1, INT64_MAX, 0, ""}},
                4,
                ""},
        MapCase{"WithoutAnAnnotationOrWithZeroCoordinatesSkipped",
                ">s1 120 description\n"
                "; 7 notes\n"
                "s2\n"
                ">s3 FRAGMENT 0 -> 0\n"
                "; FRAGMENT 0 -> 0\n"
                "s4\n",
                {},
                4,
                ""},
        MapCase{"OneCoordinateOtherThanZeroMakesARegion",
                ">s1 FRAGMENT 0 -> 5\n; FRAGMENT 7 -> 0\ns2\n",
                {{"s1", 0, 5, 0, ""}, {"s2", 7, 0, 0, ""}},
                2,
                ""},
        MapCase{"CommentBlockIsOneLineNamedByTheLineAfterIt",
                ";\n"
                "; some comment\n"
                "; FRAGMENT 300 -> 250\n"
                "  s3 trailing words\n"
                "s1 1 2\n",
                {{"s3", 300, 250, 0, ""}, {"s1", 1, 2, 3, ""}},
                2,
                ""},
        MapCase{"LastAnnotationOfABlockWins",
                "; FRAGMENT 1 -> 2\n; FRAGMENT 3 -> 4\ns1\n",
                {{"s1", 3, 4, 0, ""}},
                1,
                ""},
        MapCase{
            "BlockAtTheEndOfTheInputHasNoName", "; FRAGMENT 4 -> 6\n", {{"", 4, 6, 0, ""}}, 1, ""},
        MapCase{"LongerBlockAtTheEndOfTheInputHasNoName",
                "; FRAGMENT 4 -> 6\n;\n; more",
                {{"", 4, 6, 0, ""}},
                1,
                ""}),
    [](const ::testing::TestParamInfo<MapCase>& info) { return info.param.label; });

// A faulty annotation is reported and still yields a region if it gave a number: "FRAGMENT 15 ->"
// gives 15 and 0, while "FRAGMENT x" gives the message alone. In a comment block the message
// carries the number of the block and quotes the faulty line, so both faults of the second case
// are reported as row 2. The text with the NUL needs its explicit length of 26, since a plain
// literal would end at the NUL.
INSTANTIATE_TEST_SUITE_P(
    BadRows, MapReaderTest,
    ::testing::Values(MapCase{"HalfAnnotationOnAFastaHeaderKeepsItsNumber",
                              "s1 1 2\n>s2 FRAGMENT 15 ->\n>s3 FRAGMENT x\n",
                              {{"s1", 1, 2, 3, ""}, {"s2", 15, 0, 0, ""}},
                              3,
                              badRow(2, ">s2 FRAGMENT 15 ->") + badRow(3, ">s3 FRAGMENT x")},
                      // The block's first annotation gave `to`; the faulty one still gave
                      // `from`.
                      MapCase{"InACommentBlockTheBlocksFirstLineAndTheOffendingText",
                              "s1 1 2\n"
                              "; FRAGMENT 1 -> 2\n"
                              "; FRAGMENT 9\n"
                              ";FRAGMENT\n"
                              "s2\n"
                              ">s3 FRAGMENT 5 -> \n",
                              {{"s1", 1, 2, 3, ""}, {"s2", 9, 2, 0, ""}, {"s3", 5, 0, 0, ""}},
                              3,
                              badRow(2, "; FRAGMENT 9") + badRow(2, ";FRAGMENT") +
                                  badRow(3, ">s3 FRAGMENT 5 -> ")},
                      MapCase{"TextEndsAtAStrayNul",
                              std::string(">s1 FRAGMENT 5\0 -> 6 tail\n", 26),
                              {{"s1", 5, 0, 0, ""}},
                              1,
                              badRow(1, ">s1 FRAGMENT 5")}),
    [](const ::testing::TestParamInfo<MapCase>& info) { return info.param.label; });

// Lines longer than the reader keeps: what still matters is read from them
// as from a short line, and a word longer than the limit names nothing.
constexpr size_t kLimit = extraction::kMapTextLimit;
// Ten letters past the limit, so a word of this length cannot be kept whole, wherever it stands in
// a line.
const std::string kLongWord(kLimit + 10, 'A');
// How a bad-row message quotes a line longer than the limit.
const std::string kLongQuote = std::string(kLimit, 'A') + "...";

// A line of exactly n bytes that is a bad row.
std::string badLineOf(size_t n) {
    // These 14 bytes are already a bad row, because x is no coordinate. The filler only sets the
    // length; n must be at least 14, or the unsigned subtraction below wraps around.
    const std::string head = ">s FRAGMENT x ";
    return head + std::string(n - head.size(), 'y');
}

// Cases of lines longer than the limit are megabytes each: made when their
// test runs, not in every process of the area (gtest lists every case, and
// copies each, at the start of each process).
struct LongLineCase {
    // Repeated inside the case that make builds, because gtest names and prints the test from this
    // struct before make has run.
    const char* label;
    // A plain function pointer: the lambdas in the table capture nothing, so they convert to it
    // and the table holds no long text.
    MapCase (*make)();
};

void PrintTo(const LongLineCase& c, std::ostream* os) {
    *os << c.label;
}

class LongMapLineTest : public ::testing::TestWithParam<LongLineCase> {};

// The case is built here and lives until expectRead returns, so one long text is released before
// the next test makes its own.
TEST_P(LongMapLineTest, GivesTheRegionsLineNumberAndMessages) {
    expectRead(GetParam().make());
}

INSTANTIATE_TEST_SUITE_P(
    LongLines, LongMapLineTest,
    ::testing::Values(
        LongLineCase{"SequenceTextLongerThanTheLimitSkipped", [] {
            return MapCase{"SequenceTextLongerThanTheLimitSkipped",
                ">s1 FRAGMENT 1 -> 4\n" + kLongWord + "\n" + kLongWord + ":" + kLongWord +
                    "\ns2 5 9\n",
                {{"s1", 1, 4, 0, ""}, {"s2", 5, 9, 3, ""}},
                4,
                ""};
        }},
        LongLineCase{"BlanksOfAnyLengthBetweenFields", [] {
            // The blanks alone exceed the limit, yet the row still has its four fields: a run of
            // blanks must not use up the room kept for the words around it.
            return MapCase{"BlanksOfAnyLengthBetweenFields",
                "s1" + std::string(2 * kLimit, ' ') + "1\t" + std::string(kLimit, '\t') + "5 m\n",
                {{"s1", 1, 5, 4, "m"}},
                1,
                ""};
        }},
        // Leading zeros and digits beyond the twentieth change no number.
        LongLineCase{"AnnotationFarIntoAHeader", [] {
            // The keyword is found at the end of an overlong word, with no blank before it. A run
            // of zeros before 7 still reads as 7, "-0...08" reads as -8, and the run of nines
            // saturates at INT64_MAX. The long words around the annotations do no harm.
            return MapCase{"AnnotationFarIntoAHeader",
                ">s1 " + std::string(kLimit, 'd') + " " + kLongWord + "FRAGMENT " +
                    std::string(kLimit, '0') + "7" + std::string(kLimit, ' ') + "-> +" +
                    std::string(kLimit, '9') + "\n; " + kLongWord + " FRAGMENT 3 -> -0" +
                    std::string(kLimit, '0') + "8 " + kLongWord + "\ns2\n",
                {{"s1", 7, INT64_MAX, 0, ""}, {"s2", 3, -8, 0, ""}},
                2,
                ""};
        }},
        LongLineCase{"WordsLongerThanTheLimitNameNothing", [] {
            return MapCase{"WordsLongerThanTheLimitNameNothing",
                kLongWord + " 1 5\ns1 1 5 " + kLongWord + "\n>" + kLongWord +
                    " FRAGMENT 1 -> 2\n" + kLongWord + ":1,00-2\ns1 1 5 m 1 2 " + kLongWord +
                    "\n",
                {{"s1", 1, 5, 6, "m"}},
                5,
                badRow(1, kLongQuote) + badRow(2, "s1 1 5 " + kLongWord.substr(0, kLimit - 7) +
                                                      "...") +
                    badRow(3, ">" + kLongWord.substr(0, kLimit - 1) + "...") +
                    badRow(4, kLongQuote)};
        }},
        LongLineCase{"AtTheLimitKeptWholeBeyondItQuotedThatFar", [] {
            // Both sides of the boundary. A name of exactly kLimit bytes is kept and a bad line of
            // kLimit bytes is quoted whole; one byte more and the quote is the first kLimit bytes
            // with "..." after them. The filler is all y, so those bytes equal badLineOf(kLimit).
            return MapCase{"AtTheLimitKeptWholeBeyondItQuotedThatFar",
                std::string(kLimit, 'n') + " 1 2\n" + badLineOf(kLimit) + "\n" +
                    badLineOf(kLimit + 1) + "\n",
                {{std::string(kLimit, 'n'), 1, 2, 3, ""}},
                3,
                badRow(2, badLineOf(kLimit)) + badRow(3, badLineOf(kLimit) + "...")};
        }}),
    [](const ::testing::TestParamInfo<LongLineCase>& info) { return info.param.label; });

// ---------------------------------------------------------------------------
// Extraction against a tiny database
// ---------------------------------------------------------------------------

const char kS1[] = "ACGTACGTACGGTTAACCGGTTAA";  // 24 letters
// Must spell the same letters as the s2 lines of kDatabase, as kS1 does for s1; expected pieces
// are cut from these two.
const char kS2[] = "CCCCGGGGAAAATT";            // 14 letters
// The sequences are broken after ten letters, so that pieces such as 9 to 14 of s2 run across a
// line break. The header of s1 has a word after the name, which must not become part of it.
const char kDatabase[] =
    ">s1 first\n"
    "ACGTACGTAC\n"
    "GGTTAACCGG\n"
    "TTAA\n"
    ">s2\n"
    "CCCCGGGGAA\n"
    "AATT\n";

// Positions a..b (1-based, either order) of a sequence; the reverse
// complement when a > b.
std::string cut(const std::string& seq, int64_t a, int64_t b) {
    // Positions must lie within the sequence: a of 0 would wrap around in the cast, and substr
    // silently shortens a range that runs past the end.
    if (a <= b)
        return seq.substr(static_cast<size_t>(a - 1), static_cast<size_t>(b - a + 1));
    // The swapped call has its ends in order, so it goes one level deep. For example cut(kS2, 14,
    // 9) takes AAAATT from 9..14 and gives AATTTT.
    return testutil::reverseComplement(cut(seq, b, a));
}

// One record as extract writes it (all pieces here fit one body line).
std::string record(const std::string& name, int64_t from, int64_t to, const std::string& letters) {
    // The IG form: a comment line with the annotation, the name on a line of its own, then the
    // letters. The coordinates are the caller's and are not checked against the number of letters,
    // which lets a join of two flanks have a header that spans the gap between them.
    return "; FRAGMENT " + std::to_string(from) + " -> " + std::to_string(to) + "\n" + name + "\n" +
           letters + "\n";
}

// The extractor's own message, with the coordinates as requested or computed before any cutting.
// It may follow a message of the database, as for an unknown name.
std::string notExtracted(const std::string& name, long a, long b) {
    return name + "\t" + std::to_string(a) + "\t" + std::to_string(b) + "\t - not extracted\n";
}

Settings flanks(long leftLen, long rightLen, JoinMode join) {
    Settings s;
    // A distance of 1 puts the flanks directly against the region. With lengths 2 and 3 the region
    // 5..10 gets 3..4 on the left and 11..13 on the right, so that joined pieces have no hole.
    s.leftDist = s.rightDist = 1;
    s.leftLen = leftLen;
    s.rightLen = rightLen;
    s.join = join;
    return s;
}

// Gives each test its own database file and a way to run the extraction over a map text. The run
// leaves its count in written and its messages in err, replacing those of the run before, so they
// must be checked before the next call of run().
class ExtractionTest : public ::testing::Test {
protected:
    // Some tests write another database to the same path afterwards; the next test starts from
    // this text again because its fixture is new.
    void SetUp() override { testutil::writeFile(dbPath(), kDatabase); }

    std::string dbPath() const { return dir.file("db.fa"); }

    // The whole run over a map: the output; messages and count kept.
    std::string run(const std::string& map, const Settings& settings = Settings()) {
        // Standard error is captured around the run alone. The text is copied into err, so it
        // outlives the capture.
        StderrCapture capture;
        std::ostringstream out;
        written = runOver(map, settings, dbPath(), out);
        err = capture.text();
        return out.str();
    }

    // A run over the map text, its output handed on to out, also after a
    // throw.
    static long runOver(const std::string& map, const Settings& settings,
                        const std::string& db, std::ostringstream& out) {
        std::istringstream text(map);
        testutil::StreambufSource source(text.rdbuf());
        blockio::Input in(source, extraction::kMapBlockSize);
        blockio::Output sink(out.rdbuf(), blockio::kExtractBlockSize);
        // The sink buffers its output. This hands the rest over to out when the function is left,
        // by return or by a throw. It is declared after the sink and so destroyed before it; the
        // other way round it would sync a sink that is already gone.
        struct Handover {
            blockio::Output& sink;
            ~Handover() { sink.sync(); }
        } handover{sink};
        return extraction::run(settings, in, db, sink);
    }

    TempDir dir;
    // Starts at -1 so that a count that was never set cannot pass for a run that wrote nothing.
    long written = -1;
    std::string err;
};

// The order of the coordinates gives the strand: s2 14 9 is written as AATTTT, the reverse
// complement of 9..14, and its header keeps 14 -> 9.
TEST_F(ExtractionTest, RegionOnEitherStrand) {
    EXPECT_EQ(run("s1 3 10\ns2 14 9\n"),
              record("s1", 3, 10, cut(kS1, 3, 10)) + record("s2", 14, 9, cut(kS2, 14, 9)));
    EXPECT_EQ(written, 2);
    EXPECT_EQ(err, "");
}

// The comment line without an annotation does not disturb the one after it, and of the name line
// only the first word counts. With 6 before 3 the piece of s2 comes out on the reverse strand.
TEST_F(ExtractionTest, HeadersOfEveryFormAreRegions) {
    EXPECT_EQ(run(">s1 FRAGMENT 2 -> 4\n; x\n; FRAGMENT 6 -> 3\ns2 words\n"),
              record("s1", 2, 4, cut(kS1, 2, 4)) + record("s2", 6, 3, cut(kS2, 6, 3)));
    EXPECT_EQ(err, "");
}

TEST_F(ExtractionTest, UnknownNameIsReportedAndWritesNothing) {
    EXPECT_EQ(run("nosuch 1 5\n"), "");
    EXPECT_EQ(written, 0);
    // Two messages in this order: the database's own for the unknown name, then the extractor's
    // for the region that it could not write.
    EXPECT_EQ(err, "CDb::fragment(const char*, long, long, BioSubSequence&): nosuch not found\n" +
                       notExtracted("nosuch", 1, 5));
}

TEST_F(ExtractionTest, MissingDatabaseThrows) {
    std::ostringstream out;
    StderrCapture capture;
    // The run must throw before it writes anything. runOver syncs its sink during the throw, so
    // the check of out below also sees letters that were only buffered.
    EXPECT_THROW(runOver("s1 1 2\n", Settings(), dir.file("nosuch.fa"), out),
                 badfilename_exception);
    EXPECT_EQ(out.str(), "");
}

// Left flank 3..4 (unless the case has none), region 5..10, right flank
// 11..13 of s1, in every join mode.
struct JoinCase {
    const char* label;
    JoinMode join;
    std::string row;
    std::string want;
    // Last, so that a case can leave it out. The one case that gives 0 has no left flank.
    long leftLen = 2;
};

void PrintTo(const JoinCase& c, std::ostream* os) {
    *os << c.label;
}

// Joins the database fixture with a parameter, so that a table of cases can use run().
class ExtractionJoinTest : public ExtractionTest, public ::testing::WithParamInterface<JoinCase> {};

TEST_P(ExtractionJoinTest, WritesThePiecesOfTheMode) {
    const JoinCase& c = GetParam();
    // The right length is 3 in all cases; the left one comes from the case.
    EXPECT_EQ(run(c.row + "\n", flanks(c.leftLen, 3, c.join)), c.want);
    EXPECT_EQ(err, "");
}

// On the reverse strand left and right follow the direction of the row: for "s1 10 5" the left
// flank is 12..11 and the right one 4..2, so all joined reads 12 -> 2. FlanksJoined leaves the
// region's letters out, yet its header spans the outer ends: 3 -> 13 stands over five letters.
INSTANTIATE_TEST_SUITE_P(
    Modes, ExtractionJoinTest,
    ::testing::Values(
        JoinCase{"FlanksApart", JoinMode::kFlanksApart, "s1 5 10",
                 record("s1", 3, 4, cut(kS1, 3, 4)) + record("s1", 11, 13, cut(kS1, 11, 13))},
        JoinCase{"AllApart", JoinMode::kAllApart, "s1 5 10",
                 record("s1", 3, 4, cut(kS1, 3, 4)) + record("s1", 5, 10, cut(kS1, 5, 10)) +
                     record("s1", 11, 13, cut(kS1, 11, 13))},
        JoinCase{"FlanksJoined", JoinMode::kFlanksJoined, "s1 5 10",
                 record("s1", 3, 13, cut(kS1, 3, 4) + cut(kS1, 11, 13))},
        JoinCase{"AllJoined", JoinMode::kAllJoined, "s1 5 10",
                 record("s1", 3, 13, cut(kS1, 3, 13))},
        JoinCase{"AllJoinedWithTheRightFlankOnly", JoinMode::kAllJoined, "s1 5 10",
                 record("s1", 5, 13, cut(kS1, 5, 13)), 0},
        JoinCase{"AllJoinedOnTheReverseStrand", JoinMode::kAllJoined, "s1 10 5",
                 record("s1", 12, 2, cut(kS1, 12, 2))},
        JoinCase{"AllApartOnTheReverseStrand", JoinMode::kAllApart, "s1 10 5",
                 record("s1", 12, 11, cut(kS1, 12, 11)) + record("s1", 10, 5, cut(kS1, 10, 5)) +
                     record("s1", 4, 2, cut(kS1, 4, 2))}),
    [](const ::testing::TestParamInfo<JoinCase>& info) { return info.param.label; });

TEST_F(ExtractionTest, FailedPiecesAddNothingToAJoin) {
    // The left flank (-1, 0) lies wholly before position 1.
    EXPECT_EQ(run("s1 1 4\n", flanks(2, 3, JoinMode::kAllJoined)),
              record("s1", 1, 7, cut(kS1, 1, 7)));
    // The missing flank is reported, but the join goes on without it: region 1..4 and right flank
    // 5..7 give 1 -> 7. The header starts at the first piece that was found.
    EXPECT_EQ(err, notExtracted("s1", -1, 0));
}

// A flank of length 0 is no failure, so there is no message here, unlike a flank that lies off the
// sequence.
TEST_F(ExtractionTest, AllJoinedWithoutFlanksWritesTheRegionAlone) {
    EXPECT_EQ(run("s2 2 5\n", flanks(0, 0, JoinMode::kAllJoined)),
              record("s2", 2, 5, cut(kS2, 2, 5)));
    EXPECT_EQ(err, "");
}

TEST_F(ExtractionTest, RegionIsFetchedEvenWhenTheModeDoesNotWriteIt) {
    // In this mode and with both flanks of length 0 nothing could be written even for a known
    // name. The message is thus the one sign that the region was fetched.
    EXPECT_EQ(run("nosuch 5 10\n", flanks(0, 0, JoinMode::kFlanksApart)), "");
    EXPECT_EQ(written, 0);
    // A search and not a comparison, because the database may add its own message for the unknown
    // name.
    EXPECT_NE(err.find(notExtracted("nosuch", 5, 10)), std::string::npos) << err;
}

// ---------------------------------------------------------------------------
// Flank functions
// ---------------------------------------------------------------------------

class FlankTest : public ExtractionTest {
protected:
    // The letters and coordinates of a flank as one record, or "" when the
    // function returned false with an empty piece. Messages add up in err.
    template <class Flank>
    std::string flank(Flank f, long from, long to, long dist, long len) {
        CDb db(dbPath().c_str());
        // Filled with letters, a name and coordinates beforehand: a function that fails without
        // clearing the piece, or succeeds without setting all of it, gives itself away.
        BioSubSequence seq("GG", "stale", 7, 8);  // must not survive
        StderrCapture capture;
        const bool got = f(db, "s1", seq, from, to, dist, len, false);
        err += capture.text();
        // The contract the extractor can build on: true comes with letters and false with an empty
        // piece.
        EXPECT_EQ(got, !seq.empty());
        if (!got)
            return seq.empty() ? "" : "piece left behind: " + seq;
        // Name and coordinates are taken from the piece itself, so the comparison shows what the
        // function set and not what was asked for.
        return record(seq.getName(), seq.getFrom(), seq.getTo(), seq);
    }
};

TEST_F(FlankTest, LeftFlankEndsDistBeforeTheRegionInTheLinesDirection) {
    EXPECT_EQ(flank(extractLeftFlank, 10, 15, 1, 3), record("s1", 7, 9, cut(kS1, 7, 9)));
    EXPECT_EQ(flank(extractLeftFlank, 15, 10, 1, 3), record("s1", 18, 16, cut(kS1, 18, 16)));
    EXPECT_EQ(flank(extractLeftFlank, 10, 15, 4, 2), record("s1", 5, 6, cut(kS1, 5, 6)));
    EXPECT_EQ(err, "");
}

// The mirror of the left flank, counted from the second coordinate: 15 + 1 = 16 up to 18, or for
// 15..10 from 10 - 1 = 9 down to 7. Distance 3 moves the start to 18.
TEST_F(FlankTest, RightFlankStartsDistAfterTheRegionInTheLinesDirection) {
    EXPECT_EQ(flank(extractRightFlank, 10, 15, 1, 3), record("s1", 16, 18, cut(kS1, 16, 18)));
    EXPECT_EQ(flank(extractRightFlank, 15, 10, 1, 3), record("s1", 9, 7, cut(kS1, 9, 7)));
    EXPECT_EQ(flank(extractRightFlank, 10, 15, 3, 2), record("s1", 18, 19, cut(kS1, 18, 19)));
    EXPECT_EQ(err, "");
}

// The anchor is the flank's end nearest the region, position 9 in both calls. With length -3 the
// left flank starts at 11 and comes back to 9, overlapping the region, and the right flank goes
// from 9 up to 11; each has three letters on the opposite strand.
TEST_F(FlankTest, NegativeLengthRunsBackFromTheAnchorOnTheOtherStrand) {
    EXPECT_EQ(flank(extractLeftFlank, 10, 15, 1, -3), record("s1", 11, 9, cut(kS1, 11, 9)));
    EXPECT_EQ(flank(extractRightFlank, 15, 10, 1, -3), record("s1", 9, 11, cut(kS1, 9, 11)));
}

TEST_F(FlankTest, ZeroLengthFetchesNothingSilently) {
    EXPECT_EQ(flank(extractLeftFlank, 10, 15, 1, 0), "");
    EXPECT_EQ(flank(extractRightFlank, 10, 15, 1, 0), "");
    EXPECT_EQ(err, "");
}

// The first flank would be -1..4 and becomes 1..4, the second 4..-1 and becomes 4..1. The headers
// show the coordinates after the cut, and cutting alone causes no message.
TEST_F(FlankTest, FlankReachingBeforePositionOneIsCutThere) {
    EXPECT_EQ(flank(extractLeftFlank, 5, 8, 1, 6), record("s1", 1, 4, cut(kS1, 1, 4)));
    EXPECT_EQ(flank(extractRightFlank, 8, 5, 1, 6), record("s1", 4, 1, cut(kS1, 4, 1)));
    // Cut down to position 1 alone, a reverse request reads forward as its
    // coordinates do, and as a request of that one position does.
    EXPECT_EQ(flank(extractRightFlank, 5, 2, 1, 3), record("s1", 1, 1, cut(kS1, 1, 1)));
    EXPECT_EQ(flank(extractRightFlank, 5, 2, 1, 1), record("s1", 1, 1, cut(kS1, 1, 1)));
    EXPECT_EQ(err, "");
}

// The flank ends at 2 - 2 = 0 and starts at -2. Nothing is left after cutting, so it fails, and
// the message shows the coordinates as computed.
TEST_F(FlankTest, FlankWhollyBeforePositionOneIsNotExtracted) {
    EXPECT_EQ(flank(extractLeftFlank, 2, 8, 2, 3), "");
    EXPECT_EQ(err, notExtracted("s1", -2, 0));
}

// Unlike the lower end, a flank that starts past the last letter cannot be cut to fit: 15 + 100 =
// 115 is far beyond the 24 letters of s1.
TEST_F(FlankTest, FlankPastTheEndIsNotExtracted) {
    EXPECT_EQ(flank(extractRightFlank, 10, 15, 100, 3), "");
    EXPECT_EQ(err, notExtracted("s1", 115, 117));
}

// Signed overflow is undefined in C++, so the sums must stop at the ends of the range of long.
// LONG_MAX - 1 plus 5 stops at LONG_MAX, and adding the length changes nothing more, so both
// coordinates in the message are the same; the left flank does likewise at LONG_MIN.
TEST_F(FlankTest, ArithmeticSaturatesInsteadOfWrapping) {
    EXPECT_EQ(flank(extractRightFlank, 1, LONG_MAX - 1, 5, 10), "");
    EXPECT_EQ(flank(extractLeftFlank, LONG_MIN + 1, LONG_MAX, 5, 10), "");
    EXPECT_EQ(err, notExtracted("s1", LONG_MAX, LONG_MAX) + notExtracted("s1", LONG_MIN, LONG_MIN));
}

// ---------------------------------------------------------------------------
// Naming and complementing
// ---------------------------------------------------------------------------

TEST_F(ExtractionTest, UniqueCounterIsPerNameAndSharedAcrossPiecesAndLines) {
    Settings s = flanks(2, 3, JoinMode::kAllApart);
    s.naming = NamingMode::kUnique;
    // The second line does not disturb the count of s1: its pieces take 1 to 3 on the first line
    // and go on with 4 to 6 on the third, while s2 starts at 1.
    EXPECT_EQ(run("s1 5 10\ns2 5 6\ns1 20 20\n", s),
              record("s1_1", 3, 4, cut(kS1, 3, 4)) + record("s1_2", 5, 10, cut(kS1, 5, 10)) +
                  record("s1_3", 11, 13, cut(kS1, 11, 13)) + record("s2_1", 3, 4, cut(kS2, 3, 4)) +
                  record("s2_2", 5, 6, cut(kS2, 5, 6)) + record("s2_3", 7, 9, cut(kS2, 7, 9)) +
                  record("s1_4", 18, 19, cut(kS1, 18, 19)) +
                  record("s1_5", 20, 20, cut(kS1, 20, 20)) +
                  record("s1_6", 21, 23, cut(kS1, 21, 23)));
}

TEST_F(ExtractionTest, PositionNamesGiveTheRowAndThePiece) {
    Settings s = flanks(2, 0, JoinMode::kAllJoined);
    s.naming = NamingMode::kPosition;
    // The first bracket holds the row as it was given, the second the piece as written, here with
    // the left flank joined on: 5-10 becomes 3-10, and 10-5 becomes 12-5. The match name m is not
    // used in this mode.
    EXPECT_EQ(run("s1 5 10 m 1 2\ns1 10 5\n", s),
              record("s1_[5-10]_[3-10]", 3, 10, cut(kS1, 3, 10)) +
                  record("s1_[10-5]_[12-5]", 12, 5, cut(kS1, 12, 5)));
}

TEST_F(ExtractionTest, PositionAndMatchNamesAddTheMatchOfRowsThatHaveOne) {
    Settings s;
    s.naming = NamingMode::kPositionMatch;
    // The third row has no match name, and the words after a header's annotation are not one, so
    // m9 does not appear. Both names end after the second bracket, without a trailing underscore.
    EXPECT_EQ(run("s1 5 10 m7\ns1 5 10 m8 1 2\ns1 5 10\n>s1 FRAGMENT 5 -> 10 m9\n", s),
              record("s1_[5-10]_[5-10]_m7", 5, 10, cut(kS1, 5, 10)) +
                  record("s1_[5-10]_[5-10]_m8", 5, 10, cut(kS1, 5, 10)) +
                  record("s1_[5-10]_[5-10]", 5, 10, cut(kS1, 5, 10)) +
                  record("s1_[5-10]_[5-10]", 5, 10, cut(kS1, 5, 10)));
}

TEST_F(ExtractionTest, ComplementFollowsNaming) {
    Settings s = flanks(2, 0, JoinMode::kAllApart);
    s.naming = NamingMode::kPosition;
    s.complement = true;
    // The name is made before the piece is turned around: it still says 3-4 while the header says
    // 4 -> 3. The pieces keep their order, left flank first, although each is complemented.
    EXPECT_EQ(run("s1 5 10\n", s), record("s1_[5-10]_[3-4]", 4, 3, cut(kS1, 4, 3)) +
                                       record("s1_[5-10]_[5-10]", 10, 5, cut(kS1, 10, 5)));
}

// The join is made first and complemented afterwards, so 3..13 turns into one piece 13 -> 3.
// Complementing the parts before joining them would give the letters in another order.
TEST_F(ExtractionTest, ComplementOfAJoinedPieceReversesTheWhole) {
    Settings s = flanks(2, 3, JoinMode::kAllJoined);
    s.complement = true;
    EXPECT_EQ(run("s1 5 10\n", s), record("s1", 13, 3, cut(kS1, 13, 3)));
}

TEST_F(ExtractionTest, GapCountingTakesGapSymbols) {
    testutil::writeFile(dbPath(), ">g\nAC-GT\nA-CGT\n");
    // A position is any data byte; without gap counting only letters are
    // taken, until the range has as many as it has positions.
    Settings s;
    // The data bytes are AC-GTA-CGT. Five letters from position 2 on are C, G, T, A, C, taken from
    // positions 2, 4, 5, 6 and 8; with gap set, the bytes at positions 2 to 6 are taken as they
    // stand. The header says 2 -> 6 either way.
    EXPECT_EQ(run("g 2 6\n", s), record("g", 2, 6, "CGTAC"));
    s.gap = true;
    EXPECT_EQ(run("g 2 6\n", s), record("g", 2, 6, "C-GTA"));
}

// ---------------------------------------------------------------------------
// The run and its output
// ---------------------------------------------------------------------------

TEST_F(ExtractionTest, ReadingStopsOnceTheOutputHasFailed) {
    testutil::FullSink full;
    // The first record has 27 bytes, so it cannot stay in a buffer of 16 and the failure shows
    // while that record is being written. With a larger block it would not show until the final
    // sync, and the second line would be read.
    blockio::Output out(&full, 16);  // the first record overflows it
    std::istringstream text("s1 1 5\nnosuch 1 5\n");
    testutil::StreambufSource source(text.rdbuf());
    blockio::Input in(source, extraction::kMapBlockSize);
    StderrCapture capture;
    extraction::run(Settings(), in, dbPath(), out);
    EXPECT_TRUE(out.failed());
    EXPECT_EQ(capture.text(), "");  // the second line was never fetched
    // What the run left unread must still be in the input. A piece is a pointer with a length, so
    // the length goes into the string below.
    blockio::Piece rest;
    ASSERT_TRUE(in.next(rest));
    EXPECT_EQ(std::string(rest.p, rest.n), "nosuch 1 5\n");
}

// Uses an Extractor without a map reader, with rows filled by hand, to show that its count runs on
// over several calls and leaves out pieces that failed.
TEST_F(ExtractionTest, ExtractorCountsWhatItWrites) {
    CDb db(dbPath().c_str());
    std::ostringstream text;
    blockio::Output out(text.rdbuf(), 4096);
    const Settings s = flanks(1, 1, JoinMode::kAllApart);
    Extractor extractor(s, db, out);
    MapRow row;
    row.name = "s2";
    row.from = 2;
    row.to = 3;
    row.fields = 3;
    extractor.extract(row);
    // Left flank 1, region 2..3 and right flank 4 make three records.
    EXPECT_EQ(extractor.written(), 3);
    // Left flank 13 and the region are written, which takes the count from 3 to 5; the right flank
    // at 15 is reported and not counted.
    row.from = row.to = 14;  // the right flank lies past the end
    StderrCapture capture;
    extractor.extract(row);
    EXPECT_EQ(extractor.written(), 5);
    EXPECT_EQ(capture.text(), notExtracted("s2", 15, 15));
    // The records are still in the block of 4096 bytes until this call, so the text must not be
    // looked at before it.
    ASSERT_TRUE(out.sync());
    EXPECT_EQ(text.str(), record("s2", 1, 1, "C") + record("s2", 2, 3, "CC") +
                             record("s2", 4, 4, "C") + record("s2", 13, 13, "T") +
                             record("s2", 14, 14, "T"));
}

}  // namespace

// ---------------------------------------------------------------------------
// Region strings and BED rows
// ---------------------------------------------------------------------------

namespace {

// One word and what parseRegionString must make of it. Name and coordinates are compared only when
// isRegion is true.
struct RegionWordCase {
    const char* label;
    std::string word;
    bool isRegion;
    std::string name;
    int64_t from = 0, to = 0;
};

void PrintTo(const RegionWordCase& c, std::ostream* os) {
    *os << c.label;
}

class RegionStringTest : public ::testing::TestWithParam<RegionWordCase> {};

TEST_P(RegionStringTest, ParsesTheWordOrLeavesTheRowAlone) {
    const RegionWordCase& c = GetParam();
    MapRow row;
    // A marker: a word that is refused must leave the row's name as it was, so that the caller can
    // go on trying the line in other ways.
    row.name = "untouched";
    EXPECT_EQ(extraction::parseRegionString(c.word, row), c.isRegion);
    if (!c.isRegion) {
        EXPECT_EQ(row.name, "untouched");
        return;
    }
    EXPECT_EQ(row.name, c.name);
    EXPECT_EQ(row.from, c.from);
    EXPECT_EQ(row.to, c.to);
    // A region string counts as a row of three fields, so what depends on the number of fields
    // treats "chr1:5-9" like "chr1 5 9".
    EXPECT_EQ(row.fields, 3);
    // Zero means that no strand was given. The order of from and to then decides, as for a map
    // row.
    EXPECT_EQ(row.strand, 0);
    EXPECT_FALSE(row.named);
}

// The name ends at the last colon, so "HLA-A:x:2-1" gives "HLA-A:x". Commas must stand between
// groups of three digits after a first group of one to three, which refuses both "1,00" and
// "1000,000". "chr1:-5" is an open start and reads 1 to 5, not minus five, and "chr1:-5-10" is
// refused. A word that starts with '>' or ';' is left to the header forms.
INSTANTIATE_TEST_SUITE_P(
    Words, RegionStringTest,
    ::testing::Values(
        RegionWordCase{"Plain", "chr1:100-200", true, "chr1", 100, 200},
        RegionWordCase{"Reverse", "chr1:200-100", true, "chr1", 200, 100},
        RegionWordCase{"ThousandsCommas", "chr1:1,000-2,000,000", true, "chr1", 1000, 2000000},
        RegionWordCase{"NameWithColonAndDash", "HLA-A:x:2-1", true, "HLA-A:x", 2, 1},
        RegionWordCase{"ZeroReadAsTheRowReadsIt", "s:0-5", true, "s", 0, 5},
        RegionWordCase{"BeyondSixtyFourBitsSaturates", "s:1-99999999999999999999", true, "s", 1,
                       INT64_MAX},
        RegionWordCase{"NameAlone", "chr1", false, "", 0, 0},
        // Open ends: to the end of the sequence, from its first position.
        RegionWordCase{"NoEnd", "chr1:100", true, "chr1", 100, INT64_MAX},
        RegionWordCase{"NoEndAfterDash", "chr1:100-", true, "chr1", 100, INT64_MAX},
        RegionWordCase{"NoStart", "chr1:-5", true, "chr1", 1, 5},
        RegionWordCase{"DashAlone", "chr1:-", false, "", 0, 0},
        RegionWordCase{"NoEndGrouped", "chr1:1,000", true, "chr1", 1000, INT64_MAX},
        RegionWordCase{"EmptyName", ":1-5", false, "", 0, 0},
        RegionWordCase{"Negative", "chr1:-5-10", false, "", 0, 0},
        RegionWordCase{"TrailingText", "chr1:1-5x", false, "", 0, 0},
        RegionWordCase{"CommaGroupTooShort", "chr1:1,00-5", false, "", 0, 0},
        RegionWordCase{"LeadingGroupTooLong", "chr1:1000,000-5", false, "", 0, 0},
        RegionWordCase{"TrailingComma", "chr1:1,-5", false, "", 0, 0},
        RegionWordCase{"HeaderWord", ">chr1:1-5", false, "", 0, 0},
        RegionWordCase{"CommentWord", ";chr1:1-5", false, "", 0, 0}),
    [](const ::testing::TestParamInfo<RegionWordCase>& info) { return info.param.label; });

INSTANTIATE_TEST_SUITE_P(
    RegionStrings, MapReaderTest,
    ::testing::Values(
        MapCase{"ALoneWordOnALine",
                "chr1:5-9\n  a:b-c:1,000-2\t\r\n",
                {{"chr1", 5, 9, 3, ""}, {"a:b-c", 1000, 2, 3, ""}},
                2,
                ""},
        // Sequence text, names alone and words that do not end in a region's
        // numbers stay skipped, as they always were.
        MapCase{"WordsThatDoNotLookLikeRegionsSkipped",
                ">s1 FRAGMENT 1 -> 4\nACGT\nchr1\nchr1:\nchr1:x-5\na:b 1\n>x:1,00-5\n"
                " ;y:1,00-5\nchr1 5\n",
                {{"s1", 1, 4, 0, ""}},
                9,
                ""},
        // A first word "NAME:" and only digits, commas, '-' and '+' after it
        // was meant as a region string: one that does not parse, or has more
        // after it, is reported instead of dropped unseen.
        MapCase{"MalformedRegionStringsAreBadRows",
                "chr1:1,0000-2\nchr1:1,00-2\nchr1:1-5 x\nchr1:+1-3\nchr1:100\n"
                "chr1:1-5 10\nchr1:5-\t\n:1-5\n#c:1,00-2\nx:y:-\n",
                // The open forms are regions to the end of the sequence.
                {{"chr1", 100, INT64_MAX, 3, ""}, {"chr1", 5, INT64_MAX, 3, ""}},
                10,
                badRow(1, "chr1:1,0000-2") + badRow(2, "chr1:1,00-2") + badRow(3, "chr1:1-5 x") +
                    badRow(4, "chr1:+1-3") + badRow(6, "chr1:1-5 10") + badRow(8, ":1-5") +
                    badRow(9, "#c:1,00-2") + badRow(10, "x:y:-")},
        // Lines that parse keep their meaning: a row is read first, and a
        // region string may have white space around it.
        MapCase{"RegionLikeWordsThatParseStayRegions",
                "chr1:1-5 10 20\n  c:1,000-2\t\r\n#c:1-2\n",
                {{"chr1:1-5", 10, 20, 3, ""}, {"c", 1000, 2, 3, ""}, {"#c", 1, 2, 3, ""}},
                3,
                ""}),
    [](const ::testing::TestParamInfo<MapCase>& info) { return info.param.label; });

// What parseBedLine makes of one line.
struct BedCase {
    // Named label because it is the test's name; the name that the BED line itself gives is in
    // label4.
    const char* label = "";
    std::string line;
    extraction::BedLine kind = extraction::BedLine::kBad;
    std::string name;
    int64_t from = 0, to = 0;
    // '+' or '-' for a region. A line without a strand column, or with a dot there, counts as '+'.
    char strand = 0;
    // Set for an interval whose start equals its end. Its coordinates alone would look like a
    // region of two positions on the other strand.
    bool empty = false;
    std::string label4;  // the BED name, empty when none
};

void PrintTo(const BedCase& c, std::ostream* os) {
    *os << c.label;
}

class BedLineTest : public ::testing::TestWithParam<BedCase> {};

TEST_P(BedLineTest, GivesTheRegionOrTheKindOfLine) {
    const BedCase& c = GetParam();
    MapRow row;
    // An ASSERT, since the row means nothing when the kind is wrong. For lines that are skipped or
    // bad the row is not looked at.
    ASSERT_EQ(extraction::parseBedLine(c.line, row), c.kind);
    if (c.kind != extraction::BedLine::kRegion)
        return;
    EXPECT_EQ(row.name, c.name);
    EXPECT_EQ(row.from, c.from);
    EXPECT_EQ(row.to, c.to);
    EXPECT_EQ(row.strand, c.strand);
    // Must follow the strand column and not the coordinates: for a single position they are equal,
    // and for an empty interval they run the other way.
    EXPECT_EQ(row.reverse(), c.strand == '-');
    EXPECT_EQ(row.empty, c.empty);
    EXPECT_EQ(row.named, !c.label4.empty());
    EXPECT_EQ(row.matchName, c.label4);
    // A BED name counts as the fourth field, the place of a match name in a map row.
    EXPECT_EQ(row.fields, c.label4.empty() ? 3 : 4);
}

using extraction::BedLine;

// The remaining members keep their defaults, which the test does not compare for such lines.
BedCase notRegion(const char* label, const std::string& line, BedLine kind) {
    BedCase c;
    c.label = label;
    c.line = line;
    c.kind = kind;
    return c;
}

// BED starts count from 0 and the end is exclusive, so start 9 and end 20 are positions 10 to 20,
// and '-' swaps them to 20 and 10. The empty interval 5 5 becomes 6..5 forward and 5..6 reverse,
// which keeps the point between 5 and 6 in the middle when flanks are added. Unlike a map row, a
// number beyond 64 bits makes the line bad and does not saturate.
INSTANTIATE_TEST_SUITE_P(
    Lines, BedLineTest,
    ::testing::Values(
        BedCase{"ThreeColumns", "chr1\t0\t10", BedLine::kRegion, "chr1", 1, 10, '+', false, ""},
        BedCase{"NamedForward", "chr1\t9\t20\tgeneA\t0\t+", BedLine::kRegion, "chr1", 10, 20, '+',
                false, "geneA"},
        BedCase{"NamedReverse", "chr1\t9\t20\tgeneB\t0\t-\textra\tcols", BedLine::kRegion, "chr1",
                20, 10, '-', false, "geneB"},
        BedCase{"DotStrandAndDotName", "chr1\t9\t20\t.\t0\t.", BedLine::kRegion, "chr1", 10, 20,
                '+', false, ""},
        BedCase{"NameIsItsFirstWord", "chr1\t9\t20\tmy gene", BedLine::kRegion, "chr1", 10, 20,
                '+', false, "my"},
        BedCase{"CrLf", "chr1\t9\t20\tn\t0\t-\r", BedLine::kRegion, "chr1", 20, 10, '-', false,
                "n"},
        BedCase{"OnePositionReverseKeepsItsStrand", "chr1\t4\t5\t.\t0\t-", BedLine::kRegion,
                "chr1", 5, 5, '-', false, ""},
        BedCase{"EmptyForward", "chr1\t5\t5", BedLine::kRegion, "chr1", 6, 5, '+', true, ""},
        BedCase{"EmptyReverse", "chr1\t5\t5\t.\t0\t-", BedLine::kRegion, "chr1", 5, 6, '-', true,
                ""},
        notRegion("Blank", " \t\r", BedLine::kSkip),
        notRegion("Comment", "#chr1\t1\t2", BedLine::kSkip),
        notRegion("Track", "track name=x", BedLine::kSkip),
        notRegion("Browser", "browser position chr1:1-100", BedLine::kSkip),
        BedCase{"TrackPrefixIsAName", "trackless\t1\t2", BedLine::kRegion, "trackless", 2, 2, '+',
                false, ""},
        notRegion("TwoColumns", "chr1\t5", BedLine::kBad),
        notRegion("SpacesAreNoColumns", "chr1 5 10", BedLine::kBad),
        notRegion("NotANumber", "chr1\tx\t10", BedLine::kBad),
        notRegion("NegativeStart", "chr1\t-1\t10", BedLine::kBad),
        notRegion("StartAfterEnd", "chr1\t10\t5", BedLine::kBad),
        notRegion("BeyondSixtyFourBits", "chr1\t0\t99999999999999999999", BedLine::kBad),
        notRegion("EmptyChrom", "\t1\t5", BedLine::kBad),
        notRegion("UnknownStrand", "chr1\t1\t5\tn\t0\tx", BedLine::kBad)),
    [](const ::testing::TestParamInfo<BedCase>& info) { return info.param.label; });

ReadResult readBed(const std::string& text) {
    return readRows(text, true, extraction::kMapBlockSize);
}

TEST(BedReaderTest, SkipsHeadersAndReportsBadRowsByLineWithoutTheirLineEnd) {
    const ReadResult r = readBed(
        "track name=t\r\n"
        "browser hide all\n"
        "# comment\n"
        "\n"
        "s1\t0\t5\tn\r\n"
        "s1\t5\r\n"
        ">s1 FRAGMENT 1 -> 5\n"
        "s1\t3\t1\n"
        "s2\t1\t2\t.\t0\t-\n");
    EXPECT_EQ(r.regions, (std::vector<Region>{{"s1", 1, 5, 4, "n"}, {"s2", 2, 2, 3, ""}}));
    EXPECT_EQ(r.lines, 9);
    EXPECT_EQ(r.err, badRow(6, "s1\t5") + badRow(7, ">s1 FRAGMENT 1 -> 5") + badRow(8, "s1\t3\t1"));
}

// The reader keeps of a BED line only what parseBedLine reads (see
// MapLine): every line must read through it as it reads whole.
TEST(BedReaderTest, ReadsEveryLineAsTheWholeLineReads) {
    // Lines with unusual blanks, empty columns, carriage returns and NUL bytes, where dropping
    // part of a line could change its meaning. A line with a NUL needs its length spelled out, or
    // the string would end at the NUL.
    const std::string lines[] = {
        "s1\t0\t5",
        "s1\t0\t5\t \t \t  \r",
        "s1\t0\t5\tn  m\t\t-  \t  ",
        std::string("s1\t0\t5\t n\0x\t0\t-", 15),
        std::string("s1\t0\t5\t\0\t0\t-\t\t", 14),
        std::string("s1\t0\t5\t \0", 9),
        "s1\t0\t5\t.\t a b \t+\t x",
        "s1\t0\t5\tname\tscore words\t-\textra\tcols",
        "s1\t0\t5\t\t\t\t",
        "s1\t0\t5\tn\t0\t- -",
        "s1\t0\t5\tn\t0\t-\t \t",
        "s1\t0\t5\tn\t0\t\t-",
        "s1\t0\t5\tn\t \t-\r\r",
        "s1\t0\t5\tn\t0 \t-",
        " s1\t0\t5",
        "s1 \t0\t5",
        "s1\t0 \t5",
        "s1\t0\t5 ",
        std::string("s\0x\t1\t2", 8),
        "track\tx",
        "track  name=x",
        "\t\t\t",
        "  \t ",
    };
    for (const std::string& line : lines) {
        // Prints tabs and NUL bytes as escapes, so that a failing line can be told from its
        // neighbours.
        SCOPED_TRACE(::testing::PrintToString(line));
        MapRow want;
        // The expected result comes from parsing the whole line at once; it is the reader's
        // shortened copy that is being tested against it.
        const BedLine kind = extraction::parseBedLine(line, want);
        for (const size_t block : {extraction::kMapBlockSize, kTinyBlock}) {
            const ReadResult r = readRows(line + "\n", true, block);
            // A bad line gives no region but a message, a skipped line neither. Checked with
            // ASSERT because the first region is accessed below.
            ASSERT_EQ(r.regions.size(), kind == BedLine::kRegion ? 1u : 0u);
            EXPECT_EQ(r.err.empty(), kind != BedLine::kBad);
            if (kind == BedLine::kRegion) {
                EXPECT_EQ(r.regions[0],
                          (Region{want.name, want.from, want.to, want.fields, want.matchName}));
            }
        }
    }
}

TEST(BedReaderTest, ColumnsOfAnyLengthAndNamesLongerThanTheLimit) {
    // Longer than the limit twice over and with a blank inside, so that a column is not dropped
    // merely as one long word.
    const std::string huge = std::string(kLimit, 'x') + " " + kLongWord;
    const ReadResult r = readBed("s1\t0\t5\tn " + huge + "\t" + huge + "\t-\t" + huge + "\n" +
                                 kLongWord + "\t0\t5\n" + "s1\t0\t5\t" + kLongWord + "\n" +
                                 "s1\t0\t" + std::string(kLimit, '0') + "5\n");
    EXPECT_EQ(r.regions, (std::vector<Region>{{"s1", 5, 1, 4, "n"}}));
    EXPECT_EQ(r.err, badRow(2, kLongQuote) +
                         badRow(3, "s1\t0\t5\t" + kLongWord.substr(0, kLimit - 7) + "...") +
                         badRow(4, "s1\t0\t" + std::string(kLimit - 5, '0') + "..."));
}

// Bytes of one long line made as they are read, and a short row after it,
// so that the test itself holds no long line.
class LongLineSource : public blockio::Source {
public:
    // length is that of the whole line with head included, so head must not be longer than that.
    // The line feed that ends the long line is the first byte of after.
    LongLineSource(std::string head, char fill, size_t length, std::string after)
        : head_(std::move(head)), fill_(fill), length_(length), after_(std::move(after)) {}

    // Works out each byte from its place: first head, then the filler up to length_, then after.
    // It fills the buffer as long as there is text, and gives 0 at the end of the input.
    long read(char* p, size_t n) override {
        size_t k = 0;
        for (; k < n && at_ < length_ + after_.size(); ++k, ++at_)
            p[k] = at_ < head_.size() ? head_[at_]
                   : at_ < length_    ? fill_
                                      : after_[at_ - length_];
        return static_cast<long>(k);
    }

private:
    std::string head_;
    char fill_;
    size_t length_;
    std::string after_;
    // Place of the next byte, kept from one read to the next so that a line can span many blocks.
    size_t at_ = 0;
};

TEST(MapReaderMemoryTest, WhatALineKeepsDoesNotGrowWithItsLength) {
    // 64 MiB, far above the bound checked below, so that a reader that stored the line would miss
    // it clearly.
    constexpr size_t kLength = 64 * 1024 * 1024;
    struct Case {
        const char* label;
        bool bed;
        std::string head;
        char fill;
    };
    // Each case lengthens another part of a line that has no effect on the result: text without a
    // region, the words after an annotation, blanks, and two BED columns beyond what is used.
    const Case cases[] = {
        {"sequence text", false, "", 'A'},
        {"header description", false, ">s FRAGMENT 1 -> 2 ", 'd'},
        {"blanks between fields", false, "s1 ", ' '},
        {"BED name column", true, "s1\t0\t5\tname ", 'x'},
        {"BED extra column", true, "s1\t0\t5\tn\t0\t-\t", 'x'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The short row must be in the format of the case, with tabs for BED, or it would not be
        // read.
        LongLineSource source(c.head, c.fill, kLength, c.bed ? "\ns2\t1\t2\n" : "\ns2 1 2\n");
        blockio::Input in(source, extraction::kMapBlockSize);
        MapReader reader(in, c.bed);
        MapRow row;
        size_t most = 0;
        std::vector<std::string> names;
        while (reader.next(row)) {
            names.push_back(row.name);
            // Taken after each region. In the cases where the long line gives none, the first look
            // comes after "s2", with the long line already behind the reader.
            most = std::max(most, reader.lineCapacity());
        }
        // Shows that the reader got past the long line and still read the next one properly.
        EXPECT_EQ(names.back(), "s2");
        EXPECT_LT(most, 4 * kLimit);
    }
}

// The BED text of the ExtractionTest database's rows, read as BED.
Settings bedSettings(Settings s = Settings()) {
    // s is a copy, so the caller's settings stay as they are and calls can be nested around
    // flanks().
    s.bed = true;
    return s;
}

TEST_F(ExtractionTest, BedRowsOnEitherStrandAndNamed) {
    // 0-based starts: the first position of s1 and the last of s2.
    EXPECT_EQ(run("s1\t0\t4\n"
                  "s2\t9\t14\tprobe\t0\t-\n"
                  "s2\t13\t14\t.\t0\t-\n",
                  bedSettings()),
              record("s1", 1, 4, cut(kS1, 1, 4)) + record("probe", 14, 10, cut(kS2, 14, 10)) +
                  record("s2", 14, 14, testutil::reverseComplement(cut(kS2, 14, 14))));
    EXPECT_EQ(err, "");
}

TEST_F(ExtractionTest, BedNameIsTheMatchOfPositionNamesAndUnusedByOtherNaming) {
    // With position names the sequence name leads and the BED name comes last, like a match name.
    // With the unique counter the sequence name is counted and the BED name does not appear.
    Settings s = bedSettings();
    s.naming = NamingMode::kPositionMatch;
    EXPECT_EQ(run("s1\t2\t6\tgene\n", s), record("s1_[3-6]_[3-6]_gene", 3, 6, cut(kS1, 3, 6)));
    s.naming = NamingMode::kUnique;
    EXPECT_EQ(run("s1\t2\t6\tgene\n", s), record("s1_1", 3, 6, cut(kS1, 3, 6)));
}

TEST_F(ExtractionTest, EmptyBedIntervalWritesOnlyItsFlanks) {
    // Point between positions 10 and 11 of s1.
    EXPECT_EQ(run("s1\t10\t10\n", bedSettings()), "");
    EXPECT_EQ(written, 0);
    EXPECT_EQ(err, "");
    // Forward, the left flank is 9..10 and the right one 11..13, which join without a gap. In
    // reverse, below, the left flank is 12..11 and the right one 10..8, so the point stays between
    // the flanks on both strands.
    EXPECT_EQ(run("s1\t10\t10\n", bedSettings(flanks(2, 3, JoinMode::kAllJoined))),
              record("s1", 9, 13, cut(kS1, 9, 13)));
    EXPECT_EQ(run("s1\t10\t10\tn\t0\t-\n", bedSettings(flanks(2, 3, JoinMode::kAllApart))),
              record("n", 12, 11, cut(kS1, 12, 11)) + record("n", 10, 8, cut(kS1, 10, 8)));
    EXPECT_EQ(err, "");
}

TEST_F(ExtractionTest, OnePositionReverseBedRowTakesFlanksOnItsOwnStrand) {
    // Position 5 of s1, reverse: left flank above it, right flank below.
    EXPECT_EQ(run("s1\t4\t5\t.\t0\t-\n", bedSettings(flanks(2, 2, JoinMode::kAllJoined))),
              record("s1", 7, 3, cut(kS1, 7, 3)));
    // The strand column says the strand of every piece, also of one position.
    auto complemented = [](int64_t at) { return testutil::reverseComplement(cut(kS1, at, at)); };
    EXPECT_EQ(run("s1\t4\t5\t.\t0\t-\n", bedSettings(flanks(1, 1, JoinMode::kAllApart))),
              record("s1", 6, 6, complemented(6)) + record("s1", 5, 5, complemented(5)) +
                  record("s1", 4, 4, complemented(4)));
    EXPECT_EQ(err, "");
}

TEST_F(ExtractionTest, OnePositionPiecesReadForwardAsTheirHeadersDo) {
    // Asked as one position (left), cut at position 1 (right), cut at the
    // end of s1 (24): written alone each reads forward; joined, each keeps
    // the strand of its row.
    EXPECT_EQ(run("s1 6 2\n", flanks(1, 5, JoinMode::kAllApart)),
              record("s1", 7, 7, cut(kS1, 7, 7)) + record("s1", 6, 2, cut(kS1, 6, 2)) +
                  record("s1", 1, 1, cut(kS1, 1, 1)));
    // The same three pieces, but now the single positions 7 and 1 must be complemented, or the
    // joined text would mix two strands.
    EXPECT_EQ(run("s1 6 2\n", flanks(1, 5, JoinMode::kAllJoined)),
              record("s1", 7, 1, cut(kS1, 7, 1)));
    // A join of one piece has no neighbour to agree with, so it reads forward like a piece written
    // alone.
    EXPECT_EQ(run("s1 6 2\n", flanks(0, 5, JoinMode::kFlanksJoined)),
              record("s1", 1, 1, cut(kS1, 1, 1)));
    // The region 30..24 is cut to position 24 at the end of s1. The flank is still counted from
    // the row's own coordinate 24 and so begins at 23.
    EXPECT_EQ(run("s1 30 24\n", flanks(0, 2, JoinMode::kAllApart)),
              record("s1", 24, 24, cut(kS1, 24, 24)) + record("s1", 23, 22, cut(kS1, 23, 22)));
    EXPECT_EQ(run("s1 30 24\n", flanks(0, 2, JoinMode::kAllJoined)),
              record("s1", 24, 22, cut(kS1, 24, 22)));
    EXPECT_EQ(err, "");
    // -c complements what the piece reads.
    Settings s = flanks(0, 5, JoinMode::kFlanksApart);
    s.complement = true;
    EXPECT_EQ(run("s1 6 2\n", s),
              record("s1", 1, 1, testutil::reverseComplement(cut(kS1, 1, 1))));
}

TEST_F(ExtractionTest, NameIgCannotCarryIsReportedOnceAndWrittenOnlyAsFasta) {
    // As IG, ";x1" would be a comment line, and the record's name the first
    // word of its letters.
    testutil::writeFile(dbPath(), ">;x1 d\nACGT\n>s2\nGG\n");
    const std::string refused = "name ';x1' cannot be written as IG; use -fa\n";
    // The refused name occurs twice but is reported once in a run. The rows of s2 are written as
    // usual, and refused records are not counted.
    EXPECT_EQ(run(";x1 1 2\ns2 1 2\n;x1 2 3\n"), record("s2", 1, 2, "GG"));
    EXPECT_EQ(written, 1);
    EXPECT_EQ(err, refused);
    // A new run reports the name again, so nothing is remembered between runs.
    EXPECT_EQ(run(";x1 1 2\n"), "");
    EXPECT_EQ(written, 0);
    EXPECT_EQ(err, refused);
    Settings s;
    s.fasta = true;
    EXPECT_EQ(run(";x1 1 2\ns2 1 2\n", s), ">;x1 FRAGMENT 1 -> 2\nAC\n>s2 FRAGMENT 1 -> 2\nGG\n");
    EXPECT_EQ(err, "");
    // The name written counts: a BED name, or one the naming makes.
    EXPECT_EQ(run("s2\t0\t1\t;g\ns2\t0\t1\t;g\n", bedSettings()), "");
    EXPECT_EQ(err, "name ';g' cannot be written as IG; use -fa\n");
    s = Settings();
    s.naming = NamingMode::kUnique;
    // The unique counter makes two different names, ;x1_1 and ;x1_2, so each gets its message.
    // Both are built and counted even though neither is written.
    EXPECT_EQ(run(";x1 1 2\n;x1 1 2\ns2 1 2\n", s), record("s2_1", 1, 2, "GG"));
    EXPECT_EQ(err, "name ';x1_1' cannot be written as IG; use -fa\n"
                   "name ';x1_2' cannot be written as IG; use -fa\n");
}

TEST_F(ExtractionTest, FastaOutputHasTheAnnotationInTheHeader) {
    Settings s;
    s.fasta = true;
    // The name comes first and the annotation follows it on the header line, the form in which the
    // map reader accepts it again. The range of s2 spans the whole sequence in reverse.
    EXPECT_EQ(run("s1 1 24\ns2 14 1\n", s), ">s1 FRAGMENT 1 -> 24\n" + cut(kS1, 1, 24) +
                                                  "\n>s2 FRAGMENT 14 -> 1\n" + cut(kS2, 14, 1) +
                                                  "\n");
    EXPECT_EQ(written, 2);
}

TEST_F(ExtractionTest, FastaOutputWithGapKeepsLettersAndDashesOnly) {
    // What a FASTA reader of the IG text keeps: letters and '-'.
    testutil::writeFile(dbPath(), ">g\nA*-C.\n>h\n**\n");
    Settings s;
    s.fasta = true;
    s.gap = true;
    // Five positions are taken, A * - C and a dot, and three are written. The header still says 1
    // -> 5, since the coordinates count the positions in the database and not the bytes kept.
    EXPECT_EQ(run("g 1 5\n", s), ">g FRAGMENT 1 -> 5\nA-C\n");
    // A body with nothing kept still ends the text with a line break.
    EXPECT_EQ(run("g 1 5\nh 1 2\n", s), ">g FRAGMENT 1 -> 5\nA-C\n>h FRAGMENT 1 -> 2\n\n");
}

}  // namespace
