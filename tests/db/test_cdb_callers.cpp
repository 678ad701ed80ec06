// The database's methods for library callers (the Python module, programs
// built on the installed library): letters into a string, the length of a
// sequence, every name, and whether a name is indexed already.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "BioSequence.h"
#include "cdb.h"
#include "db/dbfile.h"
#include "testutil.h"

using testutil::StderrCapture;
using testutil::TempDir;
using testutil::writeFile;

namespace {

// Runs the lookup calls of CDb on small databases written to a temporary directory, with captured
// stderr showing whether a call reported anything. The checks build on one another: fetch is held
// against fragment, fetchAppend against fetch, and fetchRegions against a loop of fetchAppend. A
// CDb learns names as it is used, so the order of calls within a test matters, and the batch tests
// open a second database so that the reference run leaves nothing learnt behind. The rows of this
// struct drive the first test only.
struct Case {
    const char* what;
    const char* text;  // a database of one sequence "s"
    // Null marks a text whose length cannot be worked out; the test then expects -1 and a message
    // instead of letters.
    const char* letters;
};

// Layouts whose length the last-lines arithmetic must find.
const Case kLayouts[] = {
    {"last line partial", ">s\nACGTA\nCGTAC\nGT\n", "ACGTACGTACGT"},
    {"last line full", ">s\nACGTA\nCGTAC\n", "ACGTACGTAC"},
    {"one line", ">s\nACGTACG\n", "ACGTACG"},
    {"one line, no line feed", ">s\nACGTACG", nullptr},
    {"blank lines after", ">s\nACGTA\nCGT\n\n\n", "ACGTACGT"},
    {"next sequence after", ">s\nACGTA\nCGTAC\nG\n>t\nTTTT\n", "ACGTACGTACG"},
    {"CRLF", ">s\r\nACGTA\r\nCGTAC\r\nGT\r\n", "ACGTACGTACGT"},
    {"IG end mark", ";c\ns\nACGTA\nCGTAC\nGT1\n", "ACGTACGTACGT"},
    {"IG end mark on a full line", ";c\ns\nACGTA\nCGTA1\n", "ACGTACGTA"},
    {"many lines", ">s\nAAAAAAAAAA\nCCCCCCCCCC\nGGGGGGGGGG\nTTTTTTTTTT\nAC\n",
     "AAAAAAAAAACCCCCCCCCCGGGGGGGGGGTTTTTTTTTTAC"},
};

TEST(CdbCallers, LengthAndFetchAgreeWithFragmentOverLayouts) {
    for (const Case& c : kLayouts) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir.file("db.fa");
        writeFile(path, c.text);
        CDb db(path.c_str());
        std::string letters;
        const StderrCapture err;
        if (!c.letters) {
            EXPECT_EQ(-1, db.length("s"));
            EXPECT_EQ(-1, db.fetch("s", 1, 3, letters));
            EXPECT_NE(std::string::npos, err.text().find("getWidth() returned 0"));
            continue;
        }
        const std::string want = c.letters;
        EXPECT_EQ(static_cast<int64_t>(want.size()), db.length("s"));
        // 1000 is beyond the longest layout (42 letters), so the range is cut at the sequence's
        // end and the return value counts the letters delivered, not those asked for.
        EXPECT_EQ(static_cast<long>(want.size()), db.fetch("s", 1, 1000, letters));
        EXPECT_EQ(want, letters);
        // Every range, both strands, as fragment() gives it.
        for (long a = 1; a <= static_cast<long>(want.size()) + 1; ++a) {
            // The bounds run past the end on purpose: with 7 letters, a reaches 8 and b reaches 9,
            // so 8..9 covers a range with no letters at all.
            for (long b = a; b <= static_cast<long>(want.size()) + 2; ++b) {
                BioSubSequence piece;
                db.fragment("s", a, b, piece, false);
                ASSERT_EQ(static_cast<long>(piece.size()), db.fetch("s", a, b, letters));
                ASSERT_EQ(static_cast<const std::string&>(piece), letters) << a << ".." << b;
                // Swapped ends ask for the reverse strand; when a equals b this repeats the
                // forward case.
                db.fragment("s", b, a, piece, false);
                db.fetch("s", b, a, letters);
                ASSERT_EQ(static_cast<const std::string&>(piece), letters) << b << ".." << a;
                // Appended after other letters, both strands.
                for (const auto& [from, to] : {std::pair{a, b}, std::pair{b, a}}) {
                    db.fetch("s", from, to, letters);
                    std::string joined = "XY";
                    // The count is of the appended letters alone, without the two of "XY". The
                    // fetch just above serves as reference, since it has already been matched with
                    // fragment.
                    ASSERT_EQ(static_cast<long>(letters.size()),
                              db.fetchAppend("s", from, to, joined));
                    ASSERT_EQ("XY" + letters, joined) << "appended " << from << ".." << to;
                }
            }
        }
        // Ranges running past the end must be silent too, as the capture spans all the calls
        // above.
        EXPECT_EQ("", err.text());
    }
}

TEST(CdbCallers, FailuresGiveMinusOneAfterTheMessage) {
    TempDir dir;
    const std::string path = dir.file("db.fa");
    // The lines of s hold 5, 3, 5 and 2 letters, while t is regular and shows that a failure in s
    // does not spread.
    writeFile(path, ">s\nACGTA\nCGT\nACGTA\nCG\n>t\nGGGG\n");
    CDb db(path.c_str());
    // Starts non-empty so that the check after the failed fetch proves the string was cleared.
    // fetchAppend differs: it must keep what it was given.
    std::string letters = "old";
    {
        const StderrCapture err;
        EXPECT_EQ(-1, db.fetch("nope", 1, 5, letters));
        EXPECT_EQ("", letters);
        EXPECT_NE(std::string::npos, err.text().find("nope not found"));
    }
    {
        // Ragged lines: the range cannot be located.
        const StderrCapture err;
        // Letter 12 lies in the third line (letters 9 to 13), so the range has to cross the short
        // second one.
        EXPECT_EQ(-1, db.fetch("s", 1, 12, letters));
        EXPECT_NE(std::string::npos, err.text().find("unequal length"));
        EXPECT_EQ(-1, db.length("nope"));
        // Appending: a refused read leaves the letters there were.
        for (const auto& [name, from, to] : {std::tuple{"s", 1L, 12L}, std::tuple{"s", 12L, 1L},
                                            std::tuple{"nope", 1L, 5L}}) {
            std::string kept = "AC";
            EXPECT_EQ(-1, db.fetchAppend(name, from, to, kept)) << name << from;
            EXPECT_EQ("AC", kept) << name << from;
        }
    }
    // A failure leaves the next fetch alone; past the end is no failure.
    EXPECT_EQ(4, db.fetch("t", 1, 10, letters));
    EXPECT_EQ("GGGG", letters);
    // Starting after the last of four letters gives 0, an empty result, which callers must tell
    // apart from the -1 of a failure.
    EXPECT_EQ(0, db.fetch("t", 7, 9, letters));
    // Both ends are raised to 1, so 0..-3 becomes 1..1 and gives one letter.
    EXPECT_EQ(1, db.fetch("t", 0, -3, letters)) << "positions below 1 count as 1";
    EXPECT_EQ("G", letters);
}

TEST(CdbCallers, NamesInFileOrderAndIndexedAsLearnt) {
    TempDir dir;
    const std::string path = dir.file("db.fa");
    writeFile(path, ">zeta\nAC\n>alpha\nGT\n>mid x\nTT\n>alpha\nCC\n");
    CDb db(path.c_str());
    // Opening the database indexes no names; the fetch of zeta then learns that name without
    // reaching mid.
    EXPECT_FALSE(db.indexed("alpha"));
    std::string letters;
    ASSERT_EQ(2, db.fetch("zeta", 1, 2, letters));
    EXPECT_TRUE(db.indexed("zeta"));
    EXPECT_FALSE(db.indexed("mid"));
    const StderrCapture err;  // the second "alpha" is reported
    // The repeated name is listed once, at its first place, and listing the names indexes the rest
    // of the file.
    EXPECT_EQ((std::vector<std::string>{"zeta", "alpha", "mid"}), db.names());
    EXPECT_TRUE(db.indexed("mid"));
    EXPECT_FALSE(db.indexed(nullptr));
    EXPECT_EQ(2, db.fetch("alpha", 1, 2, letters));
    EXPECT_EQ("GT", letters) << "a name stands for its first copy";
}

TEST(CdbCallers, NamesOfAProvenFaiEntryAreIndexed) {
    TempDir dir;
    const std::string path = dir.file("db.fa");
    writeFile(path, ">s1\nACGT\nAC\n>s2\nGGTT\n");
    // The columns are name, length, offset of the first letter, letters per line and bytes per
    // line. For s2 the offset is 4 + 8 + 4 = 16: the header of s1, its two lines, then its own
    // header.
    writeFile(path + ".fai", "s1\t6\t4\t4\t5\ns2\t4\t16\t4\t5\n");
    CDb db(path.c_str());
    // An entry in the .fai does not count as indexed until a fetch has used it, which is why s1
    // stays unindexed below.
    EXPECT_FALSE(db.indexed("s2"));
    std::string letters;
    const StderrCapture err;
    ASSERT_EQ(3, db.fetch("s2", 2, 4, letters));
    EXPECT_EQ("GTT", letters);
    EXPECT_TRUE(db.indexed("s2")) << "fetched through the .fai: nothing to search";
    EXPECT_FALSE(db.indexed("s1"));
    EXPECT_FALSE(db.indexed("s3"));
    EXPECT_EQ("", err.text());
}

// A batch's regions through fetchRegions: what fetchAppend gives them in
// turn, whichever pointers carry the names, mapped or read with pread; a
// region that cannot be read ends the call there, after its message.
TEST(CdbCallers, FetchRegionsGivesWhatFetchAppendGivesInTurn) {
    TempDir dir;
    const std::string path = dir.file("db.fa");
    // 40 lines of 10 letters, each line the same text rotated by one more place, so reading a
    // neighbouring line by mistake changes the result.
    std::string text = ">a\n";
    for (int i = 0; i < 40; ++i)
        text += std::string("ACGTTGCAAC").substr(i % 10) + std::string("ACGTTGCAAC").substr(0, i % 10) + "\n";
    text += ">b x\r\nGGGAAACCCTTT\r\nGGGA\r\n>bad\nACGT\nAC\nACGT\n>c\nacgtnNACGT\n";
    writeFile(path, text);
    // a1 and a2 hold equal text at different addresses, so a batch that compared only pointers
    // would treat them as two names.
    const std::string a1 = "a", a2 = "a", b = "b", c = "c", bad = "bad", none = "none";
    struct Region {
        const char* name;
        int64_t from, to;
    };
    std::vector<Region> regions;
    for (int k = 0; k < 120; ++k) {
        // x stays within 1..400 and y is up to 59 further, so some ranges pass the end. For k = 1
        // this gives 38..49; for k = 2 the ends are swapped to 97..75.
        const int64_t x = 1 + (k * 37) % 400, y = x + (k * 11) % 60;
        regions.push_back({(k % 3 ? a1 : a2).c_str(), k % 2 ? x : y, k % 2 ? y : x});
        regions.push_back({b.c_str(), 1 + k % 16, 3 + k % 20});
        regions.push_back({c.c_str(), 12 - k % 12, 1 + k % 9});
    }
    for (const bool mapped : {true, false}) {
        SCOPED_TRACE(mapped ? "mapped" : "pread");
        // Set before either database is opened, so that both runs read the file in the same way.
        seqdb::FileSource::allowMapping(mapped);
        for (const auto& [wrong, at] : {std::pair{(const char*)nullptr, size_t{0}},
                                        std::pair{none.c_str(), size_t{200}},
                                        std::pair{bad.c_str(), size_t{301}}}) {
            std::vector<Region> rs = regions;
            // The replaced region sits in mid-batch, at 200 or 301 of 360, so there are good
            // regions on both sides of it.
            if (wrong)
                rs[at] = {wrong, 1, 9};
            std::vector<const char*> names;
            std::vector<int64_t> from, to;
            for (const Region& r : rs) {
                names.push_back(r.name);
                from.push_back(r.from);
                to.push_back(r.to);
            }
            // Ends are positions in the whole buffer, earlier text included: the first region is
            // one letter, so its end is 3 + 1 = 4.
            std::string want = "old", got = "old";
            std::vector<size_t> wantEnds, ends;
            {
                CDb db(path.c_str());
                const StderrCapture err;
                for (const Region& r : rs) {
                    // A failed append leaves want unchanged, so it holds just the regions before
                    // the failure, as the batch result must.
                    if (db.fetchAppend(r.name, r.from, r.to, want) < 0)
                        break;
                    wantEnds.push_back(want.size());
                }
            }
            CDb db(path.c_str());
            const StderrCapture err;
            const size_t read = db.fetchRegions(names.data(), from.data(), to.data(), rs.size(),
                                                got, ends);
            EXPECT_EQ(wrong ? at : rs.size(), read);
            EXPECT_EQ(wantEnds, ends);
            EXPECT_EQ(want, got);
            EXPECT_EQ(!wrong, err.text().empty()) << err.text();
        }
    }
    // The switch outlives this test, so it is put back for later ones. The checks in the loop are
    // EXPECTs, which do not return early and skip this.
    seqdb::FileSource::allowMapping(true);
}

TEST(CdbCallers, FetchRegionsOverTheFilesOfAnIndexInTurn) {
    TempDir dir;
    writeFile(dir.file("f1.fa"), ">a\nACGTACGTAC\nGT\n");
    writeFile(dir.file("f2.fa"), ">b\nTTTTGGGGCC\nCC\n>c\nAAAC\n");
    // The numbers are the offsets of the header and of the first letter. In f2.fa, b takes 3 + 11
    // + 3 bytes, so c starts at 17 and its letters at 20.
    writeFile(dir.file("db.idx"), "f1.fa\ta\t0\t3\nf2.fa\tb\t0\t3\nf2.fa\tc\t17\t20\n");
    const std::string path = dir.file("db.idx");
    const std::string a = "a", b = "b", c = "c";
    std::vector<const char*> names;
    std::vector<int64_t> from, to;
    for (int k = 0; k < 30; ++k) {
        // The names go round a, b, c, so the batch keeps switching between the two files.
        names.push_back((k % 3 == 0 ? a : k % 3 == 1 ? b : c).c_str());
        from.push_back(1 + k % 7);
        to.push_back(k % 2 ? 12 : 2);
    }
    std::string want, got;
    std::vector<size_t> wantEnds, ends;
    {
        CDb db(path.c_str());
        for (size_t k = 0; k < names.size(); ++k) {
            // Zero is accepted: for k = 5 the range 6..12 lies beyond the four letters of c, and
            // the empty region still records an end.
            ASSERT_LE(0, db.fetchAppend(names[k], from[k], to[k], want));
            wantEnds.push_back(want.size());
        }
    }
    CDb db(path.c_str());
    EXPECT_EQ(names.size(), db.fetchRegions(names.data(), from.data(), to.data(), names.size(),
                                            got, ends));
    EXPECT_EQ(wantEnds, ends);
    EXPECT_EQ(want, got);
}

}  // namespace
