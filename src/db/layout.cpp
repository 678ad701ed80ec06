#include "db/layout.h"

#include <algorithm>
#include <cstring>

#include "seq/simd.h"
#include "seq/text.h"

#if SEQ_SIMD_X86
#include <immintrin.h>
#endif

namespace seqdb {

namespace {

// Bytes read around a range, so that the flanks of a region hit the buffer.
constexpr size_t kFetchMargin = 64;

// Which bytes a retrieval takes: letters, or with the gap flag every printing
// character but the blank.
struct AcceptTables {
    bool letters[256];
    bool printing[256];
    AcceptTables() {
        for (int c = 0; c < 256; ++c) {
            letters[c] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
            printing[c] = c >= 33 && c <= 126;
        }
    }
};
const AcceptTables kAccept;


// True when every byte of p[0..n) is one that a retrieval takes; written as
// range tests so that the compiler can vectorise it.
bool allAccepted(const char* p, size_t n, bool gap) {
    unsigned bad = 0;
    if (gap) {
        for (size_t i = 0; i < n; ++i)
            bad |= static_cast<unsigned char>(p[i] - 33) >= 94;
    } else {
        for (size_t i = 0; i < n; ++i) {
            bad |= static_cast<unsigned char>((p[i] | 0x20) - 'a') >= 26;
        }
    }
    return bad == 0;
}

// Copies n bytes from src to dst and tells whether every one of them is a
// byte that a retrieval takes: the test and the copy share one pass.
bool copyAccepted(char* dst, const char* src, size_t n, bool gap) {
#if SEQ_SIMD_X86
    if (n >= 16) {
        // Signed compares: bytes of 128 and above are negative, so they fail
        // both range tests like the scalar form.
        const __m128i lo = gap ? _mm_set1_epi8(32) : _mm_set1_epi8('a' - 1);
        const __m128i hi = gap ? _mm_set1_epi8(127) : _mm_set1_epi8('z' + 1);
        const __m128i fold = gap ? _mm_setzero_si128() : _mm_set1_epi8(0x20);
        __m128i ok = _mm_set1_epi8(-1);
        auto step = [&](size_t i) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), v);
            const __m128i f = _mm_or_si128(v, fold);
            ok = _mm_and_si128(ok, _mm_and_si128(_mm_cmpgt_epi8(f, lo), _mm_cmplt_epi8(f, hi)));
        };
        size_t i = 0;
        for (; i + 16 <= n; i += 16)
            step(i);
        if (i < n)
            step(n - 16);  // the last vector overlaps the one before
        return _mm_movemask_epi8(ok) == 0xFFFF;
    }
#endif
    std::memcpy(dst, src, n);
    return allAccepted(src, n, gap);
}

// What runLines() returns when a byte of the lines is one a retrieval does not
// take: the caller then goes a line at a time.
constexpr size_t kRunRefused = ~size_t(0);

#if SEQ_SIMD_X86
// Copies of n >= 32 bytes, 32 at a time (the last step overlapping the one
// before), that remember whether every byte copied is one a retrieval takes.
class Avx2Copier {
public:
    SEQ_TARGET_AVX2 explicit Avx2Copier(bool gap)
        : lo_(gap ? _mm256_set1_epi8(32) : _mm256_set1_epi8('a' - 1)),
          hi_(gap ? _mm256_set1_epi8(127) : _mm256_set1_epi8('z' + 1)),
          fold_(gap ? _mm256_setzero_si256() : _mm256_set1_epi8(0x20)),
          ok_(_mm256_set1_epi8(-1)) {}

    SEQ_TARGET_AVX2 void copy(char* dst, const char* src, size_t n) {
        size_t i = 0;
        for (; i + 32 <= n; i += 32)
            step(dst + i, src + i);
        if (i < n)
            step(dst + n - 32, src + n - 32);
    }
    SEQ_TARGET_AVX2 bool allTaken() const { return _mm256_movemask_epi8(ok_) == -1; }

private:
    SEQ_TARGET_AVX2 void step(char* dst, const char* src) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), v);
        const __m256i f = _mm256_or_si256(v, fold_);
        ok_ = _mm256_and_si256(
            ok_, _mm256_and_si256(_mm256_cmpgt_epi8(f, lo_), _mm256_cmpgt_epi8(hi_, f)));
    }

    const __m256i lo_, hi_, fold_;
    __m256i ok_;
};

// copyAccepted() 32 bytes at a time.
SEQ_TARGET_AVX2 inline bool copyAcceptedAvx2(char* dst, const char* src, size_t n, bool gap) {
    if (n < 32)
        return copyAccepted(dst, src, n, gap);
    Avx2Copier c(gap);
    c.copy(dst, src, n);
    return c.allTaken();
}

// A run of whole lines of width w (at least 32) and line end term from p on,
// each followed within `room` bytes by its line end and the next line's first
// byte, which is no header mark: at most `most` lines, their letters copied
// to dst one line after another and checked together. Returns how many.
SEQ_TARGET_AVX2 inline size_t runLinesAvx2(char* dst, const char* p, size_t room, size_t most,
                                           size_t w, size_t term, bool gap) {
    const size_t lineLen = w + term;
    Avx2Copier c(gap);
    size_t k = 0;
    for (; k < most && (k + 1) * lineLen < room; ++k) {
        const char* q = p + k * lineLen;
        if (q[lineLen - 1] != '\n' || (term == 2 && q[w] != '\r') || text::isHeaderMark(q[lineLen]))
            break;
        c.copy(dst + k * w, q, w);
    }
    return c.allTaken() ? k : kRunRefused;
}
#endif

// The copy of whole lines: copyAccepted() with the widest vectors allowed,
// and where they are wide enough, runs of lines at once.
struct PlainCopy {
    static bool copy(char* dst, const char* src, size_t n, bool gap) {
        return copyAccepted(dst, src, n, gap);
    }
    static size_t runLines(char*, const char*, size_t, size_t, size_t, size_t, bool) { return 0; }
};
#if SEQ_SIMD_X86
struct Avx2Copy {
    SEQ_TARGET_AVX2 static bool copy(char* dst, const char* src, size_t n, bool gap) {
        return copyAcceptedAvx2(dst, src, n, gap);
    }
    SEQ_TARGET_AVX2 static size_t runLines(char* dst, const char* p, size_t room, size_t most,
                                           size_t w, size_t term, bool gap) {
        return w >= 32 ? runLinesAvx2(dst, p, room, most, w, term, gap) : 0;
    }
};
#endif

// True when only blank lines lie between pos (a line start) and the next
// header, the bound or the end of the file: pos is past the sequence's data.
bool endOfSequenceAt(Window& W, int64_t pos, int64_t bound) {
    for (;;) {
        if (pos >= bound)
            return true;
        size_t avail;
        const char* p = W.at(pos, 2, avail);
        if (!avail || text::isHeaderMark(*p))
            return true;
        if (*p == '\n') {
            pos += 1;
        } else if (*p == '\r' && avail >= 2 && p[1] == '\n') {
            pos += 2;
        } else {
            return false;
        }
    }
}

// The line [start, e) (e its line feed) is consistent when it has the
// measured width or is the last data line of its sequence.
bool lineFits(Window& W, const Layout& lay, int64_t start, int64_t e, int64_t bound) {
    const int64_t rawWidth = lay.width + lay.term - 1;
    if (e - start == rawWidth && (lay.term == 1 || W.byteAt(e - 1) == '\r'))
        return true;
    return endOfSequenceAt(W, e + 1, bound);
}

// pos does not follow a line feed. True when a header line starts between
// the sequence's first line (ending at firstEnd) and pos, within a bounded
// look back: pos is then past the end of the sequence, not in a broken layout.
bool pastSequenceEnd(Window& W, int64_t pos, int64_t firstEnd) {
    constexpr int64_t kLookBack = 64 * 1024;
    const int64_t lo = std::max(firstEnd + 1, pos - kLookBack);
    if (pos <= lo)
        return false;
    size_t avail;
    const char* p = W.at(lo, static_cast<size_t>(pos - lo), avail);
    const int64_t n = std::min<int64_t>(static_cast<int64_t>(avail), pos - lo);
    for (int64_t i = 0; i < n; ++i) {
        if (text::isHeaderMark(p[i]) && (i > 0 ? p[i - 1] == '\n' : lo == firstEnd + 1))
            return true;
    }
    return false;
}

// Bytes likely needed from a position on when `left` characters are wanted:
// their lines, and the rest of the last one for its check.
int64_t estimate(const Layout& lay, int64_t left) {
    const int64_t c = std::min<int64_t>(left, static_cast<int64_t>(kMaxRead));
    return std::min<int64_t>(c + (c / lay.width + 2) * lay.term + lay.width + 2,
                             static_cast<int64_t>(kMaxRead));
}

// The first read of a retrieval: position lo lies on line lineIdx, col
// characters after its start; the read starts at `first` (lo itself on the
// first line, else the line feed before the line it checks) and is expected
// to reach `target`. Not valid when the offsets would pass the largest one.
struct FirstRead {
    bool valid = false;
    int64_t lineIdx = 0, col = 0, lineStart = 0, first = 0, target = 0;
};

FirstRead firstRead(const Layout& lay, int64_t dataPos, int64_t lo, int64_t n) {
    FirstRead f;
    const int64_t lineLen = lay.width + lay.term;
    f.lineIdx = (lo - 1) / lay.width;
    f.col = (lo - 1) % lay.width;
    if (f.lineIdx > (kNoEnd - dataPos) / lineLen)
        return f;
    f.valid = true;
    f.lineStart = dataPos + f.lineIdx * lineLen;
    if (f.lineIdx == 0) {
        f.first = dataPos + f.col;
        f.target = f.first + estimate(lay, n);
    } else {
        f.first = f.lineIdx >= 2 ? f.lineStart - lineLen - 1 : f.lineStart - 1;
        f.target = f.lineStart + f.col + estimate(lay, n);
    }
    return f;
}

// True when the character taken at pos is an IG end mark: the last character
// of the sequence's last data line.
bool isEndMark(Window& W, int64_t pos, int64_t bound) {
    int64_t q = pos + 1;
    const int b = W.byteAt(q);
    if (b == '\r' && W.byteAt(q + 1) == '\n') {
        q += 2;
    } else if (b == '\n') {
        q += 1;
    } else if (b >= 0 && q < bound) {
        return false;
    }
    return endOfSequenceAt(W, q, bound);
}

// The phases of one read. The state they share: the position reached, the
// line it lies on, whether that line's width has been checked, how far the
// buffer is expected to reach, and the last position taken.
class LetterReader {
public:
    LetterReader(Window& W, const Layout& lay, int64_t dataPos, int64_t bound, std::string& out,
                 bool gap, LetterParts* parts = nullptr)
        : W_(W), lay_(lay), dataPos_(dataPos), bound_(bound), out_(out), gap_(gap),
          accept_(acceptTable(gap)), parts_(parts) {}

    ReadResult read(int64_t lo, int64_t n) {
        R_.missing = n;
        if (parts_)
            parts_->starts.clear();
        if (!locate(lo, n))
            return R_;
        start_ = here(0);
        if (!copyAll())
            return R_;
        R_.stopPos = pos_;
        if (!checkStopLine())
            return R_;
        dropEndMark();
        if (parts_ && parts_->cut()) {
            parts_->total = counted_ + static_cast<int64_t>(out_.size());
            parts_->last = out_.back();
            out_.clear();
            // A part cut where no letter followed, or only an end mark.
            while (parts_->starts.back().letter >= parts_->total)
                parts_->starts.pop_back();
        }
        return R_;
    }

    // Part k of a read cut into parts, from the state the read had there.
    bool readPart(const LetterParts& parts, size_t k) {
        const PartStart& s = parts.starts[k];
        pos_ = s.pos;
        curLine_ = s.curLine;
        curChecked_ = s.curChecked;
        lastTaken_ = s.lastTaken;
        target_ = s.target;
        R_.missing = parts.size(k);
        out_.clear();
        out_.reserve(static_cast<size_t>(R_.missing));
        return copyAll() && R_.missing == 0;
    }

private:
    enum class Step { kNone, kProgress, kStop, kBroken };

    int64_t estimate(int64_t left) const { return seqdb::estimate(lay_, left); }

    bool broken(int64_t at) {
        R_.broken = true;
        R_.brokenAt = at;
        return false;
    }

    // Finds the byte of position lo; false when it is not in the sequence
    // (or the layout cannot tell).
    bool locate(int64_t lo, int64_t n) {
        const FirstRead f = firstRead(lay_, dataPos_, lo, n);
        if (!f.valid || f.lineStart >= bound_)
            return false;
        out_.reserve(out_.size() +
                     static_cast<size_t>(std::min<int64_t>(n, static_cast<int64_t>(kMaxRead))));
        size_t avail;
        target_ = f.target;
        // A refill reads at most kMaxRead wanted bytes: past that, the margin
        // after grows so that the buffer still reaches the target, which the
        // copy asks for from lo on (readSpan() announces the same stretch).
        const int64_t want = target_ - f.first;
        const int64_t over = std::max<int64_t>(0, want - static_cast<int64_t>(kMaxRead));
        W_.at(f.first, static_cast<size_t>(want), avail, kFetchMargin,
              kFetchMargin + static_cast<size_t>(over));
        if (f.lineIdx == 0) {
            // The first line was measured: it holds the width and no line feed.
            pos_ = f.first;
            curLine_ = dataPos_;
            curChecked_ = true;
            return true;
        }
        if (!avail)
            return false;
        return checkLineBefore(f.lineIdx, f.col, f.lineStart, f.lineStart - lay_.width - lay_.term);
    }

    // The line before the one holding lo (X) must be a full data line whose
    // line feed sits right before lineStart; the first line is known to be.
    bool checkLineBefore(int64_t lineIdx, int64_t col, int64_t lineStart, int64_t prevStart) {
        int64_t xEnd = lay_.firstEnd;
        bool xTerminated = true;
        if (lineIdx >= 2) {
            const int b0 = W_.byteAt(prevStart - 1);
            const int b1 = W_.byteAt(prevStart);
            if (b0 == '\n' && (b1 < 0 || text::isHeaderMark(static_cast<char>(b1))))
                return false;  // past the end
            if (b0 != '\n')
                return pastSequenceEnd(W_, lineStart, lay_.firstEnd) ? false : broken(lineStart);
            xEnd = findLineEnd(W_, prevStart, xTerminated);
        }
        const bool xFull = xTerminated && xEnd == lineStart - 1 &&
                           (lay_.term == 1 || W_.byteAt(xEnd - 1) == '\r');
        if (!xFull)
            return startInLastLine(col, lineStart, prevStart, xEnd, xTerminated);
        return startOnLine(col, lineStart);
    }

    // X is not a full line: lo lies further along X when X is the sequence's
    // last line and longer than the width (an IG end mark makes it one
    // longer), provided X belongs to this sequence and not to one after it.
    bool startInLastLine(int64_t col, int64_t lineStart, int64_t prevStart, int64_t xEnd,
                         bool xTerminated) {
        const bool xLast = !xTerminated || endOfSequenceAt(W_, xEnd + 1, bound_);
        if (xTerminated && xEnd < lineStart - 1)
            return xLast ? false : broken(prevStart);  // a short last line: lo is past the end
        if (!xLast)
            return broken(prevStart);
        if (prevStart >= bound_ || pastSequenceEnd(W_, prevStart, lay_.firstEnd))
            return false;
        const int64_t contentEnd =
            (xTerminated && lay_.term == 2 && W_.byteAt(xEnd - 1) == '\r') ? xEnd - 1 : xEnd;
        pos_ = prevStart + lay_.width + col;
        if (pos_ >= contentEnd)
            return false;
        curLine_ = prevStart;
        curChecked_ = true;
        return true;
    }

    // lo is on the line at lineStart: the col characters before it must all
    // lie on that line.
    bool startOnLine(int64_t col, int64_t lineStart) {
        const int b = W_.byteAt(lineStart);
        if (b < 0)
            return false;
        if (text::isHeaderMark(static_cast<char>(b))) {
            R_.endSeen = lineStart;
            return false;
        }
        for (int64_t q = lineStart; q < lineStart + col;) {
            size_t avail;
            const char* s =
                W_.at(q, static_cast<size_t>(std::max<int64_t>(target_ - q, 1)), avail);
            if (!avail)
                return false;
            const size_t k = static_cast<size_t>(
                std::min<int64_t>(static_cast<int64_t>(avail), lineStart + col - q));
            const void* nl = std::memchr(s, '\n', k);
            if (nl) {
                const int64_t e = q + (static_cast<const char*>(nl) - s);
                return endOfSequenceAt(W_, e + 1, bound_) ? false : broken(lineStart);
            }
            q += static_cast<int64_t>(k);
        }
        pos_ = lineStart + col;
        curLine_ = lineStart;
        curChecked_ = false;
        return true;
    }

    // Copies until enough characters are taken or the sequence ends; false
    // when a line proved the layout broken.
    bool copyAll() {
        while (R_.missing > 0 && pos_ < bound_) {
            // A read in parts takes no more letters a step than the part
            // has room for: the part is cut where it is full.
            // Later parts still count for how much the buffer reads ahead.
            int64_t& later = later_;
            later = 0;
            if (parts_) {
                if (out_.size() >= partLimit())
                    cutPart();
                const int64_t room = static_cast<int64_t>(partLimit() - out_.size());
                if (R_.missing > room) {
                    later = R_.missing - room;
                    R_.missing = room;
                }
            }
            const Step s = copyStep();
            const bool partFull = later > 0 && R_.missing == 0;
            R_.missing += later;
            if (s == Step::kBroken)
                return false;
            if (s == Step::kStop && !partFull)
                break;
        }
        return true;
    }

    // One step of the copy: the buffer's whole lines, or a segment.
    Step copyStep() {
        if (target_ <= pos_)
            target_ = pos_ + estimate(R_.missing + later_);
        size_t avail;
        const char* p = W_.at(pos_, static_cast<size_t>(target_ - pos_), avail);
        if (!avail)
            return Step::kStop;
        avail = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(avail), bound_ - pos_));
        if (pos_ >= curLine_ && pos_ < curLine_ + lay_.width) {
            const Step s = wholeLines(p, avail);
            if (s != Step::kNone)
                return s;
        }
        return segment(p, avail);
    }

    // Lines of the measured width, the usual case: the rest of the line that
    // pos is on, and whole lines after it, are copied and checked a vector at
    // a time, their ends verified by position. A line that is not plainly
    // such (shorter or longer, or holding a character that is not taken) is
    // left to segment(): kNone when nothing was taken here.
    Step wholeLines(const char* p, size_t avail) {
#if SEQ_SIMD_X86
        if (avx2_)
            return wholeLinesAvx2(p, avail);
#endif
        return wholeLinesWith<PlainCopy>(p, avail);
    }

#if SEQ_SIMD_X86
    // Every call inlined, so that the AVX2 steps land in an AVX2 function.
    SEQ_TARGET_AVX2 __attribute__((flatten)) Step wholeLinesAvx2(const char* p, size_t avail) {
        return wholeLinesWith<Avx2Copy>(p, avail);
    }
#endif

    template <class Copy>
    Step wholeLinesWith(const char* p, size_t avail) {
        const size_t term = static_cast<size_t>(lay_.term);
        const int64_t width = lay_.width, lineLen = lay_.width + lay_.term;
        // Locals: the stores through the char pointer would otherwise make
        // the compiler reload the members after each line.
        int64_t pos = pos_, line = curLine_, missing = R_.missing, lastTaken = lastTaken_;
        bool checked = curChecked_;
        const size_t base = out_.size();
        out_.resize(base + static_cast<size_t>(std::min<int64_t>(missing, static_cast<int64_t>(avail))));
        char* const dst = &out_[base];
        size_t off = 0, taken = 0;
        Step result = Step::kNone;
        bool runs = true;  // runs of lines may be taken at once
        for (;;) {
            if (runs && pos == line) {
                // Lines wholly taken, and the next line's start before the bound.
                const size_t most = static_cast<size_t>(
                    std::min((missing - 1) / width, (bound_ - pos - 1) / lineLen));
                const size_t k =
                    Copy::runLines(dst + taken, p + off, avail - off, most,
                                   static_cast<size_t>(width), term, gap_);
                if (k == kRunRefused) {
                    runs = false;
                } else if (k > 0) {
                    const int64_t n = static_cast<int64_t>(k);
                    taken += k * static_cast<size_t>(width);
                    missing -= n * width;
                    lastTaken = pos + (n - 1) * lineLen + width - 1;
                    pos += n * lineLen;
                    line = pos;
                    checked = false;
                    off += k * static_cast<size_t>(lineLen);
                }
            }
            const size_t seg = static_cast<size_t>(line + width - pos);
            if (off + seg + term > avail)
                break;
            const char* q = p + off;
            if (q[seg + term - 1] != '\n' || (term == 2 && q[seg] != '\r'))
                break;
            const size_t k = static_cast<size_t>(std::min<int64_t>(missing, static_cast<int64_t>(seg)));
            if (!Copy::copy(dst + taken, q, k, gap_))
                break;
            if (k < seg && !checked && std::memchr(q + k, '\n', seg - k))
                break;  // the range ends inside a line that holds a line feed
            taken += k;
            missing -= static_cast<int64_t>(k);
            lastTaken = pos + static_cast<int64_t>(k) - 1;
            if (missing == 0) {
                pos += static_cast<int64_t>(k);  // stops before the line end, as segment() does
                checked = true;
                result = Step::kStop;
                break;
            }
            pos = line + lineLen;
            line = pos;
            checked = false;
            off += seg + term;
            if (pos >= bound_ ||
                atSequenceEnd(off < avail ? static_cast<unsigned char>(p[off]) : W_.byteAt(pos))) {
                R_.endSeen = pos;
                result = Step::kStop;
                break;
            }
            if (off >= avail)
                break;  // the buffer may have moved
        }
        pos_ = pos;
        curLine_ = line;
        R_.missing = missing;
        lastTaken_ = lastTaken;
        curChecked_ = checked;
        out_.resize(base + taken);
        if (result == Step::kNone && taken > 0)
            result = Step::kProgress;
        return result;
    }

    static bool atSequenceEnd(int b) { return b < 0 || text::isHeaderMark(static_cast<char>(b)); }

    // The general reading: the rest of the current line, or of the buffer,
    // taking the accepted bytes until enough are taken.
    Step segment(const char* p, size_t avail) {
        const char* nl = static_cast<const char*>(std::memchr(p, '\n', avail));
        const size_t seg = nl ? static_cast<size_t>(nl - p) : avail;
        const size_t room =
            static_cast<size_t>(std::min<int64_t>(R_.missing, static_cast<int64_t>(seg)));
        const size_t base = out_.size();
        out_.resize(base + room);
        char* dst = &out_[base];
        size_t k = 0, i = 0;
        std::memcpy(dst, p, room);
        if (allAccepted(dst, room, gap_)) {
            k = i = room;  // the usual case: a stretch of letters taken whole
        } else {
            while (i < seg && k < room) {
                const char c = p[i++];
                dst[k] = c;
                k += accept_[static_cast<unsigned char>(c)];
            }
            out_.resize(base + k);
        }
        if (k > 0) {
            size_t j = i;
            while (!accept_[static_cast<unsigned char>(p[j - 1])])
                --j;
            lastTaken_ = pos_ + static_cast<int64_t>(j) - 1;
        }
        R_.missing -= static_cast<int64_t>(k);
        if (R_.missing == 0) {
            pos_ += static_cast<int64_t>(i);
            return Step::kStop;
        }
        if (!nl) {
            pos_ += static_cast<int64_t>(avail);
            return Step::kProgress;
        }
        const int64_t e = pos_ + static_cast<int64_t>(seg);
        if (!curChecked_ && !lineFits(W_, lay_, curLine_, e, bound_)) {
            broken(curLine_);
            return Step::kBroken;
        }
        pos_ = e + 1;
        curLine_ = pos_;
        curChecked_ = false;
        if (pos_ >= bound_ || atSequenceEnd(W_.byteAt(pos_))) {
            R_.endSeen = pos_;
            return Step::kStop;
        }
        return Step::kProgress;
    }

    // The reading state before the letter `letter` of the read.
    PartStart here(int64_t letter) const {
        PartStart s;
        s.letter = letter;
        s.pos = pos_;
        s.curLine = curLine_;
        s.lastTaken = lastTaken_;
        s.target = target_;
        s.curChecked = curChecked_;
        return s;
    }

    // Letters held when the current part is full: the first part holds
    // `hold`, every later one `part` after the letters kept of the one before.
    size_t partLimit() const {
        return parts_->cut() ? std::max<size_t>(parts_->part, 1) + kKept
                             : std::max(parts_->hold, kKept + 1);
    }

    // A part ends here: its letters are dropped but for the last kKept, which
    // the end of the read may still look at (an end mark, and the letter
    // before it).
    void cutPart() {
        parts_->starts.push_back(here(counted_ + static_cast<int64_t>(out_.size())));
        if (parts_->starts.size() == 1) {
            // The first part is kept whole, its buffer taken as it is.
            parts_->starts.insert(parts_->starts.begin(), start_);
            parts_->first = out_[0];
            parts_->held.swap(out_);
            counted_ = static_cast<int64_t>(parts_->held.size() - kKept);
            out_.assign(parts_->held, parts_->held.size() - kKept, kKept);
            return;
        }
        counted_ += static_cast<int64_t>(out_.size() - kKept);
        out_.erase(0, out_.size() - kKept);
    }

    // The line the reading stopped in must be consistent too.
    bool checkStopLine() {
        if (R_.missing != 0 || curChecked_)
            return true;
        bool nl;
        const int64_t e = findLineEnd(W_, pos_, nl);
        if (nl && e < bound_ && !lineFits(W_, lay_, curLine_, e, bound_))
            return broken(curLine_);
        return true;
    }

    // An IG end mark closes the sequence; it is not one of its characters.
    void dropEndMark() {
        if (gap_ && lastTaken_ >= 0 && !out_.empty() && out_.back() == '1' &&
            isEndMark(W_, lastTaken_, bound_)) {
            out_.pop_back();
            ++R_.missing;
        }
    }

    Window& W_;
    const Layout& lay_;
    const int64_t dataPos_, bound_;
    std::string& out_;
    const bool gap_;
    const bool* const accept_;
#if SEQ_SIMD_X86
    const bool avx2_ = simd::level() >= simd::kAvx2;
#endif
    ReadResult R_;
    int64_t pos_ = 0;
    int64_t curLine_ = 0;
    bool curChecked_ = false;
    int64_t target_ = 0;  // the buffer is expected to hold the range up to here
    int64_t lastTaken_ = -1;
    static constexpr size_t kKept = 2;
    LetterParts* const parts_;
    PartStart start_;         // the state at the read's first letter
    int64_t counted_ = 0;     // letters dropped with the parts cut so far
    int64_t later_ = 0;       // letters wanted after the part being read
};

}  // namespace

Layout measure(Window& W, int64_t dataPos, int64_t bound) {
    Layout lay;
    const int first = dataPos < bound ? W.byteAt(dataPos) : -1;
    if (first < 0 || text::isHeaderMark(static_cast<char>(first)))
        return lay;
    bool nl;
    const int64_t e = findLineEnd(W, dataPos, nl);
    if (!nl)
        return lay;  // one line without a line feed: the width cannot be measured
    const int64_t raw = e - dataPos;
    lay.term = (raw > 0 && W.byteAt(e - 1) == '\r') ? 2 : 1;
    lay.width = raw - (lay.term - 1);
    if (lay.width == 0) {
        // A blank first line: harmless only when no data follows it.
        if (!endOfSequenceAt(W, e + 1, bound)) {
            lay.state = Layout::kBroken;
            lay.brokenAt = dataPos;
        }
        return lay;
    }
    lay.state = Layout::kOk;
    lay.firstEnd = e;
    lay.singleLine = endOfSequenceAt(W, e + 1, bound);
    return lay;
}

ReadResult readLetters(Window& W, const Layout& lay, int64_t dataPos, int64_t bound, int64_t lo,
                       int64_t n, std::string& out, bool gap, LetterParts* parts) {
    return LetterReader(W, lay, dataPos, bound, out, gap, parts).read(lo, n);
}

bool readPart(Window& W, const Layout& lay, int64_t dataPos, int64_t bound,
              const LetterParts& parts, size_t k, std::string& out, bool gap) {
    return k < parts.count() && LetterReader(W, lay, dataPos, bound, out, gap).readPart(parts, k);
}

int64_t countPositions(Window& W, const Layout& lay, int64_t dataPos, int64_t end) {
    if (lay.state != Layout::kOk || end == kNoEnd)
        return 0;
    // The last data character: back over the line ends of the last line and
    // of any blank lines after it.
    int64_t q = end - 1;
    for (int b; q > lay.firstEnd && ((b = W.byteAt(q)) == '\n' || b == '\r' || b < 0);)
        --q;
    if (q <= lay.firstEnd) {
        // One data line: the measured width, less an end mark.
        const int64_t n = lay.width;
        return n > 0 && W.byteAt(dataPos + n - 1) == '1' ? n - 1 : n;
    }
    const int64_t lineLen = lay.width + lay.term;
    // The start of the last line, looked for where the arithmetic puts it
    // (an end mark may make it one longer than the width).
    int64_t start = q;
    const int64_t lowest = std::max(lay.firstEnd + 1, q - lineLen - 1);
    while (start > lowest && W.byteAt(start - 1) != '\n')
        --start;
    int64_t n;
    if (W.byteAt(start - 1) == '\n' && (start - dataPos) % lineLen == 0) {
        n = (start - dataPos) / lineLen * lay.width + (q - start + 1);
    } else {
        // Lines the arithmetic does not fit: their characters, counted.
        n = 0;
        for (int64_t pos = dataPos; pos <= q;) {
            size_t avail;
            const char* p = W.at(pos, static_cast<size_t>(std::min<int64_t>(q + 1 - pos, kMaxRead)),
                                 avail);
            if (!avail)
                break;
            const size_t k = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(avail),
                                                                   q + 1 - pos));
            for (size_t i = 0; i < k; ++i)
                n += p[i] != '\n' && p[i] != '\r';
            pos += static_cast<int64_t>(k);
        }
    }
    return W.byteAt(q) == '1' ? n - 1 : n;
}

const bool* acceptTable(bool gap) {
    return gap ? kAccept.printing : kAccept.letters;
}

Span readSpan(const Layout& lay, int64_t dataPos, int64_t lo, int64_t n) {
    if (lay.state != Layout::kOk || lo < 1 || n < 1)
        return Span();
    const FirstRead f = firstRead(lay, dataPos, lo, n);
    if (!f.valid || f.target > kNoEnd - static_cast<int64_t>(kFetchMargin + kFetchBlock))
        return Span();
    // As Window::fill widens it: the margins, and at least a whole block.
    const int64_t first = std::max<int64_t>(0, f.first - static_cast<int64_t>(kFetchMargin));
    const int64_t last = std::max(f.target + static_cast<int64_t>(kFetchMargin),
                                  first + static_cast<int64_t>(kFetchBlock));
    return Span{first, last};
}

}  // namespace seqdb
