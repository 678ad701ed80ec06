// The run of extract: the database opened, the map read, and its rows
// extracted one after another, read ahead of their extraction, or in chunks
// over the run's two threads.
#include <deque>
#include <string>

#include "cdb.h"
#include "extract/extraction.h"
#include "extract/inchunks.h"
#include "io/blockio.h"
#include "io/report.h"

namespace extraction {

namespace {

// Rows read this far ahead of the one being extracted, so that the bytes
// they need are read (or their compressed blocks inflated) meanwhile.
constexpr size_t kRowsAhead = CDb::kRegionsAhead;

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
            report::text(a.before);
        extractor.extract(a.row);
        refill();
    }
    if (!out.failed() && !more && !pending.empty())
        report::text(pending);
    reader.deferMessages(nullptr);
}

}  // namespace

long run(const Settings& settings, blockio::Input& map, const std::string& dbName,
         blockio::Output& out) {
    CDbOptions options;
    options.indexPath = settings.indexPath;
    CDb db(dbName.c_str(), options);
    Extractor extractor(settings, db, out);
    MapReader reader(map, settings.bed);
    reader.setName(settings.mapName);
    if (settings.regionList)
        reader.readRegionList(
            [&db](const std::string& name) { return db.contains(name.c_str()); });
    else if (settings.gff || settings.split)
        reader.readAnnotation(settings);
    MapRow row;
    while (!out.failed() && reader.next(row)) {
        extractor.extract(row);
        if (chunksPay(db)) {
            extractInChunks(reader, extractor, db, settings, dbName, options, out);
            break;
        }
        if (db.readsAhead()) {
            extractReadingAhead(reader, extractor, out);
            break;
        }
    }
    extractor.finish();
    // A map that gave nothing at all was most likely meant as another kind.
    if (reader.regions() == 0 && reader.badRows() == 0 && !map.failed())
        report::text(noRegionsMessage(settings, reader.firstSkipped()));
    return extractor.written();
}

}  // namespace extraction
