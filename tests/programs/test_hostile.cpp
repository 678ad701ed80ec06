// Hostile input for both programs, black-box: directories and missing files
// in place of files, empty files, binary junk, CRLF text, very long lines and
// names, extreme coordinates, huge maps, damaged or unwritable index files and
// outputs that cannot be written.
//
// Every case runs under a time limit and must end with its one expected
// status (with a message when it fails), never by a signal or the time
// limit; no temporary index file may be left behind, and an index file left
// in the directory must describe the database correctly.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "testutil.h"

using testutil::listDir;
using testutil::RunResult;
using testutil::TempDir;

namespace {

// The utility that runs each program and ends it when the limit is up; runCase puts it in front of
// the program's own arguments, and EndsCleanly reads its exit codes.
constexpr const char* kTimeout = "/usr/bin/timeout";
constexpr const char* kTimeLimit = "60";

// Several cases rely on the byte offsets in this text. The header of s1 starts at 0 and its
// letters at 10; they fill a line of ten and a line of four, 14 in all. The header of s2 starts at
// 26 and its letters at 30. A change here shifts the offsets written into the index cases below.
const std::string kDb = ">s1 first\nACGTACGTAC\nGTAC\n>s2\nGGGG\n";

enum class Program { kExtract, kSeqrecast };

// One call of a program. File names in args are relative, because runCase starts the program
// inside the directory of the case.
struct Invocation {
    std::vector<std::string> args;  // arguments after the program name
    std::string input;              // standard input
};

// One row of the table in cases(), filled by position, so the order of the fields matters. Rows
// stop after check and take the defaults for the two flags, except those that send standard output
// to /dev/full, which must spell out keepsDamagedIndex to reach the last field.
struct HostileCase {
    const char* name;
    Program program;
    // Creates the files of the case in the directory and returns the call.
    std::function<Invocation(const TempDir&)> setup;
    int status = 0;             // the exit status
    std::string errHas;         // text the standard error must contain ("" = any)
    // Further checks on the result; may be empty.
    std::function<void(const TempDir&, const RunResult&)> check;
    // The case damages the index on purpose and the run has no reason to
    // rewrite it.
    bool keepsDamagedIndex = false;
    // The standard output is /dev/full instead of a pipe.
    bool standardOutputFull = false;
};

// Both paths are macros set by the build. EndsCleanly skips a case whose path is empty instead of
// failing it.
std::string programPath(Program p) {
    return p == Program::kExtract ? EXTRACT_BIN : SEQRECAST_BIN;
}

// Deterministic bytes of every value, NUL and line feeds included.
std::string junk(size_t n, uint32_t seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) {
        // A linear congruential step; unsigned arithmetic wraps modulo 2^32, so a seed gives the
        // same bytes on every machine. The top byte is taken because the low bits of such a
        // generator repeat quickly: with an odd factor and an odd increment the lowest bit merely
        // alternates.
        seed = seed * 1664525u + 1013904223u;
        s[i] = static_cast<char>(seed >> 24);
    }
    return s;
}

// A sequence of n letters that is not periodic at any small width.
std::string letters(size_t n) {
    static const char kBases[] = "ACGT";
    std::string s(n, 'A');
    uint32_t x = 12345;
    for (size_t i = 0; i < n; ++i) {
        // Three xorshift steps, each of which can be undone, so a nonzero x never becomes 0. From
        // 0 the generator would stay at 0 and every letter would be A. The two lowest bits then
        // choose the base.
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        s[i] = kBases[x & 3];
    }
    return s;
}

// The letters of every sequence in IG or FASTA text, one string per record.
std::vector<std::string> bodies(const std::string& text) {
    std::vector<std::string> out;
    // Records without a header are left out, so the number of strings is the number of headers in
    // the output. The cases compare that number with the rows they expect to be extracted.
    for (const testutil::SeqRecord& r : testutil::readRecords(text))
        if (r.headed)
            out.push_back(r.letters);
    return out;
}

// False for a path that does not exist, as well as for a plain file.
bool isDirectory(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Empty when every line of the index names the database file and points at
// a header carrying its name, with the data position right after that
// header's name line; names ascending. Otherwise what is wrong.
std::string indexProblem(const std::string& idxText, const std::string& dbText,
                         const std::string& dbName) {
    // p is the start of the next index line. For the line of s2 in kDb, head is 26 and data 30:
    // byte 25 is a line feed, byte 26 is '>', the name line ends at byte 29, and 29 + 1 is the
    // data offset, so the line is accepted.
    size_t p = 0;
    std::string prevName;
    int line = 0;
    while (p < idxText.size()) {
        ++line;
        const size_t e = idxText.find('\n', p);
        // An index cut off inside its last line is caught here, before the fields are looked at.
        // An empty index has no lines and passes.
        if (e == std::string::npos)
            return "line " + std::to_string(line) + " has no line feed";
        const std::string l = idxText.substr(p, e - p);
        p = e + 1;
        std::vector<std::string> f;
        size_t q = 0;
        // Splits at tabs and keeps empty fields. The piece after the last tab is pushed before the
        // loop ends, so a line without tabs gives one field, and a valid line exactly four.
        for (;;) {
            const size_t t = l.find('\t', q);
            f.push_back(l.substr(q, t == std::string::npos ? std::string::npos : t - q));
            if (t == std::string::npos)
                break;
            q = t + 1;
        }
        if (f.size() != 4)
            return "line " + std::to_string(line) + " has " + std::to_string(f.size()) + " fields";
        if (f[0] != dbName)
            return "line " + std::to_string(line) + " names file " + f[0];
        // The comparison is strict, so a name listed twice is reported like one out of order.
        // std::string compares chars as unsigned bytes, which is the byte order the index uses.
        // The first line has no predecessor and is exempt.
        if (line > 1 && !(prevName < f[1]))
            return "names out of order at line " + std::to_string(line);
        prevName = f[1];
        // stoll throws when a field does not begin with a number or the number does not fit. Such
        // an index fails the test through the exception and not through a returned text.
        const long long head = std::stoll(f[2]);
        const long long data = std::stoll(f[3]);
        // Together these tests give 0 <= head < data <= size, which makes the reads at head - 1
        // and head below valid. data may equal the size: a header can be the last line, with no
        // letters after it.
        if (head < 0 || data <= head || static_cast<size_t>(data) > dbText.size())
            return "line " + std::to_string(line) + " offsets out of range";
        // A header at offset 0 has no byte before it to look at.
        if (head > 0 && dbText[static_cast<size_t>(head) - 1] != '\n')
            return "line " + std::to_string(line) + " head is not a line start";
        const char c = dbText[static_cast<size_t>(head)];
        // In FASTA the name follows '>' on the header line itself, hence the start one byte on. An
        // IG header is one or more ';' lines followed by a line that begins with the name. For
        // ";c\nn\nAC\n" with head 0, nameLine moves from 0 to 3, the name starts at 3, the line
        // ends at 4 and data must be 5.
        size_t nameLine = static_cast<size_t>(head);
        size_t from = nameLine + 1;
        if (c == ';') {
            while (nameLine < dbText.size() && dbText[nameLine] == ';')
                nameLine = dbText.find('\n', nameLine) + 1;
            from = nameLine;
        } else if (c != '>') {
            return "line " + std::to_string(line) + " head is not a header";
        }
        // The data offset must be the byte right after the name line, even if that byte begins
        // another header.
        const size_t nl = dbText.find('\n', nameLine);
        if (nl == std::string::npos || nl + 1 != static_cast<size_t>(data))
            return "line " + std::to_string(line) + " data is not after the name line";
        // Names are words: white space and a NUL byte end them.
        auto space = [](char ch) { return ch == ' ' || (ch >= '\t' && ch <= '\r'); };
        // Blanks between '>' and the name are passed over and are not part of it. The search stops
        // at nl, so a header without a name gives an empty word and never runs into the letters.
        size_t w = from;
        while (w < nl && space(dbText[w]))
            ++w;
        size_t we = w;
        while (we < nl && dbText[we] != '\0' && !space(dbText[we]))
            ++we;
        // The whole word is compared, so an index name that is only the beginning of the header's
        // name is refused. The message shows at most 40 characters, since some cases use names of
        // 100000.
        if (dbText.compare(w, we - w, f[1]) != 0)
            return "line " + std::to_string(line) + " header does not carry " + f[1].substr(0, 40);
    }
    return "";
}

// Passes when there is no index or when a directory stands in its place. Only db.fa.idx is looked
// at, so a case with another database name has to check its index itself.
void expectValidIndex(const TempDir& d) {
    if (testutil::fileExists(d.file("db.fa.idx")) && !isDirectory(d.file("db.fa.idx"))) {
        EXPECT_EQ("", indexProblem(testutil::readFile(d.file("db.fa.idx")),
                                   testutil::readFile(d.file("db.fa")), "db.fa"));
    }
}

// Writes the two input files and builds the usual call. Options passed in extra come before the
// three names. The output name stays last, so that a case can replace it through args.back().
Invocation extractWith(const TempDir& d, const std::string& db, const std::string& map,
                       std::vector<std::string> extra = {}) {
    testutil::writeFile(d.file("db.fa"), db);
    testutil::writeFile(d.file("map"), map);
    extra.insert(extra.end(), {"map", "db.fa", "out"});
    return {extra, ""};
}

// The seqrecast counterpart of extractWith. The output name is last here too, so a case can
// replace it or drop it.
Invocation recastWith(const TempDir& d, const std::string& text) {
    testutil::writeFile(d.file("in"), text);
    return {{"in", "out"}, ""};
}

std::string out(const TempDir& d) {
    return testutil::readFile(d.file("out"));
}

// Built once and shared by the cases on long lines, because ten million letters take a while to
// make.
const std::string kBig = letters(10 * 1000 * 1000);
// 100000 characters in all: the n and 99999 times x.
const std::string kLongName = "n" + std::string(99999, 'x');

// The table of cases. Building it creates no files: each setup runs later, inside its own test and
// in a fresh directory. Where a file cannot be used, extract is expected to end with 10 for the
// map, 50 for the database and 40 for the output, and seqrecast with 10 for its input and 20 for
// its output.
std::vector<HostileCase> cases() {
    using P = Program;
    return {
        // ---- files that are not what they should be ----
        {"ExtractMapIsDirectory", P::kExtract,
         [](const TempDir& d) {
             // The database is a good one, so status 10 can only come from the map.
             testutil::writeFile(d.file("db.fa"), kDb);
             ::mkdir(d.file("map").c_str(), 0755);
             return Invocation{{"map", "db.fa", "out"}, ""};
         },
         10, "Failed to open map for reading", {}},
        {"ExtractDatabaseIsDirectory", P::kExtract,
         [](const TempDir& d) {
             testutil::writeFile(d.file("map"), "s1 1 4\n");
             ::mkdir(d.file("dbdir").c_str(), 0755);
             return Invocation{{"map", "dbdir", "out"}, ""};
         },
         50, "badfilename 'dbdir'", {}},
        {"ExtractMissingMap", P::kExtract,
         [](const TempDir& d) {
             testutil::writeFile(d.file("db.fa"), kDb);
             return Invocation{{"nomap", "db.fa"}, ""};
         },
         10, "Failed to open nomap for reading", {}},
        {"ExtractMissingDatabase", P::kExtract,
         [](const TempDir& d) {
             testutil::writeFile(d.file("map"), "s1 1 4\n");
             return Invocation{{"map", "nodb.fa"}, ""};
         },
         50, "Failed to open 'nodb.fa' for reading", {}},
        {"ExtractEmptyMap", P::kExtract,
         [](const TempDir& d) { return extractWith(d, kDb, ""); }, 1, "",
         [](const TempDir& d, const RunResult& r) {
             // The whole of standard error is compared, so a second message would fail the case
             // too.
             EXPECT_EQ("no map rows in 'map': it holds no text\n", r.err);
             EXPECT_EQ("", out(d));
             EXPECT_FALSE(testutil::fileExists(d.file("db.fa.idx")));
         }},
        {"ExtractEmptyDatabase", P::kExtract,
         [](const TempDir& d) { return extractWith(d, "", "s1 1 4\n"); }, 1,
         "s1\t1\t4\t - not extracted\n",
         [](const TempDir& d, const RunResult&) {
             // No index at all is wanted here. An empty one would pass expectValidIndex, so its
             // absence needs a check of its own.
             EXPECT_FALSE(testutil::fileExists(d.file("db.fa.idx")));
         }},
        {"ExtractOutputIsDirectory", P::kExtract,
         [](const TempDir& d) {
             Invocation inv = extractWith(d, kDb, "s1 1 4\n");
             ::mkdir(d.file("out").c_str(), 0755);
             return inv;
         },
         40, "Failed to open out for writing", {}},
        {"ExtractOutputDeviceFull", P::kExtract,
         [](const TempDir& d) {
             Invocation inv = extractWith(d, kDb, "s1 1 4\ns2 1 4\n");
             // /dev/full can be opened, but every write to it fails for lack of space. The error
             // therefore comes from writing, and with so little output possibly not before a
             // buffer is flushed at the end.
             inv.args.back() = "/dev/full";
             return inv;
         },
         40, "cannot write the output", {}},
        {"ExtractStandardOutputDeviceFull", P::kExtract,
         [](const TempDir& d) {
             // "-" as the output name is the standard output, here /dev/full
             // through the shell-free runner's redirection below.
             Invocation inv = extractWith(d, kDb, "s1 1 4\n");
             inv.args.back() = "-";
             return inv;
         },
         40, "cannot write the output", {}, false, true},

        // ---- binary junk and NUL bytes ----
        {"ExtractJunkDatabase", P::kExtract,
         [](const TempDir& d) {
             std::string db = junk(256 * 1024, 7);
             // The line feed puts the header of s1 at the start of a line whatever byte the junk
             // ends with, so there is a sequence to extract and the status can be 0.
             db += "\n>s1\nACGT\n" + junk(4096, 8);
             return extractWith(d, db, "s1 1 4\ns1 3 1\nzz 1 2\n");
         },
         0, "", {}},
        {"ExtractJunkMap", P::kExtract,
         [](const TempDir& d) { return extractWith(d, kDb, junk(256 * 1024, 9)); }, 1, "",
         {}},
        {"ExtractJunkMapOnStandardInput", P::kExtract,
         [](const TempDir& d) {
             testutil::writeFile(d.file("db.fa"), kDb);
             // The line feed closes the last junk line, which leaves one good row for s2. That row
             // makes the status 0, where the map of nothing but junk above ends with 1.
             return Invocation{{"-", "db.fa", "out"}, junk(64 * 1024, 10) + "\ns2 1 4\n"};
         },
         0, "", {}},
        {"ExtractNulBytesInRowsAndDatabase", P::kExtract,
         [](const TempDir& d) {
             // The NUL bytes are appended as single characters. A literal turned into a
             // std::string would end at its first NUL, and a NUL escape written directly before
             // the digit 2 would be read as one octal escape.
             std::string db = ">s1\nACGT";
             db += '\0';
             db += "ACGT\n>s";
             db += '\0';
             db += "2\nGGGG\n>s3\nTTTT\n";
             std::string map = "s1 1 4\ns";
             map += '\0';
             map += "2 1 4\n>s3 FRAGMENT 1";
             map += '\0';
             map += " -> 2\ns3 1 2\n";
             return extractWith(d, db, map);
         },
         0, "",
         [](const TempDir& d, const RunResult&) {
             const std::vector<std::string> got = bodies(out(d));
             // Only the first and the last row are pinned down: a NUL in the rows between must not
             // keep the good row after them from being read. The ASSERT comes first because
             // front() and back() need an element.
             ASSERT_FALSE(got.empty());
             EXPECT_EQ("ACGT", got.front());
             EXPECT_EQ("TT", got.back());
         }},

        // ---- line ends ----
        {"ExtractCrlfDatabaseAndMap", P::kExtract,
         [](const TempDir& d) {
             return extractWith(d, ">s1 first\r\nACGTACGTAC\r\nGTAC\r\n>s2\r\nGGGG\r\n",
                                "s1 9 12\r\ns2 1 4\r\ns1 14 12\r\n");
         },
         0, "",
         [](const TempDir& d, const RunResult&) {
             // Letters 9 to 12 of s1 cross the line end after letter 10, so a carriage return
             // counted as a letter would shift them. The last row runs backwards: letters 12 to 14
             // are TAC, and their reverse complement is GTA.
             EXPECT_EQ((std::vector<std::string>{"ACGT", "GGGG", "GTA"}), bodies(out(d)));
         }},

        // ---- size ----
        {"ExtractTenMegabaseSingleLine", P::kExtract,
         [](const TempDir& d) {
             return extractWith(d, ">big\n" + kBig + "\n>after\nCC\n",
                                "big 9999991 10000000\nbig 1 10000000\nbig 10000001 10000010\n");
         },
         0, "big\t10000001\t10000010\t - not extracted\n",
         [](const TempDir& d, const RunResult&) {
             const std::vector<std::string> got = bodies(out(d));
             // Two records for three rows: the third row starts one letter past the end and must
             // give nothing, although another sequence follows.
             ASSERT_EQ(2u, got.size());
             // Coordinates count from 1, so letter 9999991 is at index 9999990, and this is the
             // last ten letters.
             EXPECT_EQ(kBig.substr(9999990), got[0]);
             // EXPECT_TRUE and not EXPECT_EQ, so that a failure does not print ten million letters
             // twice.
             EXPECT_TRUE(got[1] == kBig);
         }},
        {"ExtractHundredKilobyteHeaderLines", P::kExtract,
         [](const TempDir& d) {
             return extractWith(d,
                                ">s1 " + std::string(100000, 'x') + "\nACGTACGTAC\nGTAC\n>s2 " +
                                    std::string(100000, 'y') + "\nGGGG\n",
                                ">s1 FRAGMENT 2 -> 5 " + std::string(100000, 'z') + "\ns2 1 3\n");
         },
         0, "",
         [](const TempDir& d, const RunResult&) {
             // The words FRAGMENT 2 -> 5 serve as coordinates: letters 2 to 5 of ACGTACGTAC are
             // CGTA. The long text after them must not disturb the row.
             EXPECT_EQ((std::vector<std::string>{"CGTA", "GGG"}), bodies(out(d)));
         }},
        {"ExtractHundredThousandCharacterName", P::kExtract,
         [](const TempDir& d) {
             return extractWith(d, ">" + kLongName + " desc\nACGTACGT\n>s2\nGG\n",
                                kLongName + " 2 4 " + kLongName + " 1 1\ns2 1 2\n" + kLongName +
                                    "y 1 2\n",
                                {"-i2"});
         },
         0, " - not extracted\n",
         [](const TempDir& d, const RunResult& r) {
             // The third row asks for the long name with a y added. It must be reported as not
             // extracted, so a match on the first 100000 characters is not enough.
             EXPECT_EQ((std::vector<std::string>{"CGT", "GG"}), bodies(out(d)));
             EXPECT_NE(std::string::npos, out(d).find(kLongName + "_[2-4]_[2-4]_" + kLongName));
             // The index written with that name serves the next run alike.
             const RunResult again = testutil::run(EXTRACT_BIN, {"map", "db.fa", "out2"}, "",
                                                   d.path());
             EXPECT_EQ(0, again.status);
             // The second run goes without -i2, so only the letters are compared and not the
             // header lines.
             EXPECT_EQ(bodies(out(d)), bodies(testutil::readFile(d.file("out2"))));
             (void)r;
         }},
        {"ExtractMillionBlankMapLines", P::kExtract,
         [](const TempDir& d) {
             return extractWith(d, kDb,
                                std::string(1000000, '\n') + "s2 1 4\n" + std::string(1000, '\n'));
         },
         0, "",
         [](const TempDir& d, const RunResult& r) {
             // Blank lines are not rows, so none of them may be reported as not extracted.
             EXPECT_EQ("", r.err);
             EXPECT_EQ((std::vector<std::string>{"GGGG"}), bodies(out(d)));
         }},

        // ---- coordinates ----
        {"ExtractCoordinatesAtTheLimits", P::kExtract,
         [](const TempDir& d) {
             // The values sit where a conversion could go wrong: the ends of the signed 64-bit
             // range, numbers beyond it, and numbers just past 32 bits. 4294967297 is 2^32 + 1,
             // which would turn into 1 if cut to 32 bits.
             return extractWith(d, kDb,
                                "s1 1 9223372036854775807\n"
                                "s1 -5 3\n"
                                "s1 9223372036854775807 9223372036854775807\n"
                                "s1 -9223372036854775808 -9223372036854775808\n"
                                "s1 9223372036854775807 1\n"
                                "s1 99999999999999999999999 -99999999999999999999999\n"
                                "s1 4294967297 4294967300\n"
                                "s1 2147483648 2147483650\n"
                                "s1 0 0\n");
         },
         0, "",
         [](const TempDir& d, const RunResult&) {
             const std::vector<std::string> got = bodies(out(d));
             // The first two rows have a fixed result: a range that ends beyond the sequence is
             // cut to its 14 letters, and one from -5 to 3 starts at letter 1. At least one more
             // row must give letters, without saying which.
             ASSERT_GE(got.size(), 3u);
             EXPECT_EQ("ACGTACGTACGTAC", got[0]);
             EXPECT_EQ("ACG", got[1]);
             // Every piece is a part of s1 or its reverse complement.
             for (const std::string& s : got) {
                 // The second string is the reverse complement of the first, for rows whose start
                 // is greater than their end.
                 EXPECT_TRUE(std::string("ACGTACGTACGTAC").find(s) != std::string::npos ||
                             std::string("GTACGTACGTACGT").find(s) != std::string::npos)
                     << s;
             }
         }},
        {"ExtractFlanksAtTheLimits", P::kExtract,
         [](const TempDir& d) {
             return extractWith(d, kDb,
                                "s1 1 14\ns1 14 1\ns1 2147483647 2147483647\n"
                                "s1 -2147483648 -2147483648\ns1 9223372036854775807 1\n",
                                {"-fl", "2147483647,2147483647", "-xr", "-2147483648", "-cat1"});
         },
         0, "", {}},
        {"ExtractHugeFlankLengths", P::kExtract,
         [](const TempDir& d) {
             return extractWith(d, kDb, "s1 5 8\ns1 8 5\n",
                                {"-xl", "99999999999", "-fr", "-2147483648,2147483647"});
         },
         0, "", {}},

        // ---- index files ----
        {"ExtractIndexTruncatedBetweenFields", P::kExtract,
         [](const TempDir& d) {
             Invocation inv = extractWith(d, kDb, "s2 1 4\ns1 1 4\n");
             // The second line breaks off in its third field, and even that is cut: 2 is what
             // remains of the offset 26.
             testutil::writeFile(d.file("db.fa.idx"), "db.fa\ts1\t0\t10\ndb.fa\ts2\t2");
             return inv;
         },
         0, "",
         [](const TempDir& d, const RunResult&) {
             EXPECT_EQ((std::vector<std::string>{"GGGG", "ACGT"}), bodies(out(d)));
             // Rebuilt by searching and written again whole.
             EXPECT_EQ("db.fa\ts1\t0\t10\ndb.fa\ts2\t26\t30\n",
                       testutil::readFile(d.file("db.fa.idx")));
         }},
        {"ExtractIndexTruncatedInsideANumber", P::kExtract,
         [](const TempDir& d) {
             Invocation inv = extractWith(d, kDb, "s2 1 4\ns1 1 4\n");
             // Here the cut leaves four fields that all look like numbers: the data offset 30 has
             // become 3, a byte in the header line of s1 and before the entry's own head at 26.
             // The row for s2 comes first in the map, so the bad entry is needed at once.
             testutil::writeFile(d.file("db.fa.idx"), "db.fa\ts1\t0\t10\ndb.fa\ts2\t26\t3");
             return inv;
         },
         0, "Index file db.fa.idx does not match db.fa; searching it anew",
         [](const TempDir& d, const RunResult&) {
             // The entry that points into s1 must not yield s1's letters:
             // the damaged index is searched anew and rewritten.
             EXPECT_EQ((std::vector<std::string>{"GGGG", "ACGT"}), bodies(out(d)));
         }},
        {"ExtractIndexArgumentNamesMissingFile", P::kExtract,
         [](const TempDir& d) {
             testutil::writeFile(d.file("map"), "s1 1 4\n");
             testutil::writeFile(d.file("given.idx"), "gone.fa\ts1\t0\t10\n");
             return Invocation{{"map", "given.idx", "out"}, ""};
         },
         1, "Failed to open '", 
         [](const TempDir& d, const RunResult& r) {
             // errHas covers the beginning of the message and this line its end, which leaves open
             // what stands in front of gone.fa.
             EXPECT_NE(std::string::npos, r.err.find("gone.fa' for reading\n"));
             EXPECT_NE(std::string::npos, r.err.find("s1\t1\t4\t - not extracted\n"));
             // An index given in place of the database must be left as it was, even when its
             // database cannot be opened.
             EXPECT_EQ("gone.fa\ts1\t0\t10\n", testutil::readFile(d.file("given.idx")));
         }},
        {"ExtractIndexPathIsDirectory", P::kExtract,
         [](const TempDir& d) {
             Invocation inv = extractWith(d, kDb, "s2 1 4\ns1 2 3\n");
             ::mkdir(d.file("db.fa.idx").c_str(), 0755);
             return inv;
         },
         0, "",
         [](const TempDir& d, const RunResult&) {
             EXPECT_EQ((std::vector<std::string>{"GGGG", "CG"}), bodies(out(d)));
             EXPECT_TRUE(isDirectory(d.file("db.fa.idx")));
             // Nothing may be moved into the directory either, which a rename or copy onto its
             // path could do.
             EXPECT_TRUE(listDir(d.file("db.fa.idx")).empty());
         }},
        {"ExtractRangeBeyondAShortFirstLineSequence", P::kExtract,
         // The first line is shorter than the last; a range starting past
         // the end must not reach into the next sequence, whether or not its
         // header is known yet.
         [](const TempDir& d) {
             // Sequence a has three letters, the first alone on its line. If every line were taken
             // to be that wide, letter 6 would be looked for 10 bytes after the data offset 3, at
             // byte 13, inside the lines of b. The row is asked before and after the one for b, so
             // the header of b is once unknown and once known.
             return extractWith(d, ">a\nA\nCC\n>b\nGG\n>n\nAC\nCTAC\n>s1\nGGGG\n",
                                "a 6 6\nb 1 1\na 6 6\nn 12 14\n");
         },
         0, "a\t6\t6\t - not extracted\na\t6\t6\t - not extracted\nn\t12\t14\t - not extracted\n",
         [](const TempDir& d, const RunResult&) {
             EXPECT_EQ((std::vector<std::string>{"G"}), bodies(out(d)));
             // Again with every header in the index.
             const RunResult again =
                 testutil::run(EXTRACT_BIN, {"map", "db.fa", "out2"}, "", d.path());
             EXPECT_EQ(0, again.status);
             EXPECT_EQ((std::vector<std::string>{"G"}),
                       bodies(testutil::readFile(d.file("out2"))));
         }},

        // ---- seqrecast ----
        {"RecastInputIsDirectory", P::kSeqrecast,
         [](const TempDir& d) {
             ::mkdir(d.file("in").c_str(), 0755);
             return Invocation{{"in", "out"}, ""};
         },
         10, "Failed to read input", {}},
        {"RecastMissingInput", P::kSeqrecast,
         [](const TempDir&) { return Invocation{{"nofile", "out"}, ""}; }, 10,
         "Failed to asign input.\n", {}},
        {"RecastEmptyInput", P::kSeqrecast, [](const TempDir& d) { return recastWith(d, ""); },
         4, "",
         [](const TempDir& d, const RunResult& r) {
             EXPECT_EQ("", r.err);
             EXPECT_EQ("", out(d));
         }},
        {"RecastJunk", P::kSeqrecast,
         [](const TempDir& d) { return recastWith(d, junk(256 * 1024, 11)); }, 3, "", {}},
        {"RecastJunkAfterHeader", P::kSeqrecast,
         [](const TempDir& d) { return recastWith(d, ">s\n" + junk(256 * 1024, 12)); }, 0, "",
         {}},
        {"RecastNulBytes", P::kSeqrecast,
         [](const TempDir& d) {
             std::string t = ">s";
             t += '\0';
             t += "x\nAC";
             t += '\0';
             t += "GT\n";
             return recastWith(d, t);
         },
         0, "",
         [](const TempDir& d, const RunResult&) {
             // A NUL stays in the header but is dropped from the letters. The length 10 is given
             // because the literal would otherwise end at the NUL: five bytes of header line and
             // five of letters.
             EXPECT_EQ(std::string(">s\0x\nACGT\n", 10), out(d));
         }},
        {"RecastCrlf", P::kSeqrecast,
         [](const TempDir& d) { return recastWith(d, ";c\r\nname\r\nACGT\r\nAC1\r\n"); }, 0, "",
         [](const TempDir& d, const RunResult&) { EXPECT_EQ(">name\nACGTAC\n", out(d)); }},
        {"RecastTenMegabaseSingleLine", P::kSeqrecast,
         [](const TempDir& d) { return recastWith(d, ";\nbig\n" + kBig + "\n"); }, 0, "",
         [](const TempDir& d, const RunResult&) {
             const std::string o = out(d);
             // Five bytes of header, the letters, and one line feed for each line of up to 70
             // letters. Adding 69 before dividing rounds up: 10000000 letters make 142857 full
             // lines and one of 10, so 142858 line feeds.
             EXPECT_EQ(5 + kBig.size() + (kBig.size() + 69) / 70, o.size());
             EXPECT_EQ(0, o.compare(5, 71, kBig.substr(0, 70) + "\n"));
             // The full lines hold 9999990 letters, so the last line has ten. With the line feeds
             // around it that makes the 12 bytes compared.
             EXPECT_EQ("\n" + kBig.substr(9999990) + "\n", o.substr(o.size() - 12));
         }},
        {"RecastHundredKilobyteHeaderLines", P::kSeqrecast,
         [](const TempDir& d) {
             return recastWith(d, ">f " + std::string(100000, 'x') + "\nAC\n;" +
                                      std::string(100000, 'y') + " FRAGMENT 3 -> 4\nig\nGT\n");
         },
         0, "",
         [](const TempDir& d, const RunResult&) {
             // The FASTA header line is kept in full. Of the IG comment only the FRAGMENT part
             // survives, moved behind the name.
             EXPECT_EQ(">f " + std::string(100000, 'x') + "\nAC\n>ig FRAGMENT 3 -> 4\nGT\n", out(d));
         }},
        {"RecastHundredThousandCharacterName", P::kSeqrecast,
         [](const TempDir& d) { return recastWith(d, ";\n" + kLongName + " rest\nAC\n"); }, 0,
         "", [](const TempDir& d, const RunResult&) {
             // The rest of an IG name line is not part of the name and does not reach the FASTA
             // header.
             EXPECT_EQ(">" + kLongName + "\nAC\n", out(d));
         }},
        {"RecastMillionBlankLinesFirst", P::kSeqrecast,
         [](const TempDir& d) { return recastWith(d, std::string(1000000, '\n') + ">s\nAC\n"); },
         0, "", [](const TempDir& d, const RunResult&) { EXPECT_EQ(">s\nAC\n", out(d)); }},
        {"RecastMillionBlankLinesOnly", P::kSeqrecast,
         [](const TempDir& d) { return recastWith(d, std::string(1000000, '\n')); }, 4, "", {}},
        {"RecastOutputIsDirectory", P::kSeqrecast,
         [](const TempDir& d) {
             Invocation inv = recastWith(d, ">s\nAC\n");
             ::mkdir(d.file("out").c_str(), 0755);
             return inv;
         },
         20, "Failed to asign output.\n", {}},
        {"RecastOutputDeviceFull", P::kSeqrecast,
         [](const TempDir& d) {
             // A million letters, so that the device is likely to refuse a write while the run is
             // still going on; the next case has only a few bytes to write.
             Invocation inv = recastWith(d, ">s\n" + kBig.substr(0, 1000000) + "\n");
             inv.args.back() = "/dev/full";
             return inv;
         },
         20, "Failed to write output", {}},
        {"RecastStandardOutputDeviceFull", P::kSeqrecast,
         [](const TempDir& d) {
             Invocation inv = recastWith(d, ">s\nAC\n");
             // Without an output name seqrecast writes to standard output, which the last flag of
             // this case points at /dev/full.
             inv.args.pop_back();
             return inv;
         },
         20, "Failed to write output", {}, false, true},
    };
}

// GoogleTest finds this through the type of its argument when it prints a parameter, so it must
// stay in the namespace of HostileCase. Without it a failure would show the raw bytes of the
// object.
void PrintTo(const HostileCase& c, std::ostream* os) {
    *os << c.name;
}

class Hostile : public ::testing::TestWithParam<HostileCase> {};

// Runs the program under the time limit.
RunResult runCase(const HostileCase& c, const Invocation& inv, const TempDir& d) {
    // After 60 seconds timeout sends a terminate signal, and 5 seconds later a kill signal to a
    // program that ignored the first. Its own options and the limit must come before the program,
    // since what follows the program is passed on to it.
    std::vector<std::string> args = {"-k", "5", kTimeLimit, programPath(c.program)};
    args.insert(args.end(), inv.args.begin(), inv.args.end());
    testutil::RunOptions options;
    options.input = inv.input;
    options.cwd = d.path();
    if (c.standardOutputFull)
        options.appendOutputTo = "/dev/full";
    return testutil::run(kTimeout, args, options);
}

TEST_P(Hostile, EndsCleanly) {
    const HostileCase& c = GetParam();
    if (programPath(c.program).empty())
        GTEST_SKIP() << "program not built";
    // The directory lives until the end of the test, so the program, the index check and the
    // case's own check all see the same files.
    TempDir d;
    const Invocation inv = c.setup(d);
    const RunResult r = runCase(c, inv, d);

    EXPECT_NE(124, r.status) << "time limit reached";
    // timeout returns 124 when the limit is reached, 125 to 127 when it fails itself or cannot
    // start the program, and 137 after a kill signal. Any status a program may end with here is
    // therefore below 124.
    EXPECT_LT(r.status, 124) << "ended by a signal; stderr:\n" << r.err.substr(0, 2000);
    EXPECT_EQ(c.status, r.status) << "stderr:\n" << r.err.substr(0, 2000);
    if (!c.errHas.empty()) {
        EXPECT_NE(std::string::npos, r.err.find(c.errHas)) << r.err.substr(0, 2000);
    }
    // These statuses may come without a message: extract can end with 1 and seqrecast with 4 on
    // input that yields nothing, and the case of empty input for seqrecast even demands silence.
    // Every other failure has to say something.
    if (r.status != 0 && r.status != 1 && r.status != 4) {
        EXPECT_FALSE(r.err.empty()) << "failure without a message";
    }

    // No temporary index left behind; an index left is a correct one.
    for (const std::string& n : listDir(d.path()))
        EXPECT_EQ(std::string::npos, n.find(".tmp")) << n;
    if (!c.keepsDamagedIndex)
        expectValidIndex(d);

    // An empty std::function must not be called: it would throw. The check also runs after failed
    // expectations above, so it cannot take the output for granted and asserts the number of
    // records before it indexes them.
    if (c.check)
        c.check(d, r);
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, Hostile, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<HostileCase>& info) {
                             // The name becomes part of the test name, so it must be unique in the
                             // table and consist of letters, digits and underscores only.
                             return std::string(info.param.name);
                         });

}  // namespace
