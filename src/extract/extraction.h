// The run of the extract program as a library unit: the settings of a run,
// the reader that turns map text into regions, and the extractor that
// fetches, joins, names, complements and writes the pieces of each region.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "BioSequence.h"
#include "db/layout.h"
#include "seq/text.h"

class CDb;
namespace blockio {
class Input;
class Output;
}  // namespace blockio
namespace annotation {
class Grouper;
}  // namespace annotation

// The flank beside a region from..to (from > to: the reverse strand) into
// seq. The left flank ends dist positions before the region: below `from`
// on a forward line, above it on a reverse one (upstream in the line's own
// direction); the right flank starts dist positions after `to`. A request
// covers |len| positions, running back from that anchor for a negative len;
// len 0 fetches nothing. A flank reaching before position 1 is cut there.
// A flank of one position reads forward, as its coordinates do.
// True when seq holds letters afterwards; otherwise seq is empty and, unless
// len is 0, the request was reported as not extracted.
bool extractLeftFlank(CDb& db, const char* name, BioSubSequence& seq, long from, long to, long dist,
                      long len, bool gap);
bool extractRightFlank(CDb& db, const char* name, BioSubSequence& seq, long from, long to,
                       long dist, long len, bool gap);

namespace extraction {

// Map text is read in blocks of this size.
constexpr size_t kMapBlockSize = 64 * 1024;

// A piece written alone and longer than this many letters is not held
// whole: its letters are counted and checked in one read that keeps the
// first kHoldLetters, the record's header is written, and the letters after
// those are read again and written in parts of kPartLetters, so that memory
// does not grow with the piece and no fresh pages are needed for it.
constexpr size_t kHoldLetters = 8 * 1024 * 1024;
// The widest row (its range, flanks and fragments) that an extractor on
// another thread takes: its pieces are held until their turn.
constexpr int64_t kIndependentLetters = 1024 * 1024;
constexpr size_t kPartLetters = 1024 * 1024;

// Which pieces of a region are written, and joined how (-cat0 .. -cat3).
enum class JoinMode {
    kFlanksApart,   // left flank, right flank
    kAllApart,      // left flank, region, right flank
    kFlanksJoined,  // left flank + right flank
    kAllJoined,     // left flank + region + right flank
};

// How the written pieces are renamed (none, -u, -i1, -i2).
enum class NamingMode {
    kNone,
    kUnique,         // name_N, N counting the pieces of that name in the run
    kPosition,       // name_[from-to]_[pieceFrom-pieceTo]
    kPositionMatch,  // as kPosition, then _matchName on a row that has one
    kRegion,         // -ir: name:from-to of the letters written, "/rc" after a reverse one
};

// Settings of one run, fixed before the first map line is read. Flank
// distances and lengths are kept in 64 bits so that the flank arithmetic on
// long sequences cannot wrap.
struct Settings {
    long leftDist = 0;
    long leftLen = 0;  // 0: no left flank
    long rightDist = 0;
    long rightLen = 0;  // 0: no right flank
    JoinMode join = JoinMode::kAllJoined;
    NamingMode naming = NamingMode::kNone;
    bool complement = false;
    bool gap = false;
    bool bed = false;    // the map is BED text (-bed)
    bool fasta = false;  // write FASTA instead of IG (-fa)
    bool regionList = false;  // the map is a region list (-R, -r)
    bool tab = false;         // write "name<TAB>letters" lines (-tab)
    int lineWidth = text::kDefaultLineWidth;  // letters a line of IG or FASTA text (-n)
    // Names the map in the message of a map that gave no region.
    std::string mapName = "standard input";
    std::string indexPath;  // where the name index is kept (-idx); empty: beside the database
    bool gff = false;    // the map is a GFF3 or GTF annotation (-gff, or its file name)
    bool split = false;  // BED12 lines are read by their blocks (-split)
    std::string types;   // the feature types of -type, comma-separated; empty: exons
    // kHoldLetters and kPartLetters, lowered by the tests to cut small
    // pieces into parts.
    size_t holdLetters = kHoldLetters;
    size_t partLetters = kPartLetters;
};

// One block of a spliced region: positions from..to (1-based, from <= to).
struct Block {
    int64_t from = 0;
    int64_t to = 0;
};

// One region of the map: a map row "name from to [matchName matchFrom
// matchTo]", or a header whose FRAGMENT annotation gives from and to.
struct MapRow {
    std::string name;
    int64_t from = 0;
    int64_t to = 0;
    std::string matchName;
    int64_t matchFrom = 0;
    int64_t matchTo = 0;
    int fields = 0;  // row fields read, 3..6; 0 for a header
    // BED rows say their strand apart from the order of from and to, which
    // cannot show it for a region of one position; 0 on other rows.
    char strand = 0;
    // A BED interval with start = end: no letters, but a point to take
    // flanks from (from = to + 1 on the forward strand, to = from + 1 on the
    // reverse one).
    bool empty = false;
    // A BED row's name (in matchName) names the pieces when no naming flag
    // does.
    bool named = false;
    // A region string or region-list line without an end: `to` is the end
    // of the sequence, whatever its length.
    bool toEnd = false;
    // A spliced region (a transcript, a CDS, a BED12 line read with
    // -split): its blocks in genome order, their letters joined and, on the
    // reverse strand, reverse-complemented; from and to span them all.
    // Empty on every other row.
    std::vector<Block> blocks;

    void reset();
    bool reverse() const { return strand != 0 ? strand == '-' : from > to; }
    // The positions from the lowest the row asks for to the highest, less
    // one (its blocks, when it has them), saturated.
    int64_t width() const;
};

// What a line of a map in a format of its own is.
enum class LineKind { kRegion, kSkip, kBad };

// A region string "NAME:FROM-TO" (1-based, inclusive, digits with optional
// thousands commas; NAME everything before the last ':') into row, as the
// row "NAME FROM TO"; also the open forms "NAME:FROM" and "NAME:FROM-" (to
// the sequence's end, toEnd set) and "NAME:-TO" (from 1). False, row
// untouched, for any other word.
bool parseRegionString(std::string_view word, MapRow& row);

// One line of a region list: a region, a blank line, or a line that is no
// region ("chr1:1,00-2", two words).
using RegionLine = LineKind;
// A line of a region list: "NAME" (the whole sequence) or a region string.
// A line that holds ':' is first taken whole as a name when `known` says
// the database has one so named.
RegionLine parseRegionLine(std::string_view line, MapRow& row,
                           const std::function<bool(const std::string&)>& known);

// One line of BED text: a region, a line to skip (blank, '#', "track",
// "browser"), or a line that is not BED.
using BedLine = LineKind;
BedLine parseBedLine(std::string_view line, MapRow& row);

// The longest word, BED column or quoted line that the map reader keeps of a
// line, so that its memory does not grow with the length of a line (a
// one-line FASTA file used as a map is one word per line).
constexpr size_t kMapTextLimit = 1024 * 1024;

// What the map reader keeps of one line, fed in pieces: only what can still
// matter, never much more than a few times kMapTextLimit bytes.
//  - text(): of a map line, its first six words, each run of white space
//    made one character and the text ending at a NUL byte (as the row scan
//    reads a C string); of a BED line, its first six columns with the same
//    white space rule, the name column cut after its first word and the
//    score column to one character, and a mark for any text after them.
//    Either reads as the whole line would; a word longer than the limit is
//    kept cut (see cutBefore, cutNeeded).
//  - annotation(): of a header line ('>' or ';'), the text from its first
//    FRAGMENT keyword on, enough of it for "from -> to" (white space and
//    digit runs shortened so that they read the same).
//  - the line as a bad-row message quotes it: up to a NUL byte, a BED line
//    without its trailing CRs; a longer line than the limit is quoted that
//    far and "..." follows.
class MapLine {
public:
    // Starts a new line. whole: the line is kept as the quote keeps it
    // (whole(), in BED's way), and nothing else.
    void start(bool bed, bool whole = false);
    // Of a line started whole: the line, and whether it is not all there
    // (longer than the limit, or ended by a NUL byte).
    const std::string& whole() const { return quote_; }
    bool wholeCut() const { return s_.quoteCut || s_.quoteEnded; }
    // The next bytes of the line, without its line feed.
    void add(const char* p, size_t n);

    std::string& text() { return text_; }
    const std::string& annotation() const { return annotation_; }
    // A word cut at the limit ends at or before offset in text(): a row,
    // region or name read up to there does not hold the whole of it.
    bool cutBefore(size_t offset) const { return s_.firstCutEnd <= offset; }
    // A BED line's name, coordinates or first word of its name column was
    // cut.
    bool cutNeeded() const { return s_.cutNeeded; }
    // The first word of a map line looks like a region string, "NAME:"
    // followed only by digits, commas, '-' and '+' (at least one of them),
    // and does not start with '>' or ';'. Known of a cut word too.
    bool firstWordRegionLike() const;
    // Appends the line as a bad-row message shows it.
    void appendQuote(std::string& msg) const;
    // Bytes the kept strings hold.
    size_t capacity() const {
        return text_.capacity() + annotation_.capacity() + quote_.capacity();
    }

private:
    enum class Annotation { kNone, kSearch, kCapture, kDone };
    // Everything but the strings, which keep their room from line to line.
    struct State {
        bool begun = false;
        size_t firstCutEnd = std::string::npos;
        bool cutNeeded = false;
        // Map lines: the words, up to a NUL byte.
        bool nul = false;
        int words = 0;
        bool inWord = false, blank = false, wordsDone = false;
        size_t wordLen = 0;
        // The first word as a region string: its first byte, a ':' seen,
        // every byte after the last ':' a region byte, and one at least.
        char firstByte = 0;
        bool colon = false, tailOk = false, tailAny = false;
        // Header lines: the annotation.
        Annotation ann = Annotation::kNone;
        size_t matched = 0;  // bytes of the keyword matched so far
        bool annBlank = false;
        int annDigits = -1;  // significant digits of the number being captured, -1: none
        // BED lines: the column being read (6: past the sixth), its kept
        // bytes, the end of the name column's word, a mark written.
        int column = 0;
        size_t columnLen = 0;
        bool wordDone = false, marked = false;
        // The quote: a NUL byte ended it, it is cut, CRs alone beyond the
        // limit so far.
        bool quoteEnded = false, quoteCut = false, quoteCRs = false;
    };

    void addQuote(const char* p, size_t n);
    void addWords(const char* p, size_t n);
    void trackFirstWord(const char* p, const char* e);
    void addAnnotation(const char* p, size_t n);
    void capture(char c);
    void addColumns(const char* p, size_t n);
    // Reads the name column from p; returns where it stopped.
    const char* addNameColumn(const char* p, const char* e);
    // Keeps [p, e) of a word or column that holds `kept` bytes so far, up to
    // the limit; true when bytes were dropped.
    bool keep(const char* p, const char* e, size_t& kept);

    bool bed_ = false;
    bool whole_ = false;
    std::string text_, annotation_, quote_;
    State s_;
};

// Reads map text line by line and hands out the regions. A line is a map row
// when it holds at least a name and two numbers (extra fields are ignored),
// or is a region string alone. Otherwise a '>' line is a FASTA header and a
// ';' line starts an IG comment block whose following ';' lines and name line
// belong to it; either is a region only when an annotation gives it a
// coordinate other than 0. A line whose first word looks like a region
// string (MapLine::firstWordRegionLike) and that is neither a row nor a
// region string is reported as a bad row; every other line is skipped. A
// FRAGMENT keyword without "from -> to" after it is reported as a bad row,
// and the numbers read before the fault are kept. A row, region string or
// header that names a region by a word longer than kMapTextLimit is a bad
// row too. BED text (bed set) is read as parseBedLine says, lines that are
// not BED reported as bad rows.
class MapReader {
public:
    // The input stays the caller's.
    explicit MapReader(blockio::Input& in, bool bed = false) : in_(in), bed_(bed) {}

    // The map is an annotation, as the settings say: GFF3/GTF features of
    // the -type types grouped into pieces (annotation::Grouper), or, with
    // split, BED lines read with their blocks (annotation::parseBedBlocks).
    // Such lines are read whole, up to kMapTextLimit bytes; a longer one is a
    // bad row.
    void readAnnotation(const Settings& settings);

    // The next region into row; false at the end of the input.
    bool next(MapRow& row);
    // Lines read so far, an IG comment block and its name line counting as
    // one: the number the bad-row message gives.
    long lineNumber() const { return lineNo_; }
    // Not null: bad-row messages are appended there instead of written, for
    // a reader that runs ahead of the rows being extracted.
    void deferMessages(std::string* to) { deferred_ = to; }
    // Bytes held for the current line, whatever its length.
    size_t lineCapacity() const { return line_.capacity(); }
    // Reads the map as a region list; `known` tells whether the database
    // has a name (see parseRegionLine).
    void readRegionList(std::function<bool(const std::string&)> known) {
        regionList_ = true;
        known_ = std::move(known);
    }
    bool readsRegionList() const { return regionList_; }
    const std::function<bool(const std::string&)>& knownNames() const { return known_; }
    // The map's name in messages.
    void setName(std::string name) { mapName_ = std::move(name); }
    // Regions handed out and bad rows reported so far.
    long regions() const { return regions_; }
    long badRows() const { return badRows_; }
    // The first line that gave no region and no message, whose look says
    // what the map may have been meant as; empty when there was none.
    const std::string& firstSkipped() const { return firstSkipped_; }

private:
    // The next line into line_; false at the end of the input, and for a
    // last line that a failed read or a damaged compressed map cut short,
    // which is no whole line.
    bool readLine();
    // Reports the current line.
    void badRow() const;

    // The header that starts at line_ into row; false when it names no
    // region.
    bool headerRegion(MapRow& row);
    void scanAnnotation(MapRow& row) const;
    // The next line that parse (a LineKind of the line into the row) makes
    // a region; the others are skipped or reported.
    template <class Parse>
    bool nextParsed(MapRow& row, Parse parse);
    bool nextRow(MapRow& row);
    // Keeps the first skipped line with something on it.
    void noteSkipped();
    // Warns once when the first row, which ends after its fifth field at
    // sixth, looks like a BED line.
    void warnIfBed(const char* sixth);
    bool nextFeature(MapRow& row);
    // A message, written or deferred as a bad-row message is.
    void say(const std::string& msg) const;

    blockio::Input& in_;
    const bool bed_;
    bool split_ = false;
    // Deleted where the type is complete, so that this header need not be.
    struct GrouperDeleter {
        void operator()(annotation::Grouper* g) const;
    };
    std::unique_ptr<annotation::Grouper, GrouperDeleter> grouper_;
    bool featuresEnded_ = false;
    MapLine line_;
    long lineNo_ = 0;
    std::string* deferred_ = nullptr;
    bool regionList_ = false;
    std::function<bool(const std::string&)> known_;
    long regions_ = 0;
    mutable long badRows_ = 0;
    std::string firstSkipped_;
    std::string mapName_ = "standard input";
    bool bedChecked_ = false;  // the first row was looked at
};

// Fetches, joins, names, complements and writes the pieces of each region.
// Pieces the database cannot serve are reported as not extracted and add
// nothing to a join; empty pieces are neither named nor written. A piece of
// one position reads forward, as its coordinates do, unless a BED strand
// column says otherwise. A piece whose name IG cannot carry (one that
// begins with ';', which reads back as a comment line) is written only as
// FASTA: as IG it is left out, and its name reported once.
class Extractor {
public:
    // The output stays the caller's, who flushes it after finish().
    Extractor(const Settings& settings, CDb& db, blockio::Output& out)
        : s_(settings), db_(db), out_(&out) {}
    Extractor(const Extractor&) = delete;
    Extractor& operator=(const Extractor&) = delete;

    void extract(const MapRow& row);
    // The row will be extracted soon: the database may start reading its
    // pieces.
    void hint(const MapRow& row);
    // Ends the output once the map is read.
    void finish();
    // Sequences written so far.
    long written() const { return written_; }

    // ---- rows extracted by another extractor of the run, in order ----

    // True when the row may be extracted by an extractor of its own on
    // another thread, its output and messages handed on in order: nothing
    // of it depends on the rows before (no counted names) and its pieces
    // are small enough to hold.
    bool independent(const MapRow& row) const;
    // From now on the pieces go to out.
    void writeTo(blockio::Output& out) { out_ = &out; }
    // For an extractor of chunks: a piece whose name IG cannot carry is
    // neither written nor reported but marks its row (takeRefusal()), which
    // the run's own extractor then extracts, so that each name is reported
    // once for the whole run.
    void leaveRefusals() { leaveRefusals_ = true; }
    // True once after a row was marked so.
    bool takeRefusal() {
        const bool r = refusedRow_;
        refusedRow_ = false;
        return r;
    }
    // What the records written so far leave behind, to go back to when a
    // row is handed back.
    struct Mark {
        long written;
        bool lastBodyEmpty;
    };
    Mark mark() const { return {written_, lastBodyEmpty_}; }
    void rewind(const Mark& m) {
        written_ = m.written;
        lastBodyEmpty_ = m.lastBodyEmpty;
    }
    // Sequences written by another extractor count as this one's, the last
    // of them its last record.
    void adopt(long written, bool lastBodyEmpty);

private:
    // The pieces a join mode writes, in order, and whether their letters
    // are those of the reverse strand.
    struct Pieces {
        BioSubSequence* at[3];
        bool reverse[3];
        int count = 0;
        void add(BioSubSequence& piece, bool rev) {
            at[count] = &piece;
            reverse[count++] = rev;
        }
    };

    // Fetches the pieces of a row; returns the row with a region to the end
    // of its sequence made the range its letters took.
    const MapRow& fetch(const MapRow& row);
    // How far the flanks and adjacent fragments reach beyond a range.
    int64_t reach() const;
    // hint() for a spliced row: its blocks, with the flanks' reach.
    void hintBlocks(const MapRow& row, int64_t reach);
    // The blocks of a spliced row into middle_, joined and, on the reverse
    // strand, reverse-complemented; none when a block is not all there.
    void fetchBlocks(const MapRow& row);
    // A piece that holds the letters of a spliced row gets, instead of a
    // FRAGMENT annotation (its letters are no one range), the comment
    // "SPLICED seq:lo-hi(strand) blocks a-b,c-d,...": every range it joins,
    // flanks included, in the order of its letters, each from -> to as
    // FRAGMENT says it (a > b: reverse strand).
    void markSpliced(BioSubSequence& piece, const MapRow& row, bool joined) const;
    // Joins the pieces as the join mode says and lists those it writes.
    void join(Pieces& pieces);
    void rename(BioSubSequence& piece, const MapRow& row);
    // "<sequence>:<from>-<to>", lower first, "/rc" after a piece of the
    // reverse strand.
    void nameByRegion(BioSubSequence& piece, const std::string& seqName, bool bedReverse);
    void writeIG(const BioSubSequence& piece);
    void writeTab(const BioSubSequence& piece);
    std::string_view fastaBody(const BioSubSequence& piece);
    // The middle piece was read in parts and holds no letters.
    bool middleCut(const BioSubSequence& piece) const { return &piece == &middle_ && parts_.cut(); }
    bool middleEmpty() const { return middle_.empty() && !parts_.cut(); }
    // The join mode writes the middle alone, or not at all: its letters
    // need not be held.
    bool middleAlone() const;
    // As BioSequence::complement() does to the letters of the cut middle.
    void complementCut();
    // The letters of the cut middle, read part by part in the order they
    // are written: only what a FASTA body keeps (fasta), and in lines of
    // the usual width (lines) or as they come. Returns how many were written.
    size_t writeCut(bool fasta, bool lines);
    // p[0..n) after `col` letters of a line: the line filled, whole lines,
    // and the start of the next; col is then the letters on the last line.
    void flowLines(const char* p, size_t n, size_t& col);
    // "name '<name>' cannot be written as IG; use -fa", once per name.
    void refuseIG(const std::string& name);
    void writeFasta(const BioSubSequence& piece);
    // n letters in lines of the usual width, each ended by a line feed.
    void writeLines(const char* p, size_t n);

    const Settings& s_;
    CDb& db_;
    blockio::Output* out_;
    BioSubSequence left_, middle_, right_;
    BioSubSequence block_;                    // one block of a spliced row
    // Where the letters of a middle read in parts lie, and which of them
    // are written, in which direction: letters [cutFrom_, cutTo_) of the
    // forward strand, reverse-complemented when cutReverse_.
    seqdb::LetterParts parts_;
    int64_t cutFrom_ = 0, cutTo_ = 0;
    bool cutReverse_ = false;
    std::string cutName_;  // the sequence's, for a message
    std::string part_;
    Block leftRange_{}, rightRange_{};        // the flanks' from -> to, before a join; 0: none
    // Whose letters are those of the reverse strand.
    bool leftReverse_ = false, middleReverse_ = false, rightReverse_ = false;
    std::unordered_map<std::string, int> counter_;  // per name, for the whole run
    std::unordered_set<std::string> refused_;       // names IG cannot carry, reported
    std::string newName_;
    std::string head_, body_;  // FASTA scratch
    MapRow resolved_;
    bool lastBodyEmpty_ = false;
    long written_ = 0;
    bool leaveRefusals_ = false, refusedRow_ = false;
};

// The whole run: opens the database dbName (throws badfilename_exception
// when it cannot), extracts every region of the map into out, and returns
// the number of sequences written. Stops reading the map once out has
// failed, since nothing more could reach it. What the run wrote may still
// wait in out's block: the caller flushes it, also after a throw.
long run(const Settings& settings, blockio::Input& map, const std::string& dbName,
         blockio::Output& out);
// What a run says of a map that gave no region at all, from the first line
// it skipped: which kind of map it most likely was meant as.
std::string noRegionsMessage(const Settings& settings, const std::string& skipped);

// The messages of a run on the standard error stream.
// "<name>\t<first>\t<second>\t - not extracted\n"
void reportNotExtracted(const char* name, long first, long second);

}  // namespace extraction
