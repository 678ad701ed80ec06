// A read cut into parts (CDb::fragment with LetterParts, then
// CDb::fragmentPart) against the same read held whole: the same count,
// coordinates and messages, and parts that put together are its letters; a
// part of a file cut short since is refused.
#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include "BioSequence.h"
#include "cdb.h"
#include "cutdb.h"
#include "db/layout.h"
#include "testutil.h"

using testutil::StderrCapture;
using testutil::TempDir;

namespace {

struct Read {
    long count = 0;
    std::string name;
    int64_t from = 0, to = 0;
    std::string letters;  // as fragment() holds them (reverse-complemented for from > to)
    std::string err;
    bool cut = false;
    size_t parts = 0;
};

// One read of a fresh database: held whole, or with parts of the sizes given.
Read readOnce(const std::string& text, const std::string& name, long from, long to, bool gap,
              const seqdb::LetterParts* sizes) {
    TempDir dir;
    testutil::writeFile(dir.file("db.fa"), text);
    Read r;
    StderrCapture capture;
    {
        CDb db(dir.file("db.fa").c_str());
        BioSubSequence seq;
        seqdb::LetterParts parts;
        if (sizes) {
            parts.hold = sizes->hold;
            parts.part = sizes->part;
        }
        r.count = db.fragment(name.c_str(), from, to, seq, gap, sizes ? &parts : nullptr);
        r.name = seq.getName();
        r.from = seq.getFrom();
        r.to = seq.getTo();
        r.cut = parts.cut();
        r.parts = parts.count();
        if (!r.cut) {
            r.letters = seq;
        } else {
            EXPECT_TRUE(seq.empty());
            std::string part, all;
            for (size_t k = 0; k < parts.count(); ++k) {
                EXPECT_TRUE(db.fragmentPart(parts, k, part)) << "part " << k;
                EXPECT_EQ(static_cast<int64_t>(part.size()), parts.size(k));
                // The first part is kept (with an end mark dropped after it).
                EXPECT_TRUE(k > 0 || parts.held.substr(0, part.size()) == part);
                all += part;
            }
            EXPECT_EQ(static_cast<int64_t>(all.size()), parts.total);
            EXPECT_EQ(all.front(), parts.first);
            EXPECT_EQ(all.back(), parts.last);
            // What fragment() does to the letters of a reverse range.
            if (from > to) {
                if (all.back() == '1')
                    all.pop_back();
                BioSequence::complement(all);
            }
            r.letters = all;
        }
    }
    r.err = capture.text();
    return r;
}

struct Range {
    long from, to;
};

TEST(LetterParts, GiveTheLettersOfTheWholeRead) {
    const std::vector<seqdb::LetterParts> sizes = [] {
        std::vector<seqdb::LetterParts> v(4);
        v[0].hold = 3, v[0].part = 3;    // the least that is cut
        v[1].hold = 24, v[1].part = 12;  // parts that divide 240
        v[2].hold = 25, v[2].part = 7;
        v[3].hold = 1, v[3].part = 1;    // below the least: cut at 3
        return v;
    }();
    for (const cutdb::Database& db : cutdb::databases()) {
        for (const cutdb::Sequence& s : db.sequences) {
            const long n = static_cast<long>(s.length);
            const std::vector<Range> ranges = {{1, LONG_MAX}, {1, n},     {5, n},   {n, 1},
                                               {LONG_MAX, 1}, {200, 7},   {13, 36}, {1, 24},
                                               {n - 1, n + 5}, {n + 1, n + 9}};
            for (const Range& range : ranges) {
                for (const bool gap : {false, true}) {
                    SCOPED_TRACE(std::string(db.label) + ", " + s.name + " " +
                                 std::to_string(range.from) + ".." + std::to_string(range.to) +
                                 (gap ? " -gap" : ""));
                    const Read whole =
                        readOnce(db.text, s.name, range.from, range.to, gap, nullptr);
                    for (const seqdb::LetterParts& size : sizes) {
                        SCOPED_TRACE("hold " + std::to_string(size.hold) + ", parts of " +
                                     std::to_string(size.part));
                        const Read cut = readOnce(db.text, s.name, range.from, range.to, gap, &size);
                        EXPECT_EQ(cut.count, whole.count);
                        EXPECT_EQ(cut.letters, whole.letters);
                        EXPECT_EQ(cut.name, whole.name);
                        EXPECT_EQ(cut.from, whole.from);
                        EXPECT_EQ(cut.to, whole.to);
                        EXPECT_EQ(cut.err, whole.err);
                        // Cut once the hold (3 at least) is full and more
                        // letters are wanted; an end mark dropped after the
                        // cut leaves one letter fewer.
                        const long lo = std::max(std::min(range.from, range.to), 1L);
                        const long hi = std::max(std::max(range.from, range.to), 1L);
                        const long hold = static_cast<long>(std::max<size_t>(size.hold, 3));
                        EXPECT_TRUE(cut.cut || whole.count < hold || hi - lo + 1 <= hold);
                        EXPECT_TRUE(!cut.cut || whole.count + 1 >= hold);
                        if (cut.cut && size.part == 12 && whole.count == 240 && lo == 1) {
                            EXPECT_EQ(cut.parts, 19u);  // 24 letters, then 12 a part
                        }
                    }
                }
            }
        }
    }
}

TEST(LetterParts, APartOfAFileCutShortSinceIsRefused) {
    // Longer than what one read of the file holds (1 MiB), so that the parts
    // past the cut are read from the file again.
    constexpr long kLength = 3000000;
    const std::string s = seqtext::randomText(kLength, 9);
    StderrCapture capture;  // the index is not written over a changed file
    TempDir dir;
    testutil::writeFile(dir.file("db.fa"), ">s\n" + cutdb::lines(s));
    CDb db(dir.file("db.fa").c_str());
    BioSubSequence seq;
    seqdb::LetterParts parts;
    parts.hold = 100000;
    parts.part = 100000;
    ASSERT_EQ(db.fragment("s", 1, LONG_MAX, seq, false, &parts), kLength);
    ASSERT_EQ(parts.count(), 30u);
    // Letter 2,000,000 is the last of line 33,333, which ends at byte
    // 3 + 33,333 * 61 - 1.
    ASSERT_EQ(::truncate(dir.file("db.fa").c_str(), 3 + 33333 * 61 - 10), 0);
    std::string part;
    ASSERT_TRUE(db.fragmentPart(parts, 0, part));
    EXPECT_EQ(part, s.substr(0, 100000));
    ASSERT_TRUE(db.fragmentPart(parts, 18, part));  // before the cut: all there
    EXPECT_EQ(part, s.substr(1800000, 100000));
    EXPECT_FALSE(db.fragmentPart(parts, 19, part));  // the cut inside it
    EXPECT_FALSE(db.fragmentPart(parts, 25, part));
}

}  // namespace
