// Helpers shared by the test files: temporary directories, whole-file I/O,
// running a built program with captured streams and exit status.
#pragma once

#include <cstddef>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "seq/simd.h"

namespace testutil {

// A fresh directory under $TMPDIR (or /tmp), removed with its content on
// destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    // path() + "/" + name
    std::string file(const std::string& name) const;

private:
    std::string path_;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& content);
bool fileExists(const std::string& path);
// text compressed by zlib at level: raw deflate data for windowBits -15, a
// gzip member for 31 (15 + 16).
std::string deflated(const std::string& text, int windowBits, int level = 6);
// The names in a directory, "." and ".." left out, sorted; none when it
// cannot be read.
std::vector<std::string> listDir(const std::string& dir);

struct RunResult {
    int status = -1;  // exit status, or 128 + signal number
    std::string out;  // standard output
    std::string err;  // standard error
};

// How run() starts a program, besides its arguments. Paths are relative to
// cwd.
struct RunOptions {
    std::string input;  // written to its standard input (a pipe)
    std::string cwd;    // working directory; empty: the current one
    // Not empty: the standard input is this file, opened for reading ("<").
    std::string inputFile;
    // Not empty: the standard output is this file, opened for appending and
    // created when missing (">>"); RunResult::out stays empty.
    std::string appendOutputTo;
    bool closeOutput = false;  // start with descriptor 1 closed (">&-")
    bool closeError = false;   // start with descriptor 2 closed ("2>&-")
    // Run as the unprivileged user when the test runs as root; see below.
    bool unprivileged = false;
    // Not 0: the program's address space is limited to this many bytes.
    size_t addressSpaceLimit = 0;
};

// Runs `program` with `args` (argv[0] is `program`). No shell involved.
RunResult run(const std::string& program, const std::vector<std::string>& args,
              const RunOptions& options);

// Runs `program` in directory `cwd` (empty: current), feeding `input` on
// standard input.
RunResult run(const std::string& program, const std::vector<std::string>& args,
              const std::string& input = "", const std::string& cwd = "");

// Where the tool is on the PATH, or empty; whether it is there.
std::string toolPath(const std::string& tool);
inline bool haveTool(const std::string& tool) {
    return !toolPath(tool).empty();
}

// Every entry below dir, by its path relative to dir: "file:" and the
// content, "link:" and the target, "dir", or "other".
std::map<std::string, std::string> snapshot(const std::string& dir);

// ---------------------------------------------------------------------------
// Permission tests as root
//
// File modes do not bind root, so a test of what happens when a file cannot
// be written proves nothing when the suite runs as root (as CI does). These
// helpers run the code under test as the unprivileged user kUnprivilegedId
// ("nobody") instead; when the suite runs as another user they do nothing,
// since modes bind that user already.
//
// A black-box test sets RunOptions::unprivileged. The program is executed
// from a world-readable copy when the user cannot reach it where it was
// built. An in-process test holds an UnprivilegedScope around the code under
// test. Either way the files the code should be able to use must belong to
// that user: call handOver() on the test's directory once the test has
// written its files (and set their modes) as root.
// ---------------------------------------------------------------------------

constexpr unsigned kUnprivilegedId = 65534;  // user and group

bool runningAsRoot();

// Makes path and everything below it owned by the unprivileged user (when
// running as root), leaving the modes as they are.
void handOver(const std::string& path);

// While alive, the process acts as the unprivileged user (effective user and
// group, no supplementary groups) if it runs as root; the destructor
// restores root. Throws std::runtime_error when the switch fails.
class UnprivilegedScope {
public:
    UnprivilegedScope();
    ~UnprivilegedScope();
    UnprivilegedScope(const UnprivilegedScope&) = delete;
    UnprivilegedScope& operator=(const UnprivilegedScope&) = delete;

private:
    void restore() noexcept;
    bool active_ = false;
    unsigned gid_ = 0;
    std::vector<unsigned> groups_;
};

// Holds simd::level() at most at a level while it lives.
class LevelLimit {
public:
    explicit LevelLimit(simd::Level most) { simd::limit(most); }
    ~LevelLimit() { simd::limit(simd::kAvx2); }
    LevelLimit(const LevelLimit&) = delete;
    LevelLimit& operator=(const LevelLimit&) = delete;
};

// "Scalar", "Sse2" or "Avx2": a test name for a level.
std::string levelName(simd::Level level);

// Path of a file in tests/data.
std::string dataFile(const std::string& name);

// The reverse complement of DNA letters (either case), written apart from
// the code under test; other characters are kept as they are.
std::string reverseComplement(const std::string& s);

}  // namespace testutil

// ---------------------------------------------------------------------------
// Standard error of in-process code
// ---------------------------------------------------------------------------

namespace testutil {

// While alive, descriptor 2 (and so stderr and std::cerr) writes to a
// temporary file instead; the destructor puts the old descriptor back.
// Throws std::runtime_error when the redirection cannot be set up.
class StderrCapture {
public:
    StderrCapture();
    ~StderrCapture();
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    // Everything written to the standard error stream since the capture
    // began.
    std::string text() const;

private:
    std::string path_;
    int saved_ = -1;
};

}  // namespace testutil

// ---------------------------------------------------------------------------
// Reading sequence text back
// ---------------------------------------------------------------------------

namespace testutil {

// One record of FASTA or IG text, read apart from the code under test.
struct SeqRecord {
    bool headed = true;    // false: data lines that came before any header
    std::string name;      // first word of the name
    std::string nameLine;  // the whole name line, without a leading '>'
    // From "FRAGMENT a -> b" in a ';' line or after the name on a '>' line;
    // 0 when there is none.
    long from = 0, to = 0;
    std::string letters;  // the data lines joined, without their line feeds
    size_t headerAt = 0;  // byte offset of the first header line
    size_t dataAt = 0;    // byte offset just past the name line
};

// The records of FASTA ('>' name line) or IG (';' lines, then a name line)
// text, in order, mixed freely.
std::vector<SeqRecord> readRecords(const std::string& text);

}  // namespace testutil

// ---------------------------------------------------------------------------
// What a range of a stored sequence should give
// ---------------------------------------------------------------------------

namespace testutil {

struct ExpectedPiece {
    std::string letters;
    long from = 0, to = 0;  // as the piece reports itself: to < from on the reverse strand
};

// The piece a database gives for positions a..b of a sequence whose data
// lines, without their line ends, are `data`. Coordinates below 1 read as 1;
// positions count every data byte, and from the lower one the letters (with
// gap, every printing character) are taken until the range is filled. A
// range from high to low gives the reverse complement.
ExpectedPiece expectedPiece(const std::string& data, long a, long b, bool gap);

// A piece of output as the tests compare it: its name, the coordinates of
// its annotation, its letters.
struct Piece {
    std::string name;
    long from = 0;
    long to = 0;
    std::string letters;
};

inline bool operator==(const Piece& a, const Piece& b) {
    return a.name == b.name && a.from == b.from && a.to == b.to && a.letters == b.letters;
}

inline std::ostream& operator<<(std::ostream& os, const Piece& p) {
    return os << "{" << p.name << " " << p.from << "->" << p.to << " " << p.letters << "}";
}

}  // namespace testutil
