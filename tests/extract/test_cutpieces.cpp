// Long pieces are not held: their letters are counted in one read and read
// again part by part as the record is written. In process, with the parts
// made tiny, every output form, strand, naming and join mode writes the very
// bytes and messages of a run that holds each piece whole; as a program, a
// record longer than a piece is held to (cut with the sizes the program
// uses) against the record laid out here.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "cdb.h"
#include "cutdb.h"
#include "extract/extraction.h"
#include "io/blockio.h"
#include "seqtext.h"
#include "streamsource.h"
#include "testutil.h"

using extraction::JoinMode;
using extraction::NamingMode;
using extraction::Settings;
using testutil::StderrCapture;
using testutil::TempDir;

namespace {

struct Outcome {
    // Both texts are kept whole, because the tests compare runs byte by byte.
    std::string out, err;
    // Starts at -1, a value no count of pieces can have, until the run has returned.
    long written = -1;
};

// A run over a fresh copy of the database (so that no index of an earlier
// run changes what it says), compressed by bgzip when `blocked` is set.
Outcome runOnce(const std::string& dbText, const std::string& map, const Settings& settings,
                bool blocked = false) {
    TempDir dir;
    testutil::writeFile(dir.file("db.fa"), dbText);
    if (blocked) {
        // bgzip replaces db.fa by db.fa.gz, which is why the run below opens a different name in
        // this case.
        const std::string cmd = "bgzip '" + dir.file("db.fa") + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }
    Outcome o;
    std::ostringstream text;
    {
        // Standard error is captured only inside this block. The text has to be taken before the
        // block ends, and a failure reported after it is printed as usual.
        StderrCapture capture;
        std::istringstream mapText(map);
        testutil::StreambufSource source(mapText.rdbuf());
        blockio::Input in(source, extraction::kMapBlockSize);
        blockio::Output sink(text.rdbuf(), blockio::kExtractBlockSize);
        o.written =
            extraction::run(settings, in, dir.file(blocked ? "db.fa.gz" : "db.fa"), sink);
        // The sink still holds its last, partly filled block. Without this the end of the output
        // would be missing from text.
        sink.sync();
        o.err = capture.text();
    }
    o.out = text.str();
    return o;
}

struct Variant {
    const char* label;
    // A complete set of settings. The tests copy it and change just the map form and the two
    // sizes.
    Settings settings;
};

std::vector<Variant> variants() {
    std::vector<Variant> v;
    // Each variant starts from default settings, so nothing set for one carries over to the next.
    auto add = [&v](const char* label, auto change) {
        Settings s;
        change(s);
        v.push_back({label, s});
    };
    add("IG", [](Settings&) {});
    add("-fa", [](Settings& s) { s.fasta = true; });
    add("-tab", [](Settings& s) { s.tab = true; });
    add("-n 12", [](Settings& s) { s.lineWidth = 12; });
    add("-fa -n 7", [](Settings& s) { s.fasta = true, s.lineWidth = 7; });
    add("-n 1", [](Settings& s) { s.lineWidth = 1; });
    add("-c", [](Settings& s) { s.complement = true; });
    add("-c -fa", [](Settings& s) { s.complement = true, s.fasta = true; });
    add("-c -tab", [](Settings& s) { s.complement = true, s.tab = true; });
    add("-ir", [](Settings& s) { s.naming = NamingMode::kRegion; });
    add("-ir -c", [](Settings& s) { s.naming = NamingMode::kRegion, s.complement = true; });
    add("-u -fa", [](Settings& s) { s.naming = NamingMode::kUnique, s.fasta = true; });
    add("-i2", [](Settings& s) { s.naming = NamingMode::kPositionMatch; });
    add("-gap", [](Settings& s) { s.gap = true; });
    add("-gap -c", [](Settings& s) { s.gap = true, s.complement = true; });
    add("-gap -c -fa", [](Settings& s) { s.gap = true, s.complement = true, s.fasta = true; });
    add("-gap -tab", [](Settings& s) { s.gap = true, s.tab = true; });
    // Flanks of five letters at distance two do not adjoin the middle, so a joined record is made
    // of ranges with letters left out between them.
    auto flanks = [](Settings& s, JoinMode join) {
        s.leftDist = s.rightDist = 2;
        s.leftLen = s.rightLen = 5;
        s.join = join;
    };
    add("-cat1 flanks", [&](Settings& s) { flanks(s, JoinMode::kAllApart); });
    add("-cat1 flanks -c -fa", [&](Settings& s) {
        flanks(s, JoinMode::kAllApart);
        s.complement = true, s.fasta = true;
    });
    add("-cat0 flanks", [&](Settings& s) { flanks(s, JoinMode::kFlanksApart); });
    add("-cat2 flanks", [&](Settings& s) { flanks(s, JoinMode::kFlanksJoined); });
    // The small sizes are set here as well and must leave the output of this mode unchanged.
    add("-cat3 flanks (held whole)", [&](Settings& s) { flanks(s, JoinMode::kAllJoined); });
    return v;
}

struct Sizes {
    // hold becomes holdLetters and part becomes partLetters.
    size_t hold, part;
};

TEST(CutPieces, WriteWhatAPieceHeldWholeWrites) {
    // The pairs cover a hold equal to the part, one that is a multiple of it, one that is not, and
    // one a single letter larger. The row "2 25" asks for 24 letters, which is exactly one of the
    // holds and one less than the next.
    const std::vector<Sizes> sizes = {{3, 3}, {24, 12}, {25, 7}, {61, 60}};
    for (const cutdb::Database& db : cutdb::databases()) {
        // Whole sequences, open ends and ranges on both strands, as rows and
        // as a region list.
        std::string rows, list;
        // For each sequence the rows ask for the whole of it, an inner range and a range far past
        // its end, each on both strands, and a short range. The first row also carries a match
        // name, which the -i2 variant puts into the record's name.
        for (const cutdb::Sequence& s : db.sequences) {
            const std::string n = std::to_string(s.length);
            rows += s.name + " 1 " + n + " match 3 9\n" + s.name + " " + n + " 1\n" + s.name +
                    " 7 200\n" + s.name + " 200 7\n" + s.name + " 1 100000\n" + s.name +
                    " 100000 1\n" + s.name + " 2 25\n";
            // The region list has forms that rows cannot express: a bare name and ranges with an
            // open end.
            list += s.name + "\n" + s.name + ":5-\n" + s.name + ":" + n + "-1\n" + s.name +
                    ":13-\n";
        }
        for (const Variant& variant : variants()) {
            for (const bool regionList : {false, true}) {
                SCOPED_TRACE(std::string(db.label) + ", " + variant.label +
                             (regionList ? ", region list" : ", rows"));
                Settings held = variant.settings;
                // The flag has to agree with the map text chosen on the next line, as the two
                // forms are read differently.
                held.regionList = regionList;
                const std::string& map = regionList ? list : rows;
                // The reference run keeps the default sizes and is made once for each variant and
                // map form, then compared with all four pairs of sizes.
                const Outcome whole = runOnce(db.text, map, held);
                // Guards the comparisons below against passing on two empty outputs. Databases not
                // marked as FASTA may write nothing.
                EXPECT_TRUE(!db.fasta || whole.written != 0);
                for (const Sizes& size : sizes) {
                    SCOPED_TRACE("parts " + std::to_string(size.hold) + "/" +
                                 std::to_string(size.part));
                    Settings cut = held;
                    // Only these two values differ between the runs, so a difference in the output
                    // comes from the cutting.
                    cut.holdLetters = size.hold;
                    cut.partLetters = size.part;
                    const Outcome o = runOnce(db.text, map, cut);
                    EXPECT_EQ(o.out, whole.out);
                    EXPECT_EQ(o.err, whole.err);
                    EXPECT_EQ(o.written, whole.written);
                }
            }
        }
    }
}

TEST(CutPieces, OfABlockedGzipDatabaseWriteWhatAPieceHeldWholeWrites) {
    if (!testutil::haveTool("bgzip"))
        GTEST_SKIP() << "bgzip (Debian package tabix) is missing";
    const cutdb::Database db = cutdb::databases()[0];
    // A whole sequence, a range on the reverse strand and an open end. The reverse one has to
    // fetch its parts from back to front out of the compressed file.
    const std::string map = "s\nt:241-1\nu:9-\n";
    for (const Variant& variant : variants()) {
        SCOPED_TRACE(variant.label);
        Settings held = variant.settings;
        held.regionList = true;
        // Each run compresses a fresh copy, so no index is passed from this run to the one it is
        // compared with.
        const Outcome whole = runOnce(db.text, map, held, true);
        Settings cut = held;
        cut.holdLetters = 24;
        cut.partLetters = 12;
        const Outcome o = runOnce(db.text, map, cut, true);
        EXPECT_EQ(o.out, whole.out);
        EXPECT_EQ(o.err, whole.err);
        EXPECT_EQ(o.written, whole.written);
    }
}

TEST(CutPieces, StopOnceTheOutputHasFailed) {
    TempDir dir;
    testutil::writeFile(dir.file("db.fa"), cutdb::databases()[0].text);
    testutil::FullSink full;
    blockio::Output out(&full, 16);  // the header overflows it
    // Had the second line been fetched, its unknown name would have put a message on standard
    // error. The empty capture below therefore shows that the run stopped after the first.
    std::istringstream text("s\nnosuch\n");
    testutil::StreambufSource source(text.rdbuf());
    blockio::Input in(source, extraction::kMapBlockSize);
    Settings settings;
    settings.regionList = true;
    // With three letters to a part, the failure comes while a record is being written in parts.
    settings.holdLetters = settings.partLetters = 3;
    StderrCapture capture;
    // A failed write is kept in the output object and asked for through failed(); it does not
    // arrive as an exception.
    EXPECT_NO_THROW(extraction::run(settings, in, dir.file("db.fa"), out));
    EXPECT_TRUE(out.failed());
    EXPECT_EQ(capture.text(), "");  // the second line was never fetched
}

// ---------------------------------------------------------------------------
// The program, with the sizes it uses
// ---------------------------------------------------------------------------

// "; FRAGMENT from -> to\nname\n" and the letters in lines of 70.
std::string igRecord(const std::string& name, long from, long to, const std::string& letters) {
    return "; FRAGMENT " + std::to_string(from) + " -> " + std::to_string(to) + "\n" + name + "\n" +
           seqtext::reflow(letters, 70);
}

struct ProgramCase {
    const char* label;
    std::vector<std::string> args;  // before the database
    std::string expected;
};

TEST(CutPieces, ProgramWritesALongRecordWhole) {
    // Past what a piece is held to, not a multiple of the parts, the lines
    // or the output block.
    constexpr long kN = static_cast<long>(extraction::kHoldLetters) + 1024 * 1024 + 5;
    const std::string s = seqtext::randomText(kN, 11, "ACGTNacgt");
    // Expected reverse pieces are taken from the front of this string. The piece from kN down to 3
    // is its first kN - 2 letters, the one down to 2 its first kN - 1.
    const std::string rc = testutil::reverseComplement(s);
    const std::string n = std::to_string(kN);
    // The second sequence puts a header after the long one, so that s ends at a header and not at
    // the end of the file.
    const std::string crlf = ">s\r\n" + cutdb::lines(s, "\r") + ">t\r\nACGT\r\n";
    const std::vector<ProgramCase> cases = {
        {"whole record", {"-r", "s"}, igRecord("s", 1, kN, s)},
        {"reverse strand", {"-r", "s:" + n + "-1"}, igRecord("s", kN, 1, rc)},
        {"-c", {"-r", "s:3-", "-c"}, igRecord("s", kN, 3, rc.substr(0, kN - 2))},
        {"-fa -n 60", {"-r", "s", "-fa", "-n", "60"}, ">s FRAGMENT 1 -> " + n + "\n" + seqtext::reflow(s, 60)},
        {"-tab", {"-r", "s:" + n + "-2", "-tab"}, "s\t" + rc.substr(0, kN - 1) + "\n"},
    };
    // The expected text is the same for both line ends, so a carriage return that slipped into the
    // letters would fail the case.
    for (const bool crlfEnds : {false, true}) {
        TempDir dir;
        testutil::writeFile(dir.file("db.fa"),
                            crlfEnds ? crlf : ">s\n" + cutdb::lines(s) + ">t\nACGT\n");
        for (const ProgramCase& c : cases) {
            SCOPED_TRACE(std::string(c.label) + (crlfEnds ? ", CRLF" : ""));
            std::vector<std::string> args = c.args;
            // The database follows the options; its relative name is found because the program
            // runs in the temporary directory.
            args.push_back("db.fa");
            const testutil::RunResult r = testutil::run(EXTRACT_BIN, args, "", dir.path());
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.err, "");
            // Compared inside EXPECT_TRUE so that a failure prints two sizes and not megabytes of
            // letters.
            EXPECT_TRUE(r.out == c.expected) << "output of " << r.out.size() << " bytes, "
                                             << c.expected.size() << " expected";
        }
    }
}

}  // namespace
