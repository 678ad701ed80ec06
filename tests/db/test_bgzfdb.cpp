// Blocked gzip databases: every run on a compressed copy of a database must
// write what the same run writes on the plain file, whatever the block index
// file (.gzi) says, wherever the blocks split lines and headers; damaged
// files fail loudly; other compressed files are refused without a trace.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <functional>
#include <tuple>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "io/bgzf.h"
#include "db/blockedfile.h"
#include "testutil.h"

using testutil::readFile;
using testutil::RunResult;
using testutil::TempDir;
using testutil::writeFile;

using testutil::haveTool;

namespace {

#define NEED_BGZIP()                                                    \
    do {                                                                \
        if (!haveTool("bgzip"))                                         \
            GTEST_SKIP() << "bgzip (Debian package tabix) is missing"; \
    } while (0)

// The blocked gzip form of text, as bgzip writes it; with `index`, also the
// block index file bgzip writes beside it.
void bgzip(const std::string& path, const std::string& text, bool index = false) {
    writeFile(path + ".src", text);
    const std::string cmd = "bgzip -c " + std::string(index ? "-i -I '" + path + ".gzi' " : "") +
                            "'" + path + ".src' > '" + path + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    ::unlink((path + ".src").c_str());
}

// Sets a file's modification time `age` seconds into the past.
void age(const std::string& path, int seconds) {
    struct timeval tv[2];
    ::gettimeofday(&tv[0], nullptr);
    tv[0].tv_sec -= seconds;
    tv[1] = tv[0];
    ASSERT_EQ(::utimes(path.c_str(), tv), 0) << path;
}

// Letters of a pseudo-random sequence.
std::string letters(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    static const char kAlphabet[] = "ACGTACGTACGTacgtN";
    std::string s(n, 'A');
    for (char& c : s)
        c = kAlphabet[rng() % (sizeof kAlphabet - 1)];
    return s;
}

std::string wrap(const std::string& s, size_t width, const char* eol = "\n") {
    std::string out;
    for (size_t i = 0; i < s.size(); i += width)
        out += s.substr(i, width) + eol;
    return out;
}

// Appends a header line named name whose line end starts at offset endAt.
void headerEndingAt(std::string& db, const std::string& name, size_t endAt, const char* eol) {
    const std::string head = ">" + name + " ";
    db += head + std::string(endAt - db.size() - head.size(), 'x') + eol;
}

// A database of many sequences of varied line widths, long enough to span
// many blocks (a block holds 65280 bytes of text), with a header line across
// the first block edge and a line end across the second.
std::string spanningDatabase(const char* eol) {
    constexpr size_t kEdge = 65280;
    const size_t el = std::string(eol).size();
    std::string db;
    const size_t lines = (kEdge - 300) / (60 + el);
    headerEndingAt(db, "filler", kEdge - 3 - lines * (60 + el) - el, eol);
    db += wrap(letters(lines * 60, 7), 60, eol);
    db += std::string(">edge across") + eol;  // its '>' is 3 bytes before the edge
    db += wrap(letters(5000, 8), 61, eol);
    db += std::string(">more") + eol + wrap(letters(55000, 9), 70, eol);
    headerEndingAt(db, "pad", 2 * kEdge - 1, eol);  // the line end straddles the edge
    db += std::string("ACGTACGT") + eol;
    for (unsigned i = 0; i < 40; ++i) {
        db += ">s" + std::to_string(i) + " sequence " + std::to_string(i) + eol;
        db += wrap(letters(3000 + 997 * i, 100 + i), 50 + i % 23, eol);
    }
    return db;
}

// A map of rows on every sequence of the spanning database: starts, ends,
// reverse ranges, ranges past the end and ranges across block edges; among
// them rows not found and bad rows, whose messages must keep their order
// while the rows after them are read ahead.
std::string spanningMap() {
    std::string map = "filler 63000 63960\nfiller 63960 63000\nedge 1 5000\nedge 4999 2\n"
                      "more 54000 56000\npad 8 1\nnosuch 1 10\n>s3 FRAGMENT 9 ->\n";
    for (unsigned i = 0; i < 40; ++i) {
        if (i % 7 == 3)
            map += ">bad" + std::to_string(i) + " FRAGMENT x -> 4\nmissing" + std::to_string(i) + " 5 9\n";
        const std::string n = "s" + std::to_string(i);
        const long len = 3000 + 997 * static_cast<long>(i);
        map += n + " 1 10\n" + n + " " + std::to_string(len - 5) + " " + std::to_string(len + 50) +
               "\n" + n + " " + std::to_string(len / 2 + 700) + " " + std::to_string(len / 3) + "\n";
    }
    return map + "nosuch 5 1\n>s0 FRAGMENT 7 ->\n";
}

// The texts are made when a test runs: the table is crossed with every block
// index case and listed (and copied) at the start of every process of the area.
struct DbCase {
    const char* name;
    std::string (*text)();
    std::string (*map)();
    std::vector<std::string> options;
};

std::string lambdaFa() { return readFile(testutil::dataFile("lambda.fa")); }
std::string lambdaIg() { return readFile(testutil::dataFile("lambda.ig")); }

// The two files name the genome differently; a row of the other name is not
// found in either.
std::string lambdaMap() {
    return "gi|9626243|ref|NC_001416.1| 100 300\n"
           "gi|9626243|ref|NC_001416.1| 48502 48000\n"
           "NC_001416.1 40000 60000\nNC_001416.1 3 1\n";
}

std::vector<DbCase> dbCases() {
    return {
        {"LambdaFasta", lambdaFa, lambdaMap, {}},
        {"LambdaIg", lambdaIg, lambdaMap, {}},
        {"LambdaFlanks", lambdaFa, lambdaMap, {"-xl", "80", "-xr", "90", "-cat1"}},
        {"SpanningLf", [] { return spanningDatabase("\n"); }, spanningMap, {}},
        {"SpanningCrlf", [] { return spanningDatabase("\r\n"); }, spanningMap,
         {"-fl", "3,40", "-fr", "5,30"}},
    };
}

RunResult extract(const TempDir& d, const std::string& db, const std::vector<std::string>& options) {
    std::vector<std::string> args = {"rows.map", db};
    args.insert(args.end(), options.begin(), options.end());
    return testutil::run(EXTRACT_BIN, args, "", d.path());
}

// How a case starts: the state of the block index file beside the database.
enum class Gzi { kNone, kFresh, kStale, kOtherFile, kGarbage, kLinkToBgzip, kLinkToIndex };

struct GziCase {
    const char* name;
    Gzi gzi;
    bool emptyFirst;      // the file starts with an empty block, as a concatenation leaves it
    const char* message;  // what the run says first about the block index file, "" for nothing
    bool everyRun;        // the message comes on every run, not only the first
    const char* refusal;  // why the block index file is kept, "" when the run may write it
    bool rewritten;       // the first run writes the block index file
};

// Where a file is and when it was written: a file replaced or rewritten
// differs in one of them.
std::pair<ino_t, int64_t> identity(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return {st.st_ino, static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

class BlockedDatabase : public ::testing::TestWithParam<std::tuple<DbCase, GziCase>> {};

TEST_P(BlockedDatabase, WritesWhatThePlainFileGives) {
    NEED_BGZIP();
    const DbCase& c = std::get<0>(GetParam());
    const GziCase& g = std::get<1>(GetParam());
    TempDir d;
    writeFile(d.file("rows.map"), c.map());
    const std::string text = c.text();
    writeFile(d.file("db.fa"), text);
    const RunResult plain = extract(d, "db.fa", c.options);
    ASSERT_EQ(plain.status, 0) << plain.err;
    ASSERT_FALSE(plain.out.empty());

    const std::string gzi = d.file("db.fa.gz.gzi");
    bgzip(d.file("db.fa.gz"), text, g.gzi == Gzi::kFresh && !g.emptyFirst);
    if (g.emptyFirst) {
        bgzip(d.file("empty.gz"), "");
        writeFile(d.file("db.fa.gz"), readFile(d.file("empty.gz")) + readFile(d.file("db.fa.gz")));
        ::unlink(d.file("empty.gz").c_str());
        if (g.gzi == Gzi::kFresh) {
            const std::string cmd = "bgzip -r -I '" + gzi + "' '" + d.file("db.fa.gz") + "'";
            ASSERT_EQ(std::system(cmd.c_str()), 0);
        }
    }
    if (g.gzi == Gzi::kStale) {
        bgzip(d.file("db.fa.gz"), text, true);
        age(gzi, 100);
    } else if (g.gzi == Gzi::kOtherFile || g.gzi == Gzi::kLinkToIndex) {
        bgzip(d.file("other.gz"), spanningDatabase("\n") + text, true);
        if (g.gzi == Gzi::kOtherFile)
            ASSERT_EQ(std::rename(d.file("other.gz.gzi").c_str(), gzi.c_str()), 0);
        else
            ASSERT_EQ(::symlink("other.gz.gzi", gzi.c_str()), 0);
    } else if (g.gzi == Gzi::kLinkToBgzip) {
        bgzip(d.file("other.gz"), spanningDatabase("\n"));
        ASSERT_EQ(::symlink("other.gz", gzi.c_str()), 0);
    } else if (g.gzi == Gzi::kGarbage) {
        writeFile(gzi, "not an index\n");
    }
    // The reference block index: what bgzip lists for this file.
    const std::string cmd = "bgzip -r -I '" + d.file("ref.gzi") + "' '" + d.file("db.fa.gz") + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const std::string before = testutil::fileExists(gzi) ? readFile(gzi) : "";
    const std::string other = testutil::fileExists(d.file("other.gz")) ? readFile(d.file("other.gz")) : "";
    auto written = identity(gzi);

    // Cold: no index of names; then warm, with the index the first run wrote.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "cold" : "warm");
        const RunResult r = extract(d, "db.fa.gz", c.options);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, plain.out);
        std::string expectErr = plain.err;
        if ((round == 0 || g.everyRun) && *g.message)
            expectErr = std::string(g.message) + expectErr;
        if (*g.refusal)
            expectErr += std::string("Block index db.fa.gz.gzi not written: ") + g.refusal + "\n";
        EXPECT_EQ(r.err, expectErr);
        if (*g.refusal) {
            // Kept, and so is whatever a link leads to.
            EXPECT_EQ(readFile(gzi), before);
        } else {
            EXPECT_EQ(readFile(gzi), readFile(d.file("ref.gzi")));
        }
        // Written once at most: the next run reads it back as it is.
        if (round == 0 && g.rewritten) {
            written = identity(gzi);
        } else {
            EXPECT_EQ(identity(gzi), written);
        }
    }
    if (!other.empty()) {
        EXPECT_EQ(readFile(d.file("other.gz")), other);
    }
    if (!g.rewritten) {
        EXPECT_EQ(readFile(gzi), before);
    }
}

const GziCase kGziCases[] = {
    {"NoBlockIndex", Gzi::kNone, false, "", false, "", true},
    {"FreshBlockIndex", Gzi::kFresh, false, "", false, "", false},
    {"StaleBlockIndex", Gzi::kStale, false, "Block index db.fa.gz.gzi is older than db.fa.gz\n",
     false, "", true},
    {"BlockIndexOfAnotherFile", Gzi::kOtherFile, false,
     "Block index db.fa.gz.gzi does not match db.fa.gz; reading its blocks anew\n", false, "", true},
    {"GarbageAtTheBlockIndexPath", Gzi::kGarbage, false, "", false,
     "it holds something other than a block index; remove it to let one be written", false},
    // A link is never written through unless the run read its target as
    // this file's block index, which a link it can use never needs.
    {"BlockIndexLinksToAnotherBgzipFile", Gzi::kLinkToBgzip, false, "", false,
     "it holds something other than a block index; remove it to let one be written", false},
    {"BlockIndexLinksToAnotherFilesBlockIndex", Gzi::kLinkToIndex, false,
     "Block index db.fa.gz.gzi does not match db.fa.gz; reading its blocks anew\n", true,
     "it is a link to other.gz.gzi, which this run did not read as a block index of its "
     "database; remove the link to let one be written",
     false},
    // A file that starts with an empty block: listed as bgzip lists it.
    {"EmptyFirstBlock", Gzi::kNone, true, "", false, "", true},
    {"EmptyFirstBlockWithBgzipsBlockIndex", Gzi::kFresh, true, "", false, "", false},
};

INSTANTIATE_TEST_SUITE_P(
    Databases, BlockedDatabase, ::testing::Combine(::testing::ValuesIn(dbCases()), ::testing::ValuesIn(kGziCases)),
    [](const ::testing::TestParamInfo<std::tuple<DbCase, GziCase>>& info) {
        return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

// One index names a plain file and a compressed one: each is read as what it is.
TEST(BlockedDatabaseIndex, ServesPlainAndCompressedFilesAlike) {
    NEED_BGZIP();
    TempDir d;
    const std::string a = ">a1\n" + wrap(letters(900, 1), 60) + ">a2\n" + wrap(letters(500, 2), 60);
    const std::string b = ">b1\n" + wrap(letters(70000, 3), 70) + ">b2\n" + wrap(letters(800, 4), 70);
    writeFile(d.file("a.fa"), a);
    bgzip(d.file("b.fa.gz"), b);
    writeFile(d.file("b.fa"), b);
    writeFile(d.file("rows.map"), "a2 10 20\nb1 69990 65000\nb2 1 800\na1 900 1\n");
    // Each file's own index, then one index of both.
    for (const char* db : {"a.fa", "b.fa.gz"}) {
        writeFile(d.file("probe.map"), "zz 1 2\n");
        testutil::run(EXTRACT_BIN, {"probe.map", db}, "", d.path());
    }
    std::vector<std::string> lines;
    for (const char* idx : {"a.fa.idx", "b.fa.gz.idx"}) {
        const std::string text = readFile(d.file(idx));
        for (size_t p = 0, e; (e = text.find('\n', p)) != std::string::npos; p = e + 1)
            lines.push_back(text.substr(p, e - p + 1));
    }
    ASSERT_EQ(lines.size(), 4u);
    std::sort(lines.begin(), lines.end(), [](const std::string& x, const std::string& y) {
        return x.substr(x.find('\t')) < y.substr(y.find('\t'));
    });
    std::string both;
    for (const std::string& l : lines)
        both += l;
    writeFile(d.file("both.idx"), both);

    const RunResult r = testutil::run(EXTRACT_BIN, {"rows.map", "both.idx"}, "", d.path());
    EXPECT_EQ(r.status, 0) << r.err;
    // The same rows from plain copies of both files.
    writeFile(d.file("ab.fa"), a + b);
    const RunResult plain = testutil::run(EXTRACT_BIN, {"rows.map", "ab.fa"}, "", d.path());
    EXPECT_EQ(r.out, plain.out);
    EXPECT_EQ(r.err, plain.err);
}

// Offset of the n-th block of a blocked gzip file.
size_t blockStart(const std::string& bytes, int n) {
    size_t at = 0;
    for (int i = 0; i < n; ++i) {
        size_t size = 0;
        bgzf::readHead(reinterpret_cast<const unsigned char*>(bytes.data()) + at, bytes.size() - at, size);
        at += size;
    }
    return at;
}

// The lines of an index file, for comparing indexes by their entries.
std::vector<std::string> indexLines(const std::string& text) {
    std::vector<std::string> lines;
    for (size_t p = 0, e; (e = text.find('\n', p)) != std::string::npos; p = e + 1)
        lines.push_back(text.substr(p, e - p + 1));
    std::sort(lines.begin(), lines.end());
    return lines;
}

// A damaged file fails with a message and status 60 when a read reaches the
// damage, never with fewer letters, and never earlier: rows whose blocks are
// sound come out as from the plain file (the file is small enough to be
// walked in one piece, so a walk that looked ahead would fail them too).
struct Damage {
    const char* name;
    const char* served;   // rows the damage does not touch
    const char* failing;  // a row that reaches the damage, "" for none
    std::function<void(std::string&)> apply;
    const char* message;  // after "Failed to read 'db.fa.gz': "
    int block;            // the damaged block, whose start the message names
};

class DamagedDatabase : public ::testing::TestWithParam<Damage> {};

TEST_P(DamagedDatabase, FailsWhereTheDamageIsRead) {
    NEED_BGZIP();
    const Damage& c = GetParam();
    TempDir d;
    const std::string text = ">one\n" + wrap(letters(200000, 11), 60) + ">two\n" + wrap(letters(100000, 12), 60);
    writeFile(d.file("db.fa"), text);
    bgzip(d.file("db.fa.gz"), text);
    // The block index of the sound file: where the damage leaves the
    // headers whole, the run may list the blocks, as they are.
    const std::string cmd = "bgzip -r -I '" + d.file("sound.gzi") + "' '" + d.file("db.fa.gz") + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const std::string sound = readFile(d.file("sound.gzi"));
    ::unlink(d.file("sound.gzi").c_str());
    std::string bytes = readFile(d.file("db.fa.gz"));
    const size_t at = blockStart(bytes, c.block);
    c.apply(bytes);
    ASSERT_LT(bytes.size(), size_t(1) << 20);
    writeFile(d.file("db.fa.gz"), bytes);
    for (const bool fails : {false, true}) {
        if ((fails && !*c.failing) || (!fails && !*c.served))
            continue;
        SCOPED_TRACE(fails ? "a row reaches the damage" : "rows before the damage");
        for (const char* f : {"db.fa.idx", "db.fa.gz.idx"})
            ::unlink(d.file(f).c_str());
        writeFile(d.file("rows.map"), c.served);
        const RunResult plain = *c.served ? extract(d, "db.fa", {}) : RunResult{0, "", ""};
        ASSERT_EQ(plain.status, 0) << plain.err;
        writeFile(d.file("rows.map"), std::string(c.served) + (fails ? c.failing : ""));
        extract(d, "db.fa", {});
        const std::string plainIndex = readFile(d.file("db.fa.idx"));
        ::unlink(d.file("db.fa.idx").c_str());
        auto before = testutil::snapshot(d.path());

        const RunResult r = extract(d, "db.fa.gz", {});
        EXPECT_EQ(r.status, fails ? 60 : 0);
        EXPECT_EQ(r.out, plain.out);
        EXPECT_EQ(r.err, plain.err + (fails ? std::string("Failed to read 'db.fa.gz': ") + c.message +
                                                  " (compressed byte " + std::to_string(at) + ")\n"
                                            : std::string()));
        // Nothing changes but the index of names, which holds only true
        // entries, and the block index, which lists the blocks as they are.
        auto after = testutil::snapshot(d.path());
        const std::string index = after.count("db.fa.gz.idx") ? readFile(d.file("db.fa.gz.idx")) : "";
        if (after.count("db.fa.gz.gzi")) {
            EXPECT_EQ(readFile(d.file("db.fa.gz.gzi")), sound);
            ::unlink(d.file("db.fa.gz.gzi").c_str());
        }
        after.erase("db.fa.gz.idx");
        after.erase("db.fa.gz.gzi");
        EXPECT_EQ(after, before);
        std::vector<std::string> renamed;
        for (const std::string& line : indexLines(plainIndex))
            renamed.push_back("db.fa.gz" + line.substr(line.find('\t')));
        for (const std::string& line : indexLines(index))
            EXPECT_NE(std::find(renamed.begin(), renamed.end(), line), renamed.end()) << line;
    }
}

// Zeroes the last `n` bytes of the trailer of block k: its CRC and size, or
// its size only.
std::function<void(std::string&)> zeroTrailer(int k, size_t n) {
    return [k, n](std::string& b) {
        const size_t end = blockStart(b, k + 1);
        std::fill(b.begin() + static_cast<long>(end - n), b.begin() + static_cast<long>(end), '\0');
    };
}

const Damage kDamages[] = {
    {"FlippedByteInTheData", "", "one 1 100\n",
     [](std::string& b) { b[blockStart(b, 0) + 100] ^= 0x20; }, "a block is corrupt", 0},
    {"FlippedCrc", "", "one 1 100\n",
     [](std::string& b) { b[blockStart(b, 1) - 8] ^= 0x01; }, "a block is corrupt", 0},
    {"CutLastBlock", "one 1 100\none 199000 199100\n", "two 99000 99100\n",
     [](std::string& b) { b.resize(blockStart(b, 4) + 100); },
     "the file ends inside a block; it is truncated", 4},
    {"PlainMemberInside", "one 1 100\n", "two 1 100\n",
     [](std::string& b) { b[blockStart(b, 2) + 12] = 'X'; },
     "a gzip member without its block size; recompress the file with bgzip", 2},
    // A block that declares no text but holds some: its letters must not
    // vanish, shifting every later position.
    {"TrailerOfTheSecondBlockZeroed", "one 1 100\n", "one 65000 65400\n", zeroTrailer(1, 8),
     "a block is corrupt", 1},
    {"SizeOfTheSecondBlockZeroed", "one 1 100\n", "one 65000 65400\n", zeroTrailer(1, 4),
     "a block is corrupt", 1},
    // Damage near the end of a small file fails only the rows that reach it.
    {"BadHeaderOfTheLastBlock", "one 1 100\none 65000 65400\none 199900 200000\n",
     "two 99000 99100\n", [](std::string& b) { b[blockStart(b, 4) + 12] = 'X'; },
     "a gzip member without its block size; recompress the file with bgzip", 4},
    {"PlainMemberBeforeTheEnd", "one 1 100\none 65000 65400\none 199900 200000\n",
     "two 99000 99100\n",
     [](std::string& b) { b.insert(blockStart(b, 5), testutil::deflated("ACGT\n", 31)); },
     "a gzip member without its block size; recompress the file with bgzip", 5},
};

INSTANTIATE_TEST_SUITE_P(Damages, DamagedDatabase, ::testing::ValuesIn(kDamages),
                         [](const ::testing::TestParamInfo<Damage>& info) { return info.param.name; });

// A region before the damage still comes out whole; the file is not blamed
// for what the run never read, and no block index is written for it.
TEST(DamagedDatabase, RegionBeforeATruncationIsServed) {
    NEED_BGZIP();
    TempDir d;
    const std::string text = ">one\n" + wrap(letters(200000, 11), 60) + ">two\n" + wrap(letters(100000, 12), 60);
    writeFile(d.file("db.fa"), text);
    bgzip(d.file("db.fa.gz"), text);
    std::string bytes = readFile(d.file("db.fa.gz"));
    bytes.resize(bytes.size() - 5000);
    writeFile(d.file("db.fa.gz"), bytes);
    writeFile(d.file("rows.map"), "one 5 400\n");
    const RunResult r = extract(d, "db.fa.gz", {});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, extract(d, "db.fa", {}).out);
    EXPECT_FALSE(testutil::fileExists(d.file("db.fa.gz.gzi")));
}

// ---------------------------------------------------------------------------
// The reader itself: any range of the text, from a walked or a listed table
// ---------------------------------------------------------------------------

// What the block index write may replace: a block index, whole or cut
// short, or an empty file; never another file whose first bytes happen to
// read as a small count.
std::string le64(uint64_t v) {
    std::string s;
    for (int i = 0; i < 8; ++i)
        s += static_cast<char>((v >> (8 * i)) & 0xff);
    return s;
}

struct HeldCase {
    const char* name;
    std::string bytes;
    bool replaceable;  // the write may replace it
    bool loads;        // it is read as a block index
};

TEST(BlockIndexFile, IsReplacedOnlyWhenItHoldsOne) {
    NEED_BGZIP();
    TempDir d;
    bgzip(d.file("text.gz"), wrap(letters(70000, 3), 60));
    bgzip(d.file("empty.gz"), "");
    const std::string pairs = le64(19000) + le64(65280) + le64(38000) + le64(130560);
    const HeldCase cases[] = {
        {"Empty", "", true, false},
        {"WholeIndex", le64(2) + pairs, true, true},
        {"IndexOfOneBlock", le64(0), true, true},
        {"CutInsideAPair", le64(3) + pairs.substr(0, 21), true, false},
        {"CutAfterTheCount", le64(3), true, false},
        // What an earlier version wrote for a file starting with an empty block.
        {"FirstBlockAfterAnEmptyOne", le64(2) + le64(28) + le64(0) + le64(19028) + le64(65280), true,
         false},
        {"BgzipFile", readFile(d.file("text.gz")), false, false},
        {"BgzipFileOfNoText", readFile(d.file("empty.gz")), false, false},
        {"PairsFalling", le64(2) + le64(38000) + le64(130560) + le64(19000) + le64(65280), false,
         false},
        {"MoreBytesThanItsCount", le64(1) + pairs, false, false},
        {"CutShortWithStepsNoBlockHolds", le64(3) + le64(19000) + le64(200000) + le64(7), false,
         false},
        {"Text", "not an index\n", false, false},
        {"BaiFile", std::string("BAI\1\1\0\0\0\2\0\0\0", 12) + pairs, false, false},
        {"ZipFile", std::string("PK\3\4\x14\0\0\0\x08\0", 10) + pairs, false, false},
    };
    for (const HeldCase& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(d.file("x.gzi"), c.bytes);
        EXPECT_EQ(bgzf::holdsIndex(d.file("x.gzi")), c.replaceable);
        std::vector<bgzf::BlockStart> blocks;
        EXPECT_EQ(bgzf::readIndex(d.file("x.gzi"), blocks), c.loads);
    }
}

TEST(BlockedFile, ReadsAnyRangeOfTheText) {
    NEED_BGZIP();
    TempDir d;
    std::string text = wrap(letters(400000, 21), 77);
    bgzip(d.file("t.gz"), text, true);
    const std::string path = d.file("t.gz");
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    std::mt19937 rng(5);
    for (const bool listed : {false, true}) {
        SCOPED_TRACE(listed ? "listed blocks" : "walked blocks");
        seqdb::BlockTable table;
        if (listed) {
            seqdb::BlockedFile::loadIndex(path, st.st_size, table);
            ASSERT_TRUE(table.fromIndex);
        }
        const int fd = ::open(path.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        {
            seqdb::BlockedFile f(fd, st.st_size, path, table);
            std::vector<char> buf(300000);
            for (int i = 0; i < 300; ++i) {
                const size_t pos = rng() % (text.size() + 10);
                const size_t n = i % 3 == 0 ? rng() % buf.size() : rng() % 3000;
                size_t got = 0;
                while (got < n) {
                    const ssize_t r = f.readAt(buf.data() + got, n - got, static_cast<int64_t>(pos + got));
                    ASSERT_GE(r, 0);
                    if (r == 0)
                        break;
                    got += static_cast<size_t>(r);
                }
                const std::string want = pos < text.size() ? text.substr(pos, n) : "";
                ASSERT_EQ(std::string(buf.data(), got), want) << "at " << pos << " for " << n;
            }
            EXPECT_TRUE(f.finishWalk());
        }
        ::close(fd);
        EXPECT_TRUE(table.complete);
    }
}

}  // namespace

namespace {

// The block index is written at the end of the run: an output there would be
// replaced by it, so it is refused before anything is opened, like the index.
TEST(BlockedDatabaseOutput, IsNeverTheBlockIndex) {
    NEED_BGZIP();
    TempDir d;
    bgzip(d.file("db.fa.gz"), ">s\nACGTACGTAC\nGT\n", true);
    writeFile(d.file("rows.map"), "s 2 5\n");
    const std::string gzi = readFile(d.file("db.fa.gz.gzi"));
    for (const bool exists : {true, false}) {
        SCOPED_TRACE(exists ? "existing block index" : "block index still to be written");
        if (!exists)
            ::unlink(d.file("db.fa.gz.gzi").c_str());
        const RunResult r =
            testutil::run(EXTRACT_BIN, {"rows.map", "db.fa.gz", "db.fa.gz.gzi"}, "", d.path());
        EXPECT_EQ(r.status, 40);
        EXPECT_EQ(r.err.rfind("extract: output 'db.fa.gz.gzi' is the same file as the block index "
                              "'db.fa.gz.gzi'\n",
                              0),
                  0u)
            << r.err;
        EXPECT_EQ(testutil::fileExists(d.file("db.fa.gz.gzi")), exists);
        if (exists) {
            EXPECT_EQ(readFile(d.file("db.fa.gz.gzi")), gzi);
        }
    }
}

}  // namespace
