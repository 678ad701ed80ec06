// Annotations as maps: GFF3 and GTF feature lines, the blocks of BED12
// lines, and the grouping of a parent's features (exons, CDS) into one
// spliced piece.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "extract/extraction.h"

namespace annotation {

// A map named "*.gff", "*.gff3" or "*.gtf", each also with ".gz", is an
// annotation.
bool isAnnotationFileName(std::string_view path);

// The feature type selected when -type is not given.
constexpr std::string_view kDefaultType = "exon";

// The feature types that -type selects: a comma-separated list of names,
// matched exactly (case counts, as GFF types are names).
class TypeSet {
public:
    TypeSet() { types_.emplace_back(kDefaultType); }
    // False, set untouched, for a list with an empty name ("", "exon,").
    bool parse(std::string_view list);
    bool has(std::string_view type) const;

private:
    std::vector<std::string> types_;
};

// One GFF3 or GTF feature line, as far as the grouping needs it. The views
// point into the line read, or into the buffers here for a decoded value:
// valid until that line or this feature changes.
struct Feature {
    std::string_view seqid;
    std::string_view type;
    int64_t start = 0, end = 0;  // 1-based, inclusive, 1 <= start <= end
    char strand = '+';           // '.' and '?' read as '+'
    // GFF3: the first name of Parent=; GTF: transcript_id. Empty: none.
    std::string_view parent;
    // The name of a piece of its own: GFF3 ID, else Name; GTF
    // transcript_id, else gene_id. Empty: none.
    std::string_view id;
    std::string parentBuffer, idBuffer;  // percent-decoded values
};

// A line of an annotation: a feature of a selected type, a line to pass
// over (blank, '#', another type), a line that is no GFF/GTF, or the
// "##FASTA" line after which the file holds no more features.
enum class GffLine { kFeature, kSkip, kBad, kFastaStart };

// Reads one line (without its line feed; trailing white space, a CR among
// it, is ignored). The dialect is seen per line from column 9: "key=value"
// is GFF3 (values percent-decoded), 'key "value"' is GTF. Columns 1-8 are
// checked on every feature line (a number start <= end from 1 on; strand
// '+', '-', '.', '?'; phase '.', 0, 1, 2), column 9 only on the selected
// types. f holds the feature for kFeature only.
GffLine parseGffLine(std::string_view line, const TypeSet& types, Feature& f);

// GFF3 percent-escapes ("%3B" for ';') decoded; a '%' not followed by two
// hex digits stays as it is.
std::string percentDecoded(std::string_view s);
// s itself when it holds no '%', else its decoded text in buffer.
std::string_view percentDecode(std::string_view s, std::string& buffer);

// A BED line read with its blocks (-split). Columns 1-6 read as
// extraction::parseBedLine reads them. A line of twelve columns or more
// names its blocks in columns 10-12 (blockCount, blockSizes, blockStarts
// relative to chromStart; lists may end in a comma): row.blocks gets them in
// genome order, unsorted starts being sorted, and a line of one block is
// that block's region. Blocks that are empty, overlap, reach past chromEnd
// or do not match blockCount make the line bad, as does an empty interval
// with blocks. A line of fewer columns stays its whole span.
extraction::BedLine parseBedBlocks(std::string_view line, extraction::MapRow& row);

// Groups the selected features of an annotation into pieces, in the order
// their first features appear. A feature with a parent joins the other
// features of that parent; a feature without one, or of a type that is a
// whole unit (its name ends in "gene", "RNA" or "transcript"), is a piece
// of its own.
//
// A parent is complete when the sequence name changes or at the end of the
// input: the pieces of a sequence are held until then, as blocks (16 bytes
// a feature, and a name a parent), never letters; a piece of its own with
// nothing held before it is handed out at once. The names of the parents
// handed out are kept for the run, so that a parent whose features come
// back after a change of sequence is refused instead of being written
// twice in parts.
//
// A parent's pieces are joined in genome order (unsorted features are
// sorted); its strand is that of its features. Refused, with a message
// naming the parent: features on both strands, features that overlap, and
// features after a change of sequence (the part before it is written).
class Grouper {
public:
    explicit Grouper(TypeSet types) : types_(std::move(types)) {}

    const TypeSet& types() const { return types_; }
    // A selected feature of line lineNo.
    void add(const Feature& f, long lineNo);
    // The input is read: every held parent is complete.
    void finish();

    enum class Out { kRow, kMessage, kNone };
    // The next piece (kRow, into row) or message (kMessage, into message,
    // ended by a line feed), in order; kNone when none is ready yet.
    Out next(extraction::MapRow& row, std::string& message);

    // Features held, waiting for their parent to be complete.
    size_t featuresHeld() const { return heldFeatures_; }

private:
    struct Group {
        std::string name;  // the parent, or the piece's own name
        std::string seqid;
        char strand = '+';
        bool mixedStrands = false;
        std::vector<extraction::Block> blocks;
        std::string message;  // not empty: a message, no piece
        size_t* slot = nullptr;  // the parent's entry in parents_; null: none
    };

    // Hands every held group out.
    void release();
    // The group as a row, or false after setting message.
    bool toRow(Group& g, extraction::MapRow& row, std::string& message) const;

    TypeSet types_;
    std::string seqid_;              // the sequence of the held groups
    std::vector<Group> held_;        // in order of first appearance
    // Every parent of the run: its held_ index while held, then kWritten,
    // or kRefused once its features after a change of sequence are reported.
    static constexpr size_t kWritten = SIZE_MAX, kRefused = SIZE_MAX - 1;
    std::unordered_map<std::string, size_t> parents_;
    std::string key_;  // a parent's name, to look it up
    std::deque<Group> ready_;
    size_t heldFeatures_ = 0;
    // The held group of the last feature with a parent (never a piece of its
    // own or a message); SIZE_MAX: none.
    size_t last_ = SIZE_MAX;
};

}  // namespace annotation
