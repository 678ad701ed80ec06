// What the black-box tests of extract's map and output forms share: FASTA
// records to build databases from, the letters of a database text by name,
// the piece a range of them gives, the pieces of IG or FASTA output, and the
// bad-row message.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "testutil.h"

namespace cuts {

inline std::string fastaRecord(const std::string& header, const std::string& body,
                               size_t width) {
    std::string s = ">" + header + "\n";
    for (size_t at = 0; at < body.size(); at += width)
        s += body.substr(at, width) + "\n";
    return s;
}

// Sequence name -> data lines joined without their line feeds.
inline std::map<std::string, std::string> lettersByName(const std::string& databaseText) {
    std::map<std::string, std::string> m;
    for (const testutil::SeqRecord& r : testutil::readRecords(databaseText))
        m[r.name] += r.letters;
    return m;
}

// The piece the database gives for (first, second), named `as`.
inline testutil::Piece cut(const std::map<std::string, std::string>& db, const std::string& name,
                           long first, long second, const std::string& as = "") {
    const testutil::ExpectedPiece e = testutil::expectedPiece(db.at(name), first, second, false);
    return {as.empty() ? name : as, e.from, e.to, e.letters};
}

// The pieces of IG or FASTA text, named by the first word of the name.
inline std::vector<testutil::Piece> parse(const std::string& text) {
    std::vector<testutil::Piece> pieces;
    for (const testutil::SeqRecord& r : testutil::readRecords(text))
        pieces.push_back({r.name, r.from, r.to, r.letters});
    return pieces;
}

inline std::string badRow(long lineNo, const std::string& line) {
    return "Bad map row #" + std::to_string(lineNo) + " :\n" + line + "\n";
}

}  // namespace cuts
