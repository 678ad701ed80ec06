// Fuzzes extract's annotation maps (GFF3, GTF, BED12 with -split) through the
// map reader and the extractor, against a fixed small database.
//
// Input: a selector byte (bit 0: BED12 -split instead of GFF; bit 1:
// complement; bits 2-3: the feature types), then the map text. Invariants:
// every spliced row has two blocks or more, in genome order, apart, within
// its span, which its from and to give in the strand's direction; the
// extractor writes one record for a row whose blocks all lie in a sequence
// of the database (a row of one range: that starts in one, and is cut at its
// end) and none otherwise, named by the row, and its letters are the
// blocks' letters of a model of the database, joined and reverse-complemented
// on the reverse strand.

#include <algorithm>
#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "BioSequence.h"
#include "cdb.h"
#include "extract/extraction.h"
#include "fuzz_records.h"
#include "fuzz_util.h"
#include "io/blockio.h"
#include "../streamsource.h"

namespace {

const char kDatabase[] =
    ">s1\nACGTACGTAC\nGTAC\n"
    ">s2\nGGGGCCCCAA\nTTTTGGGGAA\nCC\n"
    ">s3\nAAAAAAAAAA\nCCCCCCCCCC\nGGGGGGGGGG\nTTTTTTTTTT\n";

// The database's letters, written apart from it.
const std::map<std::string, std::string> kLetters = {
    {"s1", "ACGTACGTACGTAC"},
    {"s2", "GGGGCCCCAATTTTGGGGAACC"},
    {"s3", "AAAAAAAAAACCCCCCCCCCGGGGGGGGGGTTTTTTTTTT"}};

const char* const kTypes[] = {"exon", "CDS", "exon,CDS", "gene,mRNA"};

std::string reverseComplement(const std::string& s) {
    std::string r(s.rbegin(), s.rend());
    for (char& c : r) {
        switch (c) {
            case 'A': c = 'T'; break;
            case 'C': c = 'G'; break;
            case 'G': c = 'C'; break;
            case 'T': c = 'A'; break;
            default: break;
        }
    }
    return r;
}

using fuzzutil::Record;
using fuzzutil::readRecords;

void checkRow(const extraction::MapRow& r) {
    FUZZ_CHECK(r.strand == '+' || r.strand == '-', "strand of " + r.name);
    // An empty BED interval is a point, between its from and to.
    if (r.empty) {
        FUZZ_CHECK(r.blocks.empty(), "an empty interval with blocks");
        return;
    }
    const int64_t lo = r.strand == '-' ? r.to : r.from, hi = r.strand == '-' ? r.from : r.to;
    FUZZ_CHECK(lo >= 1 && lo <= hi, "span of " + r.name);
    if (r.blocks.empty())
        return;
    FUZZ_CHECK(r.blocks.size() >= 2, "a spliced row of one block");
    FUZZ_CHECK(r.blocks.front().from == lo && r.blocks.back().to == hi, "blocks span the row");
    for (size_t i = 0; i < r.blocks.size(); ++i) {
        FUZZ_CHECK(r.blocks[i].from <= r.blocks[i].to, "an empty block");
        FUZZ_CHECK(i == 0 || r.blocks[i].from > r.blocks[i - 1].to, "blocks out of order");
    }
}

// The letters the model gives a row; false when it gives none: the sequence
// is not there, or a block lies past its end.
bool modelLetters(const extraction::MapRow& r, bool complement, std::string& out) {
    const auto it = kLetters.find(r.name);
    if (it == kLetters.end() || r.empty)
        return false;
    std::vector<extraction::Block> blocks = r.blocks;
    if (blocks.empty())
        blocks.push_back(r.strand == '-' ? extraction::Block{r.to, r.from}
                                         : extraction::Block{r.from, r.to});
    out.clear();
    const int64_t n = static_cast<int64_t>(it->second.size());
    for (const extraction::Block& b : blocks) {
        // One range is cut at the sequence's end, as a map row is; a spliced
        // piece with a block past it is not extracted at all.
        if (b.from > n || (b.to > n && r.blocks.size() > 1))
            return false;
        const int64_t to = std::min(b.to, n);
        out += it->second.substr(static_cast<size_t>(b.from - 1),
                                 static_cast<size_t>(to - b.from + 1));
    }
    if ((r.strand == '-') != complement)
        out = reverseComplement(out);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    static const std::string dbPath = [] {
        const std::string p = fuzzutil::scratchFile("db.fa");
        fuzzutil::writeFile(p, std::string(kDatabase));
        return p;
    }();
    extraction::Settings settings;
    settings.split = (data[0] & 1) != 0;
    settings.bed = settings.split;
    settings.gff = !settings.split;
    settings.complement = (data[0] & 2) != 0;
    settings.types = kTypes[(data[0] >> 2) & 3];
    const std::string mapText(reinterpret_cast<const char*>(data + 1), size - 1);

    std::vector<extraction::MapRow> rows;
    {
        std::istringstream text(mapText);
        testutil::StreambufSource source(text.rdbuf());
        blockio::Input in(source, size % 2 == 0 ? extraction::kMapBlockSize : 16);
        extraction::MapReader reader(in, settings.bed);
        reader.readAnnotation(settings);
        extraction::MapRow row;
        while (reader.next(row)) {
            checkRow(row);
            rows.push_back(row);
        }
    }

    std::remove((dbPath + ".idx").c_str());
    CDb db(dbPath.c_str());
    for (const extraction::MapRow& row : rows) {
        std::ostringstream out;
        {
            blockio::Output sink(out.rdbuf(), 100);
            extraction::Extractor extractor(settings, db, sink);
            extractor.extract(row);
            FUZZ_CHECK(sink.sync(), "the output failed");
        }
        const std::vector<Record> got = readRecords(out.str());
        std::string want;
        const std::string name = row.named ? row.matchName : row.name;
        // A name IG cannot carry (it would read back as a comment line) is
        // left out of IG output.
        if (!modelLetters(row, settings.complement, want) || name[0] == ';') {
            FUZZ_CHECK(got.empty(), "a record for a row outside the database");
            continue;
        }
        FUZZ_CHECK(got.size() == 1, "records for one row: " + std::to_string(got.size()));
        FUZZ_CHECK(got[0].letters == want, "letters " + got[0].letters + " for " + want);
        FUZZ_CHECK(got[0].name == name, "name " + got[0].name);
        FUZZ_CHECK(row.blocks.empty() || (got[0].from == 0 && got[0].to == 0),
                   "a spliced piece with a FRAGMENT annotation");
    }
    return 0;
}
