// The rows of a map extracted on the run's two threads: rows are gathered in
// chunks, each chunk extracted by one thread into output held until its
// turn, and the chunks handed on in map order, their messages with them.
#pragma once

#include <string>

#include "cdb.h"
#include "extract/extraction.h"
#include "io/blockio.h"

namespace extraction {

// True when the run may extract its rows in chunks: a second thread is
// allowed, and the database is a plain file read out of a mapping, which a
// second database on the helper thread maps as well.
bool chunksPay(const CDb& db);

// Extracts the rest of the map as extractor would, row after row: the same
// output, messages and order. A row goes into a chunk when the extractor
// calls it independent and the database has settled its sequence (the rows
// before showed its entry sound); any other row is extracted by extractor
// itself once the chunks before it are handed on. The helper thread's
// database is opened on dbName with options (its index never written), and
// hands back to this thread any row it cannot take exactly as db would.
void extractInChunks(MapReader& reader, Extractor& extractor, CDb& db, const Settings& settings,
                     const std::string& dbName, const CDbOptions& options, blockio::Output& out);

}  // namespace extraction
