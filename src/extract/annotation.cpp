/*
 * Turns lines of gene annotation into rows that hold a region and, where it is pieced together,
 * its blocks. For GFF3 and GTF, parseGffLine checks a line and fills a Feature, Grouper::add
 * collects features under their parent, and Grouper::next hands out one row or message per call.
 * Groups wait until the sequence id changes or finish is called, so finish has to follow the last
 * add. BED lines of twelve columns carry their own blocks and go through parseBedBlocks without
 * grouping. Either way blocks end up ascending and free of overlap, with 1-based inclusive ends.
 */
#include "extract/annotation.h"

#include <algorithm>
#include <utility>

#include "seq/text.h"

namespace annotation {

namespace {

bool endsWith(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// Splits s at every sep into at most n fields; returns how many there are
// (n + 1 when more text follows the n-th).
size_t splitFields(std::string_view s, char sep, std::string_view* out, size_t n) {
    // The first fields are short: a byte loop beats a search call per field.
    // The last one (GFF attributes) is long: searched for a separator after
    // it, which would make one field too many.
    size_t count = 0, at = 0;
    // Stops one field short of n, leaving the last to the search below. With n = 9, eight tabs
    // give 9 and nine or more give 10; an empty text is one empty field.
    for (size_t i = 0; i < s.size() && count + 1 < n; ++i) {
        if (s[i] == sep) {
            out[count++] = s.substr(at, i - at);
            at = i + 1;
        }
    }
    const std::string_view rest = s.substr(at);
    const size_t next = rest.find(sep);
    out[count++] = rest.substr(0, next);
    return next == std::string_view::npos ? count : n + 1;
}

// A number of digits only, within 64 bits.
bool parseNumber(std::string_view s, int64_t& value) {
    // Eighteen digits reach at most 10^18 - 1, below the 64-bit limit of about 9.2 * 10^18, so the
    // loop needs no overflow check. Signs and empty text are refused, and value is left alone on
    // failure.
    if (s.empty() || s.size() > 18)
        return false;
    int64_t v = 0;
    for (const char c : s) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    value = v;
    return true;
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && text::isSpace(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && text::isSpace(s.back()))
        s.remove_suffix(1);
    return s;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The attributes the grouping reads, from column 9.
struct Attributes {
    // Views into the line as it stands, not yet percent-decoded; a key that is absent leaves its
    // view empty.
    std::string_view id, name, parent;                // GFF3
    std::string_view transcriptId, geneId;            // GTF
    bool gff3 = false;
};

// GFF3: "key=value;key=value", no quotes. False for a pair without '='.
bool readGff3(std::string_view col, Attributes& a) {
    while (!col.empty()) {
        // Splitting comes before any decoding, so a ';' or ',' written as %3B or %2C stays inside
        // its value.
        const size_t semi = col.find(';');
        const std::string_view pair = trimmed(col.substr(0, semi));
        col = semi == std::string_view::npos ? std::string_view() : col.substr(semi + 1);
        if (pair.empty())
            continue;
        const size_t eq = pair.find('=');
        if (eq == std::string_view::npos || eq == 0)
            return false;
        const std::string_view key = pair.substr(0, eq), value = pair.substr(eq + 1);
        // Of several parents only the first is kept: "Parent=t1,t2" gives t1. A key given twice
        // keeps its last value.
        if (key == "ID")
            a.id = value;
        else if (key == "Name")
            a.name = value;
        else if (key == "Parent")
            a.parent = value.substr(0, value.find(','));
    }
    return true;
}

// GTF: 'key "value"; key value;' (a quoted value may hold ';'). False for a
// key without a value or an unclosed quote.
bool readGtf(std::string_view col, Attributes& a) {
    size_t i = 0;
    const size_t n = col.size();
    auto skipSpace = [&] {
        while (i < n && text::isSpace(col[i]))
            ++i;
    };
    for (;;) {
        skipSpace();
        while (i < n && col[i] == ';') {
            ++i;
            skipSpace();
        }
        if (i == n)
            return true;
        const size_t k = i;
        while (i < n && !text::isSpace(col[i]) && col[i] != ';' && col[i] != '"')
            ++i;
        const std::string_view key = col.substr(k, i - k);
        skipSpace();
        if (key.empty() || i == n || col[i] == ';')
            return false;
        std::string_view value;
        if (col[i] == '"') {
            const size_t close = col.find('"', i + 1);
            if (close == std::string_view::npos)
                return false;
            value = col.substr(i + 1, close - i - 1);
            i = close + 1;
        } else {
            const size_t v = i;
            while (i < n && !text::isSpace(col[i]) && col[i] != ';')
                ++i;
            value = col.substr(v, i - v);
        }
        if (key == "transcript_id")
            a.transcriptId = value;
        else if (key == "gene_id")
            a.geneId = value;
        // Only ';' or the end may follow a value, so 'gene_id "a" "b"' is refused.
        skipSpace();
        if (i < n && col[i] != ';')
            return false;
    }
}

// Column 9 in its dialect: GFF3 when its first key is followed by '='.
bool readAttributes(std::string_view col, Attributes& a) {
    const std::string_view t = trimmed(col);
    // Whichever of these characters comes first decides: 'ID=x' stops at '=', while 'gene_id
    // "a=b"' stops at the blank, so a '=' inside a GTF value does not mislead. An empty column is
    // read as GTF without attributes.
    const size_t stop = t.find_first_of("= \t\";");
    a.gff3 = stop != std::string_view::npos && t[stop] == '=';
    return a.gff3 ? readGff3(t, a) : readGtf(t, a);
}

// A type that is a whole unit (a gene, a transcript), not a part of one.
bool wholeUnit(std::string_view type) {
    // Matching the tail also takes in types such as pseudogene and mRNA. Grouper::add gives such a
    // feature a piece of its own even when it names a parent, so an mRNA is not joined into its
    // gene.
    return endsWith(type, "gene") || endsWith(type, "RNA") || endsWith(type, "transcript");
}

void append(std::string& s, std::string_view a, int64_t from, int64_t to) {
    s.append(a);
    text::appendNumber(s, from);
    s += '-';
    text::appendNumber(s, to);
}

}  // namespace

bool isAnnotationFileName(std::string_view path) {
    if (endsWith(path, ".gz"))
        path.remove_suffix(3);
    return endsWith(path, ".gff") || endsWith(path, ".gff3") || endsWith(path, ".gtf");
}

// One empty item fails the whole list: "", "exon,,CDS" and "exon," are all refused. types_ is
// replaced only once the list has been read to its end, so a failure keeps the old set.
bool TypeSet::parse(std::string_view list) {
    std::vector<std::string> types;
    for (;;) {
        const size_t comma = list.find(',');
        const std::string_view t = list.substr(0, comma);
        if (t.empty())
            return false;
        types.emplace_back(t);
        if (comma == std::string_view::npos)
            break;
        list.remove_prefix(comma + 1);
    }
    types_ = std::move(types);
    return true;
}

bool TypeSet::has(std::string_view type) const {
    return std::find(types_.begin(), types_.end(), type) != types_.end();
}

std::string percentDecoded(std::string_view s) {
    std::string out;
    // The copy is needed because the view may point into out, which ends with this call.
    return std::string(percentDecode(s, out));
}

// Returns s itself when it holds no '%', otherwise a view of out, so the result lasts only as long
// as the text behind it. s must not lie in out, which is cleared before s is read.
std::string_view percentDecode(std::string_view s, std::string& out) {
    if (s.find('%') == std::string_view::npos)
        return s;
    out.clear();
    for (size_t i = 0; i < s.size(); ++i) {
        int hi = -1, lo = -1;
        // A '%' without two hex digits after it is kept as it is: "5%" stays, "%2C" becomes ','.
        // Decoding is done once, so "%2541" gives "%41".
        if (s[i] == '%' && i + 2 < s.size() && (hi = hexValue(s[i + 1])) >= 0 &&
            (lo = hexValue(s[i + 2])) >= 0) {
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Columns 1 to 8 are checked before the type is looked up, so a malformed line is kBad even when
// its type is not wanted. Column 9 is read for wanted types only. f is written after the last
// check, so kSkip and kBad leave it unchanged.
GffLine parseGffLine(std::string_view line, const TypeSet& types, Feature& f) {
    while (!line.empty() && text::isSpace(line.back()))
        line.remove_suffix(1);
    if (line.empty())
        return GffLine::kSkip;
    if (line[0] == '#') {
        const std::string_view fasta = "##FASTA";
        return line.substr(0, fasta.size()) == fasta && trimmed(line.substr(fasta.size())).empty()
                   ? GffLine::kFastaStart
                   : GffLine::kSkip;
    }
    std::string_view col[9];
    const size_t n = splitFields(line, '\t', col, 9);
    // Column 9 may be missing; a tenth is no GFF.
    if (n < 8 || n > 9)
        return GffLine::kBad;
    int64_t start = 0, end = 0;
    if (col[0].empty() || col[2].empty() || !parseNumber(col[3], start) ||
        !parseNumber(col[4], end) || start < 1 || start > end)
        return GffLine::kBad;
    for (const char c : col[0]) {
        if (text::isSpace(c))
            return GffLine::kBad;
    }
    const std::string_view strand = col[6], phase = col[7];
    if (strand.size() != 1 || std::string_view("+-.?").find(strand[0]) == std::string_view::npos)
        return GffLine::kBad;
    if (phase.size() != 1 || std::string_view(".012").find(phase[0]) == std::string_view::npos)
        return GffLine::kBad;
    if (!types.has(col[2]))
        return GffLine::kSkip;
    Attributes a;
    if (n == 9 && !readAttributes(col[8], a))
        return GffLine::kBad;
    f.seqid = col[0];
    f.type = col[2];
    f.start = start;
    f.end = end;
    // '.' and '?' count as forward, so within a group they clash only with '-'.
    f.strand = strand[0] == '-' ? '-' : '+';
    if (a.gff3) {
        // Parent and id each have their own buffer, since both may need decoding and are used
        // together.
        f.parent = percentDecode(a.parent, f.parentBuffer);
        f.id = percentDecode(!a.id.empty() ? a.id : a.name, f.idBuffer);
    } else {
        // A GTF line names its transcript as parent. Without a transcript_id the parent is empty,
        // so the feature becomes a piece of its own, named by its gene_id.
        f.parent = a.transcriptId;
        f.id = !a.transcriptId.empty() ? a.transcriptId : a.geneId;
    }
    return GffLine::kFeature;
}

extraction::BedLine parseBedBlocks(std::string_view line, extraction::MapRow& row) {
    const extraction::BedLine kind = extraction::parseBedLine(line, row);
    if (kind != extraction::BedLine::kRegion)
        return kind;
    while (!line.empty() && text::isSpace(line.back()))
        line.remove_suffix(1);
    std::string_view col[12];
    if (splitFields(line, '\t', col, 12) < 12)
        return kind;
    const bool reverse = row.strand == '-';
    // Back to BED's 0-based start: a row from 101 to 200, or from 200 to 101 in reverse, gives
    // start 100 and end 200.
    const int64_t start = (reverse ? row.to : row.from) - 1;
    const int64_t end = reverse ? row.from : row.to;
    int64_t count = 0;
    if (row.empty || !parseNumber(trimmed(col[9]), count) || count < 1)
        return extraction::BedLine::kBad;
    // "10,20," and "10,20" alike.
    auto list = [count](std::string_view s, std::vector<int64_t>& out) {
        s = trimmed(s);
        if (!s.empty() && s.back() == ',')
            s.remove_suffix(1);
        out.clear();
        for (;;) {
            const size_t comma = s.find(',');
            int64_t v = 0;
            if (!parseNumber(s.substr(0, comma), v))
                return false;
            out.push_back(v);
            if (comma == std::string_view::npos)
                break;
            s.remove_prefix(comma + 1);
        }
        return static_cast<int64_t>(out.size()) == count;
    };
    std::vector<int64_t> sizes, starts;
    if (!list(col[10], sizes) || !list(col[11], starts))
        return extraction::BedLine::kBad;
    std::vector<extraction::Block>& blocks = row.blocks;
    blocks.clear();
    for (int64_t i = 0; i < count; ++i) {
        // Block starts count from the line's start: with start 100, offset 50 and size 10 the
        // block is 151-160. Offsets are digits only and so never negative, which leaves just the
        // upper end to check.
        const int64_t from = start + starts[i] + 1, to = start + starts[i] + sizes[i];
        if (sizes[i] < 1 || to > end)
            return extraction::BedLine::kBad;
        blocks.push_back({from, to});
    }
    std::sort(blocks.begin(), blocks.end(),
              [](const extraction::Block& a, const extraction::Block& b) { return a.from < b.from; });
    // After sorting, comparing neighbours finds any overlap. Blocks that only touch, such as
    // 101-110 and 111-120, pass.
    for (size_t i = 1; i < blocks.size(); ++i) {
        if (blocks[i].from <= blocks[i - 1].to)
            return extraction::BedLine::kBad;
    }
    const int64_t lo = blocks.front().from, hi = blocks.back().to;
    // The region shrinks to its outermost blocks, taken before a single block is cleared below. In
    // reverse only from and to change places; the blocks stay ascending.
    row.from = reverse ? hi : lo;
    row.to = reverse ? lo : hi;
    // One block is one range: a row like any other.
    if (blocks.size() == 1)
        blocks.clear();
    return kind;
}

// ---------------------------------------------------------------------------
// Grouping
// ---------------------------------------------------------------------------

void Grouper::add(const Feature& f, long lineNo) {
    // A new sequence id closes every waiting group. parents_ is kept and is keyed by the parent's
    // name alone, which is how a parent that returns later is noticed.
    if (f.seqid != seqid_) {
        release();
        seqid_.assign(f.seqid);
    }
    const bool own = f.parent.empty() || wholeUnit(f.type);
    size_t* slot = nullptr;
    if (!own) {
        // A parent's features come one after another, mostly: no lookup.
        size_t at = last_;
        if (at >= held_.size() || held_[at].name != f.parent) {
            key_.assign(f.parent);
            // A new name gets the index held_.size(), the place its group takes when pushed at the
            // end of this call. slot points into parents_, so its entries must keep their
            // addresses while other parents are inserted.
            const auto [it, fresh] = parents_.try_emplace(key_, held_.size());
            at = it->second;
            slot = &it->second;
            if (!fresh && at == kWritten) {
                // The message is given once per parent; its later features are then dropped
                // silently. It waits in held_ like a group, so it comes out in its place among the
                // rows.
                it->second = kRefused;
                Group m;
                m.message = "parent '" + key_ + "' continues on '" + seqid_ + "' at line ";
                text::appendNumber(m.message, lineNo);
                m.message += " after its piece was written: those features are not extracted\n";
                held_.push_back(std::move(m));
                return;
            }
            if (!fresh && at == kRefused)
                return;
        }
        if (at < held_.size()) {
            Group& g = held_[at];
            g.mixedStrands = g.mixedStrands || g.strand != f.strand;
            g.blocks.push_back({f.start, f.end});
            ++heldFeatures_;
            last_ = at;
            return;
        }
    }
    Group g;
    g.name.assign(own ? f.id : f.parent);
    g.seqid = seqid_;
    g.strand = f.strand;
    g.slot = slot;
    g.blocks.push_back({f.start, f.end});
    // With nothing held, the piece can go out at once. Otherwise it queues behind groups begun
    // earlier, so rows follow the order of their first features: exon of t1, gene g2, exon of t1
    // gives t1, then g2.
    if (own && held_.empty()) {
        ready_.push_back(std::move(g));
        return;
    }
    if (!own)
        last_ = held_.size();
    ++heldFeatures_;
    held_.push_back(std::move(g));
}

void Grouper::release() {
    for (Group& g : held_) {
        // Once held_ is cleared the stored index would lead to some other group, so it is replaced
        // by the mark that add checks for.
        if (g.slot)
            *g.slot = kWritten;
        ready_.push_back(std::move(g));
    }
    held_.clear();
    heldFeatures_ = 0;
    // No held index is this large, so the next feature with a parent is looked up afresh.
    last_ = SIZE_MAX;
}

void Grouper::finish() {
    // No further sequence id arrives to release the groups of the last sequence.
    release();
}

// Uses g up: its sequence id and, when there are several, its blocks move into the row. On false,
// message is set and row is untouched.
bool Grouper::toRow(Group& g, extraction::MapRow& row, std::string& message) const {
    std::vector<extraction::Block>& b = g.blocks;
    if (g.mixedStrands) {
        message = "parent '" + g.name + "' has features on both strands: not extracted\n";
        return false;
    }
    std::sort(b.begin(), b.end(), [](const extraction::Block& x, const extraction::Block& y) {
        return x.from < y.from || (x.from == y.from && x.to < y.to);
    });
    for (size_t i = 1; i < b.size(); ++i) {
        // Ends are inclusive, so 10-20 and 20-30 overlap while 10-20 and 21-30 do not.
        if (b[i].from <= b[i - 1].to) {
            message = "parent '" + g.name + "' has overlapping features (";
            append(message, "", b[i - 1].from, b[i - 1].to);
            append(message, ", ", b[i].from, b[i].to);
            message += "): not extracted\n";
            return false;
        }
    }
    row.reset();
    row.name = std::move(g.seqid);
    // Names are words, as they are in headers and BED lines: a decoded %20
    // would split the name line.
    const std::string_view word = text::firstWord(g.name);
    if (!word.empty()) {
        row.matchName.assign(word);
        row.named = true;
        row.fields = 4;
    } else {
        row.fields = 3;
    }
    row.strand = g.strand;
    const bool reverse = g.strand == '-';
    // Both ends are read before the swap below takes the blocks out of b.
    row.from = reverse ? b.back().to : b.front().from;
    row.to = reverse ? b.front().from : b.back().to;
    if (b.size() > 1)
        row.blocks.swap(b);
    return true;
}

// kNone says only that nothing is ready now; a later add or finish may bring more. A refused group
// uses up its turn as a kMessage.
Grouper::Out Grouper::next(extraction::MapRow& row, std::string& message) {
    if (!ready_.empty()) {
        Group g = std::move(ready_.front());
        ready_.pop_front();
        if (!g.message.empty()) {
            message = std::move(g.message);
            return Out::kMessage;
        }
        return toRow(g, row, message) ? Out::kRow : Out::kMessage;
    }
    return Out::kNone;
}

}  // namespace annotation
