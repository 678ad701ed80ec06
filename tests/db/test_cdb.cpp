// Indexed database: index file, lazy lookup, freshness, atomic save, and
// range retrieval against well-formed and broken line layouts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "BioSequence.h"
#include "cdb.h"
#include "db/dbfile.h"
#include "testutil.h"

using testutil::dataFile;
using testutil::fileExists;
using testutil::listDir;
using testutil::readFile;
using testutil::StderrCapture;
using testutil::TempDir;
using testutil::writeFile;

namespace {

// Offsets: ">s1 first" 0, "ACGTACGTAC" 10, "GTAC" 21, ">s2" 26, "GGGG" 30.
const char kDb[] = ">s1 first\nACGTACGTAC\nGTAC\n>s2\nGGGG\n";
const char kDbIndex[] = "db.fa\ts1\t0\t10\ndb.fa\ts2\t26\t30\n";

struct Fetched {
    long result = 0;
    std::string letters;
    std::string name;
    int64_t from = 0;
    int64_t to = 0;
    std::string err;
};

Fetched fetch(CDb& db, const char* name, long from, long to, bool gap = false) {
    BioSubSequence s;
    Fetched f;
    {
        const StderrCapture err;
        f.result = db.fragment(name, from, to, s, gap);
        f.err = err.text();
    }
    f.letters = s;
    f.name = s.getName();
    f.from = s.getFrom();
    f.to = s.getTo();
    return f;
}

// Builds a database with stderr captured; returns what it printed.
std::unique_ptr<CDb> openDb(const std::string& path, std::string* err = nullptr) {
    const StderrCapture capture;
    std::unique_ptr<CDb> db(new CDb(path.c_str()));
    if (err)
        *err = capture.text();
    return db;
}

void setMtime(const std::string& path, time_t t) {
    struct timeval tv[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(0, ::utimes(path.c_str(), tv)) << path;
}

time_t mtimeOf(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? st.st_mtime : 0;
}

// The whole index as saveIdx(FILE*) writes it.
std::string indexText(CDb& db) {
    FILE* F = std::tmpfile();
    db.saveIdx(F);
    std::fflush(F);
    std::rewind(F);
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, F)) > 0)
        text.append(buf, n);
    std::fclose(F);
    return text;
}


}  // namespace

// ---------------------------------------------------------------------------
// A file of two sequences: s1 on lines of 10 and 4 letters, s2 on one line
// ---------------------------------------------------------------------------

TEST(CdbIndex, TwoSequenceFileIndexLines) {
    TempDir d;
    writeFile(d.file("db.fa"), kDb);
    {
        auto db = openDb(d.file("db.fa"));
        EXPECT_EQ(1, db->findLocus("s2"));
        EXPECT_EQ(0, db->getHeadPos("s1"));
        EXPECT_EQ(10, db->getDataPos("s1"));
        EXPECT_EQ(26, db->getHeadPos("s2"));
        EXPECT_EQ(30, db->getDataPos("s2"));
    }
    EXPECT_EQ(kDbIndex, readFile(d.file("db.fa.idx")));
    // The write leaves nothing else behind.
    EXPECT_EQ((std::vector<std::string>{"db.fa", "db.fa.idx"}), listDir(d.path()));
}

TEST(CdbIndex, EntryStreamsAsFileHeadData) {
    CLP e;
    e.file = "db.fa";
    e.headPos = 26;
    e.dataPos = 30;
    std::ostringstream os;
    os << e;
    EXPECT_EQ("db.fa\t26\t30\n", os.str());
}

struct RangeCase {
    long from, to;
    const char* letters;
    int64_t gotFrom, gotTo;
};

// Each range is fetched from a database that searches lazily and from one that
// has the index file, where every sequence's end is known.
TEST(CdbRetrieval, TwoSequenceFileRanges) {
    const RangeCase cases[] = {
        {12, 14, "TAC", 12, 14},
        {13, 20, "AC", 13, 14},  // the next header stops the reading
        {14, 12, "GTA", 14, 12},
        {9, 12, "ACGT", 9, 12},  // crosses a line feed without counting it
        {5, 5, "A", 5, 5},
        {0, 5, "ACGTA", 1, 5},
        {-3, -1, "A", 1, 1},
        {1, 14, "ACGTACGTACGTAC", 1, 14},
        {20, 11, "GTAC", 14, 11},
    };
    TempDir d;
    writeFile(d.file("db.fa"), kDb);
    for (bool warm : {false, true}) {
        if (warm) {
            auto db = openDb(d.file("db.fa"));
            ASSERT_EQ(1, db->findLocus("s2"));
        }
        auto db = openDb(d.file("db.fa"));
        for (const RangeCase& c : cases) {
            SCOPED_TRACE(::testing::Message()
                         << (warm ? "warm " : "lazy ") << c.from << ".." << c.to);
            const Fetched f = fetch(*db, "s1", c.from, c.to);
            EXPECT_EQ(c.letters, f.letters);
            EXPECT_EQ(static_cast<long>(f.letters.size()), f.result);
            EXPECT_EQ("s1", f.name);
            EXPECT_EQ(c.gotFrom, f.from);
            EXPECT_EQ(c.gotTo, f.to);
            EXPECT_EQ("", f.err);
        }
        const Fetched g = fetch(*db, "s2", 2, 3);
        EXPECT_EQ("GG", g.letters);
    }
}

TEST(CdbRetrieval, RangeFormReadsFromTheDataPosition) {
    TempDir d;
    writeFile(d.file("db.fa"), kDb);
    auto db = openDb(d.file("db.fa"));
    std::string text = "old";
    ASSERT_NE(nullptr, db->getData("s1"));
    EXPECT_EQ(0, db->fragment(12, 14, text, false));
    EXPECT_EQ("TAC", text);
    ASSERT_NE(nullptr, db->getData("s1"));
    EXPECT_EQ(6, db->fragment(int64_t{20}, int64_t{13}, text, false));
    EXPECT_EQ("AC", text);
}

TEST(CdbRetrieval, HeadAndDataStreamsStandAtTheEntry) {
    TempDir d;
    writeFile(d.file("db.fa"), kDb);
    auto db = openDb(d.file("db.fa"));
    char line[64];
    FILE* F = db->getHead("s2");
    ASSERT_NE(nullptr, F);
    ASSERT_NE(nullptr, std::fgets(line, sizeof line, F));
    EXPECT_STREQ(">s2\n", line);
    F = db->getData("s1");
    ASSERT_NE(nullptr, F);
    ASSERT_NE(nullptr, std::fgets(line, sizeof line, F));
    EXPECT_STREQ("ACGTACGTAC\n", line);
    EXPECT_EQ(nullptr, db->getHead("s3"));
    EXPECT_EQ(-1, db->getHeadPos("s3"));
    EXPECT_EQ(-1, db->getDataPos("s3"));
}

// ---------------------------------------------------------------------------
// Construction and the index file
// ---------------------------------------------------------------------------

TEST(CdbIndex, FreshnessFollowsModificationTimes) {
    struct Case {
        int idxAge;  // seconds the index is older than the database
        bool loaded;
    };
    const Case cases[] = {{-10, true}, {0, true}, {10, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.idxAge);
        TempDir d;
        const std::string fa = d.file("db.fa"), idx = d.file("db.fa.idx");
        writeFile(fa, kDb);
        // "ghost" is only in the index: finding it proves the index was used.
        writeFile(idx, "db.fa\tghost\t26\t30\n");
        const time_t t = 1600000000;
        setMtime(fa, t);
        setMtime(idx, t - c.idxAge);
        std::string err;
        {
            auto db = openDb(fa, &err);
            EXPECT_EQ(c.loaded ? 30 : -1, db->getDataPos("ghost"));
            EXPECT_EQ(26, db->getHeadPos("s2"));
        }
        if (c.loaded) {
            EXPECT_EQ("", err);
            EXPECT_EQ("db.fa\tghost\t26\t30\ndb.fa\ts1\t0\t10\ndb.fa\ts2\t26\t30\n", readFile(idx));
        } else {
            EXPECT_EQ("Index file " + idx + " is older than " + fa + "\n", err);
            EXPECT_EQ(kDbIndex, readFile(idx));  // rebuilt from the headers passed
        }
    }
}

TEST(CdbIndex, CmpageGivesWholeSeconds) {
    TempDir d;
    writeFile(d.file("a"), "");
    writeFile(d.file("b"), "");
    setMtime(d.file("a"), 1600000100);
    setMtime(d.file("b"), 1600000000);
    EXPECT_EQ(100, cmpage(d.file("a").c_str(), d.file("b").c_str()));
    EXPECT_EQ(-100, cmpage(d.file("b").c_str(), d.file("a").c_str()));
    EXPECT_EQ(0, cmpage(d.file("a").c_str(), d.file("missing").c_str()));
    EXPECT_EQ(0, cmpage(nullptr, d.file("a").c_str()));
}

TEST(CdbIndex, MissingIndexIsCreatedQuietly) {
    TempDir d;
    writeFile(d.file("db.fa"), kDb);
    std::string err;
    {
        auto db = openDb(d.file("db.fa"), &err);
        EXPECT_EQ("ACGT", fetch(*db, "s1", 1, 4).letters);
    }
    EXPECT_EQ("", err);
    EXPECT_EQ("db.fa\ts1\t0\t10\n", readFile(d.file("db.fa.idx")));
}

TEST(CdbIndex, IndexGivenAsArgumentOpensFilesInItsDirectory) {
    TempDir d;
    ::mkdir(d.file("sub").c_str(), 0755);
    writeFile(d.file("sub/a.fa"), kDb);
    writeFile(d.file("sub/b.fa"), ">t1\nTTTTCCCC\n");
    // Any name will do: the content makes it an index.
    writeFile(d.file("sub/my.list"), "a.fa\ts1\t0\t10\nb.fa\tt1\t0\t4\na.fa\ts2\t26\t30\n");
    auto db = openDb(d.file("sub/my.list"));
    EXPECT_EQ("TAC", fetch(*db, "s1", 12, 14).letters);
    EXPECT_EQ("TTCC", fetch(*db, "t1", 3, 6).letters);  // switches files
    EXPECT_EQ("GG", fetch(*db, "s2", 1, 2).letters);    // and back
    // A name that is not listed is searched for in the open file only.
    EXPECT_EQ(0, db->findLocus("nowhere"));
}

TEST(CdbIndex, EntryNamingMissingFileFailsTheLookup) {
    TempDir d;
    writeFile(d.file("a.fa"), kDb);
    writeFile(d.file("list"), "a.fa\ts1\t0\t10\ngone.fa\tx\t0\t3\n");
    auto db = openDb(d.file("list"));
    EXPECT_EQ("ACGT", fetch(*db, "s1", 1, 4).letters);
    const Fetched f = fetch(*db, "x", 1, 2);
    EXPECT_EQ(0, f.result);
    EXPECT_EQ("Failed to open '" + d.file("gone.fa") +
                  "' for reading\n"
                  "CDb::fragment(const char*, long, long, BioSubSequence&): x not found\n",
              f.err);
    EXPECT_EQ("ACGT", fetch(*db, "s1", 1, 4).letters);
}

TEST(CdbIndex, MalformedIndexArgumentIsTakenAsSequenceFile) {
    const char* bad[] = {
        "db.fa\ts1\t0\t10\n\ndb.fa\ts2\t26\t30\n",  // a blank line
        "db.fa\ts1\t0\t10\n   \n",                  // a line of blanks
        "db.fa\ts1\t0\n",                           // three fields
        "db.fa\ts1\tzero\t10\n",                    // a field that is no number
        "db.fa\ts1\t0\t99999999999999999999\n",     // a number out of range
        "db.fa s1 0 10\n",                          // blanks: fields are split at tabs
        "\tdb.fa\ts1\t0\t10\n",                     // an empty file name
        "db.fa\t\t0\t10\n",                          // an empty name
        "db.fa\ts1\t0 \t10\n",                       // text after the head position
    };
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        TempDir d;
        writeFile(d.file("db.fa"), kDb);
        writeFile(d.file("db.idx"), text);
        auto db = openDb(d.file("db.idx"));
        const Fetched f = fetch(*db, "s1", 1, 4);
        EXPECT_EQ(0, f.result);
        EXPECT_EQ("CDb::fragment(const char*, long, long, BioSubSequence&): s1 not found\n", f.err);
    }
}

TEST(CdbIndex, LoadIdxSplitsLinesAtTabsWhateverTheFieldLengths) {
    TempDir d;
    const std::string longName(5000, 'n');
    // Blanks belong to the file name; what follows the last number (a CR
    // too) is ignored.
    writeFile(d.file("x.idx"), "my f.fa\ts0\t12\t34 trailing words\nf.fa\t" + longName +
                                   "\t-5\t+7\r\nf.fa\ts1\t3\t4\nf.fa\ts1\t1\t2\n");
    auto db = openDb(d.file("x.idx"));
    EXPECT_EQ(3, db->loadIdx(d.file("x.idx").c_str()));
    // Two lines of one name in one file: the first copy in the file is the
    // entry, the other a header that ends the sequence before it; both are
    // written back, the first copy first.
    EXPECT_EQ("f.fa\t" + longName +
                  "\t-5\t7\nmy f.fa\ts0\t12\t34\nf.fa\ts1\t1\t2\nf.fa\ts1\t3\t4\n",
              indexText(*db));
    EXPECT_EQ(0, db->loadIdx(d.file("missing").c_str()));
    EXPECT_EQ("", indexText(*db));
}

TEST(CdbIndex, IndexFileIsInByteOrderOfNames) {
    TempDir d;
    writeFile(d.file("db.fa"), ">b\nA\n>a1\nC\n>B\nG\n>a\nT\n");
    {
        auto db = openDb(d.file("db.fa"));
        EXPECT_EQ(0, db->findLocus("none"));
    }
    EXPECT_EQ("db.fa\tB\t11\t14\ndb.fa\ta\t16\t19\ndb.fa\ta1\t5\t9\ndb.fa\tb\t0\t3\n",
              readFile(d.file("db.fa.idx")));
}

TEST(CdbIndex, ConstructionFailures) {
    try {
        CDb db(nullptr);
        FAIL() << "no exception";
    } catch (const badfilename_exception& e) {
        EXPECT_STREQ("", e.what());
    }
    TempDir d;
    const std::string path = d.file("nofile.fa");
    {
        const StderrCapture err;
        try {
            CDb db(path.c_str());
            FAIL() << "no exception";
        } catch (const badfilename_exception& e) {
            EXPECT_EQ("Failed to open '" + path + "' for reading\n", err.text());
            EXPECT_STREQ("nofile.fa", e.what());
        }
    }
    // A directory holds no sequence text.
    {
        const StderrCapture err;
        EXPECT_THROW(CDb db(d.path().c_str()), badfilename_exception);
    }
}

TEST(CdbIndex, EmptyDatabaseFileFindsNothingAndWritesNoIndex) {
    TempDir d;
    writeFile(d.file("empty.fa"), "");
    {
        auto db = openDb(d.file("empty.fa"));
        EXPECT_EQ(0, db->findLocus("s1"));
        EXPECT_EQ(0, fetch(*db, "s1", 1, 4).result);
    }
    EXPECT_FALSE(fileExists(d.file("empty.fa.idx")));
}

TEST(CdbIndex, OpenAndExistHelpers) {
    TempDir d;
    writeFile(d.file("db.fa"), kDb);
    auto db = openDb(d.file("db.fa"));
    EXPECT_EQ(1, db->exist(d.file("db.fa").c_str()));
    EXPECT_EQ(0, db->exist(d.file("none").c_str()));
    {
        const StderrCapture err;
        EXPECT_EQ(0, db->open_ifs(nullptr));
        EXPECT_EQ("CDb::open_ifs(const char*): empty file name\n", err.text());
    }
    EXPECT_EQ(0, db->findLocus("s1"));  // nothing open, nothing indexed
    EXPECT_EQ(1, db->open_ifs("db.fa"));
    EXPECT_EQ(1, db->findLocus("s1"));
}

TEST(CdbIndex, WrittenOnlyWhenItGrew) {
    TempDir d;
    const std::string fa = d.file("db.fa"), idx = d.file("db.fa.idx");
    writeFile(fa, kDb);
    writeFile(idx, kDbIndex);
    setMtime(fa, 1600000000);
    setMtime(idx, 1600000000);
    {
        auto db = openDb(fa);
        EXPECT_EQ("TAC", fetch(*db, "s1", 12, 14).letters);
        EXPECT_EQ("GG", fetch(*db, "s2", 1, 2).letters);
        EXPECT_EQ(0, db->findLocus("unknown"));  // searches, but finds only listed headers
    }
    EXPECT_EQ(1600000000, mtimeOf(idx));
    EXPECT_EQ(kDbIndex, readFile(idx));

    // An index that lacks an entry the run finds is rewritten.
    writeFile(idx, "db.fa\ts1\t0\t10\n");
    setMtime(idx, 1600000000);
    {
        auto db = openDb(fa);
        EXPECT_EQ(1, db->findLocus("s2"));
    }
    EXPECT_EQ(kDbIndex, readFile(idx));
}

TEST(CdbIndex, ADatabaseThatMayNotWriteTheIndexLeavesItAsItWas) {
    TempDir d;
    const std::string fa = d.file("db.fa"), idx = d.file("db.fa.idx");
    writeFile(fa, kDb);
    CDbOptions quiet;
    quiet.writeIndex = false;
    {
        CDb db(fa.c_str(), quiet);
        EXPECT_EQ(1, db.findLocus("s2"));  // a search that found both names
    }
    EXPECT_FALSE(fileExists(idx));
    writeFile(idx, "db.fa\ts1\t0\t10\n");
    setMtime(fa, 1600000000);
    {
        CDb db(fa.c_str(), quiet);
        EXPECT_EQ(1, db.findLocus("s2"));
    }
    EXPECT_EQ("db.fa\ts1\t0\t10\n", readFile(idx));
}

TEST(CdbRetrieval, ASettledSequenceIsSettledAlikeInASecondDatabase) {
    // settled() answers only once a retrieval, or settle(), has checked the
    // entry and found where the sequence ends (here by finding the header
    // after s1); two databases on one file then agree. A name the index
    // lacks is not searched for by settle().
    TempDir d;
    const std::string fa = d.file("db.fa");
    writeFile(fa, kDb);
    writeFile(d.file("db.fa.idx"), "db.fa\ts1\t0\t10\n");
    setMtime(fa, 1600000000);
    auto first = openDb(fa);
    EXPECT_LT(first->settled("s1"), 0);
    EXPECT_EQ("TAC", fetch(*first, "s1", 12, 14).letters);
    const int64_t s1 = first->settled("s1");
    EXPECT_GE(s1, 0);
    EXPECT_EQ(1, first->containsQuietly("s1"));
    EXPECT_EQ(-1, first->containsQuietly("nosuch"));  // not every header is known yet

    auto second = openDb(fa);
    EXPECT_LT(second->settled("s1"), 0);
    EXPECT_TRUE(second->settle("s1"));
    EXPECT_EQ(s1, second->settled("s1"));
    EXPECT_FALSE(second->settle("nosuch"));
    EXPECT_FALSE(second->searchedAll());

    EXPECT_EQ(0, first->findLocus("nosuch"));  // the search reaches the end
    EXPECT_TRUE(first->searchedAll());
    EXPECT_EQ(0, first->containsQuietly("nosuch"));
}

TEST(CdbIndex, FreshnessComparesNanoseconds) {
    struct Case {
        long dbNs, idxNs;
        bool loaded;
    };
    // Within one second: a database written after its index is newer.
    const Case cases[] = {{500, 500, true}, {400, 500, true}, {501, 500, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dbNs);
        TempDir d;
        const std::string fa = d.file("db.fa"), idx = d.file("db.fa.idx");
        writeFile(fa, kDb);
        writeFile(idx, "db.fa\tghost\t26\t30\n");
        const struct timespec tdb[2] = {{1600000000, c.dbNs}, {1600000000, c.dbNs}};
        const struct timespec tidx[2] = {{1600000000, c.idxNs}, {1600000000, c.idxNs}};
        ASSERT_EQ(0, ::utimensat(AT_FDCWD, fa.c_str(), tdb, 0));
        ASSERT_EQ(0, ::utimensat(AT_FDCWD, idx.c_str(), tidx, 0));
        std::string err;
        auto db = openDb(fa, &err);
        EXPECT_EQ(c.loaded ? 30 : -1, db->getDataPos("ghost"));
        EXPECT_EQ(c.loaded ? "" : "Index file " + idx + " is older than " + fa + "\n", err);
    }
}

TEST(CdbIndex, NotWrittenWhenADatabaseFileChangedDuringTheRun) {
    const std::vector<std::pair<const char*, std::function<void(const std::string&)>>> changes = {
        {"rewritten in place", [](const std::string& fa) { writeFile(fa, std::string(kDb) + ">s3\nA\n"); }},
        {"replaced by a rename",
         [](const std::string& fa) {
             writeFile(fa + ".new", kDb);
             ASSERT_EQ(0, std::rename((fa + ".new").c_str(), fa.c_str()));
         }},
        {"touched", [](const std::string& fa) { setMtime(fa, 1700000000); }},
    };
    for (const auto& change : changes) {
        SCOPED_TRACE(change.first);
        TempDir d;
        const std::string fa = d.file("db.fa");
        writeFile(fa, kDb);
        setMtime(fa, 1600000000);
        auto db = openDb(fa);
        EXPECT_EQ(1, db->findLocus("s2"));
        change.second(fa);
        {
            const StderrCapture err;
            db.reset();
            EXPECT_EQ("Index file " + fa + ".idx not written: " + fa + " changed during the run\n",
                      err.text());
        }
        EXPECT_FALSE(fileExists(fa + ".idx"));
        EXPECT_EQ((std::vector<std::string>{"db.fa"}), listDir(d.path()));
    }
}

TEST(CdbIndex, TemporariesOfRunsThatNoLongerExistAreRemoved) {
    TempDir d;
    const std::string fa = d.file("db.fa");
    writeFile(fa, kDb);
    const pid_t dead = ::fork();
    if (dead == 0)
        ::_exit(0);
    ASSERT_GT(dead, 0);
    ::waitpid(dead, nullptr, 0);
    const std::string deadTmp = "db.fa.idx.tmp." + std::to_string(dead) + ".0";
    const std::string deadShortTmp = ".idx.tmp." + std::to_string(dead) + ".3";
    const std::string recentTmp = "db.fa.idx.tmp." + std::to_string(dead) + ".1";
    const std::string liveTmp = "db.fa.idx.tmp." + std::to_string(::getpid()) + ".7";
    const std::string otherName = "db.fa.idx.tmp.notapid.0";
    for (const std::string& n : {deadTmp, deadShortTmp, recentTmp, liveTmp, otherName})
        writeFile(d.file(n), "partial");
    // Recent ones may be another host's write in progress.
    for (const std::string& n : {deadTmp, deadShortTmp, liveTmp, otherName})
        setMtime(d.file(n), ::time(nullptr) - 3600);
    {
        auto db = openDb(fa);
        EXPECT_EQ(1, db->findLocus("s2"));
    }
    std::vector<std::string> expected = {"db.fa", "db.fa.idx", recentTmp, liveTmp, otherName};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, listDir(d.path()));
    EXPECT_EQ(kDbIndex, readFile(d.file("db.fa.idx")));
}

// Runs body in a child process and returns its exit status.
template <typename F>
int inChild(F body) {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        body();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(CdbIndex, FailedWriteKeepsTheOldIndex) {
    TempDir d;
    const std::string fa = d.file("db.fa"), idx = d.file("db.fa.idx");
    std::string text;
    for (int i = 0; i < 200; ++i)
        text += ">seq" + std::to_string(i) + "\nACGT\n";
    writeFile(fa, text);
    const std::string oldIndex = "db.fa\tseq0\t0\t6\n";
    writeFile(idx, oldIndex);
    setMtime(fa, 1600000000);
    setMtime(idx, 1600000000);

    // The file size limit makes the write fail part way, as a full disk would.
    const int status = inChild([&] {
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit lim = {200, 200};
        ::setrlimit(RLIMIT_FSIZE, &lim);
        CDb db(fa.c_str());
        if (db.findLocus("seq199") != 1)
            ::_exit(3);
    });
    EXPECT_EQ(0, status);
    EXPECT_EQ(oldIndex, readFile(idx));
    EXPECT_EQ((std::vector<std::string>{"db.fa", "db.fa.idx"}), listDir(d.path()));

    // Without the limit the same run replaces it whole.
    {
        auto db = openDb(fa);
        EXPECT_EQ(1, db->findLocus("seq199"));
    }
    const std::string full = readFile(idx);
    EXPECT_EQ(200, std::count(full.begin(), full.end(), '\n'));
    EXPECT_EQ((std::vector<std::string>{"db.fa", "db.fa.idx"}), listDir(d.path()));
}

TEST(CdbIndex, UnwritableIndexPathEndsTheRunNormally) {
    TempDir d;
    const std::string fa = d.file("db.fa");
    writeFile(fa, kDb);
    ::mkdir(d.file("db.fa.idx").c_str(), 0755);  // a directory where the index would go
    {
        auto db = openDb(fa);
        EXPECT_EQ("GG", fetch(*db, "s2", 1, 2).letters);
    }
    EXPECT_EQ((std::vector<std::string>{"db.fa", "db.fa.idx"}), listDir(d.path()));
    EXPECT_TRUE(listDir(d.file("db.fa.idx")).empty());
}

TEST(CdbIndex, ReadOnlyDirectoryKeepsTheOldIndex) {
    TempDir d;
    ::mkdir(d.file("ro").c_str(), 0755);
    const std::string fa = d.file("ro/db.fa"), idx = d.file("ro/db.fa.idx");
    writeFile(fa, kDb);
    writeFile(idx, "db.fa\ts1\t0\t10\n");
    setMtime(fa, 1600000000);
    setMtime(idx, 1600000000);
    ::chmod(d.file("ro").c_str(), 0555);
    // Permissions do not bind the superuser: the database is used as another.
    testutil::handOver(d.path());
    {
        const testutil::UnprivilegedScope user;  // outlives db, so the index write is the user's
        auto db = openDb(fa);
        EXPECT_EQ(1, db->findLocus("s2"));
    }
    ::chmod(d.file("ro").c_str(), 0755);
    EXPECT_EQ("db.fa\ts1\t0\t10\n", readFile(idx));
    EXPECT_EQ((std::vector<std::string>{"db.fa", "db.fa.idx"}), listDir(d.file("ro")));
}

TEST(CdbIndex, FileNameWithBlankGivesAnIndexThatIsReadBack) {
    TempDir d;
    const std::string fa = d.file("my db.fa");
    writeFile(fa, kDb);
    {
        auto db = openDb(fa);
        EXPECT_EQ(1, db->findLocus("s1"));
    }
    EXPECT_EQ("my db.fa\ts1\t0\t10\n", readFile(fa + ".idx"));
    std::string err;
    auto db = openDb(fa, &err);
    EXPECT_EQ("", err);
    EXPECT_EQ("my db.fa\ts1\t0\t10\n", indexText(*db));  // loaded, not searched for
    EXPECT_EQ("TAC", fetch(*db, "s1", 12, 14).letters);
}

TEST(CdbIndex, FileNameWithTabOrLineFeedGetsNoIndex) {
    for (const char* name : {"my\tdb.fa", "my\ndb.fa"}) {
        SCOPED_TRACE(name);
        TempDir d;
        const std::string fa = d.file(name);
        writeFile(fa, kDb);
        const StderrCapture err;
        {
            CDb db(fa.c_str());
            EXPECT_EQ(1, db.findLocus("s2"));
        }
        EXPECT_EQ("Index file " + fa + ".idx not written: the file name '" + fa +
                      "' holds a tab or a line feed\n",
                  err.text());
        EXPECT_EQ(std::vector<std::string>{name}, listDir(d.path()));
    }
}

// A file whose first byte is '@' (FASTQ: its quality lines may begin with
// '>' or '@') or whose lines end with CR alone (one line, whose first word
// is the only name) would give a junk index: it is refused, as the argument
// and as a file an index names.
TEST(CdbIndex, FastqAndCrOnlyTextAreRefused) {
    struct Case {
        const char* text;
        const char* why;
    } cases[] = {
        {"@r1\nACGT\n+\n>III\n@r2\nACGT\n+\n@III\n", "looks like FASTQ"},
        {"@", "looks like FASTQ"},
        {">s1 first\rACGTACGTAC\rGTAC\r>s2\rGGGG\r", "ends its lines with CR only"},
        {">s1\r", "ends its lines with CR only"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TempDir d;
        const std::string fa = d.file("db.fa");
        writeFile(fa, c.text);
        {
            const StderrCapture err;
            try {
                CDb db(fa.c_str());
                ADD_FAILURE() << "no exception";
            } catch (const badfilename_exception& e) {
                EXPECT_STREQ("db.fa", e.what());
            }
            EXPECT_EQ("'" + fa + "' " + c.why + "\n", err.text());
        }
        EXPECT_EQ(std::vector<std::string>{"db.fa"}, listDir(d.path()));

        writeFile(d.file("good.fa"), kDb);
        writeFile(d.file("list"), "db.fa\tr1\t0\t4\ngood.fa\ts2\t26\t30\n");
        auto db = openDb(d.file("list"));
        const Fetched f = fetch(*db, "r1", 1, 2);
        EXPECT_EQ(0, f.result);
        EXPECT_EQ("'" + fa + "' " + c.why +
                      "\nCDb::fragment(const char*, long, long, BioSubSequence&): r1 not found\n",
                  f.err);
        EXPECT_EQ("GG", fetch(*db, "s2", 1, 2).letters);
    }
}

TEST(CdbIndex, TextThatOnlyResemblesFastqOrCrOnlyIsRead) {
    const char* texts[] = {
        ">s1\r\nACGT\r\n",             // CRLF
        ">s1 x\ry\nACGT\n",             // a CR inside the first line
        ">s1\nACGT\n@r\n",              // '@' further on
        ">s1\nACGT",                     // no line end after the data
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        TempDir d;
        writeFile(d.file("db.fa"), text);
        auto db = openDb(d.file("db.fa"));
        EXPECT_EQ(0, db->getHeadPos("s1"));
    }
}

// ---------------------------------------------------------------------------
// Lookup
// ---------------------------------------------------------------------------

TEST(CdbLookup, IgHeaderBlocks) {
    TempDir d;
    // ";c1" 0, ";c2" 4, ";" 8, "NAME rest" 10, data 20; "; FRAGMENT..." 33.
    writeFile(d.file("db.ig"),
              ";c1\n;c2\n;\nNAME rest\nACGTACGTA\nC1\n"
              "; FRAGMENT 1000 -> 2000\nchr7\nACGTACGTAC\nGT\n");
    auto db = openDb(d.file("db.ig"));
    EXPECT_EQ(0, db->getHeadPos("NAME"));
    EXPECT_EQ(20, db->getDataPos("NAME"));
    EXPECT_EQ(33, db->getHeadPos("chr7"));
    EXPECT_EQ(62, db->getDataPos("chr7"));
    EXPECT_EQ("ACGTACGTAC", fetch(*db, "NAME", 1, 20).letters);
    const Fetched f = fetch(*db, "chr7", 10, 11);
    EXPECT_EQ("CG", f.letters);
    EXPECT_EQ(1009, f.from);
    EXPECT_EQ(1010, f.to);
}

TEST(CdbLookup, NamesAreExactWords) {
    TempDir d;
    writeFile(d.file("db.fa"), ">  chr1 some description\nACGT\n>chr1.1\nGGGG\n");
    auto db = openDb(d.file("db.fa"));
    EXPECT_EQ(0, db->getHeadPos("chr1"));
    EXPECT_EQ(0, db->findLocus("Chr1"));
    EXPECT_EQ(0, db->findLocus("chr"));
    EXPECT_EQ(1, db->findLocus("chr1.1"));
    EXPECT_EQ("GGGG", fetch(*db, "chr1.1", 1, 4).letters);
    EXPECT_EQ("ACGT", fetch(*db, "chr1", 1, 4).letters);
}

// ">dup" 0, "AAAA" 5, ">x" 10, "CCCC" 13, ">dup" 18, "GGGG" 23, ">y" 28.
const char kDupDb[] = ">dup\nAAAA\n>x\nCCCC\n>dup\nGGGG\n>y\nTTTT\n";

TEST(CdbLookup, DuplicateNameGivesItsFirstCopyInEveryRun) {
    TempDir d;
    const std::string fa = d.file("db.fa");
    writeFile(fa, kDupDb);
    const std::string warning = "duplicate sequence name 'dup' in " + fa + ": the first is used\n";
    {
        auto db = openDb(fa);
        EXPECT_EQ("AAAA", fetch(*db, "dup", 1, 4).letters);
        // The search for y passes the second copy.
        const Fetched y = fetch(*db, "y", 1, 4);
        EXPECT_EQ("TTTT", y.letters);
        EXPECT_EQ(warning, y.err);
        EXPECT_EQ(0, db->getHeadPos("dup"));
        const Fetched again = fetch(*db, "dup", 1, 8);
        EXPECT_EQ("AAAA", again.letters);
        EXPECT_EQ("", again.err);
    }
    // The second copy is listed after the first: a run with the index ends x
    // at it, as the search did.
    EXPECT_EQ("db.fa\tdup\t0\t5\ndb.fa\tdup\t18\t23\ndb.fa\tx\t10\t13\ndb.fa\ty\t28\t31\n",
              readFile(fa + ".idx"));
    // Warm, and with the index as the argument: nothing passes the second
    // copy, which still ends x.
    for (const std::string& arg : {fa, fa + ".idx"}) {
        SCOPED_TRACE(arg);
        auto db = openDb(arg);
        for (const char* name : {"dup", "x"}) {
            const Fetched f = fetch(*db, name, 1, 8);
            EXPECT_EQ(name == std::string("dup") ? "AAAA" : "CCCC", f.letters);
            EXPECT_EQ("", f.err);
        }
        // A search to the end passes it: one warning however often.
        const StderrCapture err;
        EXPECT_EQ(0, db->findLocus("none"));
        EXPECT_EQ(0, db->findLocus("other"));
        EXPECT_EQ(warning, err.text());
        EXPECT_EQ(0, db->getHeadPos("dup"));
    }
}

TEST(CdbLookup, IndexListingTheSecondCopyIsCorrectedWhenASearchPassesTheFirst) {
    TempDir d;
    const std::string fa = d.file("db.fa");
    writeFile(fa, kDupDb);
    writeFile(fa + ".idx", "db.fa\tdup\t18\t23\ndb.fa\tx\t10\t13\n");
    {
        auto db = openDb(fa);
        const StderrCapture err;
        EXPECT_EQ(1, db->findLocus("y"));
        EXPECT_EQ("duplicate sequence name 'dup' in " + fa + ": the first is used\n", err.text());
        EXPECT_EQ("AAAA", fetch(*db, "dup", 1, 4).letters);
    }
    // The second copy is listed after the first: a run with the index ends x
    // at it, as the search did.
    EXPECT_EQ("db.fa\tdup\t0\t5\ndb.fa\tdup\t18\t23\ndb.fa\tx\t10\t13\ndb.fa\ty\t28\t31\n",
              readFile(fa + ".idx"));
}

// An index given as the database may name two files that hold one name: the
// copy it lists (or the one found first) is used, and the warning names the
// index. When that copy proves stale and is gone from its file, the other
// one is found.
TEST(CdbLookup, NameInTwoFilesOfAnIndexKeepsTheKnownCopy) {
    for (const bool stale : {false, true}) {
        SCOPED_TRACE(stale ? "stale" : "fresh");
        TempDir d;
        writeFile(d.file("a.fa"), stale ? ">q\nAAAA\n" : kDb);
        writeFile(d.file("b.fa"), ">t1\nTTTT\n>s1\nCCCC\n>t2\nGG\n");
        const std::string list = d.file("list");
        writeFile(list, "a.fa\ts1\t0\t10\nb.fa\tt1\t0\t4\n");
        auto db = openDb(list);
        EXPECT_EQ("TTTT", fetch(*db, "t1", 1, 4).letters);
        const Fetched t2 = fetch(*db, "t2", 1, 2);
        EXPECT_EQ("GG", t2.letters);
        EXPECT_EQ("duplicate sequence name 's1' in " + list + ": the first is used\n", t2.err);
        const Fetched s1 = fetch(*db, "s1", 1, 4);
        EXPECT_EQ(stale ? "CCCC" : "ACGT", s1.letters);
        EXPECT_EQ(stale ? "Index file " + list + " does not match " + d.file("a.fa") +
                              "; searching it anew\n"
                        : "",
                  s1.err);
    }
}

TEST(CdbLookup, NamelessHeadersAreNeverIndexed) {
    TempDir d;
    const std::string longName(100000, 'L');
    const std::string text = ">s\nAAAA\n>\nCCCC\n>   \nGGGG\n;comment\n\nTTTT\n>" + longName +
                             " x\nACGT\n>t\nAC\n;trailing comment block\n";
    writeFile(d.file("db.fa"), text);
    // An index line names its header, so the index could not say where the
    // sequence before a nameless header ends: no index is written, and
    // every run searches and gives the same letters.
    for (int run = 0; run < 2; ++run) {
        auto db = openDb(d.file("db.fa"));
        EXPECT_EQ(1, db->findLocus("t"));
        EXPECT_EQ(0, db->findLocus("none"));
        EXPECT_EQ("AAAA", fetch(*db, "s", 1, 4).letters);
        EXPECT_EQ("", fetch(*db, "s", 5, 6).letters) << "s ends at the nameless header";
        EXPECT_EQ("CGT", fetch(*db, longName.c_str(), 2, 4).letters);
        db.reset();
        EXPECT_FALSE(testutil::fileExists(d.file("db.fa.idx")));
    }
    // Without the nameless headers, the index holds every name, the long one
    // too, and reads back.
    writeFile(d.file("db.fa"), ">s\nAAAA\n>" + longName + " x\nACGT\n>t\nAC\n");
    {
        auto db = openDb(d.file("db.fa"));
        EXPECT_EQ(1, db->findLocus("t"));
        EXPECT_EQ(0, db->findLocus("none"));
    }
    EXPECT_EQ("db.fa\t" + longName + "\t8\t100012\ndb.fa\ts\t0\t3\ndb.fa\tt\t100017\t100020\n",
              readFile(d.file("db.fa.idx")));
    auto db = openDb(d.file("db.fa"));
    EXPECT_EQ(8, db->getHeadPos(longName.c_str()));
    EXPECT_EQ("CGT", fetch(*db, longName.c_str(), 2, 4).letters);
}

// The sequence before a later copy of a name ends at that copy in every
// run: the index lists the copy after the first, so that a run with it does
// not bound the sequence at the next name (found by fuzzing).
TEST(CdbLookup, ASequenceEndsAtALaterCopyOfANameInEveryRun) {
    TempDir d;
    // Ragged lines, so that only the bound decides what a read may take.
    writeFile(d.file("db.fa"), ">r\nACGTACGT>a\nA\n\271C\n,b\nGCGTAC\nAA\n>n\nCC CCC\n2\n>a\nA\nCC\n"
                               "<b\nGG\n2\n>a\nA\nCC\n>b\nGG\n");
    std::vector<std::string> runs;
    for (int run = 0; run < 3; ++run) {
        auto db = openDb(d.file("db.fa"));
        std::string got;
        for (const char* name : {"r", "n", "a", "b"}) {
            for (const auto& [from, to] : {std::pair<long, long>{6, 6}, {11, 10}, {3, 8}})
                got += fetch(*db, name, from, to).letters + "|";
        }
        runs.push_back(got);
    }
    EXPECT_EQ(runs[1], runs[0]);
    EXPECT_EQ(runs[2], runs[0]);
}

// The sequence before a nameless header ends there in every run: an index of
// the names found after it would otherwise bound the sequence at the next
// name and let a read run on past the nameless header (found by fuzzing:
// ragged lines, so that only the bound decides).
TEST(CdbLookup, ASequenceEndsAtANamelessHeaderInEveryRun) {
    TempDir d;
    writeFile(d.file("db.fa"), std::string(">w\n>GTAC\n\207\n\0\0\0T\nCAENT\n\207Ad\n>\n\nC\n\207A\n"
                                           ">n\nCA*\n>s2\tGEGG\016",
                                           50));
    std::vector<std::string> runs;
    for (int run = 0; run < 3; ++run) {
        auto db = openDb(d.file("db.fa"));
        std::string got;
        for (const char* name : {"w", "GTAC", "n", "s2", "none"})
            got += fetch(*db, name, 12, 14).letters + "|";
        runs.push_back(got);
    }
    EXPECT_EQ(runs[1], runs[0]);
    EXPECT_EQ(runs[2], runs[0]);
}

// ---------------------------------------------------------------------------
// Retrieval
// ---------------------------------------------------------------------------

TEST(CdbRetrieval, GapFlagDecidesWhatIsTakenNotWhereToStart) {
    TempDir d;
    writeFile(d.file("db.fa"), ">g\nAC-GT\nAC.GA\nTT\n");
    auto db = openDb(d.file("db.fa"));
    struct Case {
        long from, to;
        bool gap;
        const char* letters;
    } cases[] = {
        {1, 4, false, "ACGT"},                       // the "-" is skipped and one more letter read
        {1, 4, true, "AC-G"},  {3, 4, false, "GT"},  // position 3 is the "-"
        {3, 4, true, "-G"},    {6, 10, true, "AC.GA"}, {6, 10, false, "ACGAT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.from << ".." << c.to << " gap " << c.gap);
        EXPECT_EQ(c.letters, fetch(*db, "g", c.from, c.to, c.gap).letters);
    }
}

TEST(CdbRetrieval, FragmentAnnotationGivesSourceCoordinates) {
    TempDir d;
    writeFile(d.file("db.fa"),
              ">fwd FRAGMENT 1000 -> 2000\nACGTACGTAC\nACGTACGTAC\n"
              ">rev FRAGMENT 2000->1000 x\nACGTACGTAC\nACGTACGTAC\n");
    auto db = openDb(d.file("db.fa"));
    struct Case {
        const char* name;
        long from, to;
        int64_t gotFrom, gotTo;
    } cases[] = {
        {"fwd", 10, 19, 1009, 1018},
        {"rev", 10, 19, 1991, 1982},
        {"fwd", 19, 10, 1018, 1009},
    };
    for (const Case& c : cases) {
        // Twice: the second fetch reuses what the first learned of the header.
        for (int round = 0; round < 2; ++round) {
            const Fetched f = fetch(*db, c.name, c.from, c.to);
            EXPECT_EQ(10u, f.letters.size());
            EXPECT_EQ(c.name, f.name);
            EXPECT_EQ(c.gotFrom, f.from) << c.name;
            EXPECT_EQ(c.gotTo, f.to) << c.name;
        }
    }
}

TEST(CdbRetrieval, NotFoundAndWidthMessages) {
    TempDir d;
    writeFile(d.file("db.fa"), ">s1\nACGT\n>empty\n>last\nACGTACGT");
    auto db = openDb(d.file("db.fa"));

    Fetched f = fetch(*db, "nope", 1, 4);
    EXPECT_EQ(0, f.result);
    EXPECT_EQ("CDb::fragment(const char*, long, long, BioSubSequence&): nope not found\n", f.err);
    EXPECT_EQ("", f.name);

    // No data line, and a single data line without a line feed: no width.
    for (const char* name : {"empty", "last"}) {
        f = fetch(*db, name, 1, 4);
        EXPECT_EQ(0, f.result);
        EXPECT_EQ("CDb::getWidth() returned 0\n", f.err);
        EXPECT_EQ(name, f.name);  // the stored header was read
        EXPECT_EQ("", f.letters);
    }
}

TEST(CdbRetrieval, GetWidthMeasuresAndRestoresThePosition) {
    TempDir d;
    writeFile(d.file("db.fa"),
              ">a\nACGTACGTAC\nGTAC\n>b\nACGT\r\nAC\r\n>c\nACGTACGTAC\nGTACGTACGT1\n>d\nACGT");
    auto db = openDb(d.file("db.fa"));
    struct Case {
        const char* name;
        int64_t width;
    } cases[] = {{"a", 10}, {"b", 4}, {"c", 11}, {"d", 0}};
    for (const Case& c : cases) {
        FILE* F = db->getData(c.name);
        ASSERT_NE(nullptr, F);
        const long before = std::ftell(F);
        EXPECT_EQ(c.width, db->getWidth()) << c.name;
        EXPECT_EQ(before, std::ftell(F));
    }
}

TEST(CdbRetrieval, WindowsLineEnds) {
    TempDir d;
    writeFile(d.file("db.fa"), ">s1 first\r\nACGTACGTAC\r\nGTAC\r\n>s2\r\nGGGG\r\n");
    for (bool warm : {false, true}) {
        if (warm) {
            auto db = openDb(d.file("db.fa"));
            ASSERT_EQ(1, db->findLocus("s2"));
        }
        auto db = openDb(d.file("db.fa"));
        struct Case {
            const char* name;
            long from, to;
            const char* letters;
        } cases[] = {
            {"s1", 12, 14, "TAC"}, {"s1", 9, 12, "ACGT"}, {"s1", 13, 20, "AC"},
            {"s1", 14, 12, "GTA"}, {"s1", 15, 30, ""},    {"s2", 1, 4, "GGGG"},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << c.name << " " << c.from << ".." << c.to);
            const Fetched f = fetch(*db, c.name, c.from, c.to);
            EXPECT_EQ(c.letters, f.letters);
            EXPECT_EQ(c.name, f.name);
            EXPECT_EQ("", f.err);
        }
    }
}

TEST(CdbRetrieval, BrokenLayoutIsRejectedWithAMessage) {
    struct Case {
        const char* text;
        long from, to;
    } cases[] = {
        {">r\nACGTACGTAC\nACGTAC\nACGTACGTAC\nAC\n", 21, 25},    // short line before the range
        {">r\nACGTACGTAC\nACGTAC\nACGTACGTAC\nAC\n", 5, 15},     // short line inside it
        {">r\nACGTACGTAC\nACGTACGTACGT\nACGTACGTAC\n", 12, 14},  // long line holding it
        {">r\nACGTACGTAC\n\nACGTACGTAC\n", 11, 15},              // blank line inside
        {">r\nACGTACGTAC\n\nACGTACGTAC\n", 8, 12},
        {">r\n\nACGTACGTAC\n", 1, 3},                 // blank line before the first data line
        {">r\nACGT\r\nACGT\nACGT\r\nAC\r\n", 9, 10},  // mixed line ends
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.text << c.from << ".." << c.to);
        TempDir d;
        writeFile(d.file("db.fa"), c.text);
        auto db = openDb(d.file("db.fa"));
        const Fetched f = fetch(*db, "r", c.from, c.to);
        EXPECT_EQ(0, f.result);
        EXPECT_EQ("", f.letters);
        EXPECT_EQ("r", f.name);
        EXPECT_EQ(0u, f.err.find("CDb::fragment(const char*, long, long, BioSubSequence&): r: data "
                                 "lines of unequal length at byte "))
            << f.err;
    }
}

TEST(CdbRetrieval, RangesAwayFromABrokenPartStillWork) {
    TempDir d;
    // The third line is short; the check costs a constant and looks only at
    // the lines a range touches.
    writeFile(d.file("db.fa"), ">r\nACGTACGTAC\nGGGGGGGGGG\nTTTTT\nCCCCCCCCCC\nAA\n");
    auto db = openDb(d.file("db.fa"));
    EXPECT_EQ("ACGTACGTACGG", fetch(*db, "r", 1, 12).letters);
    EXPECT_EQ(0, fetch(*db, "r", 25, 28).result);
}

TEST(CdbRetrieval, LayoutsThatLocateCorrectlyAlwaysPass) {
    struct Case {
        const char* text;
        long from, to;
        bool gap;
        const char* letters;
    } cases[] = {
        // IG entry of two full lines, the second carrying the end mark.
        {";c\nNAME\nACGTACGTAC\nGTACGTACGT1\n", 1, 20, false, "ACGTACGTACGTACGTACGT"},
        {";c\nNAME\nACGTACGTAC\nGTACGTACGT1\n", 11, 20, false, "GTACGTACGT"},
        {";c\nNAME\nACGTACGTAC\nGTACGTACGT1\n", 11, 11, false, "G"},
        {";c\nNAME\nACGTACGTAC\nGTACGTACGT1\n", 15, 30, true, "GTACGT"},
        {";c\nNAME\nACGTACGTAC\nGTACGTACGT1\n", 21, 22, true, ""},
        {";c\nNAME\nACGTACGTAC\nGTACGTACGT1\n;d\nX\nAAAA\n", 21, 25, true, ""},
        // End mark on a short last line; blank lines after the last line.
        {";c\nNAME\nACGTACGTAC\nACGTACGTAC\nGT1\n\n\n", 19, 30, true, "ACGT"},
        {";c\nNAME\nACGTACGTAC\nACGTACGTAC\nGT1\n\n\n;d\nX\nAAAA\n", 19, 30, false, "ACGT"},
        // A last line longer than the first: its letters are where they are.
        {">x\nACGTACGTAC\nTTTTTCCCCCGG\n", 14, 22, false, "TTCCCCCGG"},
        // One long line.
        {">x\nACGTACGTACGTACGTACGTACGTACGTAC\n>y\nGG\n", 28, 40, false, "TAC"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.text << c.from << ".." << c.to);
        TempDir d;
        writeFile(d.file("db"), c.text);
        auto db = openDb(d.file("db"));
        const char* name = c.text[0] == ';' ? "NAME" : "x";
        const Fetched f = fetch(*db, name, c.from, c.to, c.gap);
        EXPECT_EQ(c.letters, f.letters);
        EXPECT_EQ("", f.err);
    }
}

TEST(CdbRetrieval, RangeBeyondTheEndGivesNoLettersOfTheNextSequence) {
    // Without an index the next header is unknown; the check of the line before
    // the start still catches the landings just past the end.
    struct Case {
        const char* text;
        std::vector<long> lazyStarts, warmStarts;
        const char* tail;  // s1 from 11 on
    } cases[] = {
        // s1 ends with a short line; s2's header is as long as that line and
        // its line end, so the arithmetic lands exactly on s2's data lines.
        {">s1\nACGTACGTAC\nGT\n>s2 abc\nGGGGGGGGGG\nGGGGGGGGGG\n",
         {13, 15, 21, 25, 1000},
         {13, 15, 21, 25, 31, 35, 1000},
         "GT"},
        // s1 ends with a full line; s2's header is as long as a data line.
        {">s1\nACGTACGTAC\nACGTACGTAC\n>s2 abcdef\nGGGGGGGGGG\nGGGGGGGGGG\n",
         {21, 25, 31, 35, 1000},
         {21, 25, 31, 35, 41, 1000},
         "ACGTACGTAC"},
    };
    for (const Case& c : cases) {
        TempDir d;
        writeFile(d.file("db.fa"), c.text);
        for (bool warm : {false, true}) {
            if (warm) {
                auto db = openDb(d.file("db.fa"));
                ASSERT_EQ(1, db->findLocus("s2"));
            }
            for (long from : warm ? c.warmStarts : c.lazyStarts) {
                SCOPED_TRACE(::testing::Message() << c.text << (warm ? "warm " : "lazy ") << from);
                // A fresh database each time: nothing learned from earlier reads.
                auto db = openDb(d.file("db.fa"));
                Fetched f = fetch(*db, "s1", from, from + 4);
                EXPECT_EQ(0, f.result);
                EXPECT_EQ("", f.letters);
                EXPECT_EQ("", f.err);
                f = fetch(*db, "s1", from + 4, from);
                EXPECT_EQ("", f.letters);
            }
            auto db = openDb(d.file("db.fa"));
            EXPECT_EQ(c.tail, fetch(*db, "s1", 11, 50).letters);
        }
    }
}

TEST(CdbRetrieval, OffsetsAndPositionsBeyond32Bits) {
    TempDir d;
    const std::string fa = d.file("big.fa");
    const std::string line(60, 'A');
    // A sparse file: a sequence whose lines lie more than 2^31 positions in,
    // and a second sequence more than 4 GiB into the file.
    const int64_t dataPos = 5;       // after ">big\n"
    const int64_t pos = 3000000001;  // position wanted, 1-based
    const int64_t lineIdx = (pos - 1) / 60;
    const int64_t lineStart = dataPos + lineIdx * 61;
    const int64_t farHead = 5000000000;
    {
        const int fd = ::open(fa.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        auto put = [fd](int64_t at, const std::string& s) {
            ASSERT_EQ(static_cast<ssize_t>(s.size()), ::pwrite(fd, s.data(), s.size(), at));
        };
        put(0, ">big\n" + line + "\n" + line + "\n");
        // The line before the wanted one, and the wanted one.
        put(lineStart - 62, "\n" + line + "\n" + "CGTACGTACG" + std::string(50, 'T') + "\n");
        put(farHead - 1, "\n>far\n" + line + "\nGGGGCCCC\n");
        ::close(fd);
    }
    writeFile(d.file("big.fa.idx"), "big.fa\tbig\t0\t5\nbig.fa\tfar\t" + std::to_string(farHead) +
                                        "\t" + std::to_string(farHead + 5) + "\n");
    auto db = openDb(fa);
    Fetched f = fetch(*db, "big", pos, pos + 9);
    EXPECT_EQ("CGTACGTACG", f.letters);
    EXPECT_EQ(pos, f.from);
    EXPECT_EQ(pos + 9, f.to);
    f = fetch(*db, "big", pos + 3, pos);
    EXPECT_EQ("TACG", f.letters);
    EXPECT_EQ(pos + 3, f.from);
    f = fetch(*db, "far", 59, 64);
    EXPECT_EQ("AAGGGG", f.letters);
    EXPECT_EQ(farHead, db->getHeadPos("far"));
}

TEST(CdbRetrieval, StdioAndStreamReadersAgree) {
    struct Case {
        const char* text;
        int64_t n;
        bool gap;
        const char* letters;
        int64_t missing;
    } cases[] = {
        {"AC-GT\nACG\n>x\nTT\n", 5, false, "ACGTA", 0},
        {"AC-GT\nACG\n>x\nTT\n", 10, false, "ACGTACG", 3},
        {"AC-GT\nACG\n;x\nTT\n", 4, true, "AC-G", 0},
        {"GT\nAC", 4, false, "GTAC", 0},  // a last line without a line feed
        {"GT\n\nA C\n", 9, false, "GTAC", 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        FILE* F = std::tmpfile();
        std::fputs(c.text, F);
        std::rewind(F);
        std::string a = "old", b = "old";
        EXPECT_EQ(c.missing, CDb::fragment(F, c.n, a, c.gap));
        std::fclose(F);
        std::istringstream in(c.text);
        EXPECT_EQ(c.missing, CDb::fragment(&in, c.n, b, c.gap));
        EXPECT_EQ(c.letters, a);
        EXPECT_EQ(c.letters, b);
    }
    // A line longer than any fixed buffer is read whole.
    const std::string longLine(5000, 'C');
    std::istringstream in(longLine + "\nAA\n");
    std::string s;
    EXPECT_EQ(0, CDb::fragment(&in, 5002, s, false));
    EXPECT_EQ(longLine + "AA", s);
}

// ---------------------------------------------------------------------------
// Index writes and the per-sequence cache, where a fault would pass quietly
// ---------------------------------------------------------------------------

TEST(CdbIndex, RewriteKeepsTheIndexFileMode) {
    TempDir d;
    const std::string fa = d.file("db.fa"), idx = d.file("db.fa.idx");
    writeFile(fa, kDb);
    writeFile(idx, "db.fa\ts1\t0\t10\n");
    ::chmod(idx.c_str(), 0640);
    setMtime(fa, 1600000000);
    setMtime(idx, 1600000000);
    {
        auto db = openDb(fa);
        EXPECT_EQ(1, db->findLocus("s2"));
    }
    EXPECT_EQ(kDbIndex, readFile(idx));
    struct stat st;
    ASSERT_EQ(0, ::stat(idx.c_str(), &st));
    EXPECT_EQ(0640u, st.st_mode & 07777);
}

TEST(CdbIndex, LinkedIndexIsReplacedAtItsTarget) {
    TempDir d;
    ::mkdir(d.file("shared").c_str(), 0755);
    const std::string fa = d.file("db.fa"), target = d.file("shared/db.idx");
    writeFile(fa, kDb);
    writeFile(target, "db.fa\ts1\t0\t10\n");
    ASSERT_EQ(0, ::symlink("shared/db.idx", d.file("db.fa.idx").c_str()));
    setMtime(fa, 1600000000);
    setMtime(target, 1600000000);
    {
        auto db = openDb(fa);
        EXPECT_EQ(1, db->findLocus("s2"));
    }
    char link[256] = {0};
    ASSERT_GT(::readlink(d.file("db.fa.idx").c_str(), link, sizeof link - 1), 0);
    EXPECT_STREQ("shared/db.idx", link);
    EXPECT_EQ(kDbIndex, readFile(target));
}

TEST(CdbRetrieval, CacheStartsOverPastItsSizeAndStaysRight) {
    // More sequences than the per-sequence cache holds, each asked for twice
    // far apart: the second pass meets every sequence evicted.
    const size_t n = seqdb::kMaxCachedSequences + 100;
    TempDir d;
    const std::string fa = d.file("many.fa");
    std::string text;
    text.reserve(n * 24);
    auto letters = [](size_t i) {
        std::string s = "ACGTACGT";
        for (size_t k = 0; k < 8; ++k)
            s[k] = "ACGT"[(i >> (2 * k)) & 3];
        return s;
    };
    for (size_t i = 0; i < n; ++i)
        text += ">q" + std::to_string(i) + "\n" + letters(i) + "\n";
    writeFile(fa, text);
    auto db = openDb(fa);
    for (int pass = 0; pass < 2; ++pass) {
        for (size_t i = 0; i < n; i += (pass == 0 ? 1 : 997)) {
            BioSubSequence s;
            const std::string name = "q" + std::to_string(i);
            ASSERT_EQ(4, db->fragment(name.c_str(), 3, 6, s, false)) << name;
            ASSERT_EQ(letters(i).substr(2, 4), static_cast<const std::string&>(s)) << name;
        }
    }
}
