// References kept where the run may not write, black-box: a samtools .fai
// beside the database serves the names instead of a search (fresh, stale,
// wrong), the name index kept elsewhere with -idx, and a directory that
// takes no index, said once. Every case's letters are those of a plain run
// on a writable copy of the same text, and its directory changes only by
// what the case expects.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "testutil.h"

using testutil::readFile;
using testutil::RunOptions;
using testutil::RunResult;
using testutil::TempDir;
using testutil::writeFile;

using testutil::haveTool;

namespace {

// Three sequences of different layouts; chr1's header has a description.
const std::string kGenome =
    ">chr1 first chromosome\nACGTACGTAC\nGTACGTACGT\nAAC\n>chr2\nGGGGGCCCCC\nTT\n>chr3\nCCCCATGA\n";
// Ranges across lines, past an end, reverse, and whole records.
const std::string kMap =
    "chr1 5 25\nchr2 1 100\nchr3 2 3\nchr2 12 3\nchr1 1 2000000000\nchr3 8 8\nchr2 11 12\n";

// What the run prints on its standard output for the map on the text (as
// it stands, compressed or not): the plain search on a writable copy,
// nothing beside it.
std::string plainOutput(const std::string& text, const std::string& map) {
    TempDir p;
    writeFile(p.file("g.fa"), text);
    writeFile(p.file("m"), map);
    const RunResult r = testutil::run(EXTRACT_BIN, {"m", "g.fa"}, "", p.path());
    EXPECT_EQ(0, r.status) << r.err;
    return r.out;
}

void shell(const std::string& cmd) {
    ASSERT_EQ(0, std::system(cmd.c_str())) << cmd;
}

// samtools' own index of ref/g.fa (and, for a blocked gzip file, its block
// index), made after the text, so fresh.
void faidx(const TempDir& d, const std::string& file = "ref/g.fa") {
    shell("cd '" + d.path() + "' && samtools faidx '" + file + "' 2>/dev/null");
}

void setAge(const std::string& path, int seconds) {
    struct timeval tv[2];
    ::gettimeofday(&tv[0], nullptr);
    tv[0].tv_sec -= seconds;
    tv[1] = tv[0];
    ASSERT_EQ(0, ::utimes(path.c_str(), tv)) << path;
}

// The .fai with one field of one line changed (fields: 0 name, 1 length,
// 2 offset, 3 linebases, 4 linewidth), its time kept fresh.
void editFai(const TempDir& d, size_t line, size_t field, const std::string& value) {
    const std::string path = d.file("ref/g.fa.fai");
    std::vector<std::vector<std::string>> rows;
    std::string text = readFile(path), cell;
    std::vector<std::string> row;
    for (char c : text) {
        if (c == '\t' || c == '\n') {
            row.push_back(cell);
            cell.clear();
            if (c == '\n') {
                rows.push_back(row);
                row.clear();
            }
        } else {
            cell += c;
        }
    }
    ASSERT_LT(line, rows.size());
    ASSERT_LT(field, rows[line].size());
    rows[line][field] = value;
    std::string out;
    for (const auto& r : rows) {
        for (size_t i = 0; i < r.size(); ++i)
            out += r[i] + (i + 1 < r.size() ? "\t" : "\n");
    }
    writeFile(path, out);
}

struct RefCase {
    const char* name;
    std::function<void(const TempDir&)> setup;  // after ref/g.fa and m are written
    std::vector<std::string> args;
    bool readOnly;    // ref/ may not be written: the run is the unprivileged user's
    std::string err;  // exactly
    std::map<std::string, std::string> writes;  // snapshot entries the run adds or changes
    int status = 0;
    bool blocked = false;  // ref/g.fa is the text in blocked gzip
};

const std::string kIndexOfAll =
    "g.fa\tchr1\t0\t23\ng.fa\tchr2\t49\t55\ng.fa\tchr3\t69\t75\n";
const char kNoIndex[] = "Index file ref/g.fa.idx not written: Permission denied; -idx PATH keeps "
                        "it elsewhere\n";
const char kChrXNotFound[] = "CDb::fragment(const char*, long, long, BioSubSequence&): chrX not "
                             "found\nchrX\t1\t2\t - not extracted\n";
const char kFaiWrong[] = "Index file ref/g.fa.fai does not match ref/g.fa; searching it instead\n";

std::vector<RefCase> cases() {
    const std::vector<std::string> plain = {"m", "ref/g.fa"};
    auto wrong = [](size_t line, size_t field, const char* value) {
        return [=](const TempDir& d) {
            faidx(d);
            editFai(d, line, field, value);
        };
    };
    return {
        // Served by the .fai: nothing searched, nothing written, nothing said.
        {"FreshFaiInAReadOnlyDirectory", [](const TempDir& d) { faidx(d); }, plain, true, "", {}},
        {"FreshFaiInAWritableDirectoryWritesNoIndex", [](const TempDir& d) { faidx(d); }, plain,
         false, "", {}},
        {"BlockedGzipWithFaiAndGzi", [](const TempDir& d) { faidx(d); }, plain, true, "", {},
         0, true},
        // A .fai borne out as listing every header: a name it lacks is in
        // none, so nothing is searched and no index made.
        {"NameTheFaiLacksInAReadOnlyDirectory",
         [](const TempDir& d) {
             faidx(d);
             writeFile(d.file("m"), kMap + "chrX 1 2\n");
         },
         plain, true, kChrXNotFound, {}},
        {"NameTheFaiLacksInAWritableDirectory",
         [](const TempDir& d) {
             faidx(d);
             writeFile(d.file("m"), kMap + "chrX 1 2\n");
         },
         plain, false, kChrXNotFound, {}},
        {"NameTheFaiLacksInABlockedFile",
         [](const TempDir& d) {
             faidx(d);
             writeFile(d.file("m"), kMap + "chrX 1 2\n");
         },
         plain, true, kChrXNotFound, {}, 0, true},
        // A .fai without chr2's line lists no longer every header: the names
        // it lacks are searched for, and the index that search made cannot
        // be kept, which is said once.
        {"FaiWithoutALineIsSearchedPast",
         [](const TempDir& d) {
             faidx(d);
             const std::string fai = readFile(d.file("ref/g.fa.fai"));
             const size_t a = fai.find("chr2\t");
             writeFile(d.file("ref/g.fa.fai"), fai.substr(0, a) + fai.substr(fai.find('\n', a) + 1));
             writeFile(d.file("m"), kMap + "chrX 1 2\n");
         },
         plain, true, kChrXNotFound + std::string(kNoIndex), {}},
        // Text after the last sequence that the .fai does not cover.
        {"FaiNotReachingTheEndIsSearchedPast",
         [](const TempDir& d) {
             faidx(d);
             writeFile(d.file("ref/g.fa"), kGenome + ">chrX\nAC\n");
             setAge(d.file("ref/g.fa"), 100);
             writeFile(d.file("m"), "chr1 1 3\nchrX 1 2\n");
         },
         plain, true, kNoIndex, {}},
        {"NoFaiInAReadOnlyDirectorySaysItOnce", nullptr, plain, true, kNoIndex, {}},
        // A stale .fai is not read at all: this one would prove wrong.
        {"StaleFaiIsIgnored",
         [wrong](const TempDir& d) {
             wrong(1, 2, "60")(d);
             setAge(d.file("ref/g.fa.fai"), 100);
         },
         plain, false, "Index file ref/g.fa.fai is older than ref/g.fa\n",
         {{"ref/g.fa.idx", "file:" + kIndexOfAll}}},
        // A .fai that the file does not bear out is dropped at its first
        // wrong entry, and the file searched.
        {"FaiWithAWrongOffset", wrong(1, 2, "60"), plain, true, kFaiWrong + std::string(kNoIndex),
         {}},
        {"FaiWithAnOffsetInsideTheHeader", wrong(0, 2, "20"), plain, true,
         kFaiWrong + std::string(kNoIndex), {}},
        {"FaiWithSwappedNames",
         [](const TempDir& d) {
             faidx(d);
             editFai(d, 0, 0, "chr2");
             editFai(d, 1, 0, "chr1");
         },
         plain, true, kFaiWrong + std::string(kNoIndex), {}},
        {"FaiWithALengthTooShort", wrong(0, 1, "22"), plain, true,
         kFaiWrong + std::string(kNoIndex), {}},
        {"FaiWithALengthTooLong", wrong(1, 1, "13"), plain, true,
         kFaiWrong + std::string(kNoIndex), {}},
        {"FaiWithALengthReachingTheNextSequence", wrong(0, 1, "32"), plain, true,
         kFaiWrong + std::string(kNoIndex), {}},
        {"FaiWithAnotherLineWidth",
         [wrong](const TempDir& d) {
             wrong(0, 3, "9")(d);
             editFai(d, 0, 4, "10");
         },
         plain, true,
         kFaiWrong + std::string(kNoIndex), {}},
        {"FaiWithCrLfLineEnds", wrong(1, 4, "12"), plain, true,
         kFaiWrong + std::string(kNoIndex), {}},
        {"FastqIndexIsNoSequenceIndex",
         [](const TempDir& d) { writeFile(d.file("ref/g.fa.fai"), "chr1\t23\t23\t10\t11\t60\n"); },
         plain, true,
         "Index file ref/g.fa.fai is no sequence index of ref/g.fa; searching it instead\n" +
             std::string(kNoIndex),
         {}},
        // -idx: the name index kept where the user may write.
        {"IndexKeptElsewhere", nullptr, {"-idx", "own/g.idx", "m", "ref/g.fa"}, true, "",
         {{"own/g.idx", "file:" + kIndexOfAll}}},
        {"IndexElsewhereCannotBeWrittenEither", nullptr, {"-idx", "ref/g.idx", "m", "ref/g.fa"},
         true, "Index file ref/g.idx not written: Permission denied\n", {}},
        {"IndexElsewhereInAMissingDirectory", nullptr, {"-idx", "none/g.idx", "m", "ref/g.fa"},
         false, "Index file none/g.idx not written: No such file or directory\n", {}},
        {"IndexOntoTheDatabaseIsRefused", nullptr, {"-idx", "ref/g.fa", "m", "ref/g.fa"}, false,
         "Index file ref/g.fa not written: it is the sequence file ref/g.fa\n", {}},
        {"IndexOntoALinkToTheDatabaseIsRefused",
         [](const TempDir& d) { ::symlink("../ref/g.fa", d.file("own/link").c_str()); },
         {"-idx", "own/link", "m", "ref/g.fa"}, false,
         "Index file own/link not written: it is the sequence file ref/g.fa\n", {}},
        {"IndexOntoALinkToAnotherIndexIsRefused",
         [](const TempDir& d) {
             writeFile(d.file("own/other.idx"), "other.fa\tx\t0\t5\n");
             ::symlink("other.idx", d.file("own/link").c_str());
         },
         {"-idx", "own/link", "m", "ref/g.fa"}, false,
         "Index file own/link does not describe ref/g.fa\nIndex file own/link not written: it is "
         "a link to other.idx, which this run did not read as an index of its database; remove "
         "the link to let one be written\n",
         {}},
        {"OutputOntoTheFaiIsRefused", [](const TempDir& d) { faidx(d); },
         {"m", "ref/g.fa", "ref/g.fa.fai"}, false,
         "extract: output 'ref/g.fa.fai' is the same file as the sequence index 'ref/g.fa.fai'\n",
         {}, 40},
        {"OutputOntoALinkToTheFaiIsRefused",
         [](const TempDir& d) {
             faidx(d);
             ::symlink("../ref/g.fa.fai", d.file("own/out").c_str());
         },
         {"-r", "chr1:1-3", "-o", "own/out", "ref/g.fa"}, false,
         "extract: output 'own/out' is the same file as the sequence index 'ref/g.fa.fai'\n", {},
         40},
        {"OutputOntoTheIndexElsewhereIsRefused", nullptr,
         {"-idx", "own/g.idx", "m", "ref/g.fa", "own/g.idx"}, false,
         "extract: output 'own/g.idx' is the same file as the index 'own/g.idx'\n", {}, 40},
    };
}

void PrintTo(const RefCase& c, std::ostream* os) {
    *os << c.name;
}

class References : public ::testing::TestWithParam<RefCase> {};

TEST_P(References, LettersOfThePlainRunAndOnlyTheExpectedFiles) {
    const RefCase& c = GetParam();
    if (!haveTool("samtools") || !haveTool("bgzip"))
        GTEST_SKIP() << "samtools or bgzip is missing";
    TempDir d;
    ::mkdir(d.file("ref").c_str(), 0755);
    ::mkdir(d.file("own").c_str(), 0755);
    if (c.blocked) {
        writeFile(d.file("ref/g.src"), kGenome);
        shell("bgzip -c '" + d.file("ref/g.src") + "' > '" + d.file("ref/g.fa") + "'");
        ::unlink(d.file("ref/g.src").c_str());
    } else {
        writeFile(d.file("ref/g.fa"), kGenome);
    }
    writeFile(d.file("m"), kMap);
    if (c.setup)
        c.setup(d);
    const std::string map = readFile(d.file("m"));
    const std::string text = readFile(d.file("ref/g.fa"));
    if (c.readOnly)
        ::chmod(d.file("ref").c_str(), 0555);
    RunOptions how;
    how.cwd = d.path();
    how.unprivileged = c.readOnly;
    testutil::handOver(d.path());
    std::map<std::string, std::string> expected = testutil::snapshot(d.path());
    for (const auto& [name, entry] : c.writes)
        expected[name] = entry;

    const RunResult r = testutil::run(EXTRACT_BIN, c.args, how);
    ::chmod(d.file("ref").c_str(), 0755);

    EXPECT_EQ(c.status, r.status);
    if (c.status == 0) {
        EXPECT_EQ(plainOutput(text, map), r.out);
        EXPECT_EQ(c.err, r.err);
    } else {
        EXPECT_EQ(0u, r.err.find(c.err)) << r.err;
    }
    EXPECT_EQ(expected, testutil::snapshot(d.path()));
}

INSTANTIATE_TEST_SUITE_P(ReadOnly, References, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<RefCase>& info) {
                             return std::string(info.param.name);
                         });

// The index kept with -idx serves the next run without a search: that run
// reads chr2 by its entry although a search would now meet another copy of
// the name first (chr1's header renamed in place, the text's time set back).
TEST(ReferencesIndexElsewhere, SecondRunReadsTheIndexAndSearchesNothing) {
    TempDir d;
    ::mkdir(d.file("ref").c_str(), 0755);
    ::mkdir(d.file("own").c_str(), 0755);
    writeFile(d.file("ref/g.fa"), kGenome);
    writeFile(d.file("m"), "chr3 1 2\n");
    ::chmod(d.file("ref").c_str(), 0555);
    testutil::handOver(d.path());
    RunOptions how;
    how.cwd = d.path();
    how.unprivileged = true;
    const std::vector<std::string> args = {"-idx", "own/g.idx", "m", "ref/g.fa"};
    const RunResult first = testutil::run(EXTRACT_BIN, args, how);
    EXPECT_EQ(0, first.status);
    EXPECT_EQ("", first.err);
    EXPECT_EQ(kIndexOfAll, readFile(d.file("own/g.idx")));

    ::chmod(d.file("ref").c_str(), 0755);
    std::string text = kGenome;
    text.replace(text.find(">chr1"), 5, ">chr2");
    writeFile(d.file("ref/g.fa"), text);
    setAge(d.file("ref/g.fa"), 100);
    ::chmod(d.file("ref").c_str(), 0555);
    writeFile(d.file("m"), "chr2 1 12\n");
    testutil::handOver(d.path());
    const RunResult second = testutil::run(EXTRACT_BIN, args, how);
    ::chmod(d.file("ref").c_str(), 0755);
    EXPECT_EQ(0, second.status);
    EXPECT_EQ("", second.err);  // a search would have said the name occurs twice
    EXPECT_EQ("; FRAGMENT 1 -> 12\nchr2\nGGGGGCCCCCTT\n", second.out);
    EXPECT_EQ(kIndexOfAll, readFile(d.file("own/g.idx")));
}

// Given no value, -idx is a bad argument, as the other options are.
TEST(ReferencesIndexElsewhere, EmptyPathIsABadArgument) {
    TempDir d;
    writeFile(d.file("g.fa"), kGenome);
    writeFile(d.file("m"), kMap);
    const RunResult r = testutil::run(EXTRACT_BIN, {"-idx", "", "m", "g.fa"}, "", d.path());
    EXPECT_EQ(10, r.status);
    EXPECT_EQ(0u, r.err.find("Bad argument '' to -idx option\n")) << r.err;
    EXPECT_FALSE(testutil::fileExists(d.file("g.fa.idx")));
}

}  // namespace
