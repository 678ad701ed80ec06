// The whole-record questions of the database: whether it has a name, and how
// many positions the named sequence has, whatever its line layout and however
// its entry was found.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "BioSequence.h"
#include "cdb.h"
#include "testutil.h"

using testutil::StderrCapture;
using testutil::TempDir;
using testutil::writeFile;

namespace {

struct LengthCase {
    const char* what;
    const char* text;
    const char* name;
    int64_t length;       // -1: no such sequence
    const char* letters;  // what a read of positions 1..length takes (gap)
};

const LengthCase kLengths[] = {
    {"lines of 4 and a short last", ">a\nACGT\nACGT\nAC\n>b\nGG\n", "a", 10, "ACGTACGTAC"},
    {"last line full", ">a\nACGT\nACGT\n>b\nGG\n", "a", 8, "ACGTACGT"},
    {"one line", ">a\nACGTA\n>b\nGG\n", "a", 5, "ACGTA"},
    {"last sequence of the file", ">a\nAC\n>b\nGGG\nGG\n", "b", 5, "GGGGG"},
    {"no line feed at the end", ">a\nAC\n>b\nGGG\nGG", "b", 5, "GGGGG"},
    {"blank lines after it", ">a\nACG\nA\n\n\n>b\nGG\n", "a", 4, "ACGA"},
    {"CR LF line ends", ">a\r\nACG\r\nAC\r\n>b\r\nG\r\n", "a", 5, "ACGAC"},
    {"a stop mark is a position", ">p\nMKV\nLL*\n", "p", 6, "MKVLL*"},
    {"IG end mark is not", ";c\nig\nACGT\nAC1\n", "ig", 6, "ACGTAC"},
    {"nameless header ends it", ">a\nACG\nAC\n>\nTT\n>b\nG\n", "a", 5, "ACGAC"},
    {"header without data", ">a\n>b\nG\n", "a", 0, ""},
    {"unterminated only line", ">a\nACGT", "a", 0, ""},
    {"unknown name", ">a\nACGT\n", "zz", -1, ""},
    {"name is a prefix", ">abc\nACGT\n", "ab", -1, ""},
};

// Each case from a cold database (the lazy search) and a warm one (its index
// loaded, the next header known or not).
TEST(CdbSequenceLength, CountsPositionsLikeFragment) {
    for (const LengthCase& c : kLengths) {
        for (bool warm : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (warm ? " (warm)" : " (cold)"));
            TempDir d;
            const std::string path = d.file("db.fa");
            writeFile(path, c.text);
            if (warm) {
                const StderrCapture quiet;
                CDb first(path.c_str());
                first.findLocus(c.name);
            }
            const StderrCapture err;
            CDb db(path.c_str());
            EXPECT_EQ(c.length >= 0, db.contains(c.name));
            EXPECT_EQ(c.length, db.sequenceLength(c.name));
            // Asked again: the same, from what was learned.
            EXPECT_EQ(c.length, db.sequenceLength(c.name));
            if (c.length > 0) {
                BioSubSequence s;
                db.fragment(c.name, 1, static_cast<long>(c.length), s, true);
                EXPECT_EQ(c.letters, std::string(s));
                // Nothing lies past the end.
                db.fragment(c.name, static_cast<long>(c.length) + 1, 2000000000L, s, true);
                EXPECT_EQ("", std::string(s));
            }
            if (c.length >= 0) {
                EXPECT_EQ("", err.text());
            }
        }
    }
}

// Neither question reports a missing name; fragment() still does.
TEST(CdbSequenceLength, MissingNamesAreNotReported) {
    TempDir d;
    writeFile(d.file("db.fa"), ">a\nACGT\n");
    const StderrCapture err;
    CDb db(d.file("db.fa").c_str());
    EXPECT_FALSE(db.contains("b"));
    EXPECT_EQ(-1, db.sequenceLength("b"));
    EXPECT_FALSE(db.contains(nullptr));
    EXPECT_EQ(-1, db.sequenceLength(nullptr));
    EXPECT_EQ("", err.text());
    BioSubSequence s;
    EXPECT_EQ(0, db.fragment("b", 1, 2, s, false));
    EXPECT_NE(std::string::npos, err.text().find("b not found"));
}

// The end of a sequence in the middle of a large file is found by the search
// for the next header, which is then known for later reads: the letters of a
// read past the first line stop there.
TEST(CdbSequenceLength, FindsTheEndOfALongSequenceAndReadsStopThere) {
    std::string text = ">long\n";
    std::string letters;
    for (int i = 0; i < 20000; ++i) {
        const std::string line(60, "ACGT"[i % 4]);
        text += line + "\n";
        letters += line;
    }
    text += "ACG\n>next\n";
    letters += "ACG";
    for (int i = 0; i < 100; ++i)
        text += "TTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTT\n";
    TempDir d;
    writeFile(d.file("db.fa"), text);
    const StderrCapture err;
    CDb db(d.file("db.fa").c_str());
    EXPECT_TRUE(db.contains("long"));
    EXPECT_EQ(static_cast<int64_t>(letters.size()), db.sequenceLength("long"));
    BioSubSequence s;
    db.fragment("long", 1, 2000000000L, s, false);
    EXPECT_EQ(letters, std::string(s));
    EXPECT_EQ(6000, db.sequenceLength("next"));
    EXPECT_EQ("", err.text());
}

}  // namespace
