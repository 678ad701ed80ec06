// How a sequence's data lines are laid out, and the letter reader that
// locates a range by the line-width arithmetic and refuses any layout in
// which that arithmetic would point elsewhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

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

// Reads n characters from position lo on of the sequence whose data starts at
// dataPos into out, locating lo by the line-width arithmetic. Every line it
// reads that is followed by another data line must have the measured width,
// and the line holding lo must start right after a line feed: a layout that
// breaks this would put the letters elsewhere, so the read fails instead. An
// IG end mark is never taken.
ReadResult readLetters(Window& W, const Layout& lay, int64_t dataPos, int64_t bound, int64_t lo,
                       int64_t n, std::string& out, bool gap);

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
