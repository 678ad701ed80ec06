// Black-box tests of extract on annotations: GFF3, GTF and BED12 -split maps
// written by the test from one list of transcripts, both strands, flanks and
// join modes around spliced pieces, headers, compressed inputs and bad
// input. Expected letters are cut from the fixture's text by block
// coordinates and reverse-complemented with the test helpers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "testutil.h"

using testutil::readFile;
using testutil::RunResult;
using testutil::TempDir;
using testutil::writeFile;

namespace {

// The same type also holds ranges in reading order, where from > to marks the reverse strand.
// Direction lives only in the order of the two ends, so a range of one position reads as forward;
// the fixtures and flank lengths below keep every expected range longer than that.
struct Range {
    long from, to;  // 1-based, inclusive, from <= to
};

// One source for both sides of the tests: the map writers turn it into GFF3, GTF and BED12, and
// the model turns it into expected records. Exons must ascend and not overlap, because the first
// exon's from and the last exon's to are taken as the span without sorting.
struct Transcript {
    std::string name, seqid;
    char strand;
    std::vector<Range> exons;  // genome order
};

// Two sequences of fixed pseudo-random letters.
const std::vector<std::pair<std::string, std::string>>& genome() {
    // Built once and kept for the whole run, so the references handed out by letters() stay valid
    // and every test sees the same text.
    static const auto g = [] {
        std::vector<std::pair<std::string, std::string>> seqs = {{"chrA", ""}, {"chrB", ""}};
        unsigned x = 12345;
        // The generator state carries over from chrA to chrB, so the two sequences differ.
        // Reordering or resizing them changes the letters, which is harmless because expectations
        // are cut from this text and not written out.
        for (auto& [name, letters] : seqs) {
            const size_t n = name == "chrA" ? 300 : 200;
            for (size_t i = 0; i < n; ++i) {
                x = x * 1103515245u + 12345u;
                // The letter is chosen from bits 16 and 17, since the low bits of such a generator
                // repeat after very few steps. Unsigned arithmetic makes the overflow of the
                // multiplication well defined.
                letters += "ACGT"[(x >> 16) & 3];
            }
        }
        return seqs;
    }();
    return g;
}

const std::string& letters(const std::string& seqid) {
    for (const auto& [name, s] : genome()) {
        if (name == seqid)
            return s;
    }
    // An unknown name throws, so a typing error in a fixture ends the test and does not pass as a
    // sequence without letters.
    throw std::runtime_error("no sequence " + seqid);
}

std::string fasta() {
    std::string t;
    for (const auto& [name, s] : genome()) {
        t += ">" + name + "\n";
        // Lines of 60 letters: chrA fills five of them, chrB three and a last one of 20, so both a
        // full and a short final line occur.
        for (size_t i = 0; i < s.size(); i += 60)
            t += s.substr(i, 60) + "\n";
    }
    return t;
}

// tB1 starts at 5, so a downstream flank of more than 4 on its '-' strand runs off the sequence.
// tB2 has a single exon and so covers the unspliced path. The order here is the order in which
// records are expected, and some tests spell out names and counts that depend on these values.
const std::vector<Transcript> kTranscripts = {
    {"tA1", "chrA", '+', {{11, 30}, {51, 80}, {101, 120}}},
    {"tA2", "chrA", '-', {{150, 170}, {201, 240}}},
    {"tB1", "chrB", '-', {{5, 20}, {40, 60}, {90, 99}}},
    {"tB2", "chrB", '+', {{120, 150}}},
};


// The CDS of a transcript in these fixtures: its exons, two positions in
// from either end.
std::vector<Range> cdsOf(const Transcript& t) {
    // Needs at least one exon. With a single exon both changes fall on the same range, so tB2
    // 120-150 becomes 122-148; the outer exons must therefore be long enough to lose the
    // positions. The number of blocks stays that of the exons, which gff3() relies on when it uses
    // one index for both.
    std::vector<Range> c = t.exons;
    c.front().from += 2;
    c.back().to -= 2;
    return c;
}

// ---------------------------------------------------------------------------
// The maps
// ---------------------------------------------------------------------------

std::string gffLine(const Transcript& t, const char* type, long a, long b, const char* phase,
                    const std::string& attrs) {
    // The sum must start from a std::string and run left to right: the strand is a char, and
    // adding it directly to a string literal would move a pointer and not append a letter.
    return t.seqid + "\ttest\t" + type + "\t" + std::to_string(a) + "\t" + std::to_string(b) +
           "\t.\t" + t.strand + "\t" + phase + "\t" + attrs + "\n";
}

// Gene, mRNA, exons and CDS, a '-' transcript's features listed from its
// 5' end (descending), as annotations often are.
std::string gff3() {
    std::string g = "##gff-version 3\n# a comment\n";
    for (const Transcript& t : kTranscripts) {
        const long lo = t.exons.front().from, hi = t.exons.back().to;
        g += gffLine(t, "gene", lo, hi, ".", "ID=gene-" + t.name + ";Name=G" + t.name);
        g += gffLine(t, "mRNA", lo, hi, ".", "ID=" + t.name + ";Parent=gene-" + t.name);
        // Copies, because the features of a '-' transcript are reversed in place below while
        // kTranscripts must keep genome order.
        std::vector<Range> e = t.exons, c = cdsOf(t);
        if (t.strand == '-') {
            std::reverse(e.begin(), e.end());
            std::reverse(c.begin(), c.end());
        }
        // Exon and CDS lines alternate under the same parent, so a reader has to pick one type
        // before joining; mixing them would join overlapping features. The gene and mRNA lines
        // above must likewise add no pieces.
        for (size_t i = 0; i < e.size(); ++i) {
            g += gffLine(t, "exon", e[i].from, e[i].to, ".", "Parent=" + t.name);
            g += gffLine(t, "CDS", c[i].from, c[i].to, i == 0 ? "0" : "2",
                         "ID=cds-" + t.name + ";Parent=" + t.name);
        }
    }
    // The map ends with an embedded sequence section. Its lines are no features, and the cases
    // without flanks expect an empty error output, so they must not be reported as bad rows
    // either.
    return g + "##FASTA\n>chrA\nACGT\n";
}

std::string gtf() {
    std::string g;
    for (const Transcript& t : kTranscripts) {
        const std::string attrs =
            "gene_id \"G" + t.name + "\"; transcript_id \"" + t.name + "\";";
        g += gffLine(t, "transcript", t.exons.front().from, t.exons.back().to, ".", attrs);
        // Exons ascend here for both strands, unlike in gff3(). The same model is expected from
        // both files, so the order of the rows must not decide the order in which the blocks are
        // read.
        for (const Range& r : t.exons)
            g += gffLine(t, "exon", r.from, r.to, ".", attrs);
    }
    return g;
}

// unnamed: "." in the name column, so that the pieces take the sequence's
// name.
std::string bed12(bool unnamed = false) {
    std::string b = "track name=test\n";
    for (const Transcript& t : kTranscripts) {
        // BED starts count from 0 and its ends are exclusive, so only the start is lowered by one:
        // the span 11-120 of tA1 is written as 10 and 120.
        const long start = t.exons.front().from - 1, end = t.exons.back().to;
        std::string sizes, starts;
        for (const Range& r : t.exons) {
            sizes += std::to_string(r.to - r.from + 1) + ",";
            // Block starts are relative to the start of the row. For tA1, with start 10, the sizes
            // are 20,30,20, and the starts 0,40,90, each list with a trailing comma.
            starts += std::to_string(r.from - 1 - start) + ",";
        }
        b += t.seqid + "\t" + std::to_string(start) + "\t" + std::to_string(end) + "\t" +
             (unnamed ? std::string(".") : t.name) + "\t0\t" + t.strand + "\t" + std::to_string(start) + "\t" + std::to_string(end) +
             "\t0\t" + std::to_string(t.exons.size()) + "\t" + sizes + "\t" + starts + "\n";
    }
    return b;
}

// ---------------------------------------------------------------------------
// The model
// ---------------------------------------------------------------------------

// Positions a..b of a sequence (a > b: the reverse strand), cut at its
// ends; empty when nothing of it is left.
std::string cut(const std::string& seqid, long a, long b) {
    const std::string& s = letters(seqid);
    // Sorting the ends first lets both directions share one clipping step. For chrA with its 300
    // letters, (310, 296) gives lo 296 and hi 300, thus five letters, which are then
    // reverse-complemented because a > b.
    const long lo = std::max(1L, std::min(a, b)), hi = std::min<long>(s.size(), std::max(a, b));
    if (lo > hi)
        return "";
    const std::string f = s.substr(lo - 1, hi - lo + 1);
    return a <= b ? f : testutil::reverseComplement(f);
}

// All three fields take part in the comparison, so a test on records checks the coordinates in the
// header as well as the letters.
struct Record {
    std::string name;
    std::string letters;
    std::string header;  // IG: the comment and annotation lines; FASTA: the name line
};

bool operator==(const Record& a, const Record& b) {
    return a.name == b.name && a.letters == b.letters && a.header == b.header;
}

// Lets gtest show a differing record as text in place of its raw bytes.
std::ostream& operator<<(std::ostream& os, const Record& r) {
    return os << "{" << r.name << " [" << r.header << "] " << r.letters << "}";
}

std::string rangeText(long a, long b) {
    return std::to_string(a) + "-" + std::to_string(b);
}

// The IG header lines of a piece: a piece of one block (its flanks joined
// or not) gives the FRAGMENT line of its ends, as any row does; a spliced
// piece the SPLICED comment over the ranges read in order.
std::string igHeader(const std::string& seqid, const std::vector<Range>& read, bool spliced) {
    // Only the outer ends count here, even when flanks add ranges. tB2 with flanks of 15 and 7 is
    // read as 105-119, 120-150, 151-157 and gives FRAGMENT 105 -> 157. On the reverse strand the
    // first end is the larger one.
    if (!spliced)
        return "; FRAGMENT " + std::to_string(read.front().from) + " -> " +
               std::to_string(read.back().to) + "\n";
    // The span is given as lowest to highest whatever the strand, while the blocks keep the
    // reading order. tA2 gives chrA:150-240(-) blocks 240-201,170-150. The ends of each range are
    // both compared because either may be the smaller.
    long lo = read[0].from, hi = read[0].from;
    std::string blocks;
    for (const Range& r : read) {
        lo = std::min({lo, r.from, r.to});
        hi = std::max({hi, r.from, r.to});
        blocks += (blocks.empty() ? "" : ",") + rangeText(r.from, r.to);
    }
    // The first range stands for the whole piece: all ranges of a piece run the same way, and the
    // first must be longer than one position to show its direction.
    const bool reverse = read[0].from > read[0].to;
    return "; SPLICED " + seqid + ":" + rangeText(lo, hi) + (reverse ? "(-)" : "(+)") +
           " blocks " + blocks + "\n;\n";
}

// A piece of a transcript, as ranges in the order their letters are read
// (from > to: reverse-complemented).
struct Piece {
    std::string name, seqid;
    std::vector<Range> read;
    bool spliced;  // holds the letters of more than one block
};

Record expected(const Piece& p) {
    // The header is built from the ranges as given, while cut() clips the letters at the sequence
    // ends. Callers must pass ranges that are already clipped, or header and letters will
    // disagree.
    Record r{p.name, "", igHeader(p.seqid, p.read, p.spliced)};
    for (const Range& g : p.read)
        r.letters += cut(p.seqid, g.from, g.to);
    return r;
}

// The blocks of a transcript in the order they are read.
std::vector<Range> readOrder(const std::vector<Range>& blocks, char strand) {
    std::vector<Range> r;
    // Two turns are needed for '-': the ends of each block are swapped so that it is read
    // backwards, then the list is reversed so that the block with the highest positions comes
    // first. The blocks 150-170, 201-240 become 240-201, 170-150.
    for (const Range& b : blocks)
        r.push_back(strand == '-' ? Range{b.to, b.from} : b);
    if (strand == '-')
        std::reverse(r.begin(), r.end());
    return r;
}

struct Flanks {
    long left = 0, right = 0;  // -xl, -xr
};

// The upstream and downstream flanks of a transcript's span, in the
// transcript's direction, cut at position 1; empty ranges left out.
void flanks(const Transcript& t, const std::vector<Range>& blocks, const Flanks& f,
            std::vector<Range>& up, std::vector<Range>& down) {
    const long lo = blocks.front().from, hi = blocks.back().to;
    const long n = static_cast<long>(letters(t.seqid).size());
    // Clips a flank and keeps its direction. With the CDS of tA1 starting at 13, a left flank of
    // 30 asks for -17..12 and becomes 1..12. A flank wholly outside the sequence ends with l > h
    // and is dropped.
    auto add = [&](std::vector<Range>& to, long a, long b) {
        const long l = std::max(1L, std::min(a, b)), h = std::min(n, std::max(a, b));
        if (l <= h)
            to.push_back(a <= b ? Range{l, h} : Range{h, l});
    };
    // Left and right follow the transcript and not the genome, so on '-' the left flank lies above
    // hi. For tB1 (5-99), a right flank of 7 runs from 4 down to -2 and is clipped to 4..1.
    if (t.strand == '+') {
        if (f.left > 0)
            add(up, lo - f.left, lo - 1);
        if (f.right > 0)
            add(down, hi + 1, hi + f.right);
    } else {
        if (f.left > 0)
            add(up, hi + f.left, hi + 1);
        if (f.right > 0)
            add(down, lo - 1, lo - f.right);
    }
}

// What extract writes for every transcript with the blocks `of` gives it.
std::vector<Record> model(std::vector<Range> (*of)(const Transcript&), const Flanks& f,
                          const char* cat) {
    // Records are collected transcript by transcript, and within one in the order upstream,
    // middle, downstream, which is the order the comparison demands of the output.
    std::vector<Record> out;
    for (const Transcript& t : kTranscripts) {
        const std::vector<Range> blocks = of(t);
        std::vector<Range> up, down;
        flanks(t, blocks, f, up, down);
        const std::vector<Range> middle = readOrder(blocks, t.strand);
        // An empty range list gives no record, so a flank that was not asked for, or was clipped
        // away entirely, is not expected as an empty piece.
        auto piece = [&](const std::vector<Range>& read, bool spliced) {
            if (!read.empty())
                out.push_back(expected({t.name, t.seqid, read, spliced}));
        };
        // Copied to a std::string because == on the character pointer would compare addresses.
        const std::string c = cat;
        // Taken from the blocks alone: flanks joined to a single exon make several ranges but
        // leave the piece unspliced, with a FRAGMENT header.
        const bool spliced = blocks.size() > 1;
        // -cat0 leaves out the transcript itself and -cat1 writes it between its separate flanks.
        // Any other value joins everything into one piece, so a misspelled mode in a case would
        // silently be modelled as joined.
        if (c == "-cat0") {
            piece(up, false);
            piece(down, false);
        } else if (c == "-cat1") {
            piece(up, false);
            piece(middle, spliced);
            piece(down, false);
        } else {
            std::vector<Range> all = up;
            all.insert(all.end(), middle.begin(), middle.end());
            all.insert(all.end(), down.begin(), down.end());
            piece(all, spliced);
        }
    }
    return out;
}

std::vector<Range> exonsOf(const Transcript& t) {
    return t.exons;
}

// The records of IG output with their header lines.
std::vector<Record> parseIG(const std::string& text) {
    std::vector<Record> out;
    for (const testutil::SeqRecord& r : testutil::readRecords(text)) {
        // The position dataAt - 1 is taken as the newline that ends the name line, so the search
        // starts one before it and finds the newline in front of the name. The header is then
        // everything from headerAt up to the name line, final newline included, as igHeader()
        // writes it.
        const size_t nameAt = text.rfind('\n', r.dataAt - 2);
        const size_t start = r.headerAt;
        const std::string header =
            text.substr(start, (nameAt == std::string::npos ? 0 : nameAt + 1) - start);
        out.push_back({r.name, r.letters, header});
    }
    return out;
}

class SplicedTest : public ::testing::Test {
protected:
    // The files are written anew for each test, in a directory of its own, so a test may add files
    // or overwrite these without affecting another.
    void SetUp() override {
        writeFile(dir.file("g.fa"), fasta());
        writeFile(dir.file("a.gff3"), gff3());
        writeFile(dir.file("a.gtf"), gtf());
        writeFile(dir.file("a.bed"), bed12());
    }
    RunResult extract(std::vector<std::string> args) {
        // The database goes in as the second argument, so args must hold at least the map, and the
        // map must come first. Whatever follows the map ends up after the database.
        args.insert(args.begin() + 1, dir.file("g.fa"));
        return testutil::run(EXTRACT_BIN, args);
    }
    // The map, a file of the test directory, and the flags after it.
    RunResult extractMap(const char* map, const std::vector<std::string>& flags) {
        std::vector<std::string> args = {dir.file(map)};
        args.insert(args.end(), flags.begin(), flags.end());
        return extract(args);
    }
    TempDir dir;
};

// ---------------------------------------------------------------------------
// The forms, flanks and join modes
// ---------------------------------------------------------------------------

struct FormCase {
    const char* label;
    const char* map;                 // file in the test directory
    std::vector<std::string> flags;  // besides the map and the database
    std::vector<Range> (*of)(const Transcript&);
    Flanks flanks;
    const char* cat;
};

// gtest finds this by the type of its argument, so it must stay in the namespace of FormCase;
// without it a failing case is listed as raw bytes.
void PrintTo(const FormCase& c, std::ostream* os) {
    *os << c.label;
}

class SplicedFormTest : public SplicedTest, public ::testing::WithParamInterface<FormCase> {};

TEST_P(SplicedFormTest, LettersAndHeadersAreThoseOfTheModel) {
    const FormCase& c = GetParam();
    const RunResult r = extractMap(c.map, c.flags);
    EXPECT_EQ(r.status, 0) << r.err;
    // A flank reaching before position 1 is reported as for any row.
    if (c.flanks.left == 0 && c.flanks.right == 0) {
        EXPECT_EQ(r.err, "");
    }
    // Compares number, order, names, letters and headers of the records in one step.
    EXPECT_EQ(parseIG(r.out), model(c.of, c.flanks, c.cat));
}

// Cases without a -cat flag expect the joined form. The same exons reach the program as GFF3, GTF
// and BED12 and must give identical records, so a failure in just one of the forms points to its
// reader.
INSTANTIATE_TEST_SUITE_P(
    Forms, SplicedFormTest,
    ::testing::Values(
        FormCase{"Gff3Exons", "a.gff3", {}, exonsOf, {}, "-cat3"},
        FormCase{"Gff3ExonsNamedTypeGiven", "a.gff3", {"-gff", "-type", "exon"}, exonsOf, {},
                 "-cat3"},
        FormCase{"Gff3Cds", "a.gff3", {"-type", "CDS"}, cdsOf, {}, "-cat3"},
        FormCase{"GtfExons", "a.gtf", {}, exonsOf, {}, "-cat3"},
        FormCase{"Bed12Split", "a.bed", {"-split"}, exonsOf, {}, "-cat3"},
        FormCase{"Bed12SplitWithBed", "a.bed", {"-bed", "-split"}, exonsOf, {}, "-cat3"},
        FormCase{"FlanksJoined", "a.gff3", {"-xl", "15", "-xr", "7"}, exonsOf, {15, 7},
                 "-cat3"},
        FormCase{"UpstreamOnlyApart", "a.gff3", {"-xl", "12", "-cat0"}, exonsOf, {12, 0},
                 "-cat0"},
        FormCase{"FlanksAndMiddleApart", "a.gtf", {"-xl", "4", "-xr", "9", "-cat1"}, exonsOf,
                 {4, 9}, "-cat1"},
        FormCase{"SplitFlanksJoined", "a.bed", {"-split", "-xl", "20", "-xr", "20"}, exonsOf,
                 {20, 20}, "-cat3"},
        FormCase{"CdsFlanksPastTheSequenceStart", "a.gff3", {"-type", "CDS", "-xl", "30"},
                 cdsOf, {30, 0}, "-cat3"}));

// ---------------------------------------------------------------------------
// Other outputs and options
// ---------------------------------------------------------------------------

TEST_F(SplicedTest, BedWithoutSplitIsTheWholeSpan) {
    const RunResult r = extract({dir.file("a.bed"), "-bed"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<Record> want;
    for (const Transcript& t : kTranscripts) {
        const long lo = t.exons.front().from, hi = t.exons.back().to;
        // The introns are included: tA2 is one range 240 -> 150 of 91 letters, with a FRAGMENT
        // header although the row lists two blocks.
        want.push_back(
            expected({t.name, t.seqid, {t.strand == '-' ? Range{hi, lo} : Range{lo, hi}}, false}));
    }
    EXPECT_EQ(parseIG(r.out), want);
}

TEST_F(SplicedTest, FastaCarriesTheCommentAndComplementTurnsItRound) {
    const RunResult r = extract({dir.file("a.gff3"), "-fa", "-c"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string want;
    for (const Transcript& t : kTranscripts) {
        // -c: the other strand, its ranges read the other way round.
        std::vector<Range> read = readOrder(t.exons, t.strand == '+' ? '-' : '+');
        // Reading with the opposite strand covers both effects of -c, the order of the blocks and
        // the direction of each. tA1 becomes 120-101, 80-51, 30-11, and its header says (-).
        const Record e = expected({t.name, t.seqid, read, read.size() > 1});
        std::string head = e.header;
        if (read.size() == 1) {
            head = "FRAGMENT " + std::to_string(read[0].from) + " -> " + std::to_string(read[0].to);
        } else {
            // Turns the IG header into the FASTA comment: the leading "; " is dropped and the text
            // ends at the first newline, which also removes the line with the lone semicolon.
            head = head.substr(2, head.find('\n') - 2);
        }
        want += ">" + t.name + " " + head + "\n";
        for (size_t i = 0; i < e.letters.size(); i += 70)
            want += e.letters.substr(i, 70) + "\n";
    }
    // The whole output is compared as text, so the line width of 70 and the absence of blank lines
    // are checked too.
    EXPECT_EQ(r.out, want);
}

TEST_F(SplicedTest, NamingFlagsWork) {
    const RunResult r = extract({dir.file("a.gtf"), "-i2"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> names;
    for (const testutil::SeqRecord& s : testutil::readRecords(r.out))
        names.push_back(s.nameLine);
    // Named from the span before the letters are turned: row, then piece.
    EXPECT_EQ(names, (std::vector<std::string>{"chrA_[11-120]_[11-120]_tA1",
                                               "chrA_[240-150]_[240-150]_tA2",
                                               "chrB_[99-5]_[99-5]_tB1",
                                               "chrB_[120-150]_[120-150]_tB2"}));
    // The count starts again at 1 for each sequence, and the transcript names are not used.
    const RunResult u = extract({dir.file("a.gtf"), "-u"});
    names.clear();
    for (const testutil::SeqRecord& s : testutil::readRecords(u.out))
        names.push_back(s.nameLine);
    EXPECT_EQ(names, (std::vector<std::string>{"chrA_1", "chrA_2", "chrB_1", "chrB_2"}));
}

TEST_F(SplicedTest, GzipAnnotationChosenByItsName) {
    writeFile(dir.file("z.gff3.gz"), testutil::deflated(gff3(), 31));
    writeFile(dir.file("z.gtf.gz"), testutil::deflated(gtf(), 31));
    // One expected list serves all three runs, since neither the format, the compression nor the
    // way the map arrives may change the records.
    const std::vector<Record> want = model(exonsOf, {}, "-cat3");
    for (const char* map : {"z.gff3.gz", "z.gtf.gz"}) {
        const RunResult r = extract({dir.file(map)});
        EXPECT_EQ(r.status, 0) << map << r.err;
        EXPECT_EQ(parseIG(r.out), want) << map;
    }
    // From standard input only -gff says so.
    const RunResult in = testutil::run(EXTRACT_BIN, {"-", dir.file("g.fa"), "-gff"}, gtf());
    EXPECT_EQ(parseIG(in.out), want);
}

TEST_F(SplicedTest, BlockedGzipGenome) {
    if (std::system("command -v bgzip >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "bgzip (Debian package tabix) is missing";
    const std::string cmd = "bgzip -c '" + dir.file("g.fa") + "' > '" + dir.file("g.fa.gz") + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    // Calls the program directly because extract() would insert the uncompressed g.fa. For tB1
    // only 4 of the 5 flank positions exist, so the clipped flank is read from the compressed
    // genome as well.
    const RunResult r =
        testutil::run(EXTRACT_BIN, {dir.file("a.gff3"), dir.file("g.fa.gz"), "-xr", "5"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(parseIG(r.out), model(exonsOf, {0, 5}, "-cat3"));
}

TEST_F(SplicedTest, SplicedOutputIsNoMapButItsFlanksAre) {
    // Unnamed rows are needed for the second run: its map is the first run's output, and the
    // record names must be sequences that g.fa holds. A name such as tA1 would not be found there.
    writeFile(dir.file("unnamed.bed"), bed12(true));
    const RunResult r = extract({dir.file("unnamed.bed"), "-split", "-xl", "10", "-cat1"});
    ASSERT_EQ(r.status, 0) << r.err;
    writeFile(dir.file("out.ig"), r.out);
    const RunResult back = extract({dir.file("out.ig")});
    // The flanks and the one-exon transcript read back as their ranges; the
    // spliced pieces name none.
    std::vector<Record> want;
    for (const Record& rec : parseIG(r.out)) {
        if (rec.header.find("SPLICED") == std::string::npos)
            want.push_back(rec);
    }
    // Guards the filter above: if no header were recognised, or the spliced ones slipped through,
    // the comparison below would test the wrong set. Three of the eight records are spliced.
    ASSERT_EQ(want.size(), 5u);  // four upstream flanks, one transcript of one exon
    const std::vector<Record> got = parseIG(back.out);
    ASSERT_EQ(got.size(), want.size()) << back.out;
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].letters, want[i].letters);
        EXPECT_EQ(got[i].header, want[i].header);
    }
}

// ---------------------------------------------------------------------------
// Bad input
// ---------------------------------------------------------------------------

TEST_F(SplicedTest, BadInputGetsItsMessageAndNoLettersOutsideAFeature) {
    // Each parent name tells its case. The parent 'past' is refused as a whole because its second
    // feature ends at 305, whereas the single feature of 'one' is merely cut to 300 -> 296. The
    // parent 'unsorted' is put in reading order, and row 13 lacks its last columns.
    const std::string map =
        "chrA\tt\texon\t1\t10\t.\t+\t.\tParent=good\n"
        "chrA\tt\texon\t21\t30\t.\t+\t.\tParent=good\n"
        "chrA\tt\texon\t290\t295\t.\t+\t.\tParent=past\n"  // chrA has 300 positions
        "chrA\tt\texon\t298\t305\t.\t+\t.\tParent=past\n"
        "chrA\tt\texon\t296\t310\t.\t-\t.\tParent=one\n"  // one feature: cut at the end
        "chrA\tt\texon\t40\t50\t.\t+\t.\tParent=strands\n"
        "chrA\tt\texon\t60\t70\t.\t-\t.\tParent=strands\n"
        "chrA\tt\texon\t80\t90\t.\t+\t.\tParent=overlap\n"
        "chrA\tt\texon\t85\t95\t.\t+\t.\tParent=overlap\n"
        "chrA\tt\texon\t130\t140\t.\t-\t.\tParent=unsorted\n"
        "chrA\tt\texon\t100\t110\t.\t-\t.\tParent=unsorted\n"
        "chrA\tt\texon\t120\t125\t.\t-\t.\tParent=unsorted\n"
        "chrA\tt\texon\t1\t5\n"
        "chrZ\tt\texon\t1\t5\t.\t+\t.\tParent=z1\n"
        "chrZ\tt\texon\t8\t9\t.\t+\t.\tParent=z1\n";
    writeFile(dir.file("bad.gff"), map);
    const RunResult r = extract({dir.file("bad.gff")});
    EXPECT_EQ(r.status, 0);
    const std::vector<Record> want = {
        expected({"good", "chrA", {{1, 10}, {21, 30}}, true}),
        expected({"one", "chrA", {{300, 296}}, false}),
        expected({"unsorted", "chrA", {{140, 130}, {125, 120}, {110, 100}}, true}),
    };
    EXPECT_EQ(parseIG(r.out), want);
    // The exact text also fixes the order: the bad row comes first, although parents listed before
    // it have messages of their own, and those follow in the order of the map.
    EXPECT_EQ(r.err,
              "Bad map row #13 :\nchrA\tt\texon\t1\t5\n"
              "chrA\t290\t305\t - not extracted\n"
              "parent 'strands' has features on both strands: not extracted\n"
              "parent 'overlap' has overlapping features (80-90, 85-95): not extracted\n"
              "CDb::fragment(const char*, long, long, BioSubSequence&): chrZ not found\n"
              "chrZ\t1\t9\t - not extracted\n");
}

struct ArgCase {
    const char* label;
    std::vector<std::string> args;  // after the map
    const char* map;
    std::string err;  // the first line of the message
};

void PrintTo(const ArgCase& c, std::ostream* os) {
    *os << c.label;
}

class SplicedArgTest : public SplicedTest, public ::testing::WithParamInterface<ArgCase> {};

TEST_P(SplicedArgTest, RefusedWithTheMessageThenUsage) {
    const ArgCase& c = GetParam();
    const RunResult r = extractMap(c.map, c.args);
    EXPECT_EQ(r.status, 10);
    // Takes the first line with its newline. Without any newline, npos + 1 wraps to 0 and gives an
    // empty string, so the comparison fails as it should.
    EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), c.err);
    EXPECT_NE(r.err.find("SYNOPSIS"), std::string::npos);
    EXPECT_EQ(r.out, "");
}

// The map of each case matters as much as its flags: -type is refused with a.bed, whose name does
// not mark it as GFF, while the trailing comma in 'CDS,' needs a GFF map to be judged as an empty
// type name.
INSTANTIATE_TEST_SUITE_P(
    Args, SplicedArgTest,
    ::testing::Values(
        ArgCase{"TypeWithoutGff", {"-type", "CDS"}, "a.bed", "-type needs a GFF or GTF map (-gff)\n"},
        ArgCase{"EmptyTypeName", {"-type", "CDS,"}, "a.gff3", "Bad argument 'CDS,' to -type option\n"},
        ArgCase{"GffWithBed", {"-gff", "-bed"}, "a.gff3", "-gff cannot be given with -bed or -split\n"},
        ArgCase{"GffWithSplit", {"-gff", "-split"}, "a.bed", "-gff cannot be given with -bed or -split\n"},
        ArgCase{"TypeWithoutValue", {"-type"}, "a.gff3", "Bad argument to -type option\n"}));

TEST_F(SplicedTest, OutputOntoTheAnnotationIsRefused) {
    const std::string before = readFile(dir.file("a.gff3"));
    // With the database inserted in between, the second a.gff3 becomes the third argument, the
    // output. The unchanged content shows that the file was not truncated before the refusal.
    const RunResult r = extract({dir.file("a.gff3"), dir.file("a.gff3")});
    EXPECT_EQ(r.status, 40);
    EXPECT_EQ(readFile(dir.file("a.gff3")), before);
}

}  // namespace
