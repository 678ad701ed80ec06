/*
 * Gives command-line sequence tools their common plumbing: taking options out of argv, attaching
 * inputs and outputs, reading and writing comparison-map rows, editing text in place and copying
 * files. A row being read goes through scanCo or scanFt into a local struct, and the store
 * functions then hand the caller just the fields that sscanf converted. The public read overloads
 * differ mainly in the kind of name they fill and pass a matching setter to shared templates.
 * Writers on a std::ostream leave flags and precision behind on the stream, so the order of calls
 * can change the text. getNextLocus and findInPath return pointers into static strings that their
 * next call overwrites.
 */
#include "functions.h"

#include "util/argscan.h"
#include "util/assignment.h"
#include "io/blockio.h"
#include "seq/text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <vector>

#include "io/report.h"

// ---------------------------------------------------------------------------
// Argument map
// ---------------------------------------------------------------------------

int getoptions(char** argv, ARGMAP& argmap, int argc, ...) {
    // argc is the number of names that follow, not the length of argv; a null name ends the list
    // early.
    va_list names;
    va_start(names, argc);
    for (int n = 0; n < argc; ++n) {
        const char* name = va_arg(names, const char*);
        if (!name) break;
        // Each value is assigned to the same key, so of several values for one name the last one
        // handed over stays. On failure the map keeps what was stored up to then.
        if (!argscan::takeValues(argv, name, [&](const char* v) { argmap[name] = v; })) {
            va_end(names);
            return -1;
        }
    }
    va_end(names);
    // The size of the whole map, so entries left by an earlier getoptions or getflags call on the
    // same map are counted too.
    return static_cast<int>(argmap.size());
}

int getflags(char** argv, ARGMAP& argmap, int argc, ...) {
    va_list names;
    va_start(names, argc);
    for (int n = 0; n < argc; ++n) {
        const char* name = va_arg(names, const char*);
        if (!name) break;
        // p stays where it is after a removal, so that the argument moved into its place is
        // compared as well; advancing would skip the second of two equal flags in a row. The scan
        // starts at argv[0] itself.
        for (char** p = argv; *p;) {
            if (std::strcmp(*p, name) == 0) {
                argmap[name] = "";
                argscan::removeArgs(p, 1);
            } else {
                ++p;
            }
        }
    }
    va_end(names);
    return static_cast<int>(argmap.size());
}

// ---------------------------------------------------------------------------
// Input and output assignment
// ---------------------------------------------------------------------------

using assignment::isStdName;

// A null name returns null and leaves F alone, whereas a failed open sets F to null too. The
// result may be the shared stdin, which the caller has to bear in mind before closing it.
FILE* assigninput(FILE*& F, const char* fname) {
    if (!fname) return nullptr;
    if (isStdName(fname)) return F = stdin;
    F = std::fopen(fname, "r");
    if (!F) report::format("Bad file name %s\n", fname);
    return F;
}

FILE* assigninput(FILE*& F, const std::string& fname) { return assigninput(F, fname.c_str()); }

// As with the input form, null leaves F alone. Opening with "w" empties an existing file at once,
// so a comparison with the inputs has to come before this call.
FILE* assignoutput(FILE*& F, const char* fname) {
    if (!fname) return nullptr;
    if (isStdName(fname)) return F = stdout;
    F = std::fopen(fname, "w");
    if (!F) report::format("Failed to open %s for writing\n", fname);
    return F;
}

FILE* assignoutput(FILE*& F, const std::string& fname) { return assignoutput(F, fname.c_str()); }

// assignment::input works on argv and gets two callbacks: one attaches the standard stream, the
// other opens a name and reports success by a non-null stream. The inner call resolves to the
// const char* overload, so this is no recursion.
char** assigninput(FILE*& F, char** argv) {
    return assignment::input(
        argv, [&] { F = stdin; }, [&](const char* name) { return assigninput(F, name); });
}

char** assignoutput(FILE*& F, char** argv) {
    return assignment::output(
        argv, [&] { F = stdout; }, [&](const char* name) { return assignoutput(F, name); });
}

char** assigninput(int& fd, char** argv) {
    return assignment::input(argv, [&] { fd = STDIN_FILENO; }, [&](const char* name) {
        // O_CLOEXEC keeps the descriptor from leaking into a program started later by exec.
        fd = ::open(name, O_RDONLY | O_CLOEXEC);
        // A directory opens, but reads as nothing or fails: refuse it here,
        // where the name is still known.
        struct stat st;
        // fstat asks about the descriptor just opened rather than the name, so the answer concerns
        // the very file that would be read.
        if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
            ::close(fd);
            // Sends the closed directory through the same failure branch as a failed open, so one
            // message serves both and the caller is not left with a stale descriptor number.
            fd = -1;
        }
        if (fd < 0)
            report::format("Failed to open %s for reading\n", name);
        return fd >= 0;
    });
}

char** assignoutput(int& fd, char** argv) {
    return assignment::output(argv, [&] { fd = STDOUT_FILENO; }, [&](const char* name) {
        // O_TRUNC discards the old content during the open itself. The mode 0666 applies to a
        // newly created file and is reduced by the process umask, for example to 0644 with a umask
        // of 022.
        fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0)
            report::format("Failed to open %s for writing\n", name);
        return fd >= 0;
    });
}

// ---------------------------------------------------------------------------
// Comparison-map rows
// ---------------------------------------------------------------------------

namespace {

// printf's %s must never see a null pointer.
const char* orNull(const char* pc) { return pc ? pc : "(null)"; }

// A null name puts the stream in its bad state instead of being written.
void putName(std::ostream& out, const char* pc) {
    if (pc) {
        out << pc;
    } else {
        // Once badbit is set, later insertions write nothing until the stream is cleared, so a
        // null name also ends the rest of its row and the rows after it.
        out.setstate(std::ios::badbit);
    }
}

// Truncates towards zero; values beyond the range saturate and NaN gives 0,
// since a plain conversion of those is undefined.
template <typename Int>
Int truncTo(double d) {
    if (std::isnan(d)) return 0;
    // The comparison has to be >=, because the largest int64_t has no exact double and rounds up
    // to 9223372036854775808, which is already out of range. For int, 3e9 gives 2147483647 and
    // -2.7 gives -2.
    if (d >= static_cast<double>(std::numeric_limits<Int>::max()))
        return std::numeric_limits<Int>::max();
    if (d <= static_cast<double>(std::numeric_limits<Int>::min()))
        return std::numeric_limits<Int>::min();
    return static_cast<Int>(d);
}

// Word buffers sized to the row itself: a scanned word can never be longer.
struct WordBuf {
    // The extra element holds the terminator that sscanf appends when a single word fills the
    // whole line.
    explicit WordBuf(const char* pcLine) : buf(std::strlen(pcLine) + 1, '\0') {}
    char* data() { return buf.data(); }
    std::vector<char> buf;
};

// The coordinates are long rather than int64_t because sscanf stores them through %ld, and the
// pointer types have to match.
struct CoRow {
    std::string tgtName, repName;
    long tgtFrom = 0, tgtTo = 0, repFrom = 0, repTo = 0;
    int score = 0;
};

// Returns the sscanf result; only the fields it converted are meaningful.
int scanCo(const char* pcLine, CoRow& row) {
    // sep takes both separator words, and the second overwrites the first. "12 r1 5 > 9 t1 20 >
    // 24" converts all 9 fields; the separators have to stand as words of their own, or the
    // numbers after them are not reached.
    WordBuf rep(pcLine), tgt(pcLine), sep(pcLine);
    const int n = std::sscanf(pcLine, "%d %s %ld %s %ld %s %ld %s %ld", &row.score, rep.data(),
                              &row.repFrom, sep.data(), &row.repTo, tgt.data(), &row.tgtFrom,
                              sep.data(), &row.tgtTo);
    // sscanf stops at the first field that does not fit, so n tells how far it came: the repeat
    // name is field 2 and the target name is field 6.
    if (n >= 2) row.repName = rep.data();
    if (n >= 6) row.tgtName = tgt.data();
    return n;
}

// Copies the converted fields of a co row; the rest keep their values.
template <typename Name>
int storeCo(const char* pcLine, Name& tgtName, int64_t& iTgtFrom, int64_t& iTgtTo, Name& repName,
            int64_t& iRepFrom, int64_t& iRepTo, int& iScore,
            void (*setName)(Name&, const std::string&)) {
    // Fields 4 and 8 are the separators, so the tests go from 3 to 5 and from 7 to 9 without
    // storing anything for them.
    CoRow row;
    const int n = scanCo(pcLine, row);
    if (n >= 1) iScore = row.score;
    if (n >= 2) setName(repName, row.repName);
    if (n >= 3) iRepFrom = row.repFrom;
    if (n >= 5) iRepTo = row.repTo;
    if (n >= 6) setName(tgtName, row.tgtName);
    if (n >= 7) iTgtFrom = row.tgtFrom;
    if (n >= 9) iTgtTo = row.tgtTo;
    // A complete row gives 8. A line whose first field is no number gives -1, and a blank line
    // less than that, since sscanf returns the negative EOF; in both cases the caller's variables
    // are untouched.
    return n - 1;
}

// Coordinates are read as double, so that a number with a fraction or an exponent is consumed as a
// whole: "1e3" becomes 1000, where an integer conversion would stop after the 1. storeFt truncates
// them afterwards.
struct FtRow {
    std::string tgtName, repName;
    double tgtFrom = 0, tgtTo = 0, repFrom = 0, repTo = 0;
    char orient = '\0';
    double sim = 0, tranz = 0, score = 0;
};

int scanFt(const char* pcLine, FtRow& row) {
    WordBuf tgt(pcLine), rep(pcLine);
    // The blank before %c skips the padding; without it %c would take the space itself as the
    // orientation. Columns after the tenth are ignored, so a row with two trailing percentages
    // still gives 10.
    const int n = std::sscanf(pcLine, "%s %lf %lf %s %lf %lf %c %lf %lf %lf", tgt.data(),
                              &row.tgtFrom, &row.tgtTo, rep.data(), &row.repFrom, &row.repTo,
                              &row.orient, &row.sim, &row.tranz, &row.score);
    if (n >= 1) row.tgtName = tgt.data();
    if (n >= 4) row.repName = rep.data();
    return n;
}

// Copies the converted fields shared by both ft forms (all but the score).
template <typename Name>
void storeFt(const FtRow& row, int n, Name& tgtName, int64_t& iTgtFrom, int64_t& iTgtTo,
             Name& repName, int64_t& iRepFrom, int64_t& iRepTo, double& dSim, double& dTranz,
             void (*setName)(Name&, const std::string&)) {
    // Field 7, the orientation, and field 10, the score, are left to the two callers, which
    // deliver them in different forms.
    if (n >= 1) setName(tgtName, row.tgtName);
    if (n >= 2) iTgtFrom = truncTo<int64_t>(row.tgtFrom);
    if (n >= 3) iTgtTo = truncTo<int64_t>(row.tgtTo);
    if (n >= 4) setName(repName, row.repName);
    if (n >= 5) iRepFrom = truncTo<int64_t>(row.repFrom);
    if (n >= 6) iRepTo = truncTo<int64_t>(row.repTo);
    if (n >= 8) dSim = row.sim;
    if (n >= 9) dTranz = row.tranz;
}

// Delivers the orientation as a flag and the score as a double. A complete row returns 9, and
// isDirect keeps its old value when the row ends before field 7.
template <typename Name>
int readFtDirect(const char* pcLine, Name& tgtName, int64_t& iTgtFrom, int64_t& iTgtTo,
                 Name& repName, int64_t& iRepFrom, int64_t& iRepTo, double& dScore, double& dSim,
                 double& dTranz, bool& isDirect, void (*setName)(Name&, const std::string&)) {
    FtRow row;
    const int n = scanFt(pcLine, row);
    storeFt(row, n, tgtName, iTgtFrom, iTgtTo, repName, iRepFrom, iRepTo, dSim, dTranz, setName);
    // An orientation other than 'd' counts as not direct, without being reported; readFtMarked is
    // stricter and returns 0 unless it is 'd' or 'c'.
    if (n >= 7) isDirect = row.orient == 'd';
    if (n >= 10) dScore = row.score;
    return n - 1;
}

// Delivers the orientation as a suffix of the repeat name and the score as a truncated int: "r1"
// with 'd' becomes "r1@1", with 'c' "r1@2", and a score of 57.9 becomes 57.
template <typename Name>
int readFtMarked(const char* pcLine, Name& tgtName, int64_t& iTgtFrom, int64_t& iTgtTo,
                 Name& repName, int64_t& iRepFrom, int64_t& iRepTo, int& iScore, double& dSim,
                 double& dTranz, void (*setName)(Name&, const std::string&)) {
    FtRow row;
    const int n = scanFt(pcLine, row);
    storeFt(row, n, tgtName, iTgtFrom, iTgtTo, repName, iRepFrom, iRepTo, dSim, dTranz, setName);
    if (n >= 10) iScore = truncTo<int>(row.score);
    // Rejection comes after storeFt, so a return of 0 does not mean that the caller's variables
    // are unchanged. With n at least 7 the repeat name is known to have been converted.
    if (n < 7 || (row.orient != 'd' && row.orient != 'c')) return 0;
    // Overwrites the plain name that storeFt set a moment ago, this time with the mark.
    setName(repName, row.repName + (row.orient == 'd' ? "@1" : "@2"));
    return n - 1;
}

// The caller's buffer holds the longest word of the row (plus two for a mark).
void setCName(char*& dst, const std::string& src) {
    // The added 1 copies the terminator. The pointer is taken by reference just to fit the setter
    // signature; it is the buffer that changes, not dst.
    std::memcpy(dst, src.c_str(), src.size() + 1);
}

// Has the same shape as setCName, so that one template serves both kinds of name through a
// function pointer.
void setSName(std::string& dst, const std::string& src) { dst = src; }

}  // namespace

void print_co(FILE* FOUT, const char* pcTgtName, int64_t iTgtFrom, int64_t iTgtTo,
              const char* pcRepName, int64_t iRepFrom, int64_t iRepTo, int iScore) {
    // The row starts with score and repeat although the parameters start with the target; scanCo
    // expects this order. Widths are minimums, so a name longer than 12 characters is printed in
    // full and shifts the columns after it.
    std::fprintf(FOUT, "%-5d %-12s %7ld > %-7ld %12s %7ld > %-7ld\n", iScore, orNull(pcRepName),
                 static_cast<long>(iRepFrom), static_cast<long>(iRepTo), orNull(pcTgtName),
                 static_cast<long>(iTgtFrom), static_cast<long>(iTgtTo));
}

// Stored maps were written with exactly these stream settings: the left flag
// is added, never cleared, and the ">" separators are not written.
void print_co(std::ostream& out, const char* pcTgtName, int64_t iTgtFrom, int64_t iTgtTo,
              const char* pcRepName, int64_t iRepFrom, int64_t iRepTo, int iScore) {
    // width() holds for the next insertion only and then falls back to 0, which is why it is set
    // again before each padded field.
    out.width(5);
    out.setf(std::ios::left);
    out << iScore << ' ';
    out.width(12);
    putName(out, pcRepName);
    out << ' ';
    out.width(7);
    out << iRepFrom;
    out.width(7);
    out.setf(std::ios::left);
    out << iRepTo;
    out.width(12);
    putName(out, pcTgtName);
    out << ' ';
    out.width(7);
    out << iTgtFrom;
    out.width(7);
    out.setf(std::ios::left);
    out << iTgtTo << '\n';
}

// Both name buffers need room for the longest word of the row and its terminator, as setCName
// copies without knowing their size.
int read_co(const char* pcLine, char* pcTgtName, int64_t& iTgtFrom, int64_t& iTgtTo,
            char* pcRepName, int64_t& iRepFrom, int64_t& iRepTo, int& iScore) {
    return storeCo<char*>(pcLine, pcTgtName, iTgtFrom, iTgtTo, pcRepName, iRepFrom, iRepTo,
                          iScore, setCName);
}

int read_co(const char* pcLine, std::string& sTgtName, int64_t& iTgtFrom, int64_t& iTgtTo,
            std::string& sRepName, int64_t& iRepFrom, int64_t& iRepTo, int& iScore) {
    return storeCo<std::string>(pcLine, sTgtName, iTgtFrom, iTgtTo, sRepName, iRepFrom, iRepTo,
                                iScore, setSName);
}

namespace {

// The fields before the dTranz value, common to both stdio ft forms.
void printFtHead(FILE* FOUT, const char* pcTgtName, int64_t iTgtFrom, int64_t iTgtTo,
                 const char* pcRepName, int64_t iRepFrom, int64_t iRepTo, double dSim,
                 bool isDirect) {
    // Four decimals already exceed the width of 5: a similarity of 0.85 prints as 0.8500. The
    // format ends in a blank, so the caller can append the dTranz value directly.
    std::fprintf(FOUT, "%-12s %7ld %-7ld %12s %7ld %-7ld %c   %-5.4f ", orNull(pcTgtName),
                 static_cast<long>(iTgtFrom), static_cast<long>(iTgtTo), orNull(pcRepName),
                 static_cast<long>(iRepFrom), static_cast<long>(iRepTo), isDirect ? 'd' : 'c',
                 dSim);
}

// Small dTranz values go to exponent notation; NaN is not small.
bool tranzIsSmall(double dTranz) { return dTranz < 0.1; }

// One side of an ft row on a stream: name, from and to, each with its width
// and adjustment, each followed by a blank.
void putFtSide(std::ostream& out, const char* pcName, int64_t iFrom, int64_t iTo,
               void (*left)(std::ostream&), void (*right)(std::ostream&)) {
    // The adjustment is renewed before each kind of field because, unlike the width, it stays set
    // on the stream: names and end positions use left, start positions use right.
    left(out);
    out.width(12);
    putName(out, pcName);
    out << ' ';
    right(out);
    out.width(7);
    out << iFrom << ' ';
    left(out);
    out.width(7);
    out << iTo << ' ';
}

// Stream form of the fields from the target name to the orientation; `left`
// and `right` set the adjustment for the two kinds of field.
void putFtHead(std::ostream& out, const char* pcTgtName, int64_t iTgtFrom, int64_t iTgtTo,
               const char* pcRepName, int64_t iRepFrom, int64_t iRepTo, bool isDirect,
               void (*left)(std::ostream&), void (*right)(std::ostream&)) {
    putFtSide(out, pcTgtName, iTgtFrom, iTgtTo, left, right);
    putFtSide(out, pcRepName, iRepFrom, iRepTo, left, right);
    out << (isDirect ? 'd' : 'c') << "   ";
}

// Similarity and dTranz value; the precision stays at 4 for a small dTranz.
void putFtValues(std::ostream& out, double dSim, double dTranz) {
    // Precision persists, so it is set to 4 anew for each row. In general notation it counts
    // significant digits, making 12.3456 come out as 12.35; in fixed notation it counts decimals,
    // giving 12.3456.
    out.width(5);
    out.precision(4);
    out << dSim << ' ';
    out.width(5);
    if (!tranzIsSmall(dTranz)) out.precision(2);
    out << dTranz << ' ';
}

// setf without a mask only adds the left bit, while std::left replaces the whole adjustment field.
// The first pair of functions therefore depends on the adjustment the stream already carries, and
// the second pair does not.
void addLeft(std::ostream& out) { out.setf(std::ios::left); }
void dropLeft(std::ostream& out) { out.unsetf(std::ios::left); }
void setLeft(std::ostream& out) { out << std::left; }
void setRight(std::ostream& out) { out << std::right; }

}  // namespace

void print_ft(FILE* FOUT, const char* pcTgtName, int64_t iTgtFrom, int64_t iTgtTo,
              const char* pcRepName, int64_t iRepFrom, int64_t iRepTo, double dScore, double dSim,
              double dTranz, bool isDirect) {
    printFtHead(FOUT, pcTgtName, iTgtFrom, iTgtTo, pcRepName, iRepFrom, iRepTo, dSim, isDirect);
    // The notation is part of the format, so the whole format is chosen: 0.05 prints as 5.00e-02
    // and 1.5 as 1.50. Negative values count as small and take the exponent form too.
    std::fprintf(FOUT, tranzIsSmall(dTranz) ? "%-5.2e %.0f\n" : "%-5.2f %.0f\n", dTranz, dScore);
}

void print_ft(FILE* FOUT, const char* pcTgtName, int64_t iTgtFrom, int64_t iTgtTo,
              const char* pcRepName, int64_t iRepFrom, int64_t iRepTo, double dScore, double dSim,
              double dTranz, bool isDirect, double percent1, double percent2) {
    printFtHead(FOUT, pcTgtName, iTgtFrom, iTgtTo, pcRepName, iRepFrom, iRepTo, dSim, isDirect);
    // The same choice of notation as in the shorter form; the percentages follow tabs and have the
    // six decimals of a plain %f.
    std::fprintf(FOUT, tranzIsSmall(dTranz) ? "%-5.2e %.0f\t%f\t%f\n" : "%-5.2f %.0f\t%f\t%f\n",
                 dTranz, dScore, percent1, percent2);
}

// Stored maps were written with these stream settings, notation left as the
// stream had it: a score of 1234 in general notation comes out as 1e+03.
void print_ft(std::ostream& out, const char* pcTgtName, int64_t iTgtFrom, int64_t iTgtTo,
              const char* pcRepName, int64_t iRepFrom, int64_t iRepTo, double dScore, double dSim,
              double dTranz, bool isDirect) {
    putFtHead(out, pcTgtName, iTgtFrom, iTgtTo, pcRepName, iRepFrom, iRepTo, isDirect, addLeft,
              dropLeft);
    putFtValues(out, dSim, dTranz);
    out.setf(std::ios::left);
    // General notation treats a precision of 0 as one significant digit, so a score of 7 stays 7
    // while 260 becomes 3e+02.
    out.precision(0);
    out.width(7);
    out << dScore << '\n';
}

// This form sets fixed notation for the score and leaves it set, so later
// rows on the same stream show similarity and dTranz in fixed notation too.
void print_ft(std::ostream& out, const char* pcTgtName, int64_t iTgtFrom, int64_t iTgtTo,
              const char* pcRepName, int64_t iRepFrom, int64_t iRepTo, double dScore, double dSim,
              double dTranz, bool isDirect, double percent1, double percent2) {
    putFtHead(out, pcTgtName, iTgtFrom, iTgtTo, pcRepName, iRepFrom, iRepTo, isDirect, setLeft,
              setRight);
    putFtValues(out, dSim, dTranz);
    out.width(7);
    out.precision(0);
    // With fixed notation a precision of 0 means no decimals, so a score of 1234 is written in
    // full, padded to seven characters.
    out << std::fixed << std::right << dScore << ' ';
    // Has to come after the score, which needs precision 0: a percentage of 45.678 becomes 45.68.
    out.precision(2);
    out.width(7);
    out << std::right << percent1 << ' ';
    out.width(7);
    out << std::right << percent2 << '\n';
}

// The overloads of read_ft are told apart by their results: a double score with isDirect leaves
// the repeat name as read.
int read_ft(const char* pcLine, char* pcTgtName, int64_t& iTgtFrom, int64_t& iTgtTo,
            char* pcRepName, int64_t& iRepFrom, int64_t& iRepTo, double& dScore, double& dSim,
            double& dTranz, bool& isDirect) {
    return readFtDirect<char*>(pcLine, pcTgtName, iTgtFrom, iTgtTo, pcRepName, iRepFrom, iRepTo,
                               dScore, dSim, dTranz, isDirect, setCName);
}

int read_ft(const char* pcLine, std::string& sTgtName, int64_t& iTgtFrom, int64_t& iTgtTo,
            std::string& sRepName, int64_t& iRepFrom, int64_t& iRepTo, double& dScore,
            double& dSim, double& dTranz, bool& isDirect) {
    return readFtDirect<std::string>(pcLine, sTgtName, iTgtFrom, iTgtTo, sRepName, iRepFrom,
                                     iRepTo, dScore, dSim, dTranz, isDirect, setSName);
}

// The int score without isDirect selects the marking form, so pcRepName needs two more characters
// than the longest word, plus the terminator.
int read_ft(const char* pcLine, char* pcTgtName, int64_t& iTgtFrom, int64_t& iTgtTo,
            char* pcRepName, int64_t& iRepFrom, int64_t& iRepTo, int& iScore, double& dSim,
            double& dTranz) {
    return readFtMarked<char*>(pcLine, pcTgtName, iTgtFrom, iTgtTo, pcRepName, iRepFrom, iRepTo,
                               iScore, dSim, dTranz, setCName);
}

int read_ft(const char* pcLine, std::string& sTgtName, int64_t& iTgtFrom, int64_t& iTgtTo,
            std::string& sRepName, int64_t& iRepFrom, int64_t& iRepTo, int& iScore, double& dSim,
            double& dTranz) {
    return readFtMarked<std::string>(pcLine, sTgtName, iTgtFrom, iTgtTo, sRepName, iRepFrom,
                                     iRepTo, iScore, dSim, dTranz, setSName);
}

void print_aln(FILE* FOUT, const char* pcS1, const char* pcS2) {
    // Alignment blocks are as wide as the sequence text's lines.
    constexpr size_t kBlock = text::kDefaultLineWidth;
    std::fputc('\n', FOUT);
    const size_t len1 = std::strlen(pcS1);
    const size_t len2 = std::strlen(pcS2);
    std::string match;
    // Runs only while both strings have characters left, so neither subtraction of pos can wrap
    // below zero. Blocks that would start beyond the end of the shorter string are not printed.
    for (size_t pos = 0; pos < len1 && pos < len2; pos += kBlock) {
        const size_t n = std::min(kBlock, len1 - pos);
        match.clear();
        for (size_t i = pos; i < pos + n; ++i) {
            // The length test comes first, so pcS2 is not read past its end. Equal gap characters
            // get no bar because they are not letters, and 'A' against 'a' counts as different.
            const bool same = i < len2 && pcS1[i] == pcS2[i] &&
                              std::isalpha(static_cast<unsigned char>(pcS1[i]));
            match += same ? '|' : '-';
        }
        std::fwrite(pcS1 + pos, 1, n, FOUT);
        std::fputc('\n', FOUT);
        std::fputs(match.c_str(), FOUT);
        std::fputc('\n', FOUT);
        // The second string may end inside the block: if lengths 5 and 3 fit in one block, the
        // lines hold 5 characters, 5 marks and 3 characters.
        std::fwrite(pcS2 + pos, 1, std::min(n, len2 - pos), FOUT);
        std::fputs("\n\n", FOUT);
    }
}

// Writes the header shape that getNextLocus recognizes: a ';' line followed by the name line.
void printHeader(FILE* FOUT, const char* pcName) { std::fprintf(FOUT, ";\n%s\n", orNull(pcName)); }

namespace {

std::string firstWord(const char* text) {
    return std::string(text::firstWord(text));
}

}  // namespace

// Reads whole physical lines, so the tail of a long comment or header is
// never mistaken for a name line.
char* getNextLocus(FILE* F) {
    // Static storage keeps the returned name valid after the call, but only until the next one,
    // and makes the function unsuitable for several threads at once.
    static std::string line;
    static std::string name;
    bool inIgHeader = false;
    // A blank line still returns 1 here, so it does not end the search; only the end of the input
    // or a read failure gives 0.
    while (getline(F, line) > 0) {
        const char first = line.empty() ? '\0' : line[0];
        if (inIgHeader) {
            // Further ';' lines belong to the same header. The first other line is the name, with
            // a leading '>' dropped: after ";x" and ";y", the line ">abc" yields "abc".
            if (first == ';') continue;
            name = firstWord(line.c_str() + (first == '>' ? 1 : 0));
            return &name[0];
        }
        if (first == '>') {
            name = firstWord(line.c_str() + 1);
            return &name[0];
        }
        if (first == ';') inIgHeader = true;
    }
    // Also reached when the input ends inside a ';' header, before a name line came.
    return nullptr;
}

// ---------------------------------------------------------------------------
// Text helpers
// ---------------------------------------------------------------------------

namespace {

// isgraph is defined for unsigned char values and EOF only; a plain char above 127 may be
// negative, hence the cast.
bool isGraph(char c) { return std::isgraph(static_cast<unsigned char>(c)) != 0; }

}  // namespace

// Works in place: drops a leading run of cSqz and shortens each later run to one. "__a___b_" with
// '_' becomes "a_b_". Returns the new terminator, so subtracting line gives the length, here 4.
char* squeeze(char* line, char cSqz) {
    char* src = line;
    char* dst = line;
    // With cSqz equal to '\0' the skipping loop would match the terminator and run past the end of
    // the string. Later on, c is never '\0', so no second guard is needed.
    if (cSqz != '\0') {
        while (*src == cSqz) ++src;
    }
    while (*src) {
        const char c = *src++;
        *dst++ = c;
        if (c == cSqz) {
            while (*src == cSqz) ++src;
        }
    }
    *dst = '\0';
    return dst;
}

// Removes blanks and control characters everywhere, not just repeated ones: " a b" becomes "ab".
// It returns the new terminator as well.
char* squeeze(char* line) {
    char* dst = line;
    for (const char* src = line; *src; ++src) {
        if (isGraph(*src)) *dst++ = *src;
    }
    *dst = '\0';
    return dst;
}

// A line shorter than the pattern differs at its terminator and gives false; an empty pattern
// matches any line.
bool starts_with(const char* line, const char* pattern) {
    return std::strncmp(line, pattern, std::strlen(pattern)) == 0;
}

char convert_esc(const char* line) {
    if (line[0] != '\\') return line[0];
    switch (line[1]) {
        case 'a': return '\a';
        case 'b': return '\b';
        case 'f': return '\f';
        case 'n': return '\n';
        case 'r': return '\r';
        case 't': return '\t';
        case 'v': return '\v';
        // A character without a special meaning stands for itself, which is also how a doubled
        // backslash yields one backslash.
        default: return line[1];
    }
}

// Can work in place because two characters become one and the text never grows, so dst cannot
// overtake src. Unlike squeeze, it returns the start of the line.
char* convertline(char* line) {
    const char* src = line;
    char* dst = line;
    while (*src) {
        if (*src != '\\') {
            *dst++ = *src++;
        } else if (src[1] == '\0') {
            break;  // a trailing backslash escapes nothing
        } else {
            *dst++ = convert_esc(src);
            src += 2;
        }
    }
    *dst = '\0';
    return line;
}

// Complements a single base and keeps its case; other characters, such as N or a gap, pass
// unchanged. It does not reverse anything, so a reverse complement needs the caller to turn the
// order round.
char transpose(char c) {
    switch (c) {
        case 'A': return 'T';
        case 'T': return 'A';
        case 'C': return 'G';
        case 'G': return 'C';
        case 'a': return 't';
        case 't': return 'a';
        case 'c': return 'g';
        case 'g': return 'c';
        default: return c;
    }
}

char* toUpper(char* s) {
    if (!s) return s;
    for (char* p = s; *p; ++p) *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    return s;
}

std::string& toUpper(std::string& s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

int readline(char* buff, uint64_t size, FILE* is) {
    if (size == 0) return 1;  // no room even for the terminator
    // fgets takes its size as an int; a larger buffer is used only up to INT_MAX, where a bare
    // conversion could turn negative.
    const int n = size > static_cast<uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(size);
    if (!std::fgets(buff, n, is)) return 1;
    const size_t len = std::strlen(buff);
    // Without a newline the line was too long or was the last one, and 0 is returned either way.
    // With size 4, "abcdef" and its newline arrive as "abc", "def" and an empty string.
    if (len > 0 && buff[len - 1] == '\n') buff[len - 1] = '\0';
    return 0;
}

int readline(char* buff, uint64_t size, std::istream* is) {
    const auto maxSize = static_cast<uint64_t>(std::numeric_limits<std::streamsize>::max());
    // Unlike the FILE form, an overlong line makes getline set failbit, so the result is 1, and
    // reading stays blocked until the caller clears the stream.
    is->getline(buff, static_cast<std::streamsize>(size > maxSize ? maxSize : size));
    return is->fail() ? 1 : 0;
}

// The result is a signal, not a length: 1 for a line that ended in a newline, even an empty one,
// the number of characters for an unterminated last line, and 0 at the end. "ab" with its newline
// gives 1; a final "abc" without one gives 3.
int getline(FILE* is, std::string& s) {
    char buff[1024];
    s.clear();
    while (std::fgets(buff, sizeof buff, is)) {
        const size_t len = std::strlen(buff);
        if (len > 0 && buff[len - 1] == '\n') {
            s.append(buff, len - 1);
            return 1;
        }
        s.append(buff, len);
    }
    // Capped so that a huge unterminated line cannot turn into a negative value or 0, which
    // callers would take for the end of the input.
    return s.size() > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(s.size());
}

bool isEmpty(const char* line) {
    for (; *line; ++line) {
        if (isGraph(*line)) return false;
    }
    return true;
}

// Columns count from 1, and a num of 1 or less returns the line itself. Otherwise the result
// points just behind the previous column, blanks included: column 2 of "ab cd" is " cd". If the
// line has too few columns, it points at the newline or terminator.
const char* getColumn(const char* line, int num) {
    const char* p = line;
    for (int col = 1; col < num; ++col) {
        while (*p && *p != '\n' && !isGraph(*p)) ++p;
        while (*p && *p != '\n' && isGraph(*p)) ++p;
    }
    return p;
}

int uirand(uint32_t maxval) {
    // The product is formed in double, so it cannot overflow an integer. With a RAND_MAX of
    // 2147483647 and a maxval of 10, the results run from 0 to 10 inclusive, and the two ends come
    // up about half as often as the others.
    const double x = static_cast<double>(std::rand()) * maxval / 2147483647.0;
    // A maxval beyond the int range does not wrap: truncTo holds the result at the largest int.
    return truncTo<int>(std::floor(x + 0.5));
}

void libutil_main() {}

// ---------------------------------------------------------------------------
// File helpers
// ---------------------------------------------------------------------------

FILE* openifilename(const char* fname) {
    if (!fname) return nullptr;
    // Here the name is passed to fopen as it is; the standard-stream names that assigninput
    // recognizes have no special meaning.
    FILE* F = std::fopen(fname, "r");
    if (!F) report::format("Failed to open %s for reading\n", fname);
    return F;
}

FILE* openofilename(const char* fname) {
    if (!fname) return nullptr;
    FILE* F = std::fopen(fname, "w");
    if (!F) report::format("Failed to open %s for writing\n", fname);
    return F;
}

std::ifstream* openifs(const char* fname) {
    if (!fname) return nullptr;
    // The unique_ptr deletes the stream on the failure path; release() then hands ownership to the
    // caller, who has to delete it.
    std::unique_ptr<std::ifstream> in(new std::ifstream(fname, std::ios::in));
    if (in->fail()) {
        report::format("Failed to open %s for reading\n", fname);
        return nullptr;
    }
    return in.release();
}

std::ofstream* openofs(const char* fname) {
    if (!fname) return nullptr;
    std::unique_ptr<std::ofstream> out(new std::ofstream(fname, std::ios::out | std::ios::trunc));
    if (out->fail()) {
        report::format("Failed to open %s for writing\n", fname);
        return nullptr;
    }
    return out.release();
}

namespace {

using blockio::FilePtr;

// True when both names reach the same existing file.
bool sameFile(const char* a, const char* b) {
    struct stat sa, sb;
    // An inode number is unique only within its device, so both are compared. stat follows
    // symbolic links, and a destination that does not exist yet makes the result false.
    return ::stat(a, &sa) == 0 && ::stat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

}  // namespace

// Tests whether the file can be opened for reading, so an existing file without read permission
// counts as missing.
bool exist(const char* pcFName) { return FilePtr(std::fopen(pcFName, "r")) != nullptr; }

// Tries the directories in order and returns the first hit: "/a:/b" with "m" tests "/a/m", then
// "/b/m". The result lives in the static string, so the next call overwrites it.
char* findInPath(const char* pcPathVar, const char* pcFName) {
    // Grows with the candidate, so no directory or name is too long.
    static std::string path;
    // Covers an environment variable that is unset, for which getenv returns null, as well as an
    // empty one.
    if (!pcPathVar || !*pcPathVar) return nullptr;
    const char* dir = pcPathVar;
    for (;;) {
        const char* end = std::strchr(dir, ':');
        const size_t len = end ? static_cast<size_t>(end - dir) : std::strlen(dir);
        path.assign(dir, len);
        path += '/';
        path += pcFName;
        if (exist(path.c_str())) return &path[0];
        if (!end) return nullptr;
        dir = end + 1;
    }
}

int fcopy(const char* fsource, const char* fdest) {
    // The source is opened first, so that a missing or unreadable source leaves an existing
    // destination untouched.
    FilePtr in(std::fopen(fsource, "r"));
    if (!in) {
        report::format("Cannot open file %s for reading\n", fsource);
        return -1;
    }
    // Opening the source itself for writing would truncate it: nothing to do.
    if (sameFile(fsource, fdest)) return 0;
    FilePtr out(std::fopen(fdest, "w"));
    if (!out) {
        report::format("Cannot open file %s for writing\n", fdest);
        return -1;
    }
    // Byte blocks rather than text lines: a NUL byte must not cut a chunk.
    char buff[65536];
    size_t got;
    while ((got = std::fread(buff, 1, sizeof buff, in.get())) > 0) {
        // A short write only ends the loop; the error state of the stream is examined below,
        // together with the result of closing it.
        if (std::fwrite(buff, 1, got, out.get()) != got) break;
    }
    // fread returns 0 both at the end and on an error, and only ferror tells them apart. The part
    // copied so far stays in the destination.
    if (std::ferror(in.get())) {
        report::format("Cannot read file %s\n", fsource);
        return -1;
    }
    // A full disk shows up here at the latest; the copy must not pass as done.
    const bool writeFailed = std::ferror(out.get()) != 0;
    // fclose writes out the last buffered bytes, so its result counts as well. It stands first in
    // the condition, so the stream is closed even after an earlier write error, and release()
    // gives up ownership to prevent a second close.
    if (std::fclose(out.release()) != 0 || writeFailed) {
        report::format("Cannot write file %s\n", fdest);
        return -1;
    }
    return 0;
}

int fmove(const char* fsource, const char* fdest) {
    if (sameFile(fsource, fdest)) return 0;  // already in place; deleting would lose it
    // The source is removed only after fcopy has closed the destination without error. If the
    // removal fails, both files remain and the result is -1.
    if (fcopy(fsource, fdest) != 0) return -1;
    if (std::remove(fsource) != 0) {
        report::format("Could not delete file %s\n", fsource);
        return -1;
    }
    return 0;
}

void error(const char* message) {
    report::text(message);
    // The shell sees this status as 255. exit() flushes the open stdio streams but does not run
    // the destructors of local objects in the calling functions.
    std::exit(-1);
}
