#include "extraction.h"

#include <algorithm>
#include <iterator>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <istream>
#include <ostream>
#include <string_view>

#include "blockio.h"
#include "cdb.h"
#include "saturate.h"
#include "text.h"

namespace {

// A map row names its sequence and both ends of the region at least.
constexpr int kRegionFields = 3;
// From the fourth field on, a row names the matching sequence.
constexpr int kMatchFields = 4;
// An annotation gives both ends of its region, "from -> to".
constexpr int kAnnotationNumbers = 2;

// Unbuffered stderr keeps our messages in order with the database's own.
void writeErr(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
}

// A piece that is not extracted holds nothing at all, so that a join takes
// neither letters nor coordinates from it.
bool notExtracted(BioSubSequence& seq, const char* name, long first, long second) {
    extraction::reportNotExtracted(name, first, second);
    seq.clear();
    return false;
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

// x moved n positions up (dir > 0) or down, saturating.
long moveSat(long x, int dir, long n) {
    return dir > 0 ? addSat(x, n) : subSat(x, n);
}

// The flank whose near end (the anchor) lies dist positions from edge in
// direction dir and which covers |len| positions on from there, running back
// towards the edge for a negative len. A left flank is asked for far end
// first, a right one anchor first, so that both run in the line's direction.
bool extractFlank(CDb& db, const char* name, BioSubSequence& seq, long edge, int dir, long dist,
                  long len, bool gap, bool farEndFirst) {
    seq.clear();
    if (len == 0)
        return false;
    const long anchor = moveSat(edge, dir, dist);
    const long far = moveSat(anchor, dir, len > 0 ? len - 1 : len + 1);
    return farEndFirst ? fetchFlank(db, name, seq, far, anchor, gap)
                       : fetchFlank(db, name, seq, anchor, far, gap);
}

// Name, from, to, match name, match from, match to, each field stored as it
// is read. Returns the number of fields read, -1 for a line of white space
// only (the scanf family's count).
int scanRow(const char* p, extraction::MapRow& row) {
    if (!(p = text::parseWord(p, row.name)))
        return -1;
    if (!(p = text::parseNumber(p, row.from)))
        return 1;
    if (!(p = text::parseNumber(p, row.to)))
        return 2;
    if (!(p = text::parseWord(p, row.matchName)))
        return 3;
    if (!(p = text::parseNumber(p, row.matchFrom)))
        return 4;
    if (!(p = text::parseNumber(p, row.matchTo)))
        return 5;
    return 6;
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
    return extractFlank(db, name, seq, from, from <= to ? -1 : 1, dist, len, gap, true);
}

bool extractRightFlank(CDb& db, const char* name, BioSubSequence& seq, long from, long to,
                       long dist, long len, bool gap) {
    return extractFlank(db, name, seq, to, from <= to ? 1 : -1, dist, len, gap, false);
}

namespace extraction {

namespace {

std::string badRowMessage(long lineNo, const std::string& line) {
    std::string msg = "Bad map row #";
    text::appendNumber(msg, lineNo);
    msg += " :\n";
    msg += line.c_str();  // the text as scanned: up to a stray NUL
    return msg;
}

}  // namespace

void reportBadRow(long lineNo, const std::string& line) {
    writeErr(badRowMessage(lineNo, line));
}

void MapReader::badRow(const std::string& line) const {
    if (deferred_)
        *deferred_ += badRowMessage(lineNo_, line);
    else
        reportBadRow(lineNo_, line);
}

void reportNotExtracted(const char* name, long first, long second) {
    std::string msg(name);
    msg += '\t';
    text::appendNumber(msg, first);
    msg += '\t';
    text::appendNumber(msg, second);
    msg += "\t - not extracted\n";
    writeErr(msg);
}

void MapRow::reset() {
    name.clear();
    from = to = matchFrom = matchTo = 0;
    matchName.clear();
    fields = 0;
    strand = 0;
    empty = false;
    named = false;
}

bool parseRegionString(std::string_view word, MapRow& row) {
    const size_t colon = word.rfind(':');
    // A word that starts a header line names a sequence, never a region.
    if (colon == std::string_view::npos || colon == 0 || text::isHeaderMark(word[0]))
        return false;
    const char* const e = word.data() + word.size();
    int64_t from = 0, to = 0;
    const char* p = parseGroupedNumber(word.data() + colon + 1, e, from);
    if (!p || p == e || *p != '-')
        return false;
    p = parseGroupedNumber(p + 1, e, to);
    if (p != e)
        return false;
    row.reset();
    row.name.assign(word.substr(0, colon));
    row.from = from;
    row.to = to;
    row.fields = kRegionFields;
    return true;
}

BedLine parseBedLine(std::string_view line, MapRow& row) {
    // Trailing white space, the CR of a CRLF line end among it, is no part of
    // the last column.
    while (!line.empty() && text::isSpace(line.back()))
        line.remove_suffix(1);
    if (line.empty() || line[0] == '#' || startsWithWord(line, "track") ||
        startsWithWord(line, "browser"))
        return BedLine::kSkip;
    // The first six columns; more are allowed and ignored.
    constexpr int kColumns = 6;
    std::string_view col[kColumns];
    int n = 0;
    for (size_t at = 0; n < kColumns;) {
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

bool MapReader::readLine(std::string& line) {
    line.clear();
    bool any = false;
    blockio::Piece piece;
    while (in_.next(piece)) {
        any = true;
        if (piece.isEnd && piece.p[piece.n - 1] == '\n') {
            line.append(piece.p, piece.n - 1);
            return true;
        }
        line.append(piece.p, piece.n);
        if (piece.isEnd)
            break;
    }
    // A last line without a line feed, unless a failed read or a damaged
    // compressed map cut it short.
    return any && !in_.failed();
}

bool MapReader::next(MapRow& row) {
    if (bed_)
        return nextBed(row);
    while (readLine(line_)) {
        ++lineNo_;
        row.reset();
        row.fields = scanRow(line_.c_str(), row);
        if (row.fields >= kRegionFields)
            return true;
        // A word alone may be a region string.
        if (row.fields == 1) {
            const std::string_view word = text::firstWord(line_);
            if (onlySpace(word.data() + word.size()) && parseRegionString(word, row))
                return true;
        }
        // A header line names its region by its FRAGMENT annotation only;
        // whatever the row scan took from it is dropped.
        if (!text::isHeaderMark(line_.c_str()[0]))
            continue;
        row.reset();
        if (headerRegion(row))
            return true;
    }
    return false;
}

bool MapReader::nextBed(MapRow& row) {
    while (readLine(line_)) {
        ++lineNo_;
        switch (parseBedLine(line_, row)) {
            case BedLine::kRegion:
                return true;
            case BedLine::kSkip:
                break;
            case BedLine::kBad: {
                // Shown without its line end: a CR would hide it on a terminal.
                std::string shown = line_;
                while (!shown.empty() && (shown.back() == '\r'))
                    shown.pop_back();
                badRow(shown);
                break;
            }
        }
    }
    return false;
}

bool MapReader::headerRegion(MapRow& row) {
    // The lines of an IG comment block after its first one, and its name
    // line, are consumed here and not counted.
    const std::string_view name = text::readHeader(
        line_, [this](std::string& line) { return readLine(line); },
        [this, &row](const std::string& line) { scanAnnotation(line, row); });
    row.name.assign(name);
    return row.from != 0 || row.to != 0;
}

void MapReader::scanAnnotation(const std::string& line, MapRow& row) const {
    const char* mark = text::findFragment(line.c_str());
    if (!mark)
        return;
    const char* arrow = mark + text::kFragmentKeywordLength;
    if (text::scanArrow(arrow, row.from, row.to) < kAnnotationNumbers)
        badRow(line);
}

// ---------------------------------------------------------------------------
// Extractor
// ---------------------------------------------------------------------------

void Extractor::extract(const MapRow& row) {
    fetch(row);
    Pieces pieces;
    join(pieces);
    for (int i = 0; i < pieces.count; ++i) {
        BioSubSequence& piece = *pieces.at[i];
        if (piece.empty())
            continue;
        // Named from the coordinates before complementing.
        rename(piece, row);
        if (s_.complement)
            piece.complement();
        if (s_.fasta)
            writeFasta(piece);
        else
            writeIG(piece);
        ++written_;
    }
}

void Extractor::writeIG(const BioSubSequence& piece) {
    piece.igHead(head_);
    out_.write(head_.data(), head_.size());
    writeLines(piece.data(), piece.size());
}

void Extractor::writeLines(const char* p, size_t n) {
    constexpr size_t w = text::kDefaultLineWidth;
    // Whole lines straight into the output block, as many as fit at a time;
    // a block shorter than a line takes it in parts.
    const size_t most = out_.capacity() / (w + 1) * w;
    if (most == 0) {
        for (size_t k; n > 0; p += k, n -= k) {
            k = std::min(n, w);
            out_.write(p, k);
            out_.put('\n');
        }
        return;
    }
    while (n > 0) {
        const size_t k = std::min(n, most);
        char* o = out_.reserve(k + text::linesOf(k, w));
        out_.commit(text::layoutLines(p, k, w, o));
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
    head_ += '\n';
    out_.write(head_.data(), head_.size());
    // Without -gap a piece holds letters only, which complementing keeps.
    if (!s_.gap || std::all_of(piece.begin(), piece.end(), keptInFasta)) {
        writeLines(piece.data(), piece.size());
        lastBodyEmpty_ = false;
        return;
    }
    body_.clear();
    std::copy_if(piece.begin(), piece.end(), std::back_inserter(body_), keptInFasta);
    writeLines(body_.data(), body_.size());
    lastBodyEmpty_ = body_.empty();
}

void Extractor::finish() {
    // FASTA text ends with a line break after the last record's body, also
    // when the body is empty.
    if (s_.fasta && written_ > 0 && lastBodyEmpty_)
        out_.put('\n');
}

void Extractor::fetch(const MapRow& row) {
    const char* name = row.name.c_str();
    left_.clear();
    middle_.clear();
    right_.clear();
    const bool reverse = row.reverse();
    // Fetched in every join mode, also in those that do not write it. An
    // empty interval has no middle, only its flanks.
    if (!row.empty) {
        if (db_.fragment(name, row.from, row.to, middle_, s_.gap) == 0)
            notExtracted(middle_, name, row.from, row.to);
        else if (reverse && row.from == row.to)
            middle_.complement();  // one position on the reverse strand
    }
    // Upstream in the row's direction: below `from` on a forward row, above
    // it on a reverse one.
    if (s_.leftLen != 0)
        extractFlank(db_, name, left_, row.from, reverse ? 1 : -1, s_.leftDist, s_.leftLen,
                     s_.gap, true);
    if (s_.rightLen != 0)
        extractFlank(db_, name, right_, row.to, reverse ? -1 : 1, s_.rightDist, s_.rightLen,
                     s_.gap, false);
}

void Extractor::join(Pieces& pieces) {
    switch (s_.join) {
        case JoinMode::kFlanksApart:
            pieces.add(left_);
            pieces.add(right_);
            return;
        case JoinMode::kAllApart:
            pieces.add(left_);
            pieces.add(middle_);
            pieces.add(right_);
            return;
        case JoinMode::kFlanksJoined:
            pieces.add(left_.append(right_));
            return;
        case JoinMode::kAllJoined:
            break;
    }
    if (s_.leftLen == 0 && s_.rightLen == 0 && middle_.getComment().empty()) {
        // Without flanks the joined piece is the middle one under every name,
        // coordinate and letter: skip the copy.
        pieces.add(middle_);
    } else {
        pieces.add(left_.append(middle_).append(right_));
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

void Extractor::hint(const MapRow& row) {
    // Wide enough for the flanks and adjacent fragments of either strand.
    const int64_t reach = std::abs(s_.leftDist) + std::abs(s_.leftLen) + std::abs(s_.rightDist) +
                          std::abs(s_.rightLen);
    const int64_t lo = std::min(row.from, row.to), hi = std::max(row.from, row.to);
    db_.prefetch(row.name.c_str(), static_cast<long>(subSat(lo, reach)),
                 static_cast<long>(addSat(hi, reach)));
}

namespace {

// Rows read this far ahead of the one being extracted, so that the bytes
// they need are read (or their compressed blocks inflated) meanwhile.
constexpr size_t kRowsAhead = 24;

// The rest of the map, read ahead of the extraction. Bad-row messages wait
// until the rows before them are done, so that the messages come out in the
// order a row-by-row run gives them.
void extractReadingAhead(MapReader& reader, Extractor& extractor, const blockio::Output& out) {
    struct Ahead {
        MapRow row;
        std::string before;  // messages of the lines before the row
    };
    std::deque<Ahead> ahead;
    std::string pending;
    reader.deferMessages(&pending);
    bool more = true;
    auto refill = [&] {
        while (!out.failed() && more && ahead.size() < kRowsAhead) {
            Ahead a;
            more = reader.next(a.row);
            if (!more)
                break;
            a.before.swap(pending);
            pending.clear();
            extractor.hint(a.row);
            ahead.push_back(std::move(a));
        }
    };
    refill();
    while (!out.failed() && !ahead.empty()) {
        Ahead a = std::move(ahead.front());
        ahead.pop_front();
        if (!a.before.empty())
            writeErr(a.before);
        extractor.extract(a.row);
        refill();
    }
    if (!out.failed() && !more && !pending.empty())
        writeErr(pending);
    reader.deferMessages(nullptr);
}

}  // namespace

long run(const Settings& settings, blockio::Input& map, const std::string& dbName,
         blockio::Output& out) {
    CDb db(dbName.c_str());
    Extractor extractor(settings, db, out);
    MapReader reader(map, settings.bed);
    MapRow row;
    while (!out.failed() && reader.next(row)) {
        extractor.extract(row);
        if (db.readsAhead()) {
            extractReadingAhead(reader, extractor, out);
            break;
        }
    }
    extractor.finish();
    return extractor.written();
}

long run(const Settings& settings, std::istream& map, const std::string& dbName,
         std::ostream& out) {
    blockio::StreambufSource source(map.rdbuf());
    blockio::Input in(source, kMapBlockSize);
    blockio::Output sink(out.rdbuf(), blockio::kExtractBlockSize);
    // What was written before a throw is handed on all the same.
    struct Handover {
        blockio::Output& sink;
        std::ostream& out;
        ~Handover() {
            if (!sink.sync())
                out.setstate(std::ios::badbit);
        }
    } handover{sink, out};
    return run(settings, in, dbName, sink);
}

}  // namespace extraction
