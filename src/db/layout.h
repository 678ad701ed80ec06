// How a sequence's data lines are laid out, and the letter reader that
// locates a range by the line-width arithmetic and refuses any layout in
// which that arithmetic would point elsewhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "db/dbfile.h"

namespace seqdb {

// How a sequence's data lines are laid out, measured on its first line.
struct Layout {
    enum State { kOk, kNoData, kBroken } state = kNoData;
    int64_t width = 0;      // characters a line, line end excluded
    int64_t term = 1;       // bytes of the line end: 1 ("\n") or 2 ("\r\n")
    int64_t firstEnd = -1;  // offset of the first line's line feed
    bool singleLine = false;
    int64_t brokenAt = -1;
};

// Measures the layout of the data that starts at dataPos; bound is where the
// sequence ends at the latest.
Layout measure(Window& W, int64_t dataPos, int64_t bound);

struct ReadResult {
    int64_t missing = 0;    // wanted characters not read
    bool broken = false;    // the layout cannot locate the range
    int64_t brokenAt = -1;  // offset of the offending line
    int64_t endSeen = -1;   // start of the header or file end that stopped the reading
    int64_t stopPos = -1;   // first byte not consumed
};

// A long read need not hold its letters: readLetters with parts set hands
// them on in parts instead, keeping only what the end of the read needs, and
// notes where each part starts so that readPart can read it again, in any
// order. A part's reading state is that of the one read at that letter, so
// that part after part gives the very letters, and passes the very checks,
// of the read they were cut from.
struct PartStart {
    int64_t letter = 0;  // letters of the read before the part
    int64_t pos = 0, curLine = 0, lastTaken = -1, target = 0;
    bool curChecked = false;
};

struct LetterParts {
    // Letters held before the first part is cut (none is cut from a read of
    // fewer), and the size of the parts after it.
    size_t hold = 0;
    size_t part = 0;
    // Filled by the read: where each part starts; empty when the read was
    // held whole (its letters are then in its output, as without parts).
    std::vector<PartStart> starts;
    // The letters of the first part, kept: only the later ones need to be
    // read again.
    std::string held;
    int64_t total = 0;                // letters of the read, an end mark dropped
    char first = 0, last = 0;         // its first and last letters
    // Where the read was made, for the database to read a part again.
    std::string file;
    int64_t dataPos = 0, bound = 0;
    Layout layout;
    bool gap = false;

    bool cut() const { return !starts.empty(); }
    size_t count() const { return starts.size(); }
    // Letters of part k.
    int64_t size(size_t k) const {
        return (k + 1 < starts.size() ? starts[k + 1].letter : total) - starts[k].letter;
    }
};

// Reads n characters from position lo on of the sequence whose data starts at
// dataPos into out, locating lo by the line-width arithmetic. Every line it
// reads that is followed by another data line must have the measured width,
// and the line holding lo must start right after a line feed: a layout that
// breaks this would put the letters elsewhere, so the read fails instead. An
// IG end mark is never taken.
ReadResult readLetters(Window& W, const Layout& lay, int64_t dataPos, int64_t bound, int64_t lo,
                       int64_t n, std::string& out, bool gap, LetterParts* parts = nullptr);
// Part k of a read that readLetters cut into parts, read again into out
// (replaced); false when the file no longer gives it as it did (it was cut
// short or rewritten since).
bool readPart(Window& W, const Layout& lay, int64_t dataPos, int64_t bound,
              const LetterParts& parts, size_t k, std::string& out, bool gap);

// The bytes [first, last) that the first read of readLetters(lay, dataPos,
// lo, n) asks the window for, margins included: what reading ahead for it
// should fetch. Empty (first == last) when the layout cannot tell.
struct Span {
    int64_t first = 0;
    int64_t last = 0;
};
Span readSpan(const Layout& lay, int64_t dataPos, int64_t lo, int64_t n);

// The number of positions of the sequence whose data starts at dataPos and
// ends at end (the next header, or the end of the text): where the line-width
// arithmetic puts the last character of its last data line, line ends,
// trailing blank lines and an IG end mark not counted. Every character of a
// data line is a position (a letter, or '*', '-'...), so a read of positions
// 1..length takes the whole sequence whatever the gap flag; for text of
// letters it is their number. A last line that the arithmetic cannot place
// counts its characters. 0 when the layout has no data or is broken.
int64_t countPositions(Window& W, const Layout& lay, int64_t dataPos, int64_t end);

// The table of bytes a retrieval takes: letters, or with the gap flag every
// printing character but the blank.
const bool* acceptTable(bool gap);

}  // namespace seqdb
