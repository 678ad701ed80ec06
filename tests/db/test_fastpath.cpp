// The vectorised and batched paths against plain references: reverse
// complement, record bodies and headers, range retrieval over many line
// layouts and the fixture genomes (whole lines of the measured width take a
// path of their own), and the converter's sequence loop. Each case is chosen so that the fast path,
// its exits back to the general code and the places where the two meet are
// all crossed. The complement and the retrieval run at every vector level.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "BioSequence.h"
#include "cdb.h"
#include "testutil.h"

using testutil::StderrCapture;
using testutil::TempDir;
using testutil::writeFile;

namespace {

// Characters that every case mixes in: plain nucleotides, the other table
// entries, and bytes that map to themselves.
const std::string kNucleotides = "ACGTNacgtn";
const std::string kMixed = "ACGTNacgtnURYKMBVDHurykmbvdh-*.0 X";

std::string randomText(std::mt19937& rng, size_t n, const std::string& alphabet) {
    std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
    std::string s(n, ' ');
    for (char& c : s)
        c = alphabet[pick(rng)];
    return s;
}

// Reverse complement by the one-character table.
std::string referenceComplement(const std::string& s) {
    std::string r(s.rbegin(), s.rend());
    for (char& c : r)
        c = BioSequence::complement(c);
    return r;
}

}  // namespace

// Each test of these suites runs once per vector level, the level held while
// it runs.
class AtLevel : public ::testing::TestWithParam<simd::Level> {
protected:
    void SetUp() override {
        if (simd::level() < GetParam())
            GTEST_SKIP() << "neither this processor nor this build has the level";
        limit_.reset(new testutil::LevelLimit(GetParam()));
    }
    void TearDown() override { limit_.reset(); }

private:
    std::unique_ptr<testutil::LevelLimit> limit_;
};

class FastComplement : public AtLevel {};
class FastRetrieval : public AtLevel {};

// ---------------------------------------------------------------------------
// Reverse complement
// ---------------------------------------------------------------------------

TEST_P(FastComplement, MatchesTheTableForAnyLengthAndMix) {
    std::mt19937 rng(7);
    std::string all(256, '\0');
    for (int c = 0; c < 256; ++c)
        all[static_cast<size_t>(c)] = static_cast<char>(c);
    const std::string alphabets[] = {kNucleotides, kMixed, all, "ACGT", "N"};
    for (const std::string& alphabet : alphabets) {
        for (size_t n = 0; n <= 130; ++n) {
            const std::string in = randomText(rng, n, alphabet);
            std::string s = in;
            BioSequence::complement(s);
            ASSERT_EQ(referenceComplement(in), s) << "length " << n;
        }
    }
}

TEST_P(FastComplement, OneOddByteAnywhereInALongPlainText) {
    // A block holding one byte outside A, C, G, T, N goes through the table;
    // the blocks around it must still be right, on either end. Every byte
    // value is tried, at every position for a few of them.
    std::mt19937 rng(11);
    const std::string base = randomText(rng, 200, kNucleotides);
    for (size_t at = 0; at < base.size(); ++at) {
        for (int c = 0; c < 256; ++c) {
            const char odd = static_cast<char>(c);
            if (at % 37 != 0 && odd != 'R' && odd != 'y' && odd != '-' && c != 0 && c != 0xff)
                continue;
            std::string in = base;
            in[at] = odd;
            std::string s = in;
            BioSequence::complement(s);
            ASSERT_EQ(referenceComplement(in), s) << "odd byte at " << at;
        }
    }
}

TEST_P(FastComplement, TwiceRestoresALongText) {
    // U has no way back (U gives A, A gives T), so it is left out here.
    std::mt19937 rng(3);
    const std::string in = randomText(rng, 100000, "ACGTNacgtnRYKMBVDHrykmbvdh-*.0 X");
    std::string s = in;
    BioSequence::complement(BioSequence::complement(s));
    EXPECT_EQ(in, s);
}

INSTANTIATE_TEST_SUITE_P(Levels, FastComplement,
                         ::testing::Values(simd::kScalar, simd::kSse2, simd::kAvx2),
                         [](const auto& info) { return testutil::levelName(info.param); });

// ---------------------------------------------------------------------------
// Record writers
// ---------------------------------------------------------------------------

TEST(FastRecord, BodyLinesForAnyLengthAndWidth) {
    std::mt19937 rng(5);
    for (int width : {70, 1, 5, 69, 71, 0, -4}) {
        for (size_t n : {0, 1, 69, 70, 71, 139, 140, 141, 1000}) {
            BioSequence s(randomText(rng, n, kNucleotides), "x");
            std::string want;
            const size_t w = width > 0 ? static_cast<size_t>(width) : std::max<size_t>(n, 1);
            for (size_t pos = 0; pos < n; pos += w)
                want += s.substr(pos, w) + "\n";
            std::ostringstream os;
            s.formatedPrint(os, width);
            ASSERT_EQ(want, os.str()) << "width " << width << ", length " << n;
        }
    }
}

TEST(FastRecord, IgHeadersForLongNamesCommentsAndExtremeCoordinates) {
    struct Case {
        std::string name, comment;
        int64_t from, to;
    } cases[] = {
        {"s1", "", 1, 2},
        {std::string(300, 'n'), "", INT64_MIN + 1, INT64_MAX},
        {"chr1", std::string(500, 'c'), -9223372036854775807LL, -1},
        {"", "note", 0, 0},
        {"s", "", 5, 0},
    };
    for (const Case& c : cases) {
        BioSubSequence s;
        s.setName(c.name);
        s.setComment(c.comment);
        s.from = c.from;
        s.to = c.to;
        s.std::string::assign("ACGT");
        std::string want;
        if (!c.comment.empty())
            want += "; " + c.comment + "\n";
        if (c.from != 0 && c.to != 0)
            want += "; FRAGMENT " + std::to_string(c.from) + " -> " + std::to_string(c.to) + "\n";
        else
            want += ";\n";
        want += c.name + "\nACGT\n";
        std::ostringstream os;
        s.printIG(&os);
        EXPECT_EQ(want, os.str());
    }
}

// ---------------------------------------------------------------------------
// Range retrieval
// ---------------------------------------------------------------------------

namespace {

struct Layout {
    size_t width;
    bool crlf;
    std::string alphabet;
};

struct StoredSequence {
    std::string name;
    std::string data;  // every byte of the data lines, line ends left out
};

// Writes the sequences in lines of the layout's width; returns the text.
std::string layOut(const std::vector<StoredSequence>& seqs, const Layout& lay) {
    std::string text;
    for (const StoredSequence& s : seqs) {
        text += ">" + s.name + " some description\n";
        for (size_t pos = 0; pos < s.data.size(); pos += lay.width) {
            text += s.data.substr(pos, lay.width);
            text += lay.crlf ? "\r\n" : "\n";
        }
    }
    return text;
}

// The database's answer for a..b of s, against the reference model: the
// letters, their count, the coordinates the piece reports and no message.
void expectRange(CDb& db, const StoredSequence& s, int64_t a, int64_t b, bool gap) {
    const testutil::ExpectedPiece want = testutil::expectedPiece(s.data, a, b, gap);
    BioSubSequence got;
    long n = 0;
    std::string err;
    {
        const StderrCapture capture;
        n = db.fragment(s.name.c_str(), a, b, got, gap);
        err = capture.text();
    }
    SCOPED_TRACE(::testing::Message() << s.name << " " << a << ".." << b << " gap " << gap);
    ASSERT_EQ(want.letters, static_cast<const std::string&>(got));
    ASSERT_EQ(static_cast<long>(want.letters.size()), n);
    ASSERT_EQ("", err);
    if (!want.letters.empty()) {
        EXPECT_EQ(want.from, got.getFrom());
        EXPECT_EQ(want.to, got.getTo());
    }
}

// Where the sequences of a random-range run come from, and what is asked.
struct RangeRun {
    std::string fixture;  // a file in tests/data; empty: random sequences in `layout`
    Layout layout;        // width: for the line-aligned ranges, 0 for none
    int ranges;           // random ranges asked
    int64_t longest;      // the longest range asked
    int64_t below, past;  // starts are drawn from -below to the length + past
};

// The sequences of a run, and the database text that holds them.
std::vector<StoredSequence> sequencesOf(const RangeRun& run, std::mt19937_64& rng,
                                        std::string& text) {
    std::vector<StoredSequence> seqs;
    if (!run.fixture.empty()) {
        text = testutil::readFile(testutil::dataFile(run.fixture));
        // The fixtures hold letters only, but for an IG end mark.
        for (const testutil::SeqRecord& r : testutil::readRecords(text)) {
            StoredSequence s{r.name, ""};
            for (char c : r.letters)
                if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))
                    s.data += c;
            seqs.push_back(s);
        }
        return seqs;
    }
    std::mt19937 pick(static_cast<uint32_t>(rng()));
    for (int i = 0; i < 4; ++i) {
        std::uniform_int_distribution<size_t> len(1, 5000);
        StoredSequence s{"seq" + std::to_string(i), randomText(pick, len(pick), run.layout.alphabet)};
        s.data.back() = 'A';  // a digit last could read as an end mark
        seqs.push_back(s);
    }
    text = layOut(seqs, run.layout);
    return seqs;
}

}  // namespace

TEST_P(FastRetrieval, RandomRangesMatchTheReference) {
    const auto layout = [](size_t width, bool crlf, const std::string& alphabet) {
        return RangeRun{"", {width, crlf, alphabet}, 300, 3 * static_cast<int64_t>(width) + 200, 3, 5};
    };
    const RangeRun runs[] = {
        {"lambda.fa", {0, false, ""}, 2000, 3000, 5, 20},
        {"lambda.ig", {0, false, ""}, 2000, 3000, 5, 20},
        layout(60, false, kNucleotides),    layout(60, true, kNucleotides),
        layout(1, false, kNucleotides),     layout(2, true, kNucleotides),
        layout(15, false, kNucleotides),    layout(16, false, kNucleotides),
        layout(17, true, kNucleotides),     layout(61, false, kNucleotides),
        layout(1000, false, kNucleotides),  layout(60, false, "ACGT-*.0xX"),
        layout(16, true, "AC-GT*9"),        layout(70, false, "acgtnACGTN-"),
    };
    std::mt19937_64 rng(42);
    for (const RangeRun& run : runs) {
        SCOPED_TRACE(::testing::Message() << run.fixture << " width " << run.layout.width
                                          << (run.layout.crlf ? " crlf" : "") << " alphabet "
                                          << run.layout.alphabet);
        std::string text;
        const std::vector<StoredSequence> seqs = sequencesOf(run, rng, text);
        ASSERT_FALSE(seqs.empty());
        if (!run.fixture.empty()) {
            ASSERT_EQ(1u, seqs.size());
            ASSERT_EQ(48502u, seqs[0].data.size());
        }
        TempDir d;
        const std::string path = d.file(run.fixture.empty() ? "db.fa" : run.fixture);
        writeFile(path, text);
        CDb db(path.c_str());
        for (int i = 0; i < run.ranges; ++i) {
            const StoredSequence& s = seqs[static_cast<size_t>(i) % seqs.size()];
            const int64_t len = static_cast<int64_t>(s.data.size());
            std::uniform_int_distribution<int64_t> start(-run.below, len + run.past);
            std::uniform_int_distribution<int64_t> size(0, run.longest);
            int64_t a = start(rng);
            int64_t b = a + size(rng);
            if (i % 2)
                std::swap(a, b);
            expectRange(db, s, a, b, i % 3 == 0);
        }
        // Ranges that start exactly on line starts and end exactly on line
        // ends, where the whole-line path begins and stops.
        const StoredSequence& s = seqs[0];
        const int64_t w = static_cast<int64_t>(run.layout.width);
        for (int64_t k = 0; w > 0 && k < 4; ++k) {
            for (int64_t m = 1; m < 4; ++m) {
                expectRange(db, s, k * w + 1, (k + m) * w, false);
                expectRange(db, s, k * w + 1, (k + m) * w + 1, true);
                expectRange(db, s, (k + m) * w, k * w + 1, false);
            }
        }
    }
}

TEST_P(FastRetrieval, RangesLongerThanOneRead) {
    // Several megabytes in one range: the reading refills its buffer many
    // times, in the middle of lines and at their ends.
    std::mt19937 rng(99);
    for (const Layout& lay : {Layout{60, false, kNucleotides}, Layout{61, true, kNucleotides},
                              Layout{4093, false, "ACGT-"}}) {
        std::vector<StoredSequence> seqs = {
            {"big", randomText(rng, 3u << 20, lay.alphabet)},
            {"next", randomText(rng, 1000, kNucleotides)},
        };
        seqs[0].data.back() = 'A';
        TempDir d;
        writeFile(d.file("db.fa"), layOut(seqs, lay));
        CDb db(d.file("db.fa").c_str());
        const int64_t len = static_cast<int64_t>(seqs[0].data.size());
        expectRange(db, seqs[0], 1, len, false);
        expectRange(db, seqs[0], 7, len + 100, true);
        expectRange(db, seqs[0], len - 5, 3, false);
        expectRange(db, seqs[1], 1, 1000, false);
    }
}

TEST_P(FastRetrieval, ABrokenLineInsideAWholeLineRunIsStillFound) {
    // Lines of the measured width on both sides of a shorter or a longer
    // one: a range crossing it must fail, a range ending before it must not.
    for (size_t odd : {59, 61, 120, 121, 182}) {
        SCOPED_TRACE(::testing::Message() << "line of " << odd);
        std::string text = ">s\n";
        for (int i = 0; i < 20; ++i)
            text += std::string(i == 10 ? odd : 60, 'A') + "\n";
        text += ">t\nCCCC\n";
        TempDir d;
        writeFile(d.file("db.fa"), text);
        CDb db(d.file("db.fa").c_str());
        BioSubSequence got;
        long before = 0, across = 0;
        std::string err;
        {
            const StderrCapture capture;
            before = db.fragment("s", 1, 600, got, false);
            across = db.fragment("s", 1, 1200, got, false);
            err = capture.text();
        }
        EXPECT_EQ(600, before);
        EXPECT_EQ(0, across);
        EXPECT_NE(std::string::npos, err.find("s: data lines of unequal length")) << err;
    }
}

TEST_P(FastRetrieval, ARangeEndingInsideAShortLineFails) {
    // Line 5 is short and the next line's end falls exactly where line 5
    // should end: a range that stops inside line 5 must still see that it
    // is short. Before it, and in a layout without the short line, it reads.
    for (bool broken : {true, false}) {
        std::string text = ">s\n";
        for (int i = 0; i < 5; ++i)
            text += std::string(60, 'A') + "\n";
        text += broken ? std::string(30, 'C') + "\n" + std::string(29, 'G') + "\n"
                       : std::string(60, 'C') + "\n";
        for (int i = 0; i < 3; ++i)
            text += std::string(60, 'T') + "\n";
        TempDir d;
        writeFile(d.file("db.fa"), text);
        CDb db(d.file("db.fa").c_str());
        BioSubSequence got;
        long inside = 0, before = 0;
        std::string letters, err;
        {
            const StderrCapture capture;
            inside = db.fragment("s", 290, 310, got, false);
            letters = got;
            before = db.fragment("s", 1, 300, got, false);
            err = capture.text();
        }
        EXPECT_EQ(300, before);
        if (broken) {
            EXPECT_EQ(0, inside);
            EXPECT_NE(std::string::npos, err.find("s: data lines of unequal length")) << err;
        } else {
            EXPECT_EQ(21, inside);
            EXPECT_EQ(std::string(11, 'A') + std::string(10, 'C'), letters);
            EXPECT_EQ("", err);
        }
    }
}

TEST_P(FastRetrieval, IgEndMarkOnALastLineOfFullWidth) {
    // IG entries whose last line carries the end mark: one past the width,
    // or exactly the width with the mark as its last byte.
    for (size_t lastLetters : {60, 59, 10}) {
        SCOPED_TRACE(::testing::Message() << lastLetters << " letters on the last line");
        std::mt19937 rng(static_cast<unsigned>(lastLetters));
        const std::string body = randomText(rng, 180 + lastLetters, "ACGT");
        std::string text = ";\ns\n";
        for (size_t pos = 0; pos < body.size(); pos += 60)
            text += body.substr(pos, 60) + (pos + 60 >= body.size() ? "1\n" : "\n");
        text += ";\nt\nGGGG1\n";
        TempDir d;
        writeFile(d.file("db.ig"), text);
        CDb db(d.file("db.ig").c_str());
        const StoredSequence s{"s", body};
        for (bool gap : {false, true}) {
            expectRange(db, s, 1, static_cast<int64_t>(body.size()) + 50, gap);
            expectRange(db, s, 61, 180 + static_cast<int64_t>(lastLetters), gap);
            expectRange(db, s, 181, 400, gap);
            expectRange(db, s, 400, 121, gap);
        }
    }
}

TEST_P(FastRetrieval, AFullLastLineEndsTheSequence) {
    // The last line has the full width: the whole-line path meets the next
    // header right after it, or blank lines before it, or the end of the file.
    for (const char* after : {">t\nGG\n", "\n\n>t\nGG\n", ""}) {
        const std::string text =
            ">s\n" + std::string(60, 'C') + "\n" + std::string(60, 'G') + "\n" + after;
        TempDir d;
        writeFile(d.file("db.fa"), text);
        CDb db(d.file("db.fa").c_str());
        const StoredSequence s{"s", std::string(60, 'C') + std::string(60, 'G')};
        expectRange(db, s, 1, 500, false);
        expectRange(db, s, 61, 120, true);
        expectRange(db, s, 120, 1, false);
    }
}

TEST_P(FastRetrieval, EveryByteValueInsideAWholeLine) {
    // One sequence per byte value, that byte in the middle of a whole line:
    // the vector check of the line must take it exactly when the table does.
    std::vector<StoredSequence> seqs;
    for (int c = 0; c < 256; ++c) {
        if (c == '\n')
            continue;
        std::string data = std::string(64, 'A') + std::string(64, 'c') + std::string(64, 'G');
        data[64 + 40] = static_cast<char>(c);
        seqs.push_back({"s" + std::to_string(c), data});
    }
    TempDir d;
    writeFile(d.file("db.fa"), layOut(seqs, {64, false, ""}));
    CDb db(d.file("db.fa").c_str());
    for (const StoredSequence& s : seqs) {
        for (bool gap : {false, true}) {
            expectRange(db, s, 1, 192, gap);
            expectRange(db, s, 30, 160, gap);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, FastRetrieval,
                         ::testing::Values(simd::kScalar, simd::kSse2, simd::kAvx2),
                         [](const auto& info) { return testutil::levelName(info.param); });

// ---------------------------------------------------------------------------
// The converter's sequence loop
// ---------------------------------------------------------------------------

namespace {

// What the converter writes for FASTA input: headers as they are, the
// sequence characters filtered and re-flowed, a line break at the end.
std::string referenceRecast(const std::string& in, int64_t width, bool upper, bool noN) {
    std::string out;
    int64_t count = 0;
    std::istringstream lines(in);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line[0] == '>') {
            if (count != 0)
                out += '\n';
            out += line + "\n";
            count = 0;
            continue;
        }
        for (char c : line) {
            const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
            if (noN && (c == 'n' || c == 'N'))
                continue;
            if (!letter && c != '-')
                continue;
            if (count == width) {
                out += '\n';
                count = 0;
            }
            out += upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
            ++count;
        }
    }
    return out + "\n";
}

}  // namespace

TEST(FastRecast, SequenceLoopMatchesTheReference) {
    std::mt19937 rng(2024);
    const std::string alphabets[] = {
        kNucleotides,
        "ACGTNacgtn-*. \r\t01\x80\xff",
    };
    struct Flags {
        int64_t width;  // 0: one line per sequence
        bool upper, noN;
    } flags[] = {{70, false, false}, {5, true, false}, {16, false, true},
                 {17, true, true},   {60, false, false}, {1000, false, false},
                 {0, true, false}};
    for (const std::string& alphabet : alphabets) {
        std::string in;
        for (int r = 0; r < 30; ++r) {
            in += ">rec" + std::to_string(r) + " description\n";
            std::uniform_int_distribution<int> lines(0, 12), width(0, 130);
            for (int k = lines(rng); k > 0; --k)
                in += randomText(rng, static_cast<size_t>(width(rng)), alphabet) + "\n";
        }
        // One line longer than the input block, split across refills.
        in += ">long\n" + randomText(rng, 300 * 1024 + 7, alphabet) + "\n";
        for (const Flags& f : flags) {
            std::vector<std::string> args = {"-"};
            if (f.width > 0) {
                args.push_back("-n");
                args.push_back(std::to_string(f.width));
            } else {
                args.push_back("-ol");
            }
            if (f.upper)
                args.push_back("-uc");
            if (f.noN)
                args.push_back("-unseq");
            const testutil::RunResult r = testutil::run(SEQRECAST_BIN, args, in);
            ASSERT_EQ(0, r.status) << r.err;
            const std::string want =
                referenceRecast(in, f.width > 0 ? f.width : INT64_MAX, f.upper, f.noN);
            ASSERT_EQ(want.size(), r.out.size()) << "width " << f.width;
            ASSERT_TRUE(want == r.out) << "width " << f.width << " upper " << f.upper << " noN "
                                       << f.noN;
        }
    }
}
