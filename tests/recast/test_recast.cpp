// In-process tests of the converter unit: text goes through recast::convert
// from a file or a pipe into a file, and the output, the messages and the
// status are compared with what the text calls for, and across the vector
// levels and the ways of reading.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "io/blockio.h"
#include "recast/recast.h"
#include "seqtext.h"
#include "seq/simd.h"
#include "testutil.h"

using recast::Settings;
using seqtext::randomText;
using seqtext::reflow;

namespace {

// The input block of a conversion; boundary cases are laid out around it.
constexpr size_t kBlock = blockio::kConverterBlockSize;

constexpr int kDefaultWidth = text::kDefaultLineWidth;

enum Flag : unsigned { kUpper = 1, kOneLine = 2, kNoN = 4 };

Settings settings(int lineLen = kDefaultWidth, unsigned flags = 0) {
    Settings s;
    s.lineLen = lineLen;
    s.toUpper = (flags & kUpper) != 0;
    s.oneLine = (flags & kOneLine) != 0;
    s.noN = (flags & kNoN) != 0;
    return s;
}

// Where the text comes from: a file, read in whole blocks, or a pipe, whose
// reads return what the writer has put in so far; the writer may keep its
// end open after the text, so that a read for more would wait for ever.
enum class Source { kFile, kPipe, kHeldPipe };

// A descriptor opened in the wrong direction fails every read, or every
// write, with EBADF.
enum class Fault { kNone, kRead, kWrite };

struct Outcome {
    int status = -1;
    std::string out;
    std::string messages;
};

blockio::FilePtr openFile(const std::string& path, const char* mode) {
    blockio::FilePtr F(std::fopen(path.c_str(), mode));
    if (!F)
        throw std::runtime_error("cannot open " + path);
    return F;
}

// The read end of a pipe that a thread fills with the text and then closes,
// at once or, when held, only once the pipe source goes.
class PipeSource {
public:
    explicit PipeSource(const std::string& text, bool held = false) {
        int fds[2];
        if (::pipe(fds) != 0)
            throw std::runtime_error("pipe failed");
        // A run that stops reading early must not end the test by SIGPIPE.
        std::signal(SIGPIPE, SIG_IGN);
        read_ = fds[0];
        writer_ = std::thread([&text, fd = fds[1], held, gone = gone_.get_future()] {
            for (size_t at = 0; at < text.size();) {
                const ssize_t n = ::write(fd, text.data() + at, text.size() - at);
                if (n <= 0)
                    break;
                at += static_cast<size_t>(n);
            }
            if (held)
                gone.wait();
            ::close(fd);
        });
    }
    ~PipeSource() {
        gone_.set_value();
        ::close(read_);
        writer_.join();
    }
    int fd() const { return read_; }

private:
    int read_ = -1;
    std::promise<void> gone_;
    std::thread writer_;
};

Outcome convert(const std::string& input, const Settings& how = settings(),
                Source source = Source::kFile, Fault fault = Fault::kNone) {
    // One directory for every run: removing one costs more than most runs.
    static const testutil::TempDir dir;
    const std::string inPath = dir.file("in.ig"), outPath = dir.file("out.fa");
    testutil::writeFile(inPath, input);
    testutil::writeFile(outPath, "");
    const blockio::FilePtr in = openFile(inPath, fault == Fault::kRead ? "ab" : "rb");
    blockio::FilePtr out = openFile(outPath, fault == Fault::kWrite ? "rb" : "wb");
    char* messages = nullptr;
    size_t size = 0;
    blockio::FilePtr log(open_memstream(&messages, &size));
    if (!log)
        throw std::runtime_error("open_memstream failed");

    Outcome r;
    if (source != Source::kFile) {
        const PipeSource pipe(input, source == Source::kHeldPipe);
        r.status = recast::convert(how, pipe.fd(), fileno(out.get()), "in.ig", log.get());
    } else {
        r.status = recast::convert(how, fileno(in.get()), fileno(out.get()), "in.ig", log.get());
    }
    log.reset();  // closing it leaves the text in messages
    r.messages.assign(messages, size);
    std::free(messages);
    out.reset();
    r.out = testutil::readFile(outPath);
    return r;
}

// What the filter keeps of sequence text, written apart from the converter:
// letters and '-', upper-cased with kUpper, without n and N with kNoN.
std::string kept(const std::string& s, unsigned flags) {
    std::string k;
    for (char c : s) {
        const bool upper = c >= 'A' && c <= 'Z', lower = c >= 'a' && c <= 'z';
        if (!upper && !lower && c != '-')
            continue;
        if ((flags & kNoN) && (c == 'n' || c == 'N'))
            continue;
        k += (flags & kUpper) && lower ? static_cast<char>(c - 'a' + 'A') : c;
    }
    return k;
}

// Text whose lines end with CR alone.
std::string crOnly(std::string text) {
    std::replace(text.begin(), text.end(), '\n', '\r');
    return text;
}

std::string failure(const char* what, int err) {
    return std::string("Failed to ") + what + ": " + std::strerror(err) + "\n";
}

// ---------------------------------------------------------------------------
// The "-n" value
// ---------------------------------------------------------------------------

TEST(RecastLineLen, ReadsALeadingDecimalNumber) {
    struct Case {
        const char* text;
        bool read;
        int value;  // 0 where nothing is read
    };
    const Case cases[] = {
        {"60", true, 60},
        {" \t+60abc", true, 60},
        {"-8", true, -8},
        {"4", true, 4},
        {"99999999999", true, INT_MAX},
        {"-99999999999", true, INT_MIN},
        {"", false, 0},
        {"abc", false, 0},
        {"-", false, 0},
        {"x60", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        int lineLen = 12345;
        EXPECT_EQ(text::parseLineWidth(c.text, lineLen), c.read);
        EXPECT_EQ(lineLen, c.read ? c.value : 12345);
    }
}

// ---------------------------------------------------------------------------
// Re-flowing bodies
// ---------------------------------------------------------------------------

TEST(RecastReflow, BodiesOfAnyInputWidthComeOutInLinesOfTheSetWidth) {
    // Letters of both cases, N, gaps and characters the filter drops.
    const std::string body = randomText(347, 1, "ACGTacgtNn-*1 \r");
    struct Width {
        int set;  // Settings::lineLen
        unsigned flags;
        int64_t lines;  // letters per output line; 0: one line
    };
    const Width widths[] = {
        {70, 0, 70}, {5, 0, 5},   {60, kUpper, 60},  {71, kNoN, 71},  {4, 0, 70},
        {0, 0, 70},  {-8, 0, 70}, {10, kOneLine, 0}, {1000, 0, 1000}, {7, kUpper | kNoN, 7},
    };
    for (size_t inWidth : {size_t{1}, size_t{13}, size_t{70}, size_t{71}, body.size()}) {
        for (const Width& w : widths) {
            SCOPED_TRACE("input lines of " + std::to_string(inWidth) + ", width " +
                         std::to_string(w.set) + ", flags " + std::to_string(w.flags));
            const std::string letters = kept(body, w.flags);
            const std::string lines =
                w.lines == 0 ? letters + "\n" : reflow(letters, static_cast<size_t>(w.lines));
            const Outcome fasta =
                convert(">s desc\n" + reflow(body, inWidth) + ">t\nAC\n", settings(w.set, w.flags));
            EXPECT_EQ(fasta.status, 0);
            EXPECT_EQ(fasta.out, ">s desc\n" + lines + ">t\nAC\n");
            const Outcome ig =
                convert(";c\nname x\n" + reflow(body + "1", inWidth) + ";d\nt\nAC1\n",
                        settings(w.set, w.flags));
            EXPECT_EQ(ig.status, 0);
            EXPECT_EQ(ig.out, ">name\n" + lines + ">t\nAC\n");
        }
    }
}

// ---------------------------------------------------------------------------
// Whole texts: headers, comment blocks, statuses
// ---------------------------------------------------------------------------

struct TextCase {
    const char* name;
    std::string input;
    Settings how;
    std::string out;
    int status = 0;
    std::string messages = "";
};

std::ostream& operator<<(std::ostream& os, const TextCase& c) {
    return os << c.name;
}

const std::string kNotSequenceText = "File is not in IG or FASTA format.\n";
const std::string kCrOnly = "'in.ig' ends its lines with CR only\n";
// A CRLF header line whose CR is the last of the 64 KiB the first line is
// probed over, its line feed the first byte after them.
const std::string kCrlfAtTheProbeEdge = ">" + std::string(64 * 1024 - 2, 'h') + "\r\n";

std::vector<TextCase> textCases() {
    const Settings plain = settings();
    return {
        // IG comment blocks and the annotation they hand to the header.
        {"AnnotationGoesIntoTheHeader", "; FRAGMENT 1 -> 120 from chr1\nseq1 more\nACGT1\n", plain,
         ">seq1 FRAGMENT 1 -> 120 from chr1\nACGT\n"},
        {"BlockWithoutAnnotation", "; one\n; two\nname\nAC1\n", plain, ">name\nAC\n"},
        {"LaterMatchReplacesAndMismatchKeeps",
         "; FRAGMENT 1 -> 2\n; x FRAGMENT -3->+4 b\n; FRAGMENT 5\n; FRAGMENT 6 -> x\nn\nAC1\n",
         plain, ">n FRAGMENT -3->+4 b\nAC\n"},
        {"AnnotationServesOneHeader", "; FRAGMENT 1 -> 2\nn1\nAC1\n; none\nn2\nGT1\n", plain,
         ">n1 FRAGMENT 1 -> 2\nAC\n>n2\nGT\n"},
        {"OnlyTheFirstKeywordOfALineCounts", "; FRAGMENT x FRAGMENT 1 -> 2\nn\nAC1\n", plain,
         ">n\nAC\n"},
        {"NameLineOfBlanksWithAnnotation", ";FRAGMENT 1 -> 2\n \t \nAC1\n", plain,
         "> FRAGMENT 1 -> 2\nAC\n"},
        {"NameLineLastWithoutBreak", ";FRAGMENT 1 -> 2\nname", plain, ">name FRAGMENT 1 -> 2\n\n"},
        {"FlagsOnIgBody", ";c\nn\nacgtnNAC-1\nggn2\n", settings(5, kUpper | kNoN),
         ">n\nACGTA\nC-GG\n"},
        {"FastaAndIgMixed", ">f one\r\nac\n;c\ng two\nGT1\n>h\n", settings(kDefaultWidth, kUpper),
         ">f one\r\nAC\n>g\nGT\n>h\n\n"},
        {"BlankLinesBeforeTheFirstHeader", "\n\n>s\nAC\n\nGT\n", plain, ">s\nACGT\n"},

        // The end inside a comment block ends the output where it stands.
        {"EndsInsideCommentBlock", ">s\nAC\n;c\n", plain, ">s\nAC"},
        {"EndsInsideCommentBlockWithAnnotationWaiting",
         "; FRAGMENT 1 -> 2\nn\nAC1\n; next\n; FRAGMENT 3 -> 4\n", plain, ">n FRAGMENT 1 -> 2\nAC"},
        {"OnlyComments", ";a\n;b", plain, ""},

        // Texts that are not sequence text.
        {"EmptyText", "", plain, "", 4},
        {"OnlyLineBreaks", "\n\n\n", plain, "", 4},
        {"OneCharacterAfterBreaks", "\n>", plain, "", 4},
        {"LetterFirst", "ACGT\n>a\nAC\n", plain, "", 3, kNotSequenceText},
        {"BlankFirst", "\n >a\nAC\n", plain, "", 3, kNotSequenceText},
        // Gzip is inflated on the way: a stream cut in its header fails.
        {"GzipCutInItsHeader", std::string("\x1f\x8b\x08\0\0\0", 6), plain, "", 3,
         "in.ig: the gzip stream is truncated\n"},
        {"Bzip2", "BZh91AY&SY", plain, "", 3, "in.ig is compressed (bzip2); decompress it first\n"},
        {"BzipSignatureWithoutLevel", "BZhx\n", plain, "", 3, kNotSequenceText},
        {"Xz", std::string("\xfd\x37zXZ\0\0", 7), plain, "", 3,
         "in.ig is compressed (xz); decompress it first\n"},
        {"Zstd", "\x28\xb5\x2f\xfd\x24", plain, "", 3,
         "in.ig is compressed (zstd); decompress it first\n"},
        {"SignatureAfterABlankLine", "\n\x1f\x8b\x08\n", plain, "", 3, kNotSequenceText},

        // Lines ended by CR alone would make the whole text one header line.
        {"CrOnlyFasta", ">s1\rACGT\r>s2\rGG\r", plain, "", 3, kCrOnly},
        {"CrOnlyIg", ";c\r; FRAGMENT 1 -> 2\rs\rAC1\r", plain, "", 3, kCrOnly},
        {"CrOnlyStartingWithAnEmptyLine", "\r>s\rAC\r", plain, "", 3, kCrOnly},
        {"CrOnlyOneHeaderLine", ">s\r", plain, "", 3, kCrOnly},
        // Known from the first 64 KiB, before any of the header is written.
        {"CrOnlyLongerThanAnOutputBlock", crOnly(">s\n" + reflow(randomText(3 * kBlock, 18), 60)),
         plain, "", 3, kCrOnly},
        {"CrInsideAHeaderEndedByALineFeed", ">s a\rb\nAC\n", plain, ">s a\rb\nAC\n"},
        {"CrlfFirstLineWithItsCrAtTheEndOfTheProbe", kCrlfAtTheProbeEdge + "AC\r\n", plain,
         kCrlfAtTheProbeEdge + "AC\n"},
        {"FirstLineLongerThanTheProbeWithoutCr", ">" + std::string(70000, 'x') + "\nAC\n", plain,
         ">" + std::string(70000, 'x') + "\nAC\n"},
    };
}

class RecastText : public ::testing::TestWithParam<TextCase> {};

TEST_P(RecastText, GivesItsOutputStatusAndMessages) {
    const TextCase& c = GetParam();
    for (Source source : {Source::kFile, Source::kPipe}) {
        SCOPED_TRACE(source == Source::kFile ? "from a file" : "from a pipe");
        const Outcome r = convert(c.input, c.how, source);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.messages, c.messages);
        EXPECT_EQ(r.status, c.status);
    }
}

INSTANTIATE_TEST_SUITE_P(Recast, RecastText, ::testing::ValuesIn(textCases()),
                         [](const ::testing::TestParamInfo<TextCase>& info) {
                             return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------
// Read and write errors
// ---------------------------------------------------------------------------

TEST(RecastErrors, AFailedReadOrWriteEndsTheRunWithItsStatus) {
    struct Case {
        const char* label;
        std::string input;
        Fault fault;
        int status;
        std::string messages;
    };
    const Case cases[] = {
        {"Read", ">a\nACGT\n", Fault::kRead, 10, failure("read input", EBADF)},
        {"WriteAtTheEnd", ">a\nACGT\n", Fault::kWrite, 20, failure("write output", EBADF)},
        // Fills the output block several times over: the run stops at the
        // first failed write.
        {"WriteOfManyBlocks", ">a\n" + randomText(3 * kBlock, 2) + "\n", Fault::kWrite, 20,
         failure("write output", EBADF)},
        {"WriteInsideCommentBlock", ">a\nACGT\n;c\n", Fault::kWrite, 20,
         failure("write output", EBADF)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const Outcome r = convert(c.input, settings(), Source::kFile, c.fault);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.messages, c.messages);
        EXPECT_EQ(r.out, "");
    }
}

// ---------------------------------------------------------------------------
// Lines that meet or cross the input block's end
// ---------------------------------------------------------------------------

TEST(RecastBlocks, HeaderRightAtTheBlockEnd) {
    // The line break before the next header falls on the last bytes of the
    // first block, or just past it.
    const std::string head = ">a\n";
    for (size_t breakAt = kBlock - 3; breakAt <= kBlock + 1; ++breakAt) {
        const std::string data = randomText(breakAt - head.size(), 3);
        for (const char* next : {">b\nAC\n", ";c\nb\nAC1\n"}) {
            SCOPED_TRACE(std::to_string(breakAt) + " " + next);
            const Outcome r = convert(head + data + "\n" + next);
            EXPECT_EQ(r.status, 0);
            EXPECT_TRUE(r.out == head + reflow(data, kDefaultWidth) + ">b\nAC\n")
                << "output differs";
        }
    }
}

TEST(RecastBlocks, AnnotationSplitBetweenBlocks) {
    // The keyword, or the numbers and arrow after it, start around the end
    // of the first block.
    for (size_t offset = kBlock - 20; offset <= kBlock + 4; ++offset) {
        SCOPED_TRACE(offset);
        const std::string comment = ";" + std::string(offset - 1, 'x') + "FRAGMENT 10 -> 20 e\n";
        const Outcome r = convert(comment + "name\nAC1\n");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, ">name FRAGMENT 10 -> 20 e\nAC\n");
    }
}

TEST(RecastBlocks, LinesLongerThanABlockAreOneLine) {
    const std::string name = randomText(kBlock + 300, 4, "abcXYZ_.|");
    // Header text that would read as sequence or as a new header if it were
    // cut into several lines.
    const std::string header = ">h " + randomText(2 * kBlock + 17, 5, "AC>;  1") + "\n";
    const std::string tail = randomText(kBlock + 100, 6, "ACGT ->;");
    const std::string named = ">" + name + " FRAGMENT 1 -> 2\nAC\n";
    struct Case {
        const char* label;
        std::string input, out;
    };
    const Case cases[] = {
        {"FastaHeader", header + "ACGT\n" + header + "GG\n", header + "ACGT\n" + header + "GG\n"},
        {"CommentWithoutAnnotation",
         ";" + randomText(2 * kBlock, 7, "FRAGMENT ->12") + "\nname\nAC1\n", ">name\nAC\n"},
        {"Annotation", "; FRAGMENT 1 -> 2 " + tail + "\nname\nAC1\n",
         ">name FRAGMENT 1 -> 2 " + tail + "\nAC\n"},
        {"NameWord", "; FRAGMENT 1 -> 2\n" + name + " rest\nAC1\n", named},
        {"NameWordAtTheEnd", "; FRAGMENT 1 -> 2\n" + name + "\nAC1\n", named},
        {"BlanksBeforeTheName",
         "; FRAGMENT 1 -> 2\n" + std::string(kBlock + 5, ' ') + name + "\tx\nAC1\n", named},
    };
    for (const Case& c : cases) {
        for (Source source : {Source::kFile, Source::kPipe}) {
            SCOPED_TRACE(std::string(c.label) + (source == Source::kFile ? " file" : " pipe"));
            const Outcome r = convert(c.input, settings(), source);
            EXPECT_EQ(r.status, 0);
            EXPECT_TRUE(r.out == c.out) << "output differs";
        }
    }
}


// ---------------------------------------------------------------------------
// Every vector level and every way of reading: the same output
// ---------------------------------------------------------------------------

// A gzip member of text, made by zlib.
std::string gzipped(const std::string& text) {
    return testutil::deflated(text, 15 + 16);
}

struct SameCase {
    const char* name;
    std::string input;
    bool large = false;  // converted with fewer settings
};

// Texts that put each kind of line at every offset from a vector, an input
// block and a chunk edge.
std::vector<SameCase> sameCases() {
    std::string widths = ">every width\n";
    for (uint32_t w = 0; w <= 100; ++w)
        widths += randomText(w, w, "ACGTacgtNn") + "\n";
    std::string headers;
    for (uint32_t i = 0; i <= 130; ++i)
        headers += ">h" + std::to_string(i) + "\n" + randomText(i, i + 500, "ACGTn-") + "\n";
    const std::string others = reflow(randomText(6000, 3, "ACGTNnacgt-* 1\t\x7f\xe9.\x01"), 37) +
                               reflow(randomText(3000, 4, "AC-GT 12"), 64);
    const std::string ig =
        "; FRAGMENT 1 -> 120 from chr1\n;more\nseq1 rest\n" + reflow(randomText(200, 5), 60) +
        "1\n;c\n  n2\t\n" + reflow(randomText(333, 6, "acgtn"), 50) + "2\n;x FRAGMENT -5->+7\n;\n" +
        "empty\n;c\nnext\nAC1\n";
    const std::string longLine = randomText(2 * kBlock + 13, 7, "ACGTacgtNn-");
    return {
        {"LinesOfEveryWidth", widths},
        {"HeadersAtEveryOffset", headers},
        {"OtherBytesAmongTheLetters", ">o\n" + others},
        {"CarriageReturns", ">c one\r\n" + reflow(randomText(2000, 8, "ACGTn"), 61, "\r") + ">d\r\n"},
        {"CrlfFirstLineAtTheEdgeOfItsProbe", kCrlfAtTheProbeEdge + "AC\r\n;c\r\nn\r\nGT\r\n"},
        {"IgRecords", ig},
        {"IgAndFastaMixed", ">f\n" + reflow(randomText(300, 9), 70) + ig + ">g\nAC\n;c\n"},
        {"EndsWithoutLineBreak", ">a\n" + randomText(1000, 10, "ACGTN") + "\n" + randomText(99, 11)},
        // The last read is shorter than the one before, so that letters of
        // that one lie past the end of the text.
        {"EndsWithoutLineBreakAfterALongerRead",
         ">a\n" + randomText(kBlock + 150000, 12) + "\n" + randomText(100, 13), true},
        {"LinesLongerThanABlock",
         ">" + randomText(kBlock + 99, 14, "ab c") + "\n" + longLine + "\n;" +
             std::string(kBlock, 'x') + " FRAGMENT 3 -> 4 " + randomText(kBlock, 15) + "\nname\n" +
             longLine + "1\n",
         true},
        {"Gzip", gzipped(ig + widths + headers)},
        {"GzipTruncated", gzipped(widths + ig).substr(0, 700)},
        {"GzipThenText", gzipped(ig) + ">t\nAC\n"},
        {"NotSequenceText", "ACGT\n>a\nAC\n"},
        {"OnlyLineBreaks", "\n\n\n"},
        {"EndsInsideACommentBlock", ">s\n" + randomText(100, 16) + "\n;c\n"},
    };
}

// Line widths around the vector widths, and the flags.
std::vector<Settings> sameSettings(bool large) {
    if (large)
        return {settings(), settings(5, kUpper), settings(33, kNoN), settings(70, kOneLine)};
    return {settings(),     settings(5),           settings(16, kUpper),
            settings(31),   settings(33, kNoN),    settings(70, kOneLine),
            settings(7, kUpper | kNoN)};
}

class RecastLevel : public ::testing::TestWithParam<simd::Level> {};

TEST_P(RecastLevel, GivesTheScalarOutputFromAFileAndFromAPipe) {
    const simd::Level level = GetParam();
    if (simd::level() < level)
        GTEST_SKIP() << "neither this processor nor this build has the level";
    for (const SameCase& c : sameCases()) {
        for (const Settings& how : sameSettings(c.large)) {
            SCOPED_TRACE(std::string(c.name) + ", width " + std::to_string(how.lineLen) +
                         (how.toUpper ? " -uc" : "") + (how.noN ? " -unseq" : "") +
                         (how.oneLine ? " -ol" : ""));
            Outcome want;
            {
                const testutil::LevelLimit scalar(simd::kScalar);
                want = convert(c.input, how);
            }
            const testutil::LevelLimit limit(level);
            for (Source source : {Source::kFile, Source::kPipe}) {
                SCOPED_TRACE(source == Source::kFile ? "from a file" : "from a pipe");
                const Outcome got = convert(c.input, how, source);
                EXPECT_EQ(got.status, want.status);
                EXPECT_EQ(got.messages, want.messages);
                EXPECT_TRUE(got.out == want.out) << "output differs";
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Recast, RecastLevel,
                         ::testing::Values(simd::kScalar, simd::kSse2, simd::kAvx2),
                         [](const auto& info) { return testutil::levelName(info.param); });

// ---------------------------------------------------------------------------
// Failures, and runs that end before their input
// ---------------------------------------------------------------------------

TEST(RecastReading, FailuresAndEarlyEndsFromFilesAndPipes) {
    struct Case {
        const char* label;
        std::string input;
        Source source;
        Fault fault;
        int status;
        std::string messages;
    };
    const std::string big = ">a\n" + randomText(3 * kBlock, 17) + "\n";
    const Case cases[] = {
        {"ReadFails", big, Source::kFile, Fault::kRead, 10, failure("read input", EBADF)},
        {"WriteFailsFromAFile", big, Source::kFile, Fault::kWrite, 20,
         failure("write output", EBADF)},
        // The writer of the pipe never closes it: the run ends without
        // waiting for more.
        {"WriteFailsFromAPipeLeftOpen", big, Source::kHeldPipe, Fault::kWrite, 20,
         failure("write output", EBADF)},
        {"NotSequenceTextFromAPipeLeftOpen", "ACGT\n" + big, Source::kHeldPipe, Fault::kNone, 3,
         kNotSequenceText},
        {"Bzip2FromAPipeLeftOpen", "BZh91AY&SY" + big, Source::kHeldPipe, Fault::kNone, 3,
         "in.ig is compressed (bzip2); decompress it first\n"},
        {"CrOnlyFromAPipeLeftOpen", crOnly(big), Source::kHeldPipe, Fault::kNone, 3, kCrOnly},
        // 14 bytes: chunks of 7 end with the text, and its last piece cannot
        // tell that nothing follows.
        {"CrOnlyEndingWithAChunk", crOnly(">s\nACGTACGTAC\n"), Source::kFile, Fault::kNone, 3,
         kCrOnly},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const Outcome got = convert(c.input, settings(), c.source, c.fault);
        EXPECT_EQ(got.status, c.status);
        EXPECT_EQ(got.messages, c.messages);
        EXPECT_EQ(got.out, "");
    }
}
}  // namespace
