// extract: cuts the regions named by a map out of an indexed sequence
// database, optionally with flanks or adjacent fragments, and writes them as
// IG text whose headers carry the pieces' source coordinates.
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>
#include <streambuf>
#include <string>
#include <unordered_map>
#include <vector>

#include "BioSequence.h"
#include "cdb.h"
#include "cli.h"
#include "functions.h"
#include "saturate.h"

namespace {

enum ExitStatus : int {
    kExitOk = 0,              // at least one sequence written, or --help
    kExitNothingWritten = 1,  // the run ended without writing anything
    kExitBadArgument = 10,    // unknown option, bad option value, or no usable map input
    kExitNoDatabase = 20,     // no database argument
    kExitOutput = 40,         // the output cannot be opened or written, or is an input
    kExitBadFileName = 50,    // the database cannot be opened
    kExitException = 60,      // a standard exception during the run
    kExitUnknown = 70,        // anything else thrown during the run
};

enum NamingMode { kNameNone, kNameUnique, kNamePosition, kNamePositionMatch };

// Settings of one run, fixed before the first map line is read. Flank
// distances and lengths are kept in 64 bits so that the flank arithmetic on
// long sequences cannot wrap.
struct Settings {
    long leftDist = 0;
    long leftLen = 0;  // 0: no left flank
    long rightDist = 0;
    long rightLen = 0;  // 0: no right flank
    int catMode = 3;
    NamingMode naming = kNameNone;
    bool complement = false;
    bool gap = false;
};

// The fields of one map line.
struct MapRow {
    std::string name;
    long from = 0;
    long to = 0;
    std::string matchName;
    long matchFrom = 0;
    long matchTo = 0;

    void reset() {
        name.clear();
        from = to = matchFrom = matchTo = 0;
        matchName.clear();
    }
};

// Unbuffered stderr keeps our messages in order with the library's own.
void writeErr(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
}

void appendNumber(std::string& s, long value) {
    char buf[24];  // a 64-bit value with its sign
    const auto res = std::to_chars(buf, buf + sizeof buf, value);
    s.append(buf, res.ptr);
}

// ---------------------------------------------------------------------------
// Scanning. These follow the scanf conversions the map format is defined by
// (%s, %ld, %d, literal characters) but take names of any length and never
// allocate once the strings have grown.
// ---------------------------------------------------------------------------

// White space of the C locale, which this program never changes.
bool isBlank(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

const char* skipBlanks(const char* p) {
    while (isBlank(*p))
        ++p;
    return p;
}

// A decimal integer as %ld reads it: leading white space, an optional sign,
// digits. Out-of-range values saturate at LONG_MIN/LONG_MAX, as strtol does.
// Returns the position after the number, or null when no digit follows.
const char* parseLong(const char* p, long& value) {
    p = skipBlanks(p);
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = (*p++ == '-');
    if (*p < '0' || *p > '9')
        return nullptr;
    const unsigned long limit =
        negative ? static_cast<unsigned long>(LONG_MAX) + 1 : static_cast<unsigned long>(LONG_MAX);
    unsigned long magnitude = 0;
    bool overflow = false;
    // Up to 18 digits cannot overflow: no checks for those.
    for (int k = 0; k < 18 && *p >= '0' && *p <= '9'; ++k, ++p)
        magnitude = magnitude * 10 + static_cast<unsigned long>(*p - '0');
    for (; *p >= '0' && *p <= '9'; ++p) {
        const unsigned long digit = static_cast<unsigned long>(*p - '0');
        if (!overflow && magnitude <= (limit - digit) / 10) {
            magnitude = magnitude * 10 + digit;
        } else {
            overflow = true;
        }
    }
    if (overflow) {
        value = negative ? LONG_MIN : LONG_MAX;
    } else {
        value = negative ? static_cast<long>(0 - magnitude) : static_cast<long>(magnitude);
    }
    return p;
}

// %d: as parseLong, saturated to the range of int.
const char* parseInt(const char* p, long& value) {
    p = parseLong(p, value);
    if (p && value > INT_MAX)
        value = INT_MAX;
    if (p && value < INT_MIN)
        value = INT_MIN;
    return p;
}

// A blank-delimited word as %s reads it; null when only white space is left.
const char* parseWord(const char* p, std::string& word) {
    p = skipBlanks(p);
    if (*p == '\0')
        return nullptr;
    const char* start = p;
    while (*p != '\0' && !isBlank(*p))
        ++p;
    word.assign(start, static_cast<size_t>(p - start));
    return p;
}

// Name, from, to, match name, match from, match to, each field stored as it
// is read. Returns the number of fields read, -1 for a line of white space
// only (the scanf family's count).
int scanRow(const char* p, MapRow& row) {
    if (!(p = parseWord(p, row.name)))
        return -1;
    if (!(p = parseLong(p, row.from)))
        return 1;
    if (!(p = parseLong(p, row.to)))
        return 2;
    if (!(p = parseWord(p, row.matchName)))
        return 3;
    if (!(p = parseLong(p, row.matchFrom)))
        return 4;
    if (!(p = parseLong(p, row.matchTo)))
        return 5;
    return 6;
}

// "from -> to" after a FRAGMENT mark: how many of the two numbers were read.
// Each is stored as soon as it is read.
int scanArrow(const char* p, long& from, long& to) {
    long value = 0;
    if (!(p = parseLong(p, value)))
        return 0;
    from = value;
    p = skipBlanks(p);
    if (p[0] != '-' || p[1] != '>')
        return 1;
    if (!parseLong(p + 2, value))
        return 1;
    to = value;
    return 2;
}

// Option values: "%d" for -xl/-xr, "%d,%d" for -fl/-fr.
bool scanLength(const std::string& text, long& len) {
    return parseInt(text.c_str(), len);
}

bool scanDistLength(const std::string& text, long& dist, long& len) {
    long first = 0;
    const char* p = parseInt(text.c_str(), first);
    if (!p || *p != ',')
        return false;
    if (!parseInt(p + 1, len))
        return false;
    dist = first;
    return true;
}

// ---------------------------------------------------------------------------
// Output: the pieces go through one large buffer that is handed on in big
// blocks, with no flush per sequence. Write failures are remembered so that
// the run can end with the output status instead of success.
// ---------------------------------------------------------------------------

class BlockOutBuf : public std::streambuf {
public:
    // The buffer is not cleared: a page is touched only once output reaches
    // it, so a short run does not pay for the whole buffer.
    BlockOutBuf(std::streambuf* sink, size_t size)
        : sink_(sink), buf_(new char[size]), size_(size) {
        setp(buf_.get(), buf_.get() + size_);
    }
    BlockOutBuf(const BlockOutBuf&) = delete;
    BlockOutBuf& operator=(const BlockOutBuf&) = delete;

    bool failed() const { return failed_; }
    int error() const { return errno_; }

protected:
    int_type overflow(int_type ch) override {
        if (!drain())
            return traits_type::eof();
        if (!traits_type::eq_int_type(ch, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(ch);
            pbump(1);
        }
        return traits_type::not_eof(ch);
    }

    std::streamsize xsputn(const char* s, std::streamsize n) override {
        if (n > epptr() - pptr()) {
            if (!drain())
                return 0;
            // Too big for the buffer even when empty: pass it straight on.
            if (n >= epptr() - pbase())
                return put(s, n) ? n : 0;
        }
        std::memcpy(pptr(), s, static_cast<size_t>(n));
        pbump(static_cast<int>(n));
        return n;
    }

    int sync() override {
        if (!drain())
            return -1;
        if (sink_->pubsync() != 0)
            fail();
        return failed_ ? -1 : 0;
    }

private:
    void fail() {
        if (!failed_)
            errno_ = errno;
        failed_ = true;
    }

    bool put(const char* s, std::streamsize n) {
        if (failed_)
            return false;
        errno = 0;
        if (sink_->sputn(s, n) != n)
            fail();
        return !failed_;
    }

    bool drain() {
        const std::streamsize n = pptr() - pbase();
        const bool ok = n == 0 ? !failed_ : put(pbase(), n);
        setp(buf_.get(), buf_.get() + size_);
        return ok;
    }

    std::streambuf* sink_;
    std::unique_ptr<char[]> buf_;
    size_t size_;
    bool failed_ = false;
    int errno_ = 0;
};

// The standard streams are shared; only files we opened are deleted.
struct StreamDeleter {
    void operator()(std::ios* s) const noexcept {
        if (s != &std::cin && s != &std::cout)
            delete s;
    }
};

}  // namespace

// ---------------------------------------------------------------------------
// Flanks
// ---------------------------------------------------------------------------

namespace {

// Length as an offset from the anchor: a request always covers |len|
// positions, running the other way for a negative length.
long lengthOffset(long len) {
    return len > 0 ? len - 1 : len + 1;
}

void reportNotExtracted(const char* name, long first, long second) {
    std::string msg(name);
    msg += '\t';
    appendNumber(msg, first);
    msg += '\t';
    appendNumber(msg, second);
    msg += "\t - not extracted\n";
    writeErr(msg);
}

// A piece that is not extracted holds nothing at all, so that a join takes
// neither letters nor coordinates from it.
bool notExtracted(BioSubSequence& seq, const char* name, long first, long second) {
    reportNotExtracted(name, first, second);
    seq.clear();
    return false;
}

bool fetchPiece(CDb& db, const char* name, BioSubSequence& seq, long first, long second,
                bool gap) {
    return db.fragment(name, first, second, seq, gap) != 0 ||
           notExtracted(seq, name, first, second);
}

// A flank or fragment that reaches before position 1 is cut there, in its own
// direction; one wholly before it has no letters. (The database reads
// positions below 1 as 1, which would hand out position 1 instead.)
bool fetchFlank(CDb& db, const char* name, BioSubSequence& seq, long first, long second, bool gap) {
    if (first < 1 && second < 1)
        return notExtracted(seq, name, first, second);
    const long a = std::max(first, 1L), b = std::max(second, 1L);
    if (db.fragment(name, a, b, seq, gap) == 0)
        return notExtracted(seq, name, first, second);
    // A reverse request cut to position 1 alone is still the other strand.
    if (first > second && a == b)
        seq.complement();
    return true;
}

}  // namespace

// The left flank ends dist positions before the region: below `from` on a
// forward line, above it on a reverse one (upstream in the line's direction).
bool extractLeftFlank(CDb& db, const char* name, BioSubSequence& seq, long from, long to, long dist,
                      long len, bool gap) {
    seq.clear();
    if (len == 0)
        return false;
    const long off = lengthOffset(len);
    if (from <= to) {
        const long anchor = subSat(from, dist);
        return fetchFlank(db, name, seq, subSat(anchor, off), anchor, gap);
    }
    const long anchor = addSat(from, dist);
    return fetchFlank(db, name, seq, addSat(anchor, off), anchor, gap);
}

// The right flank starts dist positions after the region's end `to`.
bool extractRightFlank(CDb& db, const char* name, BioSubSequence& seq, long from, long to,
                       long dist, long len, bool gap) {
    seq.clear();
    if (len == 0)
        return false;
    const long off = lengthOffset(len);
    if (from <= to) {
        const long anchor = addSat(to, dist);
        return fetchFlank(db, name, seq, anchor, addSat(anchor, off), gap);
    }
    const long anchor = subSat(to, dist);
    return fetchFlank(db, name, seq, anchor, subSat(anchor, off), gap);
}

// ---------------------------------------------------------------------------
// The run
// ---------------------------------------------------------------------------

namespace {

class Extractor {
public:
    Extractor(const Settings& settings, CDb& db, std::ostream& out)
        : s_(settings), db_(db), out_(out) {}

    long written() const { return written_; }

    // Fetches, joins, names, complements and writes the pieces of one line.
    void extract(const MapRow& row, int fields) {
        const char* name = row.name.c_str();
        left_.clear();
        middle_.clear();
        right_.clear();
        fetchPiece(db_, name, middle_, row.from, row.to, s_.gap);
        if (s_.leftLen != 0) {
            extractLeftFlank(db_, name, left_, row.from, row.to, s_.leftDist, s_.leftLen, s_.gap);
        }
        if (s_.rightLen != 0) {
            extractRightFlank(db_, name, right_, row.from, row.to, s_.rightDist, s_.rightLen,
                              s_.gap);
        }

        BioSubSequence* pieces[3];
        int count = 0;
        switch (s_.catMode) {
            case 0:
                pieces[count++] = &left_;
                pieces[count++] = &right_;
                break;
            case 1:
                pieces[count++] = &left_;
                pieces[count++] = &middle_;
                pieces[count++] = &right_;
                break;
            case 2:
                pieces[count++] = &left_.append(right_);
                break;
            default:
                if (s_.leftLen == 0 && s_.rightLen == 0 && middle_.getComment().empty()) {
                    // Without flanks the joined piece is the middle one
                    // under every name, coordinate and letter: skip the copy.
                    pieces[count++] = &middle_;
                } else {
                    pieces[count++] = &left_.append(middle_).append(right_);
                }
                break;
        }

        for (int i = 0; i < count; ++i) {
            if (!pieces[i]->empty())
                rename(*pieces[i], row, fields);
        }
        if (s_.complement) {
            for (int i = 0; i < count; ++i) {
                if (!pieces[i]->empty())
                    pieces[i]->complement();
            }
        }
        for (int i = 0; i < count; ++i) {
            if (!pieces[i]->empty()) {
                pieces[i]->printIG(&out_);
                ++written_;
            }
        }
    }

private:
    void rename(BioSubSequence& piece, const MapRow& row, int fields) {
        switch (s_.naming) {
            case kNameNone:
                return;
            case kNameUnique: {
                const int n = ++counter_[piece.getName()];
                newName_.assign(piece.getName());
                newName_ += '_';
                appendNumber(newName_, n);
                break;
            }
            case kNamePosition:
            case kNamePositionMatch:
                newName_.assign(piece.getName());
                newName_ += "_[";
                appendNumber(newName_, row.from);
                newName_ += '-';
                appendNumber(newName_, row.to);
                newName_ += "]_[";
                appendNumber(newName_, piece.getFrom());
                newName_ += '-';
                appendNumber(newName_, piece.getTo());
                newName_ += ']';
                if (s_.naming == kNamePositionMatch && fields >= 4) {
                    newName_ += '_';
                    newName_ += row.matchName;
                }
                break;
        }
        piece.setName(newName_);
    }

    const Settings& s_;
    CDb& db_;
    std::ostream& out_;
    BioSubSequence left_, middle_, right_;
    std::unordered_map<std::string, int> counter_;  // per name, for the whole run
    std::string newName_;
    long written_ = 0;
};

void reportBadRow(long lineNo, const std::string& line) {
    std::string msg = "Bad map row #";
    appendNumber(msg, lineNo);
    msg += " :\n";
    msg += line.c_str();  // the text as scanned: up to a stray NUL
    writeErr(msg);
}

// Coordinates from a "FRAGMENT from -> to" annotation anywhere in the line;
// numbers read before a malformed remainder are kept.
void scanAnnotation(const std::string& line, long lineNo, MapRow& row) {
    const char* mark = std::strstr(line.c_str(), "FRAGMENT");
    if (mark && scanArrow(mark + 8, row.from, row.to) < 2)
        reportBadRow(lineNo, line);
}

// Reads the map and extracts every usable line; returns the number of
// sequences written. Stops early once the output can no longer be written.
long runMap(const Settings& settings, std::istream& in, const std::string& dbName,
            std::ostream& out, const BlockOutBuf& outBuf) {
    CDb db(dbName.c_str());
    Extractor extractor(settings, db, out);
    MapRow row;
    std::string line;
    long lineNo = 0;
    while (std::getline(in, line)) {
        ++lineNo;
        row.reset();
        const int fields = scanRow(line.c_str(), row);
        if (fields < 3) {
            // A header line names its region by its FRAGMENT annotation only;
            // whatever the row scan took from it is dropped.
            const char first = line.c_str()[0];
            if (first != ';' && first != '>')
                continue;
            row.reset();
            if (first == ';') {
                // IG comment block: the lines after the first are consumed
                // here and not counted; the line after the block names the
                // sequence.
                for (;;) {
                    scanAnnotation(line, lineNo, row);
                    line.clear();
                    if (!std::getline(in, line))
                        break;
                    if (line.c_str()[0] != ';') {
                        parseWord(line.c_str(), row.name);
                        break;
                    }
                }
            } else {
                parseWord(line.c_str() + 1, row.name);
                scanAnnotation(line, lineNo, row);
            }
            if (row.from == 0 && row.to == 0)
                continue;
        }
        extractor.extract(row, fields);
        if (outBuf.failed())
            break;
    }
    return extractor.written();
}

}  // namespace

// ---------------------------------------------------------------------------
// Command line
// ---------------------------------------------------------------------------

void usage(char* exec) {
    if (!exec)
        return;
    const std::string name = cli::programName(exec);
    std::string text;
    text += "NAME\n\t" + name + " V" + "1.0" + " - extracts corresponding fragments\n";
    text += "\nSYNOPSIS\n\t" + name + " inmap(-) db_or_index_file\n";
    text += "\t[-xr #][-xl #][-fl #,#][-fr #,#][-cat0..3][-i1 -i2][-gap] [outfile]\n";
    text += "\nDESCRIPTION\n";
    text += "\tExtracts corresponding fragments from 'db', \n";
    text += "\twith optional expansion.\n";
    text += "\nOPTIONS\n";
    text += "\t-xl # (-xr #) - width of expansion flanks.\n";
    text += "\t-fl #,# (-fr #,#) - extract adjacent left (right) fragment\n";
    text += "\tdefined by a pair {distance from left (right) flank, length of the fragment}.\n";
    text += "\nFLAGS\n";
    text += "\t-cat0 - don't concatenate flanking regions, excluding middle from the output.\n";
    text +=
        "\t-cat1 - don't concatenate flanking regions, including middle portion in the output.\n";
    text += "\t-cat2 - concatenate flanking regions, excluding middle from the output.\n";
    text += "\t-cat3 - concatenate flanking regions and middle portion. This is on by default.\n";
    text += "\t-c - complements extracted sequences.\n";
    text += "\t-gap - includes all nonblank symbols in calculating length.\n";
    text += "\t-i1 - includes information about position into sequence names.\n";
    text += "\t-i2 - includes information about position and corresponding\n";
    text += "\tmatching sequence from .map file into sequence names.\n";
    text += "\t-u - gives unique name to each extracted fragment.\n";
    text += "\nBUG REPORT\n\t";
    text += "";  // no contact address
    text += "\n";
    writeErr(text);
}

namespace {

bool has(const ARGMAP& args, const char* key) {
    return args.count(key) != 0;
}

// One side's flank from "-x<side> #" or, failing that, "-f<side> #,#".
// False after the message for an unreadable value.
bool flankSetting(const ARGMAP& args, const char* exactOpt, const char* fragmentOpt, long& dist,
                  long& len) {
    if (const auto it = args.find(exactOpt); it != args.end()) {
        if (!scanLength(it->second, len)) {
            writeErr(std::string("Bad argument '") + it->second + "' to " + exactOpt + " option\n");
            return false;
        }
        dist = 1;
    } else if (const auto jt = args.find(fragmentOpt); jt != args.end()) {
        if (!scanDistLength(jt->second, dist, len)) {
            writeErr(std::string("Bad argument '") + jt->second + "' to " + fragmentOpt +
                     " option\n");
            return false;
        }
    }
    return true;
}

// The message when the output would be a file the run reads or writes
// besides: opening it would truncate the map, the database or its index
// before a line is read. Empty when it is none of them.
std::string outputClash(const char* mapName, const std::string& dbName, const char* outName) {
    const cli::OutputCheck out(outName);
    if (!out.comparable())
        return std::string();
    if (out.isFile(mapName))
        return out.sameFile("the map", mapName);
    if (out.isFile(dbName))
        return out.sameFile("the database", dbName);
    const std::string idx = dbName + ".idx";
    const bool atIndex = out.isFile(idx);
    // A file still to be created can only be the index the run will write.
    if (!out.exists() && !atIndex)
        return std::string();
    // A database argument that is an index: the run reads the sequence files
    // it names, and has no index of its own.
    const std::string dir = dbName.substr(0, dbName.rfind('/') + 1);
    const std::vector<std::string> files = CDb::indexedFiles(dbName.c_str());
    for (const std::string& f : files) {
        if (out.isFile(dir + f))
            return out.sameFile("the sequence file", dir + f);
    }
    return files.empty() && atIndex ? out.sameFile("the index", idx) : std::string();
}

}  // namespace

int main(int /*argc*/, char** argv) {
    // Before any file is opened, so that none takes a standard stream's place.
    if (!cli::openStandardStreams(argv[0]))
        return kExitBadArgument;
    std::ios::sync_with_stdio(false);

    ARGMAP args;
    const bool valuesComplete = getoptions(argv, args, 4, "-xl", "-xr", "-fl", "-fr") >= 0;
    getflags(argv, args, 11, "--help", "--version", "-u", "-i1", "-i2", "-gap", "-c", "-cat0",
             "-cat1", "-cat2", "-cat3");

    if (has(args, "--help") || has(args, "--version")) {
        usage(argv[0]);
        return kExitOk;
    }
    if (!cli::onlyNamesLeft(argv, valuesComplete)) {
        usage(argv[0]);
        return kExitBadArgument;
    }

    Settings settings;
    if (has(args, "-i2")) {
        settings.naming = kNamePositionMatch;
    } else if (has(args, "-i1")) {
        settings.naming = kNamePosition;
    } else if (has(args, "-u")) {
        settings.naming = kNameUnique;
    }
    if (has(args, "-cat3")) {
        settings.catMode = 3;
    } else if (has(args, "-cat2")) {
        settings.catMode = 2;
    } else if (has(args, "-cat1")) {
        settings.catMode = 1;
    } else if (has(args, "-cat0")) {
        settings.catMode = 0;
    }
    settings.gap = has(args, "-gap");
    settings.complement = has(args, "-c");

    if (!flankSetting(args, "-xl", "-fl", settings.leftDist, settings.leftLen) ||
        !flankSetting(args, "-xr", "-fr", settings.rightDist, settings.rightLen)) {
        usage(argv[0]);
        return kExitBadArgument;
    }

    std::istream* inRaw = nullptr;
    char** pos = assigninput(inRaw, argv);
    const std::unique_ptr<std::istream, StreamDeleter> in(inRaw);
    if (!pos) {
        usage(argv[0]);
        return kExitBadArgument;
    }
    if (!pos[1]) {
        usage(argv[0]);
        return kExitNoDatabase;
    }
    const std::string dbName = pos[1];
    if (const std::string clash = outputClash(pos[0], dbName, pos[2]); !clash.empty()) {
        cli::report(argv[0], clash);
        usage(argv[0]);
        return kExitOutput;
    }
    std::ostream* outRaw = nullptr;
    const bool outOpened = assignoutput(outRaw, pos + 1) != nullptr;
    const std::unique_ptr<std::ostream, StreamDeleter> out(outRaw);
    if (!outOpened) {
        usage(argv[0]);
        return kExitOutput;
    }

    // Large enough that writes are rare, small enough to stay in the cache.
    BlockOutBuf outBuf(out->rdbuf(), 1 << 17);
    std::ostream sink(&outBuf);
    long written = 0;
    int status = kExitOk;
    try {
        written = runMap(settings, *in, dbName, sink, outBuf);
    } catch (const badfilename_exception& e) {
        writeErr(std::string(argv[0]) + " : main() : badfilename '" + e.what() + "'\n");
        status = kExitBadFileName;
    } catch (const std::exception& e) {
        writeErr(e.what());
        status = kExitException;
    } catch (...) {
        writeErr(std::string(argv[0]) + " : main() : bad exception\n");
        status = kExitUnknown;
    }

    // What was written before a failure is still handed on.
    sink.flush();
    out->flush();
    if (outBuf.failed() || out->fail()) {
        const int err = outBuf.failed() ? outBuf.error() : 0;
        std::string msg = std::string(argv[0]) + " : main() : cannot write the output";
        if (err != 0)
            msg += std::string(": ") + std::strerror(err);
        writeErr(msg + "\n");
        if (status == kExitOk)
            return kExitOutput;
    }
    if (status != kExitOk)
        return status;
    return written > 0 ? kExitOk : kExitNothingWritten;
}
