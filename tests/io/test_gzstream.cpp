// Tests of gzip input: the decoder on small buffers (members and blocks made
// here, read a few bytes at a time so that every boundary falls everywhere),
// and both programs on streams that gzip and bgzip make, whole and damaged.

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "io/blockio.h"
#include "io/gzstream.h"
#include "seqtext.h"
#include "testutil.h"

using gzstream::Fault;
using seqtext::randomText;
using testutil::RunResult;
using testutil::TempDir;

namespace {

// ---------------------------------------------------------------------------
// Compressed text made here, with zlib, apart from the decoder
// ---------------------------------------------------------------------------

// Raw deflate data (no wrapper) of text.
std::string deflateRaw(const std::string& text, int level) {
    // Negative window bits make zlib write bare deflate data with no header or trailer; the 15
    // keeps the full 32 KiB window. The callers below add the gzip wrapper by hand.
    return testutil::deflated(text, -15, level);
}

// Gzip stores its trailer and length fields low byte first, so 0x01020304 becomes the bytes 04 03
// 02 01 whatever the byte order of the host.
std::string le32(uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[i] = static_cast<char>(v >> (8 * i));
    return s;
}

// An empty text gives 0, which is what the trailer of an empty member has to hold. The length is
// narrowed to uInt, so a text must stay below 4 GiB.
uint32_t crcOf(const std::string& text) {
    return static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
}

// One gzip member: the fixed header, the deflate data, CRC and size.
std::string member(const std::string& text, int level = 6) {
    // The explicit length of 10 is needed because the header holds zero bytes: built from the bare
    // literal, the string would stop at the first of them. The flags byte is 0, so the deflate
    // data follows the header directly.
    return std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10) + deflateRaw(text, level) +
           le32(crcOf(text)) + le32(static_cast<uint32_t>(text.size()));
}

// Blocked members of at most `per` text bytes each, every one with a BC
// field giving its whole size less one; eof adds the empty closing block.
std::string blocks(const std::string& text, size_t per = 60000, bool eof = true) {
    std::string out;
    auto block = [&out](const std::string& piece) {
        // The data is compressed before the header is built, since the header carries the size of
        // the whole block.
        const std::string data = deflateRaw(piece, 6);
        // The header takes 18 bytes (12 fixed, counting the extra field's length, and 6 for the BC
        // field) and the trailer 8. An empty piece deflates to 2 bytes, so the closing block is 18
        // + 2 + 8 = 28 bytes, and its BC field holds 27.
        const size_t size = 18 + data.size() + 8;
        // The literal is split before BC because B and C are hex digits, and the escape for the
        // zero byte would swallow them. These are the first 16 bytes; the two size bytes follow.
        std::string head("\x1f\x8b\x08\x04\x00\x00\x00\x00\x00\xff\x06\x00" "BC\x02\x00", 16);
        // The size field has 16 bits, so a block may be at most 65536 bytes long. The default of
        // 60000 text bytes leaves room for the wrapper and for data that hardly compresses.
        head += static_cast<char>((size - 1) & 0xff);
        head += static_cast<char>((size - 1) >> 8);
        out += head + data + le32(crcOf(piece)) + le32(static_cast<uint32_t>(piece.size()));
    };
    // An empty text makes no data block here, so only the closing block remains. A `per` of 0
    // would never advance.
    for (size_t at = 0; at < text.size(); at += per)
        block(text.substr(at, per));
    if (eof)
        block("");
    return out;
}

// ---------------------------------------------------------------------------
// Decoding in-process
// ---------------------------------------------------------------------------

// A source over a string that hands out at most `step` bytes a read, and
// fails with EIO where told to.
class StringSource : public blockio::Source {
public:
    // With the default failAt the position never reaches the failing offset, and the bound it sets
    // in read() has no effect.
    StringSource(std::string data, size_t step, size_t failAt = std::string::npos)
        : data_(std::move(data)), step_(step), failAt_(failAt) {}
    long read(char* p, size_t n) override {
        // The position does not move on a failure, so each later read fails the same way. As this
        // is tested before the end of the data, a failAt equal to the data's size gives an error
        // instead of an end of file.
        if (at_ == failAt_) {
            err_ = EIO;
            return -1;
        }
        // failAt is one of the bounds, so a read stops exactly there and the bytes before it are
        // handed out first. With a step of 7 and failAt at 10, large reads give 7 bytes, then 3,
        // then -1. At the end of the data the count comes out as 0.
        const size_t end = std::min({data_.size(), at_ + n, at_ + step_, failAt_});
        std::memcpy(p, data_.data() + at_, end - at_);
        const size_t k = end - at_;
        at_ = end;
        return static_cast<long>(k);
    }
    int error() const override { return err_; }

private:
    std::string data_;
    size_t step_, failAt_;
    size_t at_ = 0;
    int err_ = 0;
};

// The result keeps the text apart from the way the reading ended. A damaged stream shows in
// `fault` with err 0, a failed source in `err` with the fault kNone, and both end with last at -1.
struct Decoded {
    std::string text;
    long last = 0;  // what the final read returned: 0 or -1
    Fault fault = Fault::kNone;
    int err = 0;
    bool compressed = false;
};

// The whole of what a decoder gives, read `take` bytes at a time.
Decoded decode(const std::string& data, size_t step, size_t take, const gzstream::Options& o,
               size_t failAt = std::string::npos) {
    StringSource raw(data, step, failAt);
    gzstream::Decoder d(raw, o);
    Decoded r;
    std::vector<char> buf(take);
    for (;;) {
        const long n = d.read(buf.data(), take);
        // Text from earlier reads stays in r.text when the last read fails, which lets the damage
        // tests check what came through before the fault.
        if (n <= 0) {
            r.last = n;
            break;
        }
        r.text.append(buf.data(), static_cast<size_t>(n));
    }
    // The state is asked for only after the last read, when a fault in the stream's trailer or
    // after its end has had its chance to show.
    r.fault = d.faultKind();
    r.err = d.error();
    r.compressed = d.compressed();
    return r;
}

// How a decoder reads: source step, bytes a read, and its options.
struct Way {
    const char* label;
    size_t step, take;
    gzstream::Options options;
};

// The three ways differ in source step, caller's read size and decoder options together. The first
// has the source give single bytes to a decoder whose read size is 5, while the caller takes 3 at
// a time; the second reads ahead with two threads from a source giving 7 bytes; the third leaves
// the options at their defaults.
std::vector<Way> ways() {
    gzstream::Options tiny;
    tiny.readSize = 5;
    tiny.chunkSize = 1;  // raised to one block
    tiny.ahead = false;
    tiny.threads = 1;
    gzstream::Options aheadTwo;
    aheadTwo.readSize = 4096;
    aheadTwo.chunkSize = 100000;
    aheadTwo.ahead = true;
    aheadTwo.threads = 2;
    return {
        {"ByteSteps", 1, 3, tiny},
        {"OddStepsAhead", 7, 1000, aheadTwo},
        {"Defaults", 1 << 20, 256 * 1024, gzstream::Options()},
    };
}

// Text of many lines, long enough for several blocks, lines crossing them.
std::string manyLines() {
    // The index serves as the seed and sets the length asked for, 50 to 219 letters, so records
    // differ from one another. The loop stops with the first record that reaches 200000 bytes,
    // which makes four data blocks at 60000 bytes each.
    std::string text;
    for (uint32_t i = 0; text.size() < 200000; ++i)
        text += ">r" + std::to_string(i) + "\n" + randomText(50 + i % 170, i, "ACGTN") + "\n";
    return text;
}

// The text and the forms of it most cases cut, made once a process. The
// tables of cases below are built in every process of the area (the test
// names come from them), so each case makes its bytes only when it runs.
struct Texts {
    std::string t, a, b;        // the text, and cut in two
    std::string m, bl, ma, mb;  // t as one member and as blocks; a and b as members
};

// The static local is built on the first call and shared by reference from then on, so a test
// process that runs no case needing it never pays for the compression.
const Texts& texts() {
    static const Texts x = [] {
        Texts r;
        r.t = manyLines();
        // The cut is no multiple of the block size: as blocks, `a` makes one of 60000 bytes and
        // one of 10001. Since a + b is t, any joining of the two compressed parts must decode to
        // the whole text.
        r.a = r.t.substr(0, 70001);
        r.b = r.t.substr(70001);
        r.m = member(r.t);
        r.bl = blocks(r.t);
        r.ma = member(r.a);
        r.mb = member(r.b);
        return r;
    }();
    return x;
}

using Make = std::string (*)();

// The bytes are given as plain function pointers, so the lambdas in the table must not capture
// anything. Listing the cases then costs nothing but the pointers.
struct StreamCase {
    const char* name;
    Make data;  // as the source holds it
    Make text;  // what it decodes to
    bool compressed;
};

std::string none() { return ""; }
std::string whole() { return texts().t; }

// Both magic bytes are needed before input counts as gzip: a lone 0x1f, or 0x1f followed by
// another byte, comes through unchanged as plain text. An empty member gives no text but still
// counts as compressed, and one between two others must not be taken for the end of the stream.
std::vector<StreamCase> streamCases() {
    return {
        {"Empty", none, none, false},
        {"PlainText", whole, whole, false},
        {"OneMagicByte", [] { return std::string("\x1f"); }, [] { return std::string("\x1f"); },
         false},
        {"SecondByteNotMagic", [] { return std::string("\x1f\x8c rest"); },
         [] { return std::string("\x1f\x8c rest"); }, false},
        {"Member", [] { return texts().m; }, whole, true},
        {"MemberFastest", [] { return member(texts().t, 1); }, whole, true},
        {"MemberBest", [] { return member(texts().t, 9); }, whole, true},
        {"EmptyMember", [] { return member(""); }, none, true},
        {"Members", [] { return texts().ma + member("") + texts().mb; }, whole, true},
        {"Blocks", [] { return texts().bl; }, whole, true},
        {"SmallBlocks", [] { return blocks(texts().t, 1000); }, whole, true},
        {"BlocksWithoutEofBlock", [] { return blocks(texts().t, 60000, false); }, whole, true},
        {"OnlyEofBlock", [] { return blocks(""); }, none, true},
        {"BlocksThenMember", [] { return blocks(texts().a) + texts().mb; }, whole, true},
        {"MemberThenBlocks", [] { return texts().ma + blocks(texts().b); }, whole, true},
    };
}

class DecodeStream : public ::testing::TestWithParam<StreamCase> {};

TEST_P(DecodeStream, GivesTheTextWhateverTheReadSizes) {
    const StreamCase& c = GetParam();
    const std::string data = c.data(), text = c.text();
    for (const Way& w : ways()) {
        SCOPED_TRACE(w.label);
        const Decoded r = decode(data, w.step, w.take, w.options);
        // The texts are compared inside EXPECT_TRUE so that a mismatch prints two sizes and not
        // some 200000 bytes of text.
        EXPECT_TRUE(r.text == text) << r.text.size() << " bytes, want " << text.size();
        EXPECT_EQ(r.last, 0);
        EXPECT_EQ(r.fault, Fault::kNone);
        EXPECT_EQ(r.err, 0);
        EXPECT_EQ(r.compressed, c.compressed);
    }
}

INSTANTIATE_TEST_SUITE_P(Gzstream, DecodeStream, ::testing::ValuesIn(streamCases()),
                         [](const ::testing::TestParamInfo<StreamCase>& info) {
                             // The name becomes part of the test's name, so the table's names must
                             // be unique and made of letters and digits only.
                             return std::string(info.param.name);
                         });

// A damaged stream: the text before the damage at most, then the fault.
struct DamageCase {
    const char* name;
    Make data;
    Fault fault;
    Make text;  // a prefix of it, at least the bytes of `sure`, comes through
    Make sure;
    // A member inflated as a stream is checked at its end only: what it gave
    // before may be wrong (but never more than the text).
    bool checked = true;
};

// XOR with a nonzero mask changes the byte whatever it was, so the damage is certain. The string
// is taken by value, which leaves the shared texts intact; `at` must lie inside it.
std::string flipped(std::string s, size_t at) {
    s[at] = static_cast<char>(s[at] ^ 0x55);
    return s;
}

// This is the 70001 bytes of the first part, nearer a third of the text than a half. Cases whose
// first member is whole use it as the least that must come through.
std::string firstHalf() { return texts().a; }

// Offsets count back from the end of a member, whose last 8 bytes are the CRC and then the size:
// size() - 8 hits the CRC and size() - 2 the length. A lone magic byte after a member is a
// truncated stream, although the same byte alone at the start of the input is plain text.
std::vector<DamageCase> damageCases() {
    // The closing block is 18 + 2 + 8 bytes. Stepping back over it and 8 more lands on the CRC of
    // the last data block; LastBlockCut drops it together with that block's trailer and 92 bytes
    // of its data.
    static constexpr size_t eofBlock = 28;
    return {
        {"FlippedDeflateByte", [] { return flipped(texts().m, texts().m.size() / 2); },
         Fault::kCorrupt, whole, none, false},
        {"FlippedCrc", [] { return flipped(texts().m, texts().m.size() - 8); }, Fault::kCorrupt,
         whole, none},
        {"FlippedSize", [] { return flipped(texts().m, texts().m.size() - 2); }, Fault::kCorrupt,
         whole, none},
        {"CutInsideHeader", [] { return texts().m.substr(0, 5); }, Fault::kTruncated, none, none},
        {"CutInsideData", [] { return texts().m.substr(0, texts().m.size() / 2); },
         Fault::kTruncated, whole, none},
        {"CutInsideTrailer", [] { return texts().m.substr(0, texts().m.size() - 3); },
         Fault::kTruncated, whole, none},
        {"SecondMemberCut", [] { return texts().ma + texts().mb.substr(0, 30); },
         Fault::kTruncated, whole, firstHalf},
        {"SecondMemberHeaderOnly", [] { return texts().ma + texts().mb.substr(0, 2); },
         Fault::kTruncated, whole, firstHalf},
        {"MagicByteAfterMember", [] { return texts().ma + "\x1f"; }, Fault::kTruncated, firstHalf,
         firstHalf},
        {"GarbageAfterMember", [] { return texts().ma + "garbage\n"; }, Fault::kTrailing,
         firstHalf, firstHalf},
        {"ZerosAfterMember", [] { return texts().ma + std::string(8, '\0'); }, Fault::kTrailing,
         firstHalf, firstHalf},
        {"GarbageAfterEofBlock", [] { return texts().bl + "x"; }, Fault::kTrailing, whole, whole},
        {"FlippedBlockData", [] { return flipped(texts().bl, texts().bl.size() / 2); },
         Fault::kCorrupt, whole, none},
        {"FlippedBlockCrc", [] { return flipped(texts().bl, texts().bl.size() - eofBlock - 8); },
         Fault::kCorrupt, whole, none},
        {"LastBlockCut", [] { return texts().bl.substr(0, texts().bl.size() - eofBlock - 100); },
         Fault::kTruncated, whole, none},
        {"BlockHeaderCut", [] { return texts().bl.substr(0, 14); }, Fault::kTruncated, none, none},
        {"BlocksThenCutMember",
         [] { return blocks(texts().a) + texts().mb.substr(0, texts().mb.size() - 1); },
         Fault::kTruncated, whole, firstHalf},
    };
}

class DecodeDamage : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DecodeDamage, GivesTheTextBeforeTheDamageThenTheFault) {
    const DamageCase& c = GetParam();
    const std::string data = c.data(), text = c.text();
    for (const Way& w : ways()) {
        SCOPED_TRACE(w.label);
        const Decoded r = decode(data, w.step, w.take, w.options);
        EXPECT_EQ(r.last, -1);
        EXPECT_EQ(r.fault, c.fault);
        // Damage in the data is not an error of the source, so no errno may be set.
        EXPECT_EQ(r.err, 0);
        EXPECT_GE(r.text.size(), c.sure().size());
        EXPECT_LE(r.text.size(), text.size());
        // The size bounds above hold for each case; the content is compared only where wrong bytes
        // cannot have been handed out before the check at the member's end.
        if (c.checked) {
            EXPECT_EQ(text.compare(0, r.text.size(), r.text), 0)
                << "the " << r.text.size() << " bytes are not a prefix of the text";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Gzstream, DecodeDamage, ::testing::ValuesIn(damageCases()),
                         [](const ::testing::TestParamInfo<DamageCase>& info) {
                             return std::string(info.param.name);
                         });

// The programs print these texts after the name of the input, and the table in damaged() repeats
// them, so a change of wording has to be made in both places.
TEST(GzstreamFaults, EachHasItsOwnShortMessage) {
    EXPECT_EQ(gzstream::describe(Fault::kNone), nullptr);
    EXPECT_STREQ(gzstream::describe(Fault::kTruncated), "the gzip stream is truncated");
    EXPECT_STREQ(gzstream::describe(Fault::kCorrupt), "the gzip stream is corrupt");
    EXPECT_STREQ(gzstream::describe(Fault::kTrailing),
                 "the gzip stream has trailing data that is not gzip");
}

TEST(GzstreamFaults, AFailedReadOfTheSourceEndsWithItsErrno) {
    const std::string& t = texts().t;
    const std::string sources[] = {t, texts().m, texts().bl};
    for (const std::string& data : sources) {
        // Offset 0 fails before the decoder has seen a byte and can tell plain text from gzip; the
        // middle fails with the format known. The explicit size_t keeps both list elements of one
        // type, which the braces need.
        for (const size_t failAt : {size_t{0}, data.size() / 2}) {
            for (const Way& w : ways()) {
                SCOPED_TRACE(std::string(w.label) + " at " + std::to_string(failAt));
                const Decoded r = decode(data, w.step, w.take, w.options, failAt);
                EXPECT_EQ(r.last, -1);
                EXPECT_EQ(r.err, EIO);
                EXPECT_EQ(r.fault, Fault::kNone);
                EXPECT_LT(r.text.size(), t.size());
                // The bytes before the failure are undamaged, so here even a member inflated as a
                // stream must give a true prefix.
                EXPECT_EQ(t.compare(0, r.text.size(), r.text), 0);
            }
        }
    }
}

// ---------------------------------------------------------------------------
// The programs on streams made by gzip and bgzip
// ---------------------------------------------------------------------------

// The path of a tool, or empty when it is not installed.
std::string tool(const std::string& name) {
    // Only these directories are searched, not PATH, and a file counts only if this process may
    // execute it.
    for (const char* dir : {"/usr/bin/", "/bin/", "/usr/local/bin/"}) {
        const std::string path = dir + name;
        if (::access(path.c_str(), X_OK) == 0)
            return path;
    }
    return "";
}

std::string compress(const std::string& program, const std::vector<std::string>& args,
                     const std::string& text) {
    // The text goes in on standard input and the result comes from standard output. A failing tool
    // throws, which ends the test as a failure and keeps bad fixtures from being compared.
    const RunResult r = testutil::run(tool(program), args, text);
    if (r.status != 0)
        throw std::runtime_error(program + " failed: " + r.err);
    return r.out;
}

// The -n option leaves the name and time out of the header, so the same text gives the same bytes
// on each run.
std::string gz(const std::string& text, const std::string& level = "-6") {
    return compress("gzip", {"-c", "-n", level}, text);
}

std::string bgz(const std::string& text) {
    return compress("bgzip", {"-c"}, text);
}

// Skips a test when the fixture tools are missing.
#define NEED_TOOLS()                                                               \
    do {                                                                           \
        if (tool("gzip").empty() || tool("bgzip").empty())                         \
            GTEST_SKIP() << "gzip and bgzip (Debian: gzip, tabix) make the fixtures"; \
    } while (0)

// The kinds of stream a text comes in.
std::vector<std::pair<std::string, std::string>> kinds(const std::string& t) {
    // The added 17 moves the cut off the exact middle. The text must be at least 33 bytes long, or
    // the second substr would start past its end and throw.
    const size_t half = t.size() / 2 + 17;
    const std::string a = t.substr(0, half), b = t.substr(half);
    const std::string bg = bgz(t);
    // The 28 bytes dropped in the last form are the empty closing block that bgzip appends. Text
    // without it is still complete and must be accepted.
    return {
        {"plain", t},
        {"gzip", gz(t)},
        {"gzip -1", gz(t, "-1")},
        {"gzip -9", gz(t, "-9")},
        {"gzip members", gz(a) + gz(b)},
        {"bgzip", bg},
        {"bgzip then gzip", bgz(a) + gz(b)},
        {"empty gzip members around", gz("") + gz(t) + gz("")},
        {"bgzip without its EOF block", bg.substr(0, bg.size() - 28)},
    };
}

// A damaged form of gzip or bgzip output and the message it gives.
struct Damaged {
    std::string kind;
    std::string data;
    std::string message;
    // False where a streamed member gives wrong text before its check fails.
    bool checked = true;
};

// The cuts assume a large text: the gzip form must be longer than 1000 bytes, and the last data
// block should be longer than 500 so that the cut falls inside it. The two header cuts, at 6 and
// 15 bytes, lie within headers of 10 and 18 bytes.
std::vector<Damaged> damaged(const std::string& t) {
    const std::string g = gz(t), bg = bgz(t);
    const char* truncated = "the gzip stream is truncated";
    const char* corrupt = "the gzip stream is corrupt";
    const char* trailing = "the gzip stream has trailing data that is not gzip";
    return {
        {"gzip, flipped data byte", flipped(g, g.size() / 2), corrupt, false},
        {"gzip, flipped CRC", flipped(g, g.size() - 8), corrupt},
        {"gzip, cut", g.substr(0, g.size() - 1000), truncated},
        {"gzip, cut in the header", g.substr(0, 6), truncated},
        {"gzip, trailing garbage", g + "garbage\n", trailing},
        {"bgzip, flipped data byte", flipped(bg, bg.size() / 2), corrupt},
        {"bgzip, flipped CRC", flipped(bg, bg.size() - 28 - 8), corrupt},
        {"bgzip, last block cut", bg.substr(0, bg.size() - 28 - 500), truncated},
        {"bgzip, cut in a header", bg.substr(0, 15), truncated},
        {"bgzip, trailing garbage", bg + "x", trailing},
    };
}

// FASTA of many BGZF blocks with lines crossing them, and an IG fixture.
std::string recastText() {
    // The fixture's records come first and generated ones are added until the text reaches 300000
    // bytes. The sequence lengths asked for run from 100 to 999 and do not follow the block size,
    // so block ends fall at varied places in the lines.
    std::string text = testutil::readFile(testutil::dataFile("lambda.ig"));
    for (uint32_t i = 0; text.size() < 300000; ++i)
        text += ">g" + std::to_string(i) + " x\n" + randomText(100 + i * 37 % 900, i, "ACGTacgtN") +
                "\n";
    return text;
}

// The program runs in `dir`, so tests can pass bare file names, and its messages show those names
// and no temporary path.
RunResult recast(const std::vector<std::string>& args, const std::string& dir,
                 const std::string& input = "") {
    return testutil::run(SEQRECAST_BIN, args, input, dir);
}

TEST(GzipSeqrecast, EveryKindOfStreamGivesTheOutputOfThePlainText) {
    // This has to stand in the test body before the first gz() or bgz() call: the skip works by
    // returning from the enclosing function, and without the tools compress() would have no
    // program to run.
    NEED_TOOLS();
    TempDir dir;
    const std::string text = recastText();
    testutil::writeFile(dir.file("in.fa"), text);
    const std::vector<std::vector<std::string>> flagSets = {{}, {"-n", "61", "-uc"}, {"-ol"}};
    for (const auto& [kind, data] : kinds(text)) {
        // The name in.x says nothing about compression, so the program has to recognize each form
        // by its content.
        testutil::writeFile(dir.file("in.x"), data);
        for (const auto& flags : flagSets) {
            SCOPED_TRACE(kind + " " + ::testing::PrintToString(flags));
            // The arguments are taken by value and the flags added after them, so one flag set
            // serves the plain, file and pipe runs alike.
            auto with = [&flags](std::vector<std::string> args) {
                args.insert(args.end(), flags.begin(), flags.end());
                return args;
            };
            const RunResult want = recast(with({"in.fa"}), dir.path());
            // A failed plain run leaves nothing to compare with, so it ends the test at once.
            ASSERT_EQ(want.status, 0);
            const RunResult fromFile = recast(with({"in.x"}), dir.path());
            EXPECT_EQ(fromFile.status, 0);
            EXPECT_EQ(fromFile.err, "");
            EXPECT_TRUE(fromFile.out == want.out) << "from the file";
            const RunResult fromPipe = recast(with({"-"}), dir.path(), data);
            EXPECT_EQ(fromPipe.status, 0);
            EXPECT_EQ(fromPipe.err, "");
            EXPECT_TRUE(fromPipe.out == want.out) << "from the standard input";
        }
    }
}

TEST(GzipSeqrecast, ADamagedStreamWritesWhatCameThenFailsWithStatus3) {
    NEED_TOOLS();
    TempDir dir;
    const std::string text = recastText();
    testutil::writeFile(dir.file("in.fa"), text);
    const RunResult whole = recast({"in.fa"}, dir.path());
    ASSERT_EQ(whole.status, 0);
    for (const Damaged& d : damaged(text)) {
        SCOPED_TRACE(d.kind);
        testutil::writeFile(dir.file("in.fa.gz"), d.data);
        const RunResult fromFile = recast({"in.fa.gz"}, dir.path());
        const RunResult fromPipe = recast({"-"}, dir.path(), d.data);
        for (const auto& [r, name] : {std::pair(fromFile, std::string("in.fa.gz")),
                                      std::pair(fromPipe, std::string("standard input"))}) {
            EXPECT_EQ(r.status, 3);
            // The whole of standard error is compared, so the fault must be reported once and with
            // nothing beside it.
            EXPECT_EQ(r.err, name + ": " + d.message + "\n");
            // The output must be strictly shorter even for trailing garbage, where all of the text
            // could be decoded before the fault.
            EXPECT_LT(r.out.size(), whole.out.size());
            if (d.checked) {
                EXPECT_EQ(whole.out.compare(0, r.out.size(), r.out), 0) << "not a prefix";
            }
        }
    }
}

TEST(GzipSeqrecast, OtherCompressionsInsideGzipAreStillRefused) {
    NEED_TOOLS();
    struct Case {
        const char* format;
        std::string magic;
    };
    // The xz magic ends in zero bytes and so needs its length of 7 given. Each magic is followed
    // by a valid record and wrapped in gzip, so the refusal can only come from looking at the
    // decoded text.
    const Case cases[] = {{"bzip2", "BZh91AY&SY"},
                          {"xz", std::string("\xfd\x37zXZ\0\0", 7)},
                          {"zstd", "\x28\xb5\x2f\xfd\x24"}};
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        const RunResult r = recast({"-"}, dir.path(), gz(c.magic + "\n>a\nAC\n"));
        EXPECT_EQ(r.status, 3);
        EXPECT_EQ(r.err, std::string("standard input is compressed (") + c.format +
                             "); decompress it first\n");
        EXPECT_EQ(r.out, "");
    }
}

// A map of rows over the fixture database, long enough for many blocks.
std::string mapText() {
    std::string map = "; FRAGMENT 10 -> 40\ns1 header region\n";
    for (uint32_t i = 0; map.size() < 200000; ++i) {
        // Starts run from 1 to 900 and rows span up to 60 positions. Each fifth row is written
        // backwards and each third carries a match: i = 3 gives "s1 22 25 match 1 2", and i = 130
        // gives "s1 21 11".
        const uint32_t from = 1 + i * 7 % 900, to = from + i % 60;
        map += "s1 " + std::to_string(i % 5 ? from : to) + " " +
               std::to_string(i % 5 ? to : from) + (i % 3 ? "\n" : " match 1 2\n");
    }
    return map;
}

RunResult extract(const std::vector<std::string>& args, const std::string& dir,
                  const std::string& input = "") {
    return testutil::run(EXTRACT_BIN, args, input, dir);
}

TEST(GzipExtract, EveryKindOfMapGivesTheOutputOfThePlainMap) {
    NEED_TOOLS();
    TempDir dir;
    testutil::writeFile(dir.file("db.fa"), testutil::readFile(testutil::dataFile("extract_db.fa")));
    const std::string map = mapText();
    testutil::writeFile(dir.file("plain.map"), map);
    const RunResult want = extract({"plain.map", "db.fa", "-i1"}, dir.path());
    ASSERT_EQ(want.status, 0);
    // Equal but nearly empty outputs would prove little, so the plain run must first show that it
    // extracted more bytes than the map holds.
    ASSERT_GT(want.out.size(), map.size());
    for (const auto& [kind, data] : kinds(map)) {
        SCOPED_TRACE(kind);
        testutil::writeFile(dir.file("m.x"), data);
        const RunResult fromFile = extract({"m.x", "db.fa", "-i1"}, dir.path());
        const RunResult fromPipe = extract({"-", "db.fa", "-i1"}, dir.path(), data);
        for (const RunResult* r : {&fromFile, &fromPipe}) {
            EXPECT_EQ(r->status, want.status);
            EXPECT_EQ(r->err, want.err);
            EXPECT_TRUE(r->out == want.out) << r->out.size() << " bytes, want " << want.out.size();
        }
    }
}

TEST(GzipExtract, ADamagedMapKeepsThePiecesWrittenThenFailsWithStatus10) {
    NEED_TOOLS();
    TempDir dir;
    testutil::writeFile(dir.file("db.fa"), testutil::readFile(testutil::dataFile("extract_db.fa")));
    const std::string map = mapText();
    testutil::writeFile(dir.file("plain.map"), map);
    const RunResult whole = extract({"plain.map", "db.fa"}, dir.path());
    ASSERT_EQ(whole.status, 0);
    // The undamaged map must cause no messages of its own; otherwise the exact comparison of
    // standard error below could not hold.
    ASSERT_EQ(whole.err, "");
    for (const Damaged& d : damaged(map)) {
        SCOPED_TRACE(d.kind);
        testutil::writeFile(dir.file("m.gz"), d.data);
        const RunResult fromFile = extract({"m.gz", "db.fa"}, dir.path());
        const RunResult fromPipe = extract({"-", "db.fa"}, dir.path(), d.data);
        for (const auto& [r, name] : {std::pair(fromFile, std::string("m.gz")),
                                      std::pair(fromPipe, std::string("standard input"))}) {
            EXPECT_EQ(r.status, 10);
            const std::string message =
                std::string(EXTRACT_BIN) + ": map '" + name + "': " + d.message + "\n";
            // There is no demand for shorter output here, unlike in the seqrecast test: a map that
            // is complete before its trailing garbage may have all its pieces written.
            if (d.checked) {
                EXPECT_EQ(r.err, message);
                EXPECT_EQ(whole.out.compare(0, r.out.size(), r.out), 0) << "not a prefix";
            } else {
                // Rows the damage garbled may be reported; the fault comes last.
                EXPECT_GE(r.err.size(), message.size());
                // Only the tail of standard error is compared. Taking the smaller size keeps the
                // subtraction from wrapping when the output is shorter than the message; the start
                // is then 0 and the comparison fails cleanly instead of throwing.
                EXPECT_EQ(r.err.compare(r.err.size() - std::min(r.err.size(), message.size()),
                                        std::string::npos, message),
                          0)
                    << r.err.substr(0, 300);
            }
        }
    }
}

TEST(GzipExtract, AFailedOutputOutranksADamagedMap) {
    NEED_TOOLS();
    TempDir dir;
    testutil::writeFile(dir.file("db.fa"), testutil::readFile(testutil::dataFile("extract_db.fa")));
    // Fifteen bytes are the 10-byte header and 5 bytes of deflate data, too few to hold the whole
    // row, so the run below must end with the map's status and write nothing.
    const std::string data = gz("s1 1 10\n").substr(0, 15);
    // Writes to /dev/full fail for want of space, while the added x damages the map, so both
    // failures meet in one run. The output's status 40 must win over the map's 10, yet the map's
    // message must still be printed.
    const RunResult r = extract({"-", "db.fa", "/dev/full"}, dir.path(), gz("s1 1 10\n") + "x");
    EXPECT_EQ(r.status, 40);
    EXPECT_NE(r.err.find(": map 'standard input': the gzip stream has trailing data"),
              std::string::npos)
        << r.err;
    const RunResult cut = extract({"-", "db.fa"}, dir.path(), data);
    EXPECT_EQ(cut.status, 10);
    EXPECT_EQ(cut.out, "");
}

}  // namespace
