// Command lines that must never destroy a file, black-box: mistyped options
// that would shift the names after them, an output that is one of the run's
// own inputs (by name, hard link, symbolic link or redirection), closed
// standard streams, compressed input, and an output the user may not write.
//
// Every case takes a snapshot of its whole directory (names, kinds, contents
// and link targets) before the run and compares it with the one after, which
// may differ only by the files the case expects the run to write; the exit
// status, the standard error and the standard output must be exactly those
// expected.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "functions.h"
#include "testutil.h"

using testutil::RunOptions;
using testutil::RunResult;
using testutil::TempDir;

namespace {

enum class Program { kExtract, kSeqrecast };

std::string programPath(Program p) {
    return p == Program::kExtract ? EXTRACT_BIN : SEQRECAST_BIN;
}

// The usage text each program writes after a command-line error, taken from
// the program itself.
const std::string& usageOf(Program p) {
    static const std::string extract = testutil::run(EXTRACT_BIN, {"--help"}).err;
    static const std::string seqrecast = [] {
        const std::string err = testutil::run(SEQRECAST_BIN, {}).err;
        const std::string lead = "Failed to asign input.\n";
        return err.compare(0, lead.size(), lead) == 0 ? err.substr(lead.size()) : err;
    }();
    return p == Program::kExtract ? extract : seqrecast;
}

// Files every case starts with.
const std::string kDb = ">s1 first\nACGTACGTAC\nGTAC\n>s2\nGGGG\n";
const std::string kMap = "s1 1 4\n";
const std::string kIg = "; FRAGMENT 1 -> 4\ns1\nACGT1\n";
const std::string kVictim = "a file nobody asked to change\n";

// What extract writes for kMap, and the index it leaves.
const std::string kPiece = "; FRAGMENT 1 -> 4\ns1\nACGT\n";
const std::string kIndex = "db.fa\ts1\t0\t10\n";
// What seqrecast writes for kIg.
const std::string kFasta = ">s1 FRAGMENT 1 -> 4\nACGT\n";

void writeBaseFiles(const TempDir& d) {
    testutil::writeFile(d.file("db.fa"), kDb);
    testutil::writeFile(d.file("genes.map"), kMap);
    testutil::writeFile(d.file("genes.ig"), kIg);
    testutil::writeFile(d.file("keep.ig"), kIg);
    testutil::writeFile(d.file("victim.fa"), kVictim);
}

// An index given as the database, in a directory of its own, naming the
// sequence file beside it.
void indexArgument(const TempDir& d) {
    ::mkdir(d.file("sub").c_str(), 0755);
    testutil::writeFile(d.file("sub/chr.fa"), kDb);
    testutil::writeFile(d.file("sub/given.idx"), "chr.fa\ts1\t0\t10\n");
}

// Set-up that adds one file, or one symbolic link to target.
std::function<void(const TempDir&)> withFile(std::string name, std::string content) {
    return [=](const TempDir& d) { testutil::writeFile(d.file(name), content); };
}

std::function<void(const TempDir&)> withLink(std::string name, std::string target) {
    return [=](const TempDir& d) { ::symlink(target.c_str(), d.file(name).c_str()); };
}

// Compressed text: gzip's own output when the command is there, otherwise
// the format's signature followed by arbitrary bytes.
std::string gzipped(const std::string& text) {
    if (::access("/bin/gzip", X_OK) == 0) {
        const RunResult r = testutil::run("/bin/gzip", {"-c"}, text);
        if (r.status == 0)
            return r.out;
    }
    return std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10) + "\x4b\x4c\x4a\x06";
}

struct SafetyCase {
    const char* name;
    Program program;
    std::vector<std::string> args;
    std::function<void(const TempDir&)> setup;  // files beyond the base ones; may be empty
    RunOptions how;                             // streams; the directory is set by the runner
    int status;
    std::string err;     // standard error (before the usage text when usage is set)
    bool usage = false;  // the usage text ends the standard error
    std::string out;     // standard output
    // Entries of the snapshot that the run writes, as snapshot() shows them.
    std::map<std::string, std::string> writes;
};

void PrintTo(const SafetyCase& c, std::ostream* os) {
    *os << c.name;
}

// A case that ends with the usage text: nothing is written.
SafetyCase withUsage(const char* name, Program program, std::vector<std::string> args,
                     std::function<void(const TempDir&)> setup, RunOptions how, int status,
                     std::string err) {
    return {name,
            program,
            std::move(args),
            std::move(setup),
            std::move(how),
            status,
            std::move(err),
            true,
            "",
            {}};
}

SafetyCase ends(const char* name, Program program, std::vector<std::string> args,
                std::function<void(const TempDir&)> setup, RunOptions how, int status,
                std::string err, std::string out = "",
                std::map<std::string, std::string> writes = {}) {
    return {name,   program,        std::move(args), std::move(setup), std::move(how),
            status, std::move(err), false,           std::move(out),   std::move(writes)};
}

RunOptions input(const std::string& text) {
    RunOptions o;
    o.input = text;
    return o;
}

RunOptions inputFile(const std::string& name) {
    RunOptions o;
    o.inputFile = name;
    return o;
}

RunOptions appendOutputTo(const std::string& name) {
    RunOptions o;
    o.appendOutputTo = name;
    return o;
}

// The map or input comes on the standard input, so that the output is the
// first file the program opens.
RunOptions closed(bool output, bool error, const std::string& text = "") {
    RunOptions o = input(text);
    o.closeOutput = output;
    o.closeError = error;
    return o;
}

RunOptions unprivileged() {
    RunOptions o;
    o.unprivileged = true;
    return o;
}

std::string file(const std::string& content) {
    return "file:" + content;
}

// A compressed database is refused before anything is read from it as text:
// no index of binary names is written.
SafetyCase compressedDatabase(const std::string& kind, const std::string& format,
                              const std::string& bytes) {
    static std::deque<std::string> names;  // the cases keep pointers into them
    names.push_back("ExtractDatabaseIs" + kind);
    return ends(names.back().c_str(), Program::kExtract, {"genes.map", "db.z", "out.ig"},
                withFile("db.z", bytes), {}, 50,
                "Failed to open 'db.z' for reading: the file is " + format + "-compressed" +
                    (format == "gzip" ? " without blocks" : "") +
                    "; recompress it with bgzip to read it in place\n" + std::string(EXTRACT_BIN) +
                    " : main() : badfilename 'db.z'\n",
                "", {{"out.ig", file("")}});
}

std::vector<SafetyCase> cases() {
    using P = Program;
    const std::string clash = "extract: output ";
    const std::string recastClash = "seqrecast: output ";
    const std::string noOutput = "Failed to asign output.\n";
    return {
        // ---- options nobody declared, and options without their value ----
        withUsage("ExtractShortUnknownOption", P::kExtract, {"-s", "genes.map", "victim.fa"}, {},
                  {}, 10, "extract: unknown option '-s'\n"),
        withUsage("ExtractLongUnknownOption", P::kExtract, {"--strand", "genes.map", "victim.fa"},
                  {}, {}, 10, "extract: unknown option '--strand'\n"),
        withUsage("ExtractUnknownOptionAfterTheNames", P::kExtract,
                  {"genes.map", "db.fa", "victim.fa", "-z"}, {}, {}, 10,
                  "extract: unknown option '-z'\n"),
        withUsage("ExtractOptionWithoutValue", P::kExtract,
                  {"genes.map", "db.fa", "victim.fa", "-xl"}, {}, {}, 10,
                  "Bad argument to -xl option\n"),
        withUsage("ExtractHelpWinsOverUnknownOption", P::kExtract,
                  {"--help", "-s", "genes.map", "victim.fa"}, {}, {}, 0, ""),
        ends("ExtractNegativeValueIsAValue", P::kExtract,
             {"-fl", "-3,0", "genes.map", "db.fa", "out.ig"}, {}, {}, 0, "", "",
             {{"out.ig", file(kPiece)}, {"db.fa.idx", file(kIndex)}}),
        withUsage("RecastShortUnknownOption", P::kSeqrecast, {"-i", "genes.ig", "keep.ig"}, {}, {},
                  10, "seqrecast: unknown option '-i'\n"),
        withUsage("RecastHelpPrintsTheUsage", P::kSeqrecast, {"--help", "genes.ig"}, {}, {}, 0, ""),
        withUsage("RecastUnknownOptionWithValue", P::kSeqrecast, {"-w", "60", "genes.ig"}, {}, {},
                  10, "seqrecast: unknown option '-w'\n"),
        withUsage("RecastOptionWithoutValue", P::kSeqrecast, {"genes.ig", "keep.ig", "-n"}, {}, {},
                  10, "Bad argument to -n option\n"),

        // ---- "-" still names the standard streams ----
        ends("ExtractDashesAreTheStandardStreams", P::kExtract, {"-", "db.fa", "-"}, {},
             input(kMap), 0, "", kPiece, {{"db.fa.idx", file(kIndex)}}),
        ends("ExtractMapFileOnStandardInput", P::kExtract, {"-", "db.fa", "out.ig"}, {},
             inputFile("genes.map"), 0, "", "",
             {{"out.ig", file(kPiece)}, {"db.fa.idx", file(kIndex)}}),
        ends("RecastDashesAreTheStandardStreams", P::kSeqrecast, {"-", "-"}, {}, input(kIg), 0, "",
             kFasta),

        // ---- extract: the output is a file the run reads or writes ----
        withUsage("ExtractOutputIsTheDatabase", P::kExtract, {"genes.map", "db.fa", "db.fa"}, {},
                  {}, 40, clash + "'db.fa' is the same file as the database 'db.fa'\n"),
        withUsage("ExtractOutputIsTheMap", P::kExtract, {"genes.map", "db.fa", "genes.map"}, {}, {},
                  40, clash + "'genes.map' is the same file as the map 'genes.map'\n"),
        withUsage(
            "ExtractOutputIsAHardLinkToTheDatabase", P::kExtract, {"genes.map", "db.fa", "hard.fa"},
            [](const TempDir& d) { ::link(d.file("db.fa").c_str(), d.file("hard.fa").c_str()); },
            {}, 40, clash + "'hard.fa' is the same file as the database 'db.fa'\n"),
        withUsage("ExtractOutputIsASymbolicLinkToTheMap", P::kExtract,
                  {"genes.map", "db.fa", "map.link"}, withLink("map.link", "genes.map"), {}, 40,
                  clash + "'map.link' is the same file as the map 'genes.map'\n"),
        withUsage("ExtractOutputIsTheIndex", P::kExtract, {"genes.map", "db.fa", "db.fa.idx"},
                  withFile("db.fa.idx", kIndex), {}, 40,
                  clash + "'db.fa.idx' is the same file as the index 'db.fa.idx'\n"),
        withUsage("ExtractOutputIsTheIndexStillToBeWritten", P::kExtract,
                  {"genes.map", "db.fa", "./db.fa.idx"}, {}, {}, 40,
                  clash + "'./db.fa.idx' is the same file as the index 'db.fa.idx'\n"),
        withUsage("ExtractOutputIsADanglingLinkToTheIndex", P::kExtract,
                  {"genes.map", "db.fa", "idx.link"}, withLink("idx.link", "db.fa.idx"), {}, 40,
                  clash + "'idx.link' is the same file as the index 'db.fa.idx'\n"),
        withUsage("ExtractOutputIsTheIndexGivenAsDatabase", P::kExtract,
                  {"genes.map", "sub/given.idx", "sub/given.idx"}, indexArgument, {}, 40,
                  clash + "'sub/given.idx' is the same file as the database 'sub/given.idx'\n"),
        withUsage("ExtractOutputIsAnIndexedSequenceFile", P::kExtract,
                  {"genes.map", "sub/given.idx", "sub/chr.fa"}, indexArgument, {}, 40,
                  clash + "'sub/chr.fa' is the same file as the sequence file 'sub/chr.fa'\n"),
        withUsage(
            "ExtractOutputIsALinkToAnIndexedSequenceFile", P::kExtract,
            {"genes.map", "sub/given.idx", "chr.link"},
            [](const TempDir& d) {
                indexArgument(d);
                ::symlink("sub/chr.fa", d.file("chr.link").c_str());
            },
            {}, 40, clash + "'chr.link' is the same file as the sequence file 'sub/chr.fa'\n"),
        withUsage("ExtractStandardOutputAppendsToTheDatabase", P::kExtract, {"genes.map", "db.fa"},
                  {}, appendOutputTo("db.fa"), 40,
                  "extract: the standard output is the same file as the database 'db.fa'\n"),
        withUsage("ExtractOutputIsTheMapOnStandardInput", P::kExtract, {"-", "db.fa", "genes.map"},
                  {}, inputFile("genes.map"), 40,
                  clash + "'genes.map' is the same file as the map (standard input)\n"),
        ends("ExtractOutputBesideAnIndexArgumentIsWritten", P::kExtract,
             {"genes.map", "sub/given.idx", "victim.fa"}, indexArgument, {}, 0, "", "",
             {{"victim.fa", file(kPiece)}}),

        // ---- seqrecast: the output is its input ----
        withUsage("RecastOutputIsTheInput", P::kSeqrecast, {"genes.ig", "genes.ig"}, {}, {}, 20,
                  recastClash + "'genes.ig' is the same file as the input 'genes.ig'\n" + noOutput),
        withUsage("RecastOutputIsALinkToTheInput", P::kSeqrecast, {"genes.ig", "ig.link"},
                  withLink("ig.link", "genes.ig"), {}, 20,
                  recastClash + "'ig.link' is the same file as the input 'genes.ig'\n" + noOutput),
        withUsage(
            "RecastOutputIsTheStandardInput", P::kSeqrecast, {"-", "genes.ig"}, {},
            inputFile("genes.ig"), 20,
            recastClash + "'genes.ig' is the same file as the input (standard input)\n" + noOutput),
        withUsage(
            "RecastStandardOutputAppendsToTheInput", P::kSeqrecast, {"genes.ig"}, {},
            appendOutputTo("genes.ig"), 20,
            "seqrecast: the standard output is the same file as the input 'genes.ig'\n" + noOutput),
        ends("RecastStandardOutputAppendsToAnotherFile", P::kSeqrecast, {"genes.ig"}, {},
             appendOutputTo("victim.fa"), 0, "", "", {{"victim.fa", file(kVictim + kFasta)}}),

        // ---- closed standard streams: no file takes their place ----
        ends("ExtractWithStandardErrorClosed", P::kExtract, {"-", "db.fa", "out.ig"}, {},
             closed(false, true, kMap + "zz 1 2\n"), 0, "", "",
             {{"out.ig", file(kPiece)}, {"db.fa.idx", file(kIndex + "db.fa\ts2\t26\t30\n")}}),
        ends(
            "ExtractWithStandardOutputClosed", P::kExtract, {"genes.map", "db.fa"}, {},
            closed(true, false), 40,
            std::string(EXTRACT_BIN) + " : main() : cannot write the output: Bad file descriptor\n",
            "", {{"db.fa.idx", file(kIndex)}}),
        ends("RecastWithStandardErrorClosed", P::kSeqrecast, {"-", "out.fa"}, {},
             closed(false, true, kVictim), 3, "", "", {{"out.fa", file("")}}),
        ends("RecastWithStandardOutputClosed", P::kSeqrecast, {"genes.ig"}, {}, closed(true, false),
             20, "Failed to write output: Bad file descriptor\n"),

        // ---- compressed input ----
        // gzip is read through; the formats seqrecast cannot inflate are refused.
        ends("RecastGzipInput", P::kSeqrecast, {"genes.ig.gz", "out.fa"},
             [](const TempDir& d) { testutil::writeFile(d.file("genes.ig.gz"), gzipped(kIg)); }, {},
             0, "", "", {{"out.fa", file(">s1 FRAGMENT 1 -> 4\nACGT\n")}}),
        ends("RecastBzip2Input", P::kSeqrecast, {"genes.ig.bz2"},
             withFile("genes.ig.bz2", "BZh91AY&SY\x12\x34\n\x56"), {}, 3,
             "genes.ig.bz2 is compressed (bzip2); decompress it first\n"),
        ends("RecastXzOnStandardInput", P::kSeqrecast, {"-"}, {},
             input(std::string("\xfd\x37zXZ\0\0\x04\xe6\xd6\xb4\x46\n", 13)), 3,
             "standard input is compressed (xz); decompress it first\n"),
        ends("RecastZstdInput", P::kSeqrecast, {"genes.ig.zst"},
             withFile("genes.ig.zst", std::string("\x28\xb5\x2f\xfd\x04\x58\x61\x00", 8)), {}, 3,
             "genes.ig.zst is compressed (zstd); decompress it first\n"),
        ends("RecastTextStartingLikeBzip2IsNotCompressed", P::kSeqrecast, {"-"}, {},
             input("BZh is no level\n"), 3, "File is not in IG or FASTA format.\n"),

        // ---- the index write replaces only an index ----
        ends("ExtractIndexIsALinkToTheDatabase", P::kExtract, {"genes.map", "db.fa", "out.ig"},
             withLink("db.fa.idx", "db.fa"), {}, 0,
             "Index file db.fa.idx not written: it is the sequence file db.fa\n", "",
             {{"out.ig", file(kPiece)}}),
        ends("ExtractIndexIsALinkToADevice", P::kExtract, {"genes.map", "db.fa", "out.ig"},
             withLink("db.fa.idx", "/dev/null"), {}, 0,
             "Index file db.fa.idx not written: it is not a regular file\n", "",
             {{"out.ig", file(kPiece)}}),
        // Replaced through a link only when the run read it as this database's.
        ends("ExtractIndexIsALinkToAnotherDatabasesIndex", P::kExtract,
             {"genes.map", "db.fa", "out.ig"},
             [](const TempDir& d) {
                 testutil::writeFile(d.file("other.fa.idx"), "other.fa\tx\t0\t5\n");
                 ::symlink("other.fa.idx", d.file("db.fa.idx").c_str());
             },
             {}, 0,
             "Index file db.fa.idx does not describe db.fa\nIndex file db.fa.idx not written: it is "
             "a link to other.fa.idx, which this run did not read as an index of its database; "
             "remove the link to let one be written\n",
             "", {{"out.ig", file(kPiece)}}),
        ends("ExtractIndexPathHoldsSequenceText", P::kExtract, {"genes.map", "db.fa", "out.ig"},
             withFile("db.fa.idx", ">other\nACGT\n"), {}, 0,
             "Index file db.fa.idx not written: it holds something other than an index; remove "
             "it to let one be written\n",
             "", {{"out.ig", file(kPiece)}}),
        ends("ExtractDamagedIndexIsRepaired", P::kExtract, {"genes.map", "db.fa", "out.ig"},
             withFile("db.fa.idx", "db.fa\ts1\t0\t10\ndb.fa\ts2\t2"), {}, 0, "", "",
             {{"out.ig", file(kPiece)}, {"db.fa.idx", file(kIndex)}}),
        ends("ExtractEmptyIndexFileIsFilled", P::kExtract, {"genes.map", "db.fa", "out.ig"},
             withFile("db.fa.idx", ""), {}, 0, "", "",
             {{"out.ig", file(kPiece)}, {"db.fa.idx", file(kIndex)}}),

        // ---- a database must be a regular, uncompressed file ----
        ends("ExtractDatabaseIsAFifo", P::kExtract, {"genes.map", "fifo.fa", "out.ig"},
             [](const TempDir& d) { ::mkfifo(d.file("fifo.fa").c_str(), 0644); }, {}, 50,
             "Failed to open 'fifo.fa' for reading: not a regular file\n" +
                 std::string(EXTRACT_BIN) + " : main() : badfilename 'fifo.fa'\n",
             "", {{"out.ig", file("")}}),
        ends("ExtractDatabaseIsAPipe", P::kExtract, {"genes.map", "/dev/stdin", "out.ig"}, {},
             input(kDb), 50,
             "Failed to open '/dev/stdin' for reading: not a regular file\n" +
                 std::string(EXTRACT_BIN) + " : main() : badfilename 'stdin'\n",
             "", {{"out.ig", file("")}}),
        compressedDatabase("Gzip", "gzip", gzipped(kDb)),
        compressedDatabase("Bzip2", "bzip2", "BZh91AY&SY" + kDb),
        compressedDatabase("Xz", "xz", std::string("\xfd" "7zXZ\0", 6) + kDb),
        compressedDatabase("Zstd", "zstd", "\x28\xb5\x2f\xfd" + kDb),

        // ---- database file names the index lines must carry ----
        ends("ExtractDatabaseNameWithABlankGetsAnIndex", P::kExtract,
             {"genes.map", "my db.fa", "out.ig"}, withFile("my db.fa", kDb), {}, 0, "", "",
             {{"out.ig", file(kPiece)}, {"my db.fa.idx", file("my " + kIndex)}}),
        ends("ExtractIndexOfADatabaseNameWithABlankIsReadBack", P::kExtract,
             {"genes.map", "my db.fa", "out.ig"},
             [](const TempDir& d) {
                 testutil::writeFile(d.file("my db.fa"), kDb);
                 testutil::writeFile(d.file("my db.fa.idx"), "my " + kIndex);
             },
             {}, 0, "", "", {{"out.ig", file(kPiece)}}),
        ends("ExtractDatabaseNameWithATabGetsNoIndex", P::kExtract,
             {"genes.map", "my\tdb.fa", "out.ig"}, withFile("my\tdb.fa", kDb), {}, 0,
             "Index file my\tdb.fa.idx not written: the file name 'my\tdb.fa' holds a tab or a "
             "line feed\n",
             "", {{"out.ig", file(kPiece)}}),

        // ---- pieces and text the formats cannot carry ----
        // IG reads a name line that begins with ';' as a comment line.
        ends("ExtractBedNameIgCannotCarry", P::kExtract, {"-bed", "-", "db.fa", "out.ig"}, {},
             input("s1\t0\t4\t;g\ns1\t1\t3\t;g\n"), 1,
             "name ';g' cannot be written as IG; use -fa\n", "",
             {{"out.ig", file("")}, {"db.fa.idx", file(kIndex)}}),
        ends("ExtractBedNameIgCannotCarryAsFasta", P::kExtract,
             {"-bed", "-fa", "-", "db.fa", "out.fa"}, {}, input("s1\t0\t4\t;g\n"), 0, "", "",
             {{"out.fa", file(">;g FRAGMENT 1 -> 4\nACGT\n")}, {"db.fa.idx", file(kIndex)}}),
        ends("ExtractDatabaseNameIgCannotCarry", P::kExtract, {"-", "semi.fa"},
             withFile("semi.fa", ">;x1 d\nACGT\n>s2\nGG\n"), input(";x1 1 2\ns2 1 2\n;x1 2 3\n"),
             0, "name ';x1' cannot be written as IG; use -fa\n", "; FRAGMENT 1 -> 2\ns2\nGG\n",
             {{"semi.fa.idx", file("semi.fa\t;x1\t0\t7\nsemi.fa\ts2\t12\t16\n")}}),
        // Flank and fragment values are read in 64 bits, as coordinates are.
        ends("ExtractFragmentDistanceBeyondThirtyTwoBits", P::kExtract,
             {"-fr", "2147483648,1", "-cat1", "genes.map", "db.fa", "out.ig"}, {}, {}, 0,
             "s1\t2147483652\t2147483652\t - not extracted\n", "",
             {{"out.ig", file(kPiece)}, {"db.fa.idx", file(kIndex + "db.fa\ts2\t26\t30\n")}}),
        ends("ExtractFlankBeyondSixtyFourBitsSaturates", P::kExtract,
             {"-xl", "99999999999999999999", "-cat1", "genes.map", "db.fa", "out.ig"}, {}, {}, 0,
             "s1\t-9223372036854775806\t0\t - not extracted\n", "",
             {{"out.ig", file(kPiece)}, {"db.fa.idx", file(kIndex)}}),
        // Lines ended by CR alone would make the whole text one header line.
        ends("RecastCrOnlyInput", P::kSeqrecast, {"cr.fa", "out.fa"},
             withFile("cr.fa", ">s1\rACGT\r>s2\rGG\r"), {}, 3,
             "'cr.fa' ends its lines with CR only\n", "", {{"out.fa", file("")}}),
        ends("RecastCrOnlyOnStandardInput", P::kSeqrecast, {"-"}, {}, input(">s1\rACGT\r"), 3,
             "'standard input' ends its lines with CR only\n"),
        ends("RecastCrlfInput", P::kSeqrecast, {"crlf.fa", "out.fa"},
             withFile("crlf.fa", ">s1\r\nAC\r\nGT\r\n"), {}, 0, "", "",
             {{"out.fa", file(">s1\r\nACGT\n")}}),

        // ---- permissions, as the unprivileged user when run as root ----
        withUsage(
            "RecastOutputInAReadOnlyDirectory", P::kSeqrecast, {"genes.ig", "ro/out.fa"},
            [](const TempDir& d) { ::mkdir(d.file("ro").c_str(), 0555); }, unprivileged(), 20,
            "Failed to open ro/out.fa for writing\n" + noOutput),
    };
}

class Safety : public ::testing::TestWithParam<SafetyCase> {};

TEST_P(Safety, ChangesOnlyWhatItShould) {
    const SafetyCase& c = GetParam();
    ASSERT_STRNE("", programPath(c.program).c_str()) << "program not built";
    TempDir d;
    writeBaseFiles(d);
    if (c.setup)
        c.setup(d);
    RunOptions how = c.how;
    how.cwd = d.path();
    if (how.unprivileged)
        testutil::handOver(d.path());
    std::map<std::string, std::string> expected = testutil::snapshot(d.path());
    for (const auto& [name, entry] : c.writes)
        expected[name] = entry;

    const RunResult r = testutil::run(programPath(c.program), c.args, how);

    EXPECT_EQ(c.status, r.status);
    EXPECT_EQ(c.err + (c.usage ? usageOf(c.program) : std::string()), r.err);
    EXPECT_EQ(c.out, r.out);
    EXPECT_EQ(expected, testutil::snapshot(d.path()));
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, Safety, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<SafetyCase>& info) {
                             return std::string(info.param.name);
                         });

// The in-process form of the unprivileged run: inside the scope the library
// is refused what root would be allowed.
TEST(Unprivileged, LibraryCannotCreateAFileInAReadOnlyDirectory) {
    TempDir d;
    ::mkdir(d.file("ro").c_str(), 0555);
    testutil::handOver(d.path());
    const std::string target = d.file("ro/out.fa");
    FILE* F = nullptr;
    {
        const testutil::StderrCapture err;
        {
            const testutil::UnprivilegedScope user;
            EXPECT_EQ(nullptr, assignoutput(F, target.c_str()));
        }
        EXPECT_EQ("Failed to open " + target + " for writing\n", err.text());
    }
    EXPECT_EQ((std::map<std::string, std::string>{{"ro", "dir"}}), testutil::snapshot(d.path()));
}

}  // namespace
