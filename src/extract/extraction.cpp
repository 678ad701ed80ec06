#include "extract/extraction.h"

#include <algorithm>
#include <iterator>
#include <new>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <stdexcept>
#include <string_view>

#include "extract/annotation.h"
#include "io/blockio.h"
#include "cdb.h"
#include "seq/saturate.h"
#include "seq/text.h"
#include "io/report.h"

namespace {

// A map row names its sequence and both ends of the region at least.
constexpr int kRegionFields = 3;
// From the fourth field on, a row names the matching sequence.
constexpr int kMatchFields = 4;
// An annotation gives both ends of its region, "from -> to".
constexpr int kAnnotationNumbers = 2;
// Words a map row reads at most: name, from, to, match name, match from,
// match to.
constexpr int kRowWords = 6;
// Columns a BED line is read by: chrom, start, end, name, score, strand;
// more are allowed and ignored.
constexpr int kBedColumns = 6;
constexpr int kBedName = 3, kBedScore = 4;

// A piece that is not extracted holds nothing at all, so that a join takes
// neither letters nor coordinates from it.
bool notExtracted(BioSubSequence& seq, const char* name, long first, long second) {
    extraction::reportNotExtracted(name, first, second);
    seq.clear();
    return false;
}

// A flank or fragment that reaches before position 1 is cut there, in its own
// direction; one wholly before it has no letters. (The database reads
// positions below 1 as 1, which would hand out position 1 instead.) The
// letters are those of the request's strand (reverse set: the other one),
// also when only one position is left of it.
bool fetchFlank(CDb& db, const char* name, BioSubSequence& seq, long first, long second,
                bool reverse, bool gap) {
    if (first < 1 && second < 1)
        return notExtracted(seq, name, first, second);
    const long a = std::max(first, 1L), b = std::max(second, 1L);
    if (db.fragment(name, a, b, seq, gap) == 0)
        return notExtracted(seq, name, first, second);
    if (reverse && a == b)
        seq.complement();
    return true;
}

// x moved n positions up (dir > 0) or down, saturating.
long moveSat(long x, int dir, long n) {
    return dir > 0 ? addSat(x, n) : subSat(x, n);
}

// The flank whose near end (the anchor) lies dist positions from edge in
// direction dir and which covers |len| positions on from there, running back
// towards the edge for a negative len. A left flank is asked for far end
// first, a right one anchor first, so that both run in the line's direction.
// Its letters are those of its strand, which reverse tells: a flank of one
// position has no direction to show it.
bool extractFlank(CDb& db, const char* name, BioSubSequence& seq, long edge, int dir, long dist,
                  long len, bool gap, bool farEndFirst, bool& reverse) {
    seq.clear();
    // Read down the sequence: a left flank that lies above the region, a
    // right one below it; a negative length turns it round.
    reverse = (farEndFirst == (dir > 0)) != (len < 0);
    if (len == 0)
        return false;
    const long anchor = moveSat(edge, dir, dist);
    const long far = moveSat(anchor, dir, len > 0 ? len - 1 : len + 1);
    return farEndFirst ? fetchFlank(db, name, seq, far, anchor, reverse, gap)
                       : fetchFlank(db, name, seq, anchor, far, reverse, gap);
}

// A piece of one position shows no strand in its coordinates ("FRAGMENT
// 1 -> 1"), so its letters are read forward, as the header reads; reverse:
// they are those of the reverse strand now.
void readOneForward(BioSubSequence& seq, bool reverse) {
    if (reverse && seq.size() == 1)
        seq.complement();
}

// |v|, INT64_MAX for the one value whose magnitude 64 bits cannot hold.
int64_t absSat(int64_t v) {
    return v >= 0 ? v : v == INT64_MIN ? INT64_MAX : -v;
}

// A name IG text cannot carry: its name line would read back as a comment
// line (';'), and the record would take the next line's first word as its
// name.
bool igCarries(const std::string& name) {
    return name.empty() || name[0] != ';';
}

// Name, from, to, match name, match from, match to, each field stored as it
// is read. Returns the number of fields read, -1 for a line of white space
// only (the scanf family's count); end is set after the last field read.
int scanRow(const char* p, extraction::MapRow& row, const char*& end) {
    int fields = 0;
    auto step = [&](const char* q) {
        if (q) {
            p = q;
            ++fields;
        }
        return q != nullptr;
    };
    auto word = [&](std::string& w) { return step(text::parseWord(p, w)); };
    auto number = [&](int64_t& v) { return step(text::parseNumber(p, v)); };
    // Each field is read only when those before it were, as scanf does.
    (void)(word(row.name) && number(row.from) && number(row.to) && word(row.matchName) &&
           number(row.matchFrom) && number(row.matchTo));
    end = p;
    return fields == 0 ? -1 : fields;
}

// A number of a region string: digits, optionally in thousands groups
// ("1,000,000"); saturates as a row's numbers do. The position after it, or
// null when the text there is not such a number.
const char* parseGroupedNumber(const char* p, const char* e, int64_t& value) {
    uint64_t v = 0;
    bool overflow = false;
    auto take = [&](char c) {
        const uint64_t d = static_cast<uint64_t>(c - '0');
        if (v > (uint64_t(INT64_MAX) - d) / 10)
            overflow = true;
        else
            v = v * 10 + d;
    };
    const char* start = p;
    while (p < e && *p >= '0' && *p <= '9')
        take(*p++);
    const long lead = p - start;
    if (lead == 0)
        return nullptr;
    if (p < e && *p == ',') {
        // Grouped: a first group of 1 to 3 digits, then groups of 3.
        if (lead > 3)
            return nullptr;
        while (p < e && *p == ',') {
            ++p;
            for (int k = 0; k < 3; ++k, ++p) {
                if (p == e || *p < '0' || *p > '9')
                    return nullptr;
                take(*p);
            }
        }
        if (p < e && *p >= '0' && *p <= '9')
            return nullptr;
    }
    value = overflow ? INT64_MAX : static_cast<int64_t>(v);
    return p;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isRegionByte(char c) {
    return isDigit(c) || c == ',' || c == '-' || c == '+';
}

// A BED coordinate: digits only, within 64 bits.
bool parseBedNumber(std::string_view s, int64_t& value) {
    if (s.empty())
        return false;
    uint64_t v = 0;
    for (const char c : s) {
        if (c < '0' || c > '9')
            return false;
        const uint64_t d = static_cast<uint64_t>(c - '0');
        if (v > (uint64_t(INT64_MAX) - d) / 10)
            return false;
        v = v * 10 + d;
    }
    value = static_cast<int64_t>(v);
    return true;
}

// Nothing but white space up to the end of a NUL-terminated text.
bool onlySpace(const char* p) {
    while (text::isSpace(*p))
        ++p;
    return *p == '\0';
}

// The line begins with the word w.
bool startsWithWord(std::string_view line, std::string_view w) {
    return line.substr(0, w.size()) == w &&
           (line.size() == w.size() || text::isSpace(line[w.size()]));
}

// What seqrecast keeps of a body: letters and '-'.
bool keptInFasta(char c) {
    const unsigned char folded = static_cast<unsigned char>(c) | 0x20;
    return static_cast<unsigned char>(folded - 'a') < 26 || c == '-';
}

// "a-b"
void appendRange(std::string& s, int64_t a, int64_t b) {
    text::appendNumber(s, a);
    s += '-';
    text::appendNumber(s, b);
}

}  // namespace

// Upstream in the line's direction: below `from` on a forward line, above it
// on a reverse one.
bool extractLeftFlank(CDb& db, const char* name, BioSubSequence& seq, long from, long to, long dist,
                      long len, bool gap) {
    bool reverse = false;
    const bool got =
        extractFlank(db, name, seq, from, from <= to ? -1 : 1, dist, len, gap, true, reverse);
    readOneForward(seq, reverse);
    return got;
}

bool extractRightFlank(CDb& db, const char* name, BioSubSequence& seq, long from, long to,
                       long dist, long len, bool gap) {
    bool reverse = false;
    const bool got =
        extractFlank(db, name, seq, to, from <= to ? 1 : -1, dist, len, gap, false, reverse);
    readOneForward(seq, reverse);
    return got;
}

namespace extraction {

namespace {

// Ended by a line feed, so that the next message starts on a line of its own.
std::string badRowMessage(long lineNo, std::string_view shown) {
    std::string msg = "Bad map row #";
    text::appendNumber(msg, lineNo);
    msg += " :\n";
    msg += shown;
    msg += '\n';
    return msg;
}

}  // namespace

void MapReader::badRow() const {
    ++badRows_;
    std::string shown;
    line_.appendQuote(shown);
    say(badRowMessage(lineNo_, shown));
}

void MapReader::say(const std::string& msg) const {
    if (deferred_)
        *deferred_ += msg;
    else
        report::text(msg);
}

void reportNotExtracted(const char* name, long first, long second) {
    std::string msg(name);
    msg += '\t';
    text::appendNumber(msg, first);
    msg += '\t';
    text::appendNumber(msg, second);
    msg += "\t - not extracted\n";
    report::text(msg);
}

void MapRow::reset() {
    name.clear();
    from = to = matchFrom = matchTo = 0;
    matchName.clear();
    fields = 0;
    strand = 0;
    empty = false;
    named = false;
    toEnd = false;
    blocks.clear();
}

bool parseRegionString(std::string_view word, MapRow& row) {
    const size_t colon = word.rfind(':');
    // A word that starts a header line names a sequence, never a region.
    if (colon == std::string_view::npos || colon == 0 || text::isHeaderMark(word[0]))
        return false;
    const char* p = word.data() + colon + 1;
    const char* const e = word.data() + word.size();
    // FROM-TO, FROM, FROM- (to the end) or -TO (from 1); not "-" nor "".
    int64_t from = 1, to = 0;
    bool toEnd = false;
    if (p < e && *p == '-') {
        p = parseGroupedNumber(p + 1, e, to);
    } else {
        p = parseGroupedNumber(p, e, from);
        if (p && (p == e || (*p == '-' && p + 1 == e)))
            toEnd = true, p = e;
        else if (p && *p == '-')
            p = parseGroupedNumber(p + 1, e, to);
        else
            p = nullptr;
    }
    if (p != e)
        return false;
    row.reset();
    row.name.assign(word.substr(0, colon));
    row.from = from;
    row.to = toEnd ? INT64_MAX : to;
    row.toEnd = toEnd;
    row.fields = kRegionFields;
    return true;
}

RegionLine parseRegionLine(std::string_view line, MapRow& row,
                           const std::function<bool(const std::string&)>& known) {
    while (!line.empty() && text::isSpace(line.back()))
        line.remove_suffix(1);
    while (!line.empty() && text::isSpace(line.front()))
        line.remove_prefix(1);
    if (line.empty())
        return RegionLine::kSkip;
    if (std::any_of(line.begin(), line.end(), [](char c) { return text::isSpace(c); }) ||
        text::isHeaderMark(line[0]))
        return RegionLine::kBad;
    // A name that holds ':' itself is taken whole when the database has it.
    // The row's name holds the line while it is asked about: its room, left
    // by the rows before, costs no allocation a line.
    if (line.find(':') != std::string_view::npos) {
        row.name.assign(line.data(), line.size());
        if (!(known && known(row.name))) {
            if (parseRegionString(line, row))
                return RegionLine::kRegion;
            // Meant as a region: "chr1:1,00-2" is a typo, not a name.
            const std::string_view tail = line.substr(line.rfind(':') + 1);
            if (tail.empty() || std::all_of(tail.begin(), tail.end(), isRegionByte))
                return RegionLine::kBad;
        }
    }
    row.reset();
    row.name.assign(line.data(), line.size());
    row.from = 1;
    row.to = INT64_MAX;
    row.toEnd = true;
    row.fields = kRegionFields;
    return RegionLine::kRegion;
}

BedLine parseBedLine(std::string_view line, MapRow& row) {
    // Trailing white space, the CR of a CRLF line end among it, is no part of
    // the last column.
    while (!line.empty() && text::isSpace(line.back()))
        line.remove_suffix(1);
    if (line.empty() || line[0] == '#' || startsWithWord(line, "track") ||
        startsWithWord(line, "browser"))
        return BedLine::kSkip;
    std::string_view col[kBedColumns];
    int n = 0;
    for (size_t at = 0; n < kBedColumns;) {
        const size_t tab = line.find('\t', at);
        col[n++] = line.substr(at, tab == std::string_view::npos ? tab : tab - at);
        if (tab == std::string_view::npos)
            break;
        at = tab + 1;
    }
    int64_t start = 0, end = 0;
    if (n < kRegionFields || col[0].empty() || !parseBedNumber(col[1], start) ||
        !parseBedNumber(col[2], end) || start > end)
        return BedLine::kBad;
    for (const char c : col[0]) {
        if (text::isSpace(c))
            return BedLine::kBad;
    }
    char strand = '+';
    if (n > 5 && col[5] == "-")
        strand = '-';
    else if (n > 5 && !col[5].empty() && col[5] != "+" && col[5] != ".")
        return BedLine::kBad;
    row.reset();
    row.name.assign(col[0]);
    // Names are words, as they are in headers.
    const std::string_view name = n > 3 ? text::firstWord(col[3]) : std::string_view();
    if (!name.empty() && name != ".") {
        row.matchName.assign(name);
        row.named = true;
        row.fields = kMatchFields;
    } else {
        row.fields = kRegionFields;
    }
    // 0-based, end exclusive: positions start + 1 .. end.
    const int64_t first = addSat(start, 1);
    row.from = strand == '-' ? end : first;
    row.to = strand == '-' ? first : end;
    row.strand = strand;
    row.empty = start == end;
    return BedLine::kRegion;
}

// ---------------------------------------------------------------------------
// Map reader
// ---------------------------------------------------------------------------

namespace {

// "from -> to" reads no further into an annotation whose white space runs
// are one blank and whose numbers have at most kSignificantDigits digits:
// the keyword, a blank, a sign, 20 digits, a blank, "->", a blank, a sign,
// 20 digits, and the byte that ends them.
constexpr size_t kAnnotationKept = 64;
// Twenty significant digits saturate whatever follows them.
constexpr int kSignificantDigits = 20;

}  // namespace

// ---------------------------------------------------------------------------
// Map lines in bounded memory
// ---------------------------------------------------------------------------

void MapLine::start(bool bed, bool whole) {
    bed_ = bed;
    whole_ = whole;
    text_.clear();
    annotation_.clear();
    quote_.clear();
    // Built in place: a copy from a temporary reads back its stores before
    // they have landed, which costs more than the whole line's scan.
    s_.~State();
    new (&s_) State;
}

void MapLine::add(const char* p, size_t n) {
    if (n == 0)
        return;
    if (!s_.begun) {
        s_.begun = true;
        if (!bed_ && text::isHeaderMark(*p))
            s_.ann = Annotation::kSearch;
    }
    addQuote(p, n);
    if (whole_)
        return;
    if (bed_) {
        addColumns(p, n);
        return;
    }
    // The row scan reads the line as a C string: a NUL byte ends it.
    if (s_.nul)
        return;
    if (const void* z = std::memchr(p, '\0', n)) {
        n = static_cast<size_t>(static_cast<const char*>(z) - p);
        s_.nul = true;
    }
    addWords(p, n);
    addAnnotation(p, n);
}

bool MapLine::keep(const char* p, const char* e, size_t& kept) {
    const size_t n = static_cast<size_t>(e - p);
    const size_t k = std::min(n, kMapTextLimit - kept);
    text_.append(p, k);
    kept += k;
    return k < n;
}

void MapLine::addQuote(const char* p, size_t n) {
    if (s_.quoteEnded || s_.quoteCut)
        return;
    const void* z = std::memchr(p, '\0', n);
    if (z)
        n = static_cast<size_t>(static_cast<const char*>(z) - p);
    const size_t k = std::min(n, kMapTextLimit - quote_.size());
    quote_.append(p, k);
    // A BED line is shown without its trailing CRs: those alone beyond the
    // limit do not cut it.
    for (size_t i = k; i < n && !s_.quoteCut; ++i) {
        if (bed_ && p[i] == '\r')
            s_.quoteCRs = true;
        else
            s_.quoteCut = true;
    }
    if (z) {
        s_.quoteEnded = true;
        s_.quoteCut = s_.quoteCut || s_.quoteCRs;
    }
}

void MapLine::appendQuote(std::string& msg) const {
    if (s_.quoteCut) {
        msg += quote_;
        msg += "...";
        return;
    }
    size_t n = quote_.size();
    if (bed_ && !s_.quoteEnded) {
        // A CR would hide the line on a terminal.
        while (n > 0 && quote_[n - 1] == '\r')
            --n;
    }
    msg.append(quote_, 0, n);
}

void MapLine::addWords(const char* p, size_t n) {
    const char* const e = p + n;
    while (p < e && !s_.wordsDone) {
        if (text::isSpace(*p)) {
            if (s_.inWord) {
                s_.inWord = false;
                s_.wordsDone = s_.words == kRowWords;
            }
            if (!s_.blank && !s_.wordsDone)
                text_ += *p;
            s_.blank = true;
            ++p;
            continue;
        }
        if (!s_.inWord) {
            s_.inWord = true;
            s_.blank = false;
            ++s_.words;
            s_.wordLen = 0;
        }
        const char* w = p;
        while (p < e && !text::isSpace(*p))
            ++p;
        if (s_.words == 1)
            trackFirstWord(w, p);
        if (keep(w, p, s_.wordLen) && s_.firstCutEnd == std::string::npos)
            s_.firstCutEnd = text_.size();
    }
}

void MapLine::trackFirstWord(const char* p, const char* e) {
    if (s_.firstByte == 0)
        s_.firstByte = *p;
    while (p < e) {
        if (!s_.tailOk) {
            // Only another ':' can make the word look like a region again.
            const void* c = std::memchr(p, ':', static_cast<size_t>(e - p));
            if (!c)
                return;
            p = static_cast<const char*>(c);
        }
        if (*p == ':') {
            s_.colon = s_.tailOk = true;
            s_.tailAny = false;
        } else if (isRegionByte(*p)) {
            s_.tailAny = true;
        } else {
            s_.tailOk = false;
        }
        ++p;
    }
}

bool MapLine::firstWordRegionLike() const {
    return s_.words > 0 && !text::isHeaderMark(s_.firstByte) && s_.colon && s_.tailOk &&
           s_.tailAny;
}

void MapLine::addAnnotation(const char* p, size_t n) {
    static constexpr std::string_view kKeyword(text::kFragmentKeyword,
                                               text::kFragmentKeywordLength);
    for (size_t i = 0; i < n; ++i) {
        const char c = p[i];
        if (s_.ann == Annotation::kCapture) {
            capture(c);
        } else if (s_.ann == Annotation::kSearch) {
            // The keyword's letters all differ: a mismatch can only start a
            // new match at its first letter.
            s_.matched = c == kKeyword[s_.matched] ? s_.matched + 1 : c == kKeyword[0] ? 1 : 0;
            if (s_.matched == kKeyword.size()) {
                s_.ann = Annotation::kCapture;
                annotation_.assign(kKeyword);
            }
        } else {
            return;
        }
    }
}

void MapLine::capture(char c) {
    if (annotation_.size() >= kAnnotationKept) {
        s_.ann = Annotation::kDone;
        return;
    }
    if (text::isSpace(c)) {
        if (!s_.annBlank)
            annotation_ += ' ';
        s_.annBlank = true;
        s_.annDigits = -1;
        return;
    }
    s_.annBlank = false;
    // A number reads the same without its leading zeros, and saturates
    // alike with any digits beyond the twentieth.
    if (!isDigit(c)) {
        annotation_ += c;
        s_.annDigits = -1;
    } else if (s_.annDigits < 0) {
        annotation_ += c;
        s_.annDigits = c != '0';
    } else if (s_.annDigits == 0) {
        if (c != '0') {
            annotation_.back() = c;
            s_.annDigits = 1;
        }
    } else if (s_.annDigits < kSignificantDigits) {
        annotation_ += c;
        ++s_.annDigits;
    }
}

// The columns as parseBedLine reads them: tabs kept, a run of other white
// space one character (white space in a column makes it bad, or ends a
// word, or is stripped at the end of the line, whatever its length).
void MapLine::addColumns(const char* p, size_t n) {
    const char* const e = p + n;
    while (p < e && s_.column <= kBedColumns) {
        const char c = *p;
        if (s_.column == kBedColumns) {
            // After the sixth column only text other than white space
            // matters: it keeps the line's end from being stripped.
            if (!text::isSpace(c)) {
                text_ += '\t';
                text_ += '\0';
                ++s_.column;
            }
            ++p;
        } else if (c == '\t') {
            ++s_.column;
            s_.columnLen = 0;
            s_.blank = s_.marked = false;
            if (s_.column < kBedColumns)
                text_ += '\t';
            ++p;
        } else if (s_.column == kBedName) {
            p = addNameColumn(p, e);
        } else if (s_.column == kBedScore) {
            // Unused: only whether it holds anything but white space.
            if (!text::isSpace(c) && !s_.marked) {
                text_ += '\0';
                s_.marked = true;
            } else if (text::isSpace(c) && !s_.blank && !s_.marked) {
                text_ += c;
                s_.blank = true;
            }
            ++p;
        } else {
            // chrom, start, end, strand
            const char* w = p;
            if (text::isSpace(c)) {
                ++p;
                const bool first = !s_.blank;
                s_.blank = true;
                if (!first)
                    continue;
            } else {
                s_.blank = false;
                while (p < e && !text::isSpace(*p))
                    ++p;
            }
            if (keep(w, p, s_.columnLen) && s_.column < kBedName)
                s_.cutNeeded = true;
        }
    }
}

// The name column is read for its first word only (up to white space or a
// NUL byte); what follows it is kept as one NUL byte when it holds anything
// but white space.
const char* MapLine::addNameColumn(const char* p, const char* e) {
    const char c = *p;
    if (!s_.wordDone && text::isSpace(c) && s_.columnLen == 0) {
        if (!s_.blank)
            text_ += c;
        s_.blank = true;
        return p + 1;
    }
    if (!s_.wordDone && !text::isSpace(c) && c != '\0') {
        const char* w = p;
        while (p < e && *p != '\0' && !text::isSpace(*p))
            ++p;
        if (keep(w, p, s_.columnLen))
            s_.cutNeeded = true;
        return p;
    }
    s_.wordDone = true;
    if (!text::isSpace(c) && !s_.marked) {
        text_ += '\0';
        s_.marked = true;
    }
    return p + 1;
}

// ---------------------------------------------------------------------------
// Map reader
// ---------------------------------------------------------------------------

bool MapReader::readLine() {
    line_.start(bed_, split_ || grouper_);
    bool any = false;
    blockio::Piece piece;
    while (in_.next(piece)) {
        any = true;
        const bool lineFeed = piece.isEnd && piece.p[piece.n - 1] == '\n';
        line_.add(piece.p, lineFeed ? piece.n - 1 : piece.n);
        if (lineFeed)
            return true;
        if (piece.isEnd)
            break;
    }
    // A last line without a line feed, unless a failed read or a damaged
    // compressed map cut it short.
    return any && !in_.failed();
}

bool MapReader::next(MapRow& row) {
    // A region named by a word too long to keep cannot be looked up.
    auto region = [this](MapRow& r) {
        const LineKind kind = parseRegionLine(line_.text(), r, known_);
        return kind == LineKind::kRegion && line_.cutBefore(line_.text().size()) ? LineKind::kBad
                                                                                 : kind;
    };
    auto bed = [this](MapRow& r) {
        const LineKind kind = parseBedLine(line_.text(), r);
        return kind == LineKind::kRegion && line_.cutNeeded() ? LineKind::kBad : kind;
    };
    auto split = [this](MapRow& r) {
        return line_.wholeCut() ? LineKind::kBad : annotation::parseBedBlocks(line_.whole(), r);
    };
    const bool got = grouper_      ? nextFeature(row)
                     : regionList_ ? nextParsed(row, region)
                     : split_      ? nextParsed(row, split)
                     : bed_        ? nextParsed(row, bed)
                                   : nextRow(row);
    regions_ += got;
    return got;
}

void MapReader::warnIfBed(const char* sixth) {
    // A comparison-map row ends in a number; a BED6 line in its strand.
    while (text::isSpace(*sixth))
        ++sixth;
    if ((*sixth == '+' || *sixth == '-' || *sixth == '.') &&
        (sixth[1] == '\0' || text::isSpace(sixth[1])))
        report::text("map '" + mapName_ +
                 "' looks like BED: its lines are read as 1-based 'name from to' rows "
                 "without strands; -bed reads them as BED\n");
}

void MapReader::noteSkipped() {
    // A comment line says less of what the map is than the first line of
    // data after it.
    if (onlySpace(line_.text().c_str()) || (!firstSkipped_.empty() && firstSkipped_[0] != '#'))
        return;
    if (firstSkipped_.empty() || line_.text()[0] != '#') {
        firstSkipped_.clear();
        line_.appendQuote(firstSkipped_);
    }
}

template <class Parse>
bool MapReader::nextParsed(MapRow& row, Parse parse) {
    while (readLine()) {
        ++lineNo_;
        switch (parse(row)) {
            case LineKind::kRegion:
                return true;
            case LineKind::kSkip:
                noteSkipped();
                break;
            case LineKind::kBad:
                badRow();
                break;
        }
    }
    return false;
}

bool MapReader::nextRow(MapRow& row) {
    while (readLine()) {
        ++lineNo_;
        row.reset();
        const std::string& text = line_.text();
        const char* end = nullptr;
        row.fields = scanRow(text.c_str(), row, end);
        if (!bedChecked_ && row.fields >= kRegionFields) {
            bedChecked_ = true;
            if (row.fields == kMatchFields + 1)
                warnIfBed(end);
        }
        if (row.fields >= kRegionFields) {
            // A word too long to keep cannot be looked up or named.
            if (!line_.cutBefore(static_cast<size_t>(end - text.c_str())))
                return true;
            badRow();
            continue;
        }
        // A word alone may be a region string.
        if (row.fields == 1) {
            const std::string_view word = text::firstWord(text);
            const size_t wordEnd = static_cast<size_t>(word.data() + word.size() - text.data());
            if (onlySpace(text.c_str() + wordEnd) && !line_.cutBefore(wordEnd) &&
                parseRegionString(word, row))
                return true;
        }
        if (!text::isHeaderMark(text.c_str()[0])) {
            // What was meant as a region string is not dropped unseen.
            if (row.fields > 0 && line_.firstWordRegionLike())
                badRow();
            else
                noteSkipped();
            continue;
        }
        // A header line names its region by its FRAGMENT annotation only;
        // whatever the row scan took from it is dropped.
        row.reset();
        if (headerRegion(row))
            return true;
        noteSkipped();
    }
    return false;
}

void MapReader::GrouperDeleter::operator()(annotation::Grouper* g) const {
    delete g;
}

void MapReader::readAnnotation(const Settings& settings) {
    if (settings.gff) {
        annotation::TypeSet types;
        if (!settings.types.empty())
            types.parse(settings.types);
        grouper_.reset(new annotation::Grouper(std::move(types)));
    } else {
        split_ = settings.split;
    }
}

bool MapReader::nextFeature(MapRow& row) {
    annotation::Feature feature;
    std::string message;
    for (;;) {
        switch (grouper_->next(row, message)) {
            case annotation::Grouper::Out::kRow:
                return true;
            case annotation::Grouper::Out::kMessage:
                say(message);
                continue;
            case annotation::Grouper::Out::kNone:
                break;
        }
        if (featuresEnded_)
            return false;
        if (!readLine()) {
            featuresEnded_ = true;
            grouper_->finish();
            continue;
        }
        ++lineNo_;
        const annotation::GffLine kind =
            line_.wholeCut() ? annotation::GffLine::kBad
                             : annotation::parseGffLine(line_.whole(), grouper_->types(), feature);
        switch (kind) {
            case annotation::GffLine::kFeature:
                grouper_->add(feature, lineNo_);
                break;
            case annotation::GffLine::kSkip:
                break;
            case annotation::GffLine::kBad:
                badRow();
                break;
            case annotation::GffLine::kFastaStart:
                // Sequences follow, not features: the rest is not read.
                featuresEnded_ = true;
                grouper_->finish();
                break;
        }
    }
}

bool MapReader::headerRegion(MapRow& row) {
    // The lines of an IG comment block after its first one, and its name
    // line, are read into the same text and not counted.
    std::string& text = line_.text();
    const std::string_view name = text::readHeader(
        text, [this](std::string&) { return readLine(); },
        [this, &row](const std::string&) { scanAnnotation(row); });
    if (row.from == 0 && row.to == 0)
        return false;
    if (line_.cutBefore(static_cast<size_t>(name.data() + name.size() - text.data()))) {
        badRow();
        return false;
    }
    row.name.assign(name);
    return true;
}

void MapReader::scanAnnotation(MapRow& row) const {
    const char* mark = text::findFragment(line_.annotation().c_str());
    if (!mark)
        return;
    const char* arrow = mark + text::kFragmentKeywordLength;
    if (text::scanArrow(arrow, row.from, row.to) < kAnnotationNumbers)
        badRow();
}

// ---------------------------------------------------------------------------
// Extractor
// ---------------------------------------------------------------------------

void Extractor::extract(const MapRow& given) {
    const MapRow& row = fetch(given);
    const bool spliced = !row.blocks.empty() && !middle_.empty();
    if (spliced) {
        leftRange_ = left_.empty() ? Block{} : Block{left_.getFrom(), left_.getTo()};
        rightRange_ = right_.empty() ? Block{} : Block{right_.getFrom(), right_.getTo()};
    }
    Pieces pieces;
    join(pieces);
    for (int i = 0; i < pieces.count; ++i) {
        BioSubSequence& piece = *pieces.at[i];
        if (piece.empty() && !middleCut(piece))
            continue;
        // A BED row's strand column says the strand of every piece, also of
        // one position; a map row's pieces can say it by their coordinates
        // only.
        if (row.strand == 0)
            readOneForward(piece, pieces.reverse[i]);
        // Named from the coordinates before complementing, but for a region
        // name, which says what the letters written are.
        if (s_.naming != NamingMode::kRegion)
            rename(piece, row);
        if (s_.complement) {
            piece.complement();
            if (middleCut(piece))
                complementCut();
        }
        if (s_.naming == NamingMode::kRegion)
            nameByRegion(piece, row.name, row.strand != 0 && pieces.reverse[i]);
        // The piece that holds a spliced middle: the middle alone, or the
        // join of all pieces.
        if (spliced && (&piece == &middle_ || (s_.join == JoinMode::kAllJoined && i == 0)))
            markSpliced(piece, row, &piece != &middle_);
        if (s_.tab) {
            writeTab(piece);
        } else if (s_.fasta) {
            writeFasta(piece);
        } else if (igCarries(piece.getName())) {
            writeIG(piece);
        } else {
            refuseIG(piece.getName());
            continue;
        }
        ++written_;
    }
}

void Extractor::refuseIG(const std::string& name) {
    if (leaveRefusals_) {
        refusedRow_ = true;
        return;
    }
    if (refused_.insert(name).second)
        report::text("name '" + name + "' cannot be written as IG; use -fa\n");
}

void Extractor::nameByRegion(BioSubSequence& piece, const std::string& seqName,
                             bool bedReverse) {
    const int64_t from = piece.getFrom(), to = piece.getTo();
    // One position shows no strand by its coordinates: a BED strand column
    // gave it, and -c turns it.
    const bool reverse = from != to ? from > to : bedReverse != s_.complement;
    newName_.assign(seqName);
    newName_ += ':';
    appendRange(newName_, std::min(from, to), std::max(from, to));
    if (reverse)
        newName_ += "/rc";
    piece.setName(newName_);
}

void Extractor::writeIG(const BioSubSequence& piece) {
    piece.igHead(head_);
    out_->write(head_.data(), head_.size());
    if (middleCut(piece))
        writeCut(false, true);
    else
        writeLines(piece.data(), piece.size());
}

bool Extractor::middleAlone() const {
    return s_.join != JoinMode::kAllJoined || (s_.leftLen == 0 && s_.rightLen == 0);
}

void Extractor::complementCut() {
    // An end mark last is dropped first (BioSequence::rmTrash). Each end is
    // looked at once at most: the middle is complemented twice at most (a
    // reverse range, -c), and each time the other end becomes the last.
    const bool untouched = cutReverse_ ? cutFrom_ == 0 : cutTo_ == parts_.total;
    const char last = cutReverse_ ? BioSequence::complement(parts_.first) : parts_.last;
    if (untouched && last == '1') {
        if (cutReverse_)
            ++cutFrom_;
        else
            --cutTo_;
    }
    cutReverse_ = !cutReverse_;
}

size_t Extractor::writeCut(bool fasta, bool lines) {
    const size_t n = parts_.count();
    size_t col = 0, written = 0;
    // Nothing more would reach a failed output.
    for (size_t i = 0; i < n && !out_->failed(); ++i) {
        const size_t k = cutReverse_ ? n - 1 - i : i;
        // The first part was kept. The header is out: a file that no longer
        // gives what the first read counted cannot be made up for.
        std::string& part = k == 0 ? parts_.held : part_;
        if (k > 0 && !db_.fragmentPart(parts_, k, part_))
            throw std::runtime_error(cutName_ +
                                     ": the database changed while its letters were written; "
                                     "the record is cut short\n");
        const int64_t start = parts_.starts[k].letter;
        if (start + static_cast<int64_t>(part.size()) > cutTo_)
            part.resize(static_cast<size_t>(cutTo_ - start));
        if (cutFrom_ > start)
            part.erase(0, static_cast<size_t>(cutFrom_ - start));
        if (cutReverse_)
            BioSequence::complement(part);
        if (fasta && s_.gap)
            part.erase(std::remove_if(part.begin(), part.end(),
                                      [](char c) { return !keptInFasta(c); }),
                       part.end());
        if (lines)
            flowLines(part.data(), part.size(), col);
        else
            out_->write(part.data(), part.size());
        written += part.size();
    }
    if (col > 0)
        out_->put('\n');
    return written;
}

void Extractor::flowLines(const char* p, size_t n, size_t& col) {
    const size_t w = static_cast<size_t>(s_.lineWidth);
    if (col > 0) {
        const size_t k = std::min(n, w - col);
        out_->write(p, k);
        p += k;
        n -= k;
        col += k;
        if (col < w)
            return;
        out_->put('\n');
        col = 0;
    }
    const size_t whole = n / w * w;
    writeLines(p, whole);
    out_->write(p + whole, n - whole);
    col = n - whole;
}

// The letters a FASTA or tab line shows: what seqrecast keeps of the body.
std::string_view Extractor::fastaBody(const BioSubSequence& piece) {
    // Without -gap a piece holds letters only, which complementing keeps.
    if (!s_.gap || std::all_of(piece.begin(), piece.end(), keptInFasta))
        return std::string_view(piece.data(), piece.size());
    body_.clear();
    std::copy_if(piece.begin(), piece.end(), std::back_inserter(body_), keptInFasta);
    return body_;
}

void Extractor::writeTab(const BioSubSequence& piece) {
    head_.assign(text::firstWord(piece.getName()));
    head_ += '\t';
    out_->write(head_.data(), head_.size());
    if (middleCut(piece)) {
        writeCut(true, false);
    } else {
        const std::string_view body = fastaBody(piece);
        out_->write(body.data(), body.size());
    }
    out_->put('\n');
}

void Extractor::writeLines(const char* p, size_t n) {
    const size_t w = static_cast<size_t>(s_.lineWidth);
    // Whole lines straight into the output block, as many as fit at a time;
    // a block shorter than a line takes it in parts.
    const size_t most = out_->capacity() / (w + 1) * w;
    if (most == 0) {
        for (size_t k; n > 0; p += k, n -= k) {
            k = std::min(n, w);
            out_->write(p, k);
            out_->put('\n');
        }
        return;
    }
    while (n > 0) {
        const size_t k = std::min(n, most);
        char* o = out_->reserve(k + text::linesOf(k, w));
        out_->commit(text::layoutLines(p, k, w, o));
        p += k;
        n -= k;
    }
}

// The FASTA that the IG record would become through seqrecast: the name's
// first word, the annotation, and the letters and '-' of the body (pieces
// from the database carry no comment).
void Extractor::writeFasta(const BioSubSequence& piece) {
    head_.assign(1, '>');
    head_ += text::firstWord(piece.getName());
    const int64_t from = piece.getFrom(), to = piece.getTo();
    if (from != 0 && to != 0) {
        head_ += ' ';
        head_ += text::kFragmentKeyword;
        head_ += ' ';
        text::appendNumber(head_, from);
        head_ += " -> ";
        text::appendNumber(head_, to);
    }
    // Only a spliced piece has a comment.
    if (!piece.getComment().empty()) {
        head_ += ' ';
        head_ += piece.getComment();
    }
    head_ += '\n';
    out_->write(head_.data(), head_.size());
    if (middleCut(piece)) {
        lastBodyEmpty_ = writeCut(true, true) == 0;
        return;
    }
    const std::string_view body = fastaBody(piece);
    writeLines(body.data(), body.size());
    lastBodyEmpty_ = body.empty();
}

void Extractor::finish() {
    // FASTA text ends with a line break after the last record's body, also
    // when the body is empty.
    if (s_.fasta && !s_.tab && written_ > 0 && lastBodyEmpty_)
        out_->put('\n');
}

const MapRow& Extractor::fetch(const MapRow& given) {
    const char* name = given.name.c_str();
    left_.clear();
    middle_.clear();
    right_.clear();
    parts_.starts.clear();
    const bool reverse = given.reverse();
    // Every piece is fetched with the letters of its strand, which a join
    // needs; a piece written alone may be read forward after.
    middleReverse_ = reverse;
    // Fetched in every join mode, also in those that do not write it. An
    // empty interval has no middle, only its flanks.
    if (!given.blocks.empty()) {
        fetchBlocks(given);
    } else if (!given.empty) {
        seqdb::LetterParts* parts = nullptr;
        if (middleAlone()) {
            parts_.hold = s_.holdLetters;
            parts_.part = s_.partLetters;
            parts = &parts_;
        }
        if (db_.fragment(name, given.from, given.to, middle_, s_.gap, parts) != 0) {
            if (parts_.cut()) {
                // Read forward; a reverse range is complemented as the
                // database does it to letters it holds.
                cutName_ = given.name;
                cutFrom_ = 0;
                cutTo_ = parts_.total;
                cutReverse_ = false;
                if (std::max<int64_t>(given.from, 1) > std::max<int64_t>(given.to, 1))
                    complementCut();
            } else if (reverse && given.from == given.to) {
                middle_.complement();  // one position on the reverse strand
            }
        } else if (given.toEnd) {
            middle_.clear();
            report::text(given.name + '\t' + std::to_string(given.from) + "\tend\t - not extracted\n");
        } else {
            notExtracted(middle_, name, given.from, given.to);
        }
    }
    // A region to the end of its sequence ends where its letters do; without
    // them its end is unknown, and so is the right flank's place.
    const MapRow* resolved = &given;
    if (given.toEnd) {
        resolved_ = given;
        resolved_.toEnd = false;
        // Past the end nothing is there: the region is its first position.
        resolved_.to = middleEmpty() ? given.from : middle_.getTo();
        resolved = &resolved_;
    }
    const MapRow& row = *resolved;
    // Upstream in the row's direction: below `from` on a forward row, above
    // it on a reverse one.
    if (s_.leftLen != 0)
        extractFlank(db_, name, left_, row.from, reverse ? 1 : -1, s_.leftDist, s_.leftLen,
                     s_.gap, true, leftReverse_);
    if (s_.rightLen != 0 && !(given.toEnd && middleEmpty()))
        extractFlank(db_, name, right_, row.to, reverse ? -1 : 1, s_.rightDist, s_.rightLen,
                     s_.gap, false, rightReverse_);
    return row;
}

void Extractor::fetchBlocks(const MapRow& row) {
    const char* name = row.name.c_str();
    for (const Block& b : row.blocks) {
        // A block cut short by the sequence's end would shift every letter
        // after it: the piece is not extracted at all.
        if (db_.fragment(name, b.from, b.to, block_, s_.gap) != b.to - b.from + 1) {
            notExtracted(middle_, name, row.from, row.to);
            return;
        }
        if (middle_.empty())
            middle_.setName(block_.getName());
        middle_.append(block_);
    }
    if (row.reverse())
        middle_.complement();
}

void Extractor::markSpliced(BioSubSequence& piece, const MapRow& row, bool joined) const {
    std::vector<Block> ranges;
    if (joined && leftRange_.from != 0)
        ranges.push_back(leftRange_);
    const bool reverse = row.reverse();
    if (reverse) {
        for (auto it = row.blocks.rbegin(); it != row.blocks.rend(); ++it)
            ranges.push_back({it->to, it->from});
    } else {
        ranges.insert(ranges.end(), row.blocks.begin(), row.blocks.end());
    }
    if (joined && rightRange_.from != 0)
        ranges.push_back(rightRange_);
    if (s_.complement) {
        std::reverse(ranges.begin(), ranges.end());
        for (Block& r : ranges)
            std::swap(r.from, r.to);
    }
    int64_t lo = INT64_MAX, hi = 0;
    for (const Block& r : ranges) {
        lo = std::min({lo, r.from, r.to});
        hi = std::max({hi, r.from, r.to});
    }
    std::string comment = "SPLICED ";
    comment += row.name;
    comment += ':';
    appendRange(comment, lo, hi);
    comment += reverse != s_.complement ? "(-)" : "(+)";
    comment += " blocks ";
    for (size_t i = 0; i < ranges.size(); ++i) {
        if (i > 0)
            comment += ',';
        appendRange(comment, ranges[i].from, ranges[i].to);
    }
    // No coordinates: a FRAGMENT annotation would read back as one range.
    piece.fragments.clear();
    piece.from = piece.to = 0;
    piece.setComment(comment);
}

void Extractor::join(Pieces& pieces) {
    // The strand of a join is that of its first piece with letters: a join
    // of one position has only that one.
    const bool leftFirst = !left_.empty();
    switch (s_.join) {
        case JoinMode::kFlanksApart:
            pieces.add(left_, leftReverse_);
            pieces.add(right_, rightReverse_);
            return;
        case JoinMode::kAllApart:
            pieces.add(left_, leftReverse_);
            pieces.add(middle_, middleReverse_);
            pieces.add(right_, rightReverse_);
            return;
        case JoinMode::kFlanksJoined:
            pieces.add(left_.append(right_), leftFirst ? leftReverse_ : rightReverse_);
            return;
        case JoinMode::kAllJoined:
            break;
    }
    if (s_.leftLen == 0 && s_.rightLen == 0 && middle_.getComment().empty()) {
        // Without flanks the joined piece is the middle one under every name,
        // coordinate and letter: skip the copy.
        pieces.add(middle_, middleReverse_);
    } else {
        const bool reverse = leftFirst          ? leftReverse_
                             : !middle_.empty() ? middleReverse_
                                                : rightReverse_;
        pieces.add(left_.append(middle_).append(right_), reverse);
    }
}

void Extractor::rename(BioSubSequence& piece, const MapRow& row) {
    if (s_.naming == NamingMode::kNone) {
        if (row.named)
            piece.setName(row.matchName);
        return;
    }
    newName_.assign(piece.getName());
    if (s_.naming == NamingMode::kUnique) {
        newName_ += '_';
        text::appendNumber(newName_, ++counter_[piece.getName()]);
    } else {
        newName_ += "_[";
        appendRange(newName_, row.from, row.to);
        newName_ += "]_[";
        appendRange(newName_, piece.getFrom(), piece.getTo());
        newName_ += ']';
        if (s_.naming == NamingMode::kPositionMatch && row.fields >= kMatchFields) {
            newName_ += '_';
            newName_ += row.matchName;
        }
    }
    piece.setName(newName_);
}

// ---------------------------------------------------------------------------
// The run
// ---------------------------------------------------------------------------

int64_t MapRow::width() const {
    const int64_t lo = blocks.empty() ? std::min(from, to) : blocks.front().from;
    const int64_t hi = blocks.empty() ? std::max(from, to) : blocks.back().to;
    return subSat(hi, lo);
}

int64_t Extractor::reach() const {
    // Wide enough for the flanks and adjacent fragments of either strand.
    return addSat(addSat(absSat(s_.leftDist), absSat(s_.leftLen)),
                  addSat(absSat(s_.rightDist), absSat(s_.rightLen)));
}

bool Extractor::independent(const MapRow& row) const {
    // Counted names depend on every row before; a region to the end of its
    // sequence may be of any length.
    if (s_.naming == NamingMode::kUnique || row.toEnd)
        return false;
    return addSat(row.width(), addSat(reach(), reach())) < kIndependentLetters;
}

void Extractor::adopt(long written, bool lastBodyEmpty) {
    written_ += written;
    if (written > 0)
        lastBodyEmpty_ = lastBodyEmpty;
}

void Extractor::hint(const MapRow& row) {
    const int64_t reach = this->reach();
    const int64_t lo = std::min(row.from, row.to), hi = std::max(row.from, row.to);
    if (!row.blocks.empty()) {
        hintBlocks(row, reach);
        return;
    }
    db_.prefetch(row.name.c_str(), static_cast<long>(subSat(lo, reach)),
                 static_cast<long>(addSat(hi, reach)));
}

void Extractor::hintBlocks(const MapRow& row, int64_t reach) {
    // Blocks closer than this are read as one stretch: one large read costs
    // less than several small ones, and an intron of a megabase is not read.
    constexpr int64_t kJoinGap = 64 * 1024;
    const char* name = row.name.c_str();
    int64_t from = subSat(row.blocks.front().from, reach), to = row.blocks.front().to;
    for (const Block& b : row.blocks) {
        if (b.from - to > kJoinGap) {
            db_.prefetch(name, static_cast<long>(from), static_cast<long>(to));
            from = b.from;
        }
        to = b.to;
    }
    db_.prefetch(name, static_cast<long>(from), static_cast<long>(addSat(to, reach)));
}

std::string noRegionsMessage(const Settings& settings, const std::string& skipped) {
    std::string msg = "no map rows in '" + settings.mapName + "': ";
    if (settings.gff)
        return msg + "no feature of the types asked for (" +
               (settings.types.empty() ? std::string("exon") : settings.types) +
               "; -type chooses others)\n";
    if (skipped.empty())
        return msg + "it holds no text\n";
    const std::string_view first = skipped;
    if (first[0] == '>' || first[0] == ';')
        return msg + "its headers carry no 'FRAGMENT from -> to' annotation\n";
    // Columns of the first line that gave nothing, as the likely formats
    // lay them out.
    std::vector<std::string_view> col;
    for (size_t at = 0;;) {
        const size_t tab = first.find('\t', at);
        col.push_back(first.substr(at, tab == std::string_view::npos ? tab : tab - at));
        if (tab == std::string_view::npos)
            break;
        at = tab + 1;
    }
    auto number = [&col](size_t i) {
        int64_t v = 0;
        return i < col.size() && parseBedNumber(col[i], v);
    };
    if (col.size() >= 9 && number(3) && number(4))
        return msg + "it looks like GFF/GTF, which needs -gff (or a name *.gff, *.gff3, *.gtf)\n";
    if (number(1) && number(2))
        return msg + "it looks like BED, which needs -bed\n";
    return msg + "a map line is 'name from to', a region name:from-to or a header with "
                 "'FRAGMENT from -> to'; BED needs -bed, a region list -R\n";
}

}  // namespace extraction
