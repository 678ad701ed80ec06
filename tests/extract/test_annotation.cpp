// In-process tests of the annotation unit: GFF3 and GTF lines, BED12 blocks,
// and the grouping of features into pieces, read through the map reader as
// a run reads them. Expected pieces are written out by hand.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "extract/annotation.h"
#include "extract/extraction.h"
#include "io/blockio.h"
#include "streamsource.h"
#include "testutil.h"

using annotation::Feature;
using annotation::GffLine;
using annotation::TypeSet;
using extraction::MapRow;

namespace {

// ---------------------------------------------------------------------------
// One line
// ---------------------------------------------------------------------------

struct LineCase {
    // The suite has no name generator, so gtest numbers the cases, and this label reaches a
    // failure message only through PrintTo.
    const char* label;
    std::string line;
    std::string types;  // empty: the default
    // The outcome expected for the whole line. The feature text is compared only when this is
    // kFeature, so cases of the other kinds leave it empty.
    GffLine kind;
    // For kFeature: "seqid type start end strand parent=... id=..."
    std::string feature;
};

// gtest finds this overload through the type of its argument, so it has to stay in the namespace
// of LineCase. Without it a failing case would be shown as raw bytes.
void PrintTo(const LineCase& c, std::ostream* os) {
    *os << c.label;
}

// Puts all seven fields in one string, so that a single comparison covers them and a failure shows
// the whole feature. The labels "parent=" and "id=" stay when their value is empty, which keeps a
// missing parent apart from a missing id.
std::string shown(const Feature& f) {
    return std::string(f.seqid) + " " + std::string(f.type) + " " + std::to_string(f.start) +
           " " + std::to_string(f.end) + " " + f.strand + " parent=" + std::string(f.parent) +
           " id=" + std::string(f.id);
}

class GffLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(GffLineTest, ReadsTheColumnsAndAttributes) {
    const LineCase& c = GetParam();
    TypeSet types;
    if (!c.types.empty()) {
        // A refused list leaves the set as it was, here the default of exon, so a mistyped case
        // would go on to test something else. The assertion ends the test instead.
        ASSERT_TRUE(types.parse(c.types));
    }
    Feature f;
    EXPECT_EQ(annotation::parseGffLine(c.line, types, f), c.kind);
    if (c.kind == GffLine::kFeature) {
        EXPECT_EQ(shown(f), c.feature);
    }
}

// Values are split at ';' before the escapes are decoded: "a%3Bb%2C%20c" comes out as "a;b, c",
// where the other order would give "a". The broken escape "%ZZ" does not spoil its line. Strands
// '.' and '?' are read as '+'. The columns are checked before the type filter: a CDS line with
// phase 3 is kBad even while only exons are selected, whereas the same type with a valid phase is
// kSkip. A GTF line takes both parent and id from transcript_id, and its id from gene_id when
// there is none.
INSTANTIATE_TEST_SUITE_P(
    Lines, GffLineTest,
    ::testing::Values(
        LineCase{"Gff3Exon", "chrI\tSGD\texon\t335\t649\t.\t+\t.\tID=e1;Parent=YAL069W_mRNA",
                 "", GffLine::kFeature, "chrI exon 335 649 + parent=YAL069W_mRNA id=e1"},
        LineCase{"Gff3FirstOfSeveralParentsNameWhenNoId",
                 "c\ts\texon\t1\t9\t.\t-\t.\tName=n1;Parent=t1,t2", "", GffLine::kFeature,
                 "c exon 1 9 - parent=t1 id=n1"},
        LineCase{"Gff3PercentEscapesDecoded",
                 "c\ts\tgene\t1\t9\t.\t.\t.\tID=a%3Bb%2C%20c;Note=x%ZZ", "gene", GffLine::kFeature,
                 "c gene 1 9 + parent= id=a;b, c"},
        LineCase{"GtfQuotedValues",
                 "chr1\tsrc\texon\t11\t20\t0\t-\t.\tgene_id \"G1\"; transcript_id \"T1.1\";",
                 "", GffLine::kFeature, "chr1 exon 11 20 - parent=T1.1 id=T1.1"},
        LineCase{"GtfUnquotedValueAndSemicolonInQuotes",
                 "chr1\tsrc\tCDS\t11\t20\t.\t+\t2\tgene_id G1; note \"a;b\"; transcript_id T1",
                 "CDS", GffLine::kFeature, "chr1 CDS 11 20 + parent=T1 id=T1"},
        LineCase{"GtfGeneLineNamedByGeneId", "chr1\tsrc\tgene\t1\t20\t.\t+\t.\tgene_id \"G1\";",
                 "gene", GffLine::kFeature, "chr1 gene 1 20 + parent= id=G1"},
        LineCase{"NoAttributeColumnAndCrlf", "c\ts\texon\t5\t5\t.\t?\t.\r", "",
                 GffLine::kFeature, "c exon 5 5 + parent= id="},
        LineCase{"SeveralTypes", "c\ts\tstop_codon\t5\t7\t.\t+\t0\tParent=t", "CDS,stop_codon",
                 GffLine::kFeature, "c stop_codon 5 7 + parent=t id="},
        LineCase{"OtherTypeSkipped", "c\ts\tCDS\t5\t7\t.\t+\t0\tParent=t", "", GffLine::kSkip,
                 ""},
        LineCase{"TypeMatchedExactly", "c\ts\tExon\t5\t7\t.\t+\t.\tParent=t", "",
                 GffLine::kSkip, ""},
        LineCase{"CommentAndDirective", "##gff-version 3", "", GffLine::kSkip, ""},
        LineCase{"Blank", "  \t", "", GffLine::kSkip, ""},
        LineCase{"FastaSection", "##FASTA", "", GffLine::kFastaStart, ""},
        LineCase{"StartAfterEnd", "c\ts\texon\t9\t5\t.\t+\t.\tParent=t", "", GffLine::kBad,
                 ""},
        LineCase{"StartZero", "c\ts\texon\t0\t5\t.\t+\t.\tParent=t", "", GffLine::kBad, ""},
        LineCase{"NotANumber", "c\ts\texon\t1e3\t5000\t.\t+\t.\tParent=t", "", GffLine::kBad,
                 ""},
        LineCase{"BadStrand", "c\ts\texon\t1\t5\t.\tx\t.\tParent=t", "", GffLine::kBad, ""},
        LineCase{"BadPhase", "c\ts\tCDS\t1\t5\t.\t+\t3\tParent=t", "CDS", GffLine::kBad, ""},
        LineCase{"BadPhaseOfAnotherType", "c\ts\tCDS\t1\t5\t.\t+\t3\tParent=t", "",
                 GffLine::kBad, ""},
        LineCase{"TooFewColumns", "c\ts\texon\t1\t5\t.\t+", "", GffLine::kBad, ""},
        LineCase{"TooManyColumns", "c\ts\texon\t1\t5\t.\t+\t.\tParent=t\tx", "", GffLine::kBad,
                 ""},
        LineCase{"SpacesForTabs", "c s exon 1 5 . + . Parent=t", "", GffLine::kBad, ""},
        LineCase{"Gff3PairWithoutValue", "c\ts\texon\t1\t5\t.\t+\t.\tID=e;Parent", "",
                 GffLine::kBad, ""},
        LineCase{"GtfUnclosedQuote", "c\ts\texon\t1\t5\t.\t+\t.\ttranscript_id \"T1", "",
                 GffLine::kBad, ""}));

TEST(TypeSet, ParsesCommaListsAndRefusesEmptyNames) {
    TypeSet t;
    EXPECT_TRUE(t.has("exon"));
    EXPECT_FALSE(t.has("CDS"));
    // parse replaces the set and does not add to it: after this call exon, present by default, is
    // gone.
    EXPECT_TRUE(t.parse("CDS,start_codon"));
    EXPECT_TRUE(t.has("CDS"));
    EXPECT_TRUE(t.has("start_codon"));
    EXPECT_FALSE(t.has("exon"));
    // Each of these lists holds an empty name at some place: alone, at the front, at the end or in
    // the middle. One such name refuses the whole list, even where the other names are usable.
    for (const char* bad : {"", ",", "CDS,", ",CDS", "a,,b"}) {
        EXPECT_FALSE(t.parse(bad)) << bad;
        EXPECT_TRUE(t.has("CDS")) << bad;  // untouched
    }
}

TEST(AnnotationFileName, GffGff3GtfWithOrWithoutGz) {
    // The ending alone decides: a directory in front does not matter, and neither does a name with
    // nothing before the dot, such as ".gff3.gz".
    for (const char* yes : {"a.gff", "dir/a.gff3", "a.gtf", "a.gff.gz", "a.gtf.gz", ".gff3.gz"})
        EXPECT_TRUE(annotation::isAnnotationFileName(yes)) << yes;
    // The comparison respects case, needs the dot, and looks through .gz but not .bz2. "a.gtfx"
    // shows that the ending must match to its last letter.
    for (const char* no : {"a.bed", "a.gff.bz2", "a.GFF", "gff", "a.gz", "a.gtfx", "-"})
        EXPECT_FALSE(annotation::isAnnotationFileName(no)) << no;
}

// ---------------------------------------------------------------------------
// Whole maps through the reader
// ---------------------------------------------------------------------------

// A row as "seq from to strand name [blocks a-b,...]".
std::string shown(const MapRow& r) {
    // The ends are printed as the row holds them, so a reverse row reads "60 30 -". A strand of
    // zero is spelled "0", because the raw character would put a NUL into the text.
    std::string s = r.name + " " + std::to_string(r.from) + " " + std::to_string(r.to) + " " +
                    (r.strand ? std::string(1, r.strand) : std::string("0")) + " " +
                    (r.named ? r.matchName : std::string("-"));
    // A row without blocks gets no such part, so the expected strings also tell a plain range from
    // a joined piece.
    if (!r.blocks.empty()) {
        s += " blocks";
        for (size_t i = 0; i < r.blocks.size(); ++i)
            s += (i ? "," : " ") + std::to_string(r.blocks[i].from) + "-" +
                 std::to_string(r.blocks[i].to);
    }
    return s;
}

struct MapCase {
    const char* label;
    std::string map;
    std::vector<std::string> rows;
    std::string err;
    // The default lets a case leave the types out; the reader then selects exons, as the first
    // grouping case shows.
    std::string types = "";
};

void PrintTo(const MapCase& c, std::ostream* os) {
    *os << c.label;
}

// The text must be the map line without its line feed, since the message puts its own after it.
std::string badRow(long lineNo, const std::string& text) {
    return "Bad map row #" + std::to_string(lineNo) + " :\n" + text + "\n";
}

void expectRead(const MapCase& c, bool gff) {
    // Each case is read twice. With blocks of five bytes the columns, numbers and line ends fall
    // across block borders, and the rows and messages must be the same as with the normal size.
    for (const size_t block : {extraction::kMapBlockSize, size_t{5}}) {
        SCOPED_TRACE(block);
        std::istringstream in(c.map);
        testutil::StreambufSource source(in.rdbuf());
        blockio::Input input(source, block);
        extraction::Settings settings;
        // One flag picks the path: either GFF grouping, or BED with its blocks split. The two are
        // never set together here.
        settings.gff = gff;
        settings.split = !gff;
        settings.bed = !gff;
        settings.types = c.types;
        extraction::MapReader reader(input, settings.bed);
        // The settings are handed over before the first row is fetched, as they decide how the
        // lines are to be read.
        reader.readAnnotation(settings);
        std::vector<std::string> rows;
        testutil::StderrCapture err;
        MapRow row;
        // The same MapRow is filled again on each call, so anything left from the row before would
        // show. In kGff3 the plain row "lone" follows a joined one and must come out without
        // blocks.
        while (reader.next(row))
            rows.push_back(shown(row));
        EXPECT_EQ(rows, c.rows);
        // Compared in full, so an extra message fails the case just as a missing one does.
        EXPECT_EQ(err.text(), c.err);
    }
}

class GroupingTest : public ::testing::TestWithParam<MapCase> {};

TEST_P(GroupingTest, GivesThePiecesInOrderWithTheirMessages) {
    expectRead(GetParam(), true);
}

// The exons of t1 and t2 alternate, t2 lies on the minus strand, t3 has its later exon first, and
// "lone" has no parent. The lines after ##FASTA are no features: were they read as such, they
// would be reported as bad rows.
const std::string kGff3 =
    "##gff-version 3\n"
    "chrI\ts\tgene\t10\t90\t.\t+\t.\tID=g1\n"
    "chrI\ts\tmRNA\t10\t90\t.\t+\t.\tID=t1;Parent=g1\n"
    "chrI\ts\texon\t10\t20\t.\t+\t.\tParent=t1\n"
    "chrI\ts\tCDS\t15\t20\t.\t+\t0\tParent=t1\n"
    "chrI\ts\texon\t30\t40\t.\t-\t.\tParent=t2\n"
    "chrI\ts\texon\t80\t90\t.\t+\t.\tParent=t1\n"
    "chrI\ts\tCDS\t80\t85\t.\t+\t2\tParent=t1\n"
    "chrI\ts\texon\t50\t60\t.\t-\t.\tParent=t2\n"
    "chrII\ts\texon\t5\t9\t.\t-\t.\tID=lone\n"
    "chrII\ts\texon\t20\t29\t.\t+\t.\tParent=t3\n"
    "chrII\ts\texon\t1\t3\t.\t+\t.\tParent=t3\n"
    "##FASTA\n"
    ">chrI\n"
    "ACGT\n";

INSTANTIATE_TEST_SUITE_P(
    Maps, GroupingTest,
    ::testing::Values(
        MapCase{"ExonsByParentInFirstAppearanceOrder",
                kGff3,
                {"chrI 10 90 + t1 blocks 10-20,80-90", "chrI 60 30 - t2 blocks 30-40,50-60",
                 "chrII 9 5 - lone", "chrII 1 29 + t3 blocks 1-3,20-29"},
                ""},
        MapCase{"CdsOnly", kGff3, {"chrI 15 85 + t1 blocks 15-20,80-85"}, "", "CDS"},
        MapCase{"WholeUnitsArePiecesOfTheirOwn",
                kGff3,
                {"chrI 10 90 + g1", "chrI 10 90 + t1"},
                "",
                "gene,mRNA"},
        MapCase{"OneFeatureOfAParentIsAPlainRow",
                "c\ts\tCDS\t5\t9\t.\t-\t0\tParent=t9\n",
                {"c 9 5 - t9"},
                "",
                "CDS"},
        MapCase{"GtfByTranscriptId",
                "c\tx\texon\t30\t40\t.\t-\t.\tgene_id \"G\"; transcript_id \"T2\";\n"
                "c\tx\texon\t1\t10\t.\t-\t.\tgene_id \"G\"; transcript_id \"T2\";\n"
                "c\tx\texon\t12\t14\t.\t+\t.\tgene_id \"G\"; transcript_id \"T1\";\n",
                {"c 40 1 - T2 blocks 1-10,30-40", "c 12 14 + T1"},
                ""},
        MapCase{"BadLinesNamedByNumber",
                "c\ts\texon\t1\t5\t.\t+\t.\tParent=t\n"
                "c s exon 6 9 . + . Parent=t\n"
                "# comment\n"
                "c\ts\texon\t9\t5\t.\t+\t.\tParent=t\n"
                "c\ts\texon\t7\t8\t.\t+\t.\tParent=t\n",
                {"c 1 8 + t blocks 1-5,7-8"},
                badRow(2, "c s exon 6 9 . + . Parent=t") +
                    badRow(4, "c\ts\texon\t9\t5\t.\t+\t.\tParent=t")},
        MapCase{"BothStrandsRefused",
                "c\ts\texon\t1\t5\t.\t+\t.\tParent=tx\n"
                "c\ts\texon\t7\t9\t.\t-\t.\tParent=tx\n"
                "c\ts\texon\t20\t25\t.\t+\t.\tParent=ok\n",
                {"c 20 25 + ok"},
                "parent 'tx' has features on both strands: not extracted\n"},
        MapCase{"OverlapRefusedAdjacentJoined",
                "c\ts\texon\t1\t10\t.\t+\t.\tParent=ov\n"
                "c\ts\texon\t10\t20\t.\t+\t.\tParent=ov\n"
                "c\ts\texon\t1\t10\t.\t+\t.\tParent=adj\n"
                "c\ts\texon\t11\t20\t.\t+\t.\tParent=adj\n",
                {"c 1 20 + adj blocks 1-10,11-20"},
                "parent 'ov' has overlapping features (1-10, 10-20): not extracted\n"},
        MapCase{"ParentBackAfterASequenceChangeRefused",
                "a\ts\texon\t1\t5\t.\t+\t.\tParent=t\n"
                "b\ts\texon\t1\t5\t.\t+\t.\tParent=u\n"
                "a\ts\texon\t8\t9\t.\t+\t.\tParent=t\n"
                "a\ts\texon\t12\t14\t.\t+\t.\tParent=t\n",
                {"a 1 5 + t", "b 1 5 + u"},
                "parent 't' continues on 'a' at line 3 after its piece was written: those "
                "features are not extracted\n"},
        MapCase{"NamedByTheFirstWordOfTheDecodedId",
                "c\ts\texon\t3\t4\t.\t+\t.\tID=a%20b\n"
                "c\ts\texon\t5\t6\t.\t+\t.\tID=%20%09\n",
                {"c 3 4 + a", "c 5 6 + -"},
                ""},
        MapCase{"UnnamedFeatureNamedByItsSequence",
                "c\ts\texon\t3\t4\t.\t+\t.\tNote=x\n",
                {"c 3 4 + -"},
                ""}));

// ---------------------------------------------------------------------------
// BED12 blocks
// ---------------------------------------------------------------------------

class BedBlocksTest : public ::testing::TestWithParam<MapCase> {};

TEST_P(BedBlocksTest, GivesTheBlocksOrTheBadRow) {
    // With false the helper sets bed and split, so columns 10 to 12 are read as blocks.
    expectRead(GetParam(), false);
}

// Starts are 0-based and relative to the line's start: start 10 with sizes 5,10 and offsets 0,30
// gives 11-15 and 41-50. A single block gives its own range, not the span: 100 plus offset 20, ten
// long, is 121-130, turned to 130 121 on '-'. The bad rows are a count of three with two sizes, a
// block ending at 41 of 40, an overlap of 0-10 with 5-15, a block of size zero, a count of zero,
// and an empty span.
INSTANTIATE_TEST_SUITE_P(
    Maps, BedBlocksTest,
    ::testing::Values(
        MapCase{"PlusAndMinusWithTrailingCommas",
                "c\t10\t50\tx1\t0\t+\t10\t50\t0\t2\t5,10,\t0,30,\n"
                "c\t10\t50\tx2\t0\t-\t10\t50\t0\t3\t5,5,10\t0,10,30\n",
                {"c 11 50 + x1 blocks 11-15,41-50", "c 50 11 - x2 blocks 11-15,21-25,41-50"},
                ""},
        MapCase{"UnsortedStartsSortedOneBlockIsItsRange",
                "c\t0\t40\tu\t0\t+\t0\t0\t0\t2\t10,5\t30,0\n"
                "c\t100\t200\tone\t0\t-\t0\t0\t0\t1\t10\t20\n",
                {"c 1 40 + u blocks 1-5,31-40", "c 130 121 - one"},
                ""},
        MapCase{"FewerColumnsStayTheSpan",
                "c\t10\t50\tb6\t0\t-\n"
                "c\t10\t50\tb9\t0\t+\t10\t50\t0\n",
                {"c 50 11 - b6", "c 11 50 + b9"},
                ""},
        MapCase{"BadBlocks",
                "c\t0\t40\tn\t0\t+\t0\t0\t0\t3\t5,5\t0,10\n"
                "c\t0\t40\tpast\t0\t+\t0\t0\t0\t2\t5,11\t0,30\n"
                "c\t0\t40\tov\t0\t+\t0\t0\t0\t2\t10,10\t0,5\n"
                "c\t0\t40\tz\t0\t+\t0\t0\t0\t2\t0,10\t0,30\n"
                "c\t0\t40\tnone\t0\t+\t0\t0\t0\t0\t0,\t0,\n"
                "c\t5\t5\te\t0\t+\t0\t0\t0\t1\t1\t0\n"
                "c\t0\t40\tok\t0\t+\t0\t0\t0\t1\t5\t0\n",
                {"c 1 5 + ok"},
                badRow(1, "c\t0\t40\tn\t0\t+\t0\t0\t0\t3\t5,5\t0,10") +
                    badRow(2, "c\t0\t40\tpast\t0\t+\t0\t0\t0\t2\t5,11\t0,30") +
                    badRow(3, "c\t0\t40\tov\t0\t+\t0\t0\t0\t2\t10,10\t0,5") +
                    badRow(4, "c\t0\t40\tz\t0\t+\t0\t0\t0\t2\t0,10\t0,30") +
                    badRow(5, "c\t0\t40\tnone\t0\t+\t0\t0\t0\t0\t0,\t0,") +
                    badRow(6, "c\t5\t5\te\t0\t+\t0\t0\t0\t1\t1\t0")}));

TEST(AnnotationLines, LongerThanTheLimitIsABadRowAndMemoryStaysBounded) {
    const std::string attrs(extraction::kMapTextLimit + 10, 'x');
    // The second line is an ordinary one of the same parent. It shows that reading picks up again
    // after the overlong line, and that nothing of that line enters the piece.
    const std::string map = "c\ts\texon\t1\t5\t.\t+\t.\tParent=t;Note=" + attrs + "\n" +
                            "c\ts\texon\t7\t9\t.\t+\t.\tParent=t\n";
    std::istringstream in(map);
    testutil::StreambufSource source(in.rdbuf());
    blockio::Input input(source, extraction::kMapBlockSize);
    extraction::Settings settings;
    settings.gff = true;
    extraction::MapReader reader(input);
    reader.readAnnotation(settings);
    testutil::StderrCapture err;
    MapRow row;
    // The first call passes over the long line, reports it, and returns the row of the second
    // line.
    ASSERT_TRUE(reader.next(row));
    EXPECT_EQ(shown(row), "c 7 9 + t");
    EXPECT_FALSE(reader.next(row));
    // rfind with position 0 asks whether the text starts this way. The quoted line that follows is
    // too long to be worth comparing.
    EXPECT_EQ(err.text().rfind("Bad map row #1 :\n", 0), 0u);
    // A loose bound of four limits, so that the test does not depend on the steps in which the
    // buffer grows.
    EXPECT_LT(reader.lineCapacity(), 4 * extraction::kMapTextLimit);
}

}  // namespace

namespace {

// f as a feature line would leave it: the views point into f's own buffers
// (seqid is a literal), so f must stay where it is.
void setFeature(annotation::Feature& f, const char* seqid, int64_t start, int64_t end,
                const std::string& parent, const std::string& id = "") {
    f.seqid = seqid;
    // The type matches the default TypeSet with which the tests below build their Grouper.
    f.type = "exon";
    f.start = start;
    f.end = end;
    f.parentBuffer = parent;
    f.idBuffer = id;
    // The views are taken after both buffers are filled, because assigning to a string can move
    // its characters and leave an earlier view dangling.
    f.parent = f.parentBuffer;
    f.id = f.idBuffer;
}

TEST(Grouper, HoldsASequencesFeaturesUntilItChangesAndNoLonger) {
    annotation::Grouper g{annotation::TypeSet()};
    // The braces matter: with parentheses around TypeSet() this line would declare a function
    // instead of an object.
    MapRow row;
    std::string msg;
    long line = 0;
    for (int t = 0; t < 50; ++t) {
        for (int e = 0; e < 4; ++e) {
            // The feature and its buffers die at the end of each turn, so the names checked
            // further down have to come from copies the grouper took.
            annotation::Feature f;
            // The ranges do not touch: parent 2, feature 3 is 231-235. Overlapping ones would have
            // their parent refused.
            setFeature(f, "a", t * 100 + e * 10 + 1, t * 100 + e * 10 + 5,
                       "t" + std::to_string(t));
            g.add(f, ++line);
        }
    }
    // Nothing is complete while the sequence goes on.
    EXPECT_EQ(g.featuresHeld(), 200u);
    EXPECT_EQ(g.next(row, msg), annotation::Grouper::Out::kNone);
    annotation::Feature f;
    setFeature(f, "b", 1, 5, "u");
    g.add(f, ++line);
    // The change to "b" completes all fifty parents of "a". Their 200 features no longer count as
    // held, even before a row is fetched.
    EXPECT_EQ(g.featuresHeld(), 1u);
    for (int t = 0; t < 50; ++t) {
        ASSERT_EQ(g.next(row, msg), annotation::Grouper::Out::kRow);
        // Order of first appearance, with t2 before t10; an order by name would put t10 first.
        EXPECT_EQ(row.matchName, "t" + std::to_string(t));
        EXPECT_EQ(row.blocks.size(), 4u);
    }
    // "u" is still held, since "b" may go on.
    EXPECT_EQ(g.next(row, msg), annotation::Grouper::Out::kNone);
    // No further sequence follows to complete "b", so the end of the input has to be announced.
    g.finish();
    ASSERT_EQ(g.next(row, msg), annotation::Grouper::Out::kRow);
    EXPECT_EQ(shown(row), "b 1 5 + u");
}

TEST(Grouper, APieceOfItsOwnWithNothingHeldIsHandedOutAtOnce) {
    annotation::Grouper g{annotation::TypeSet()};
    MapRow row;
    std::string msg;
    annotation::Feature lone;
    // An empty parent makes the feature a piece of its own, named by its id.
    setFeature(lone, "a", 1, 5, "", "lone");
    g.add(lone, 1);
    ASSERT_EQ(g.next(row, msg), annotation::Grouper::Out::kRow);
    EXPECT_EQ(shown(row), "a 1 5 + lone");
    EXPECT_EQ(g.featuresHeld(), 0u);
    // Behind a held parent it waits, to keep the order.
    annotation::Feature f;
    setFeature(f, "a", 10, 20, "t");
    g.add(f, 2);
    annotation::Feature after;
    setFeature(after, "a", 30, 40, "", "after");
    g.add(after, 3);
    EXPECT_EQ(g.next(row, msg), annotation::Grouper::Out::kNone);
    // Releases the held parent and the feature waiting behind it, in the order in which they were
    // added.
    g.finish();
    ASSERT_EQ(g.next(row, msg), annotation::Grouper::Out::kRow);
    EXPECT_EQ(shown(row), "a 10 20 + t");
    ASSERT_EQ(g.next(row, msg), annotation::Grouper::Out::kRow);
    EXPECT_EQ(shown(row), "a 30 40 + after");
}

}  // namespace
