#include "extraction.h"

#include <algorithm>
#include <cstdio>
#include <istream>
#include <ostream>
#include <string_view>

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

void reportBadRow(long lineNo, const std::string& line) {
    std::string msg = "Bad map row #";
    text::appendNumber(msg, lineNo);
    msg += " :\n";
    msg += line.c_str();  // the text as scanned: up to a stray NUL
    writeErr(msg);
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
}

// ---------------------------------------------------------------------------
// Map reader
// ---------------------------------------------------------------------------

bool MapReader::next(MapRow& row) {
    while (std::getline(in_, line_)) {
        ++lineNo_;
        row.reset();
        row.fields = scanRow(line_.c_str(), row);
        if (row.fields >= kRegionFields)
            return true;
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

bool MapReader::headerRegion(MapRow& row) {
    // The lines of an IG comment block after its first one, and its name
    // line, are consumed here and not counted.
    const std::string_view name = text::readHeader(
        line_, [this](std::string& line) { return static_cast<bool>(std::getline(in_, line)); },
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
        reportBadRow(lineNo_, line);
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
        piece.printIG(&out_);
        ++written_;
    }
}

void Extractor::fetch(const MapRow& row) {
    const char* name = row.name.c_str();
    left_.clear();
    middle_.clear();
    right_.clear();
    // Fetched in every join mode, also in those that do not write it.
    if (db_.fragment(name, row.from, row.to, middle_, s_.gap) == 0)
        notExtracted(middle_, name, row.from, row.to);
    if (s_.leftLen != 0)
        extractLeftFlank(db_, name, left_, row.from, row.to, s_.leftDist, s_.leftLen, s_.gap);
    if (s_.rightLen != 0)
        extractRightFlank(db_, name, right_, row.from, row.to, s_.rightDist, s_.rightLen, s_.gap);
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
    if (s_.naming == NamingMode::kNone)
        return;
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

long run(const Settings& settings, std::istream& map, const std::string& dbName,
         std::ostream& out) {
    CDb db(dbName.c_str());
    Extractor extractor(settings, db, out);
    MapReader reader(map);
    MapRow row;
    while (out && reader.next(row))
        extractor.extract(row);
    return extractor.written();
}

}  // namespace extraction
