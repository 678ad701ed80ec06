#include "recast/reflow.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "seq/text.h"

#if SEQ_SIMD_X86
#include <immintrin.h>
#endif

namespace recast {

namespace {

// ASCII letters differ from their upper case in this bit alone.
constexpr unsigned char kCaseBit = 0x20;
constexpr unsigned char kLetters = 26;

// Letters that are copied unchanged in kind: every letter, except n and N
// when those are dropped. Other characters go through the keep table.
inline bool isPlainLetter(unsigned char c, bool noN) {
    const unsigned char folded = c | kCaseBit;
    return static_cast<unsigned char>(folded - 'a') < kLetters && !(noN && folded == 'n');
}

// Starts a new output line at o when the current one holds lineLen letters.
inline char* breakIfFull(char* o, int64_t& iCnt, int64_t lineLen) {
    if (iCnt == lineLen) {
        iCnt = 0;
        *o++ = '\n';
    }
    return o;
}

// After a line break, p on the byte behind it: whether the scan of a block
// stops there, because the block ends (the next byte may start a header
// line: atLineStart set) or a header line starts (header set).
inline bool stopsAfterBreak(const char* p, const char* e, bool& atLineStart, bool& header) {
    if (p == e) {
        atLineStart = true;
        return true;
    }
    header = text::isHeaderMark(*p);
    return header;
}

using blockio::Output;

// Sequence text is copied in slices of this size so that the output room
// a slice needs (letters plus inserted line breaks) is bounded.
constexpr size_t kSlice = 16 * 1024;

// The line length a run writes.
int64_t lineLenOf(const Settings& settings) {
    // One-line output never breaks a body, so its line length is unbounded.
    if (settings.oneLine)
        return INT64_MAX;
    return text::lineWidthOf(settings.lineLen);
}

#if SEQ_SIMD_X86
// The vector steps of the scan, one set per instruction set. Only pointers
// and bit masks cross them, so the scan is written once (Reflow::scanVector)
// and its AVX2 instance alone is compiled for that target.
struct Sse2 {
    static constexpr int64_t kLanes = 16;

    // A bit for each of the kLanes bytes from p that is not a plain letter.
    static unsigned others(const char* p, bool noN) {
        const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i v = _mm_or_si128(raw, _mm_set1_epi8(kCaseBit));
        const __m128i t = _mm_sub_epi8(v, _mm_set1_epi8('a'));
        __m128i ok = _mm_cmpeq_epi8(_mm_min_epu8(t, _mm_set1_epi8(kLetters - 1)), t);
        if (noN)
            ok = _mm_andnot_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('n')), ok);
        return ~static_cast<unsigned>(_mm_movemask_epi8(ok)) & 0xffffu;
    }

    // The kLanes bytes from p stored at o, upper-cased when asked (which
    // is right for the letters among them).
    static void copy(const char* p, char* o, bool upper) {
        const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i keep = _mm_set1_epi8(static_cast<char>(upper ? ~kCaseBit : ~0));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_and_si128(raw, keep));
    }
};

struct Avx2 {
    static constexpr int64_t kLanes = 32;

    SEQ_TARGET_AVX2 static unsigned others(const char* p, bool noN) {
        const __m256i raw = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i v = _mm256_or_si256(raw, _mm256_set1_epi8(kCaseBit));
        const __m256i t = _mm256_sub_epi8(v, _mm256_set1_epi8('a'));
        __m256i ok = _mm256_cmpeq_epi8(_mm256_min_epu8(t, _mm256_set1_epi8(kLetters - 1)), t);
        if (noN)
            ok = _mm256_andnot_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('n')), ok);
        return ~static_cast<unsigned>(_mm256_movemask_epi8(ok));
    }

    SEQ_TARGET_AVX2 static void copy(const char* p, char* o, bool upper) {
        const __m256i raw = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i keep = _mm256_set1_epi8(static_cast<char>(upper ? ~kCaseBit : ~0));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), _mm256_and_si256(raw, keep));
    }
};
#endif

}  // namespace

Reflow::Reflow(const Settings& settings, Output& out)
    : out_(out),
      lineLen_(lineLenOf(settings)),
      toUpper_(settings.toUpper),
      noN_(settings.noN),
      level_(simd::level()) {
    for (int c = 0; c < kByteValues; ++c) {
        char keep = 0;
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-')
            keep = static_cast<char>(toUpper_ && c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        if (noN_ && (c == 'n' || c == 'N'))
            keep = 0;
        keep_[c] = keep;
    }
}

const char* Reflow::scan(const char* p, const char* e, bool& atLineStart, bool& header) {
    switch (level_) {
#if SEQ_SIMD_X86
        case simd::kAvx2:
            return scanAvx2(p, e, atLineStart, header);
        case simd::kSse2:
            return scanVector<Sse2>(p, e, atLineStart, header);
#endif
        default:
            return scanScalar(p, e, atLineStart, header);
    }
}

#if SEQ_SIMD_X86
// A vector at a time, whatever it holds, so that finding the next
// vector's other bytes never waits for this one's. Its characters go
// out first (the plain letters in runs, a store of a vector each, the
// others one by one), then the line breaks go in among them.
template <class V>
const char* Reflow::scanVector(const char* p, const char* const e, bool& atLineStart, bool& header) {
    constexpr int64_t kLanes = V::kLanes;
    // Locals: the stores through char pointers would otherwise make the
    // compiler reload the members after each one.
    const bool noN = noN_, upper = toUpper_;
    const int64_t lineLen = lineLen_;
    int64_t iCnt = iCnt_;
    // A vector's characters, the store of the last run reaching up to
    // a vector past them, and a break every kMinLineLen characters.
    constexpr size_t kStepRoom = 3 * kLanes;
    constexpr size_t kRoom = 64 * 1024;
    char* o = out_.reserve(kRoom);
    char* limit = o + (kRoom - kStepRoom);
    for (; p < e; p += kLanes) {
        if (o > limit) {
            out_.commit(o);
            o = out_.reserve(kRoom);
            limit = o + (kRoom - kStepRoom);
        }
        // The end of the text, when it falls in this vector, counts as
        // one more byte to stop at: what lies past it is not text.
        const int64_t avail = e - p;
        uint64_t others = V::others(p, noN);
        if (avail < kLanes)
            others |= ~uint64_t{0} << avail;
        int64_t n = kLanes;  // characters stored at o
        const char* stop = nullptr;
        if (others == 0) {
            V::copy(p, o, upper);
        } else {
            int64_t from = 0;  // the first byte not yet taken
            n = 0;
            do {
                const int64_t at = __builtin_ctzll(others);
                V::copy(p + from, o + n, upper);
                n += at - from;
                if (at == avail) {
                    stop = e;
                    break;
                }
                const unsigned char c = static_cast<unsigned char>(p[at]);
                from = at + 1;
                if (c == '\n') {
                    if (stopsAfterBreak(p + from, e, atLineStart, header)) {
                        stop = p + from;
                        break;
                    }
                } else {
                    // '-' is kept, anything else that is not a plain
                    // letter dropped.
                    o[n] = keep_[c];
                    n += keep_[c] != 0;
                }
                others &= others - 1;
            } while (others != 0);
            if (stop == nullptr) {
                V::copy(p + from, o + n, upper);
                n += kLanes - from;
            }
        }
        // Where a line fills up, the characters after it move one place
        // on, behind a line break.
        char* end = o + n;
        for (int64_t room = lineLen - iCnt; n > room; room = lineLen) {
            char* q = o + room;
            V::copy(q, q + 1, false);
            *q = '\n';
            o = q + 1;
            ++end;
            n -= room;
            iCnt = 0;
        }
        iCnt += n;
        o = end;
        if (stop != nullptr) {
            p = stop;
            break;
        }
    }
    out_.commit(o);
    iCnt_ = iCnt;
    return p;
}

// Every call inlined, so that the AVX2 steps land in an AVX2 function.
SEQ_TARGET_AVX2 __attribute__((flatten)) const char* Reflow::scanAvx2(const char* p, const char* e,
                                                              bool& atLineStart, bool& header) {
    return scanVector<Avx2>(p, e, atLineStart, header);
}
#endif

// Runs of plain letters are copied whole; other bytes go one by one.
const char* Reflow::scanScalar(const char* p, const char* const e, bool& atLineStart, bool& header) {
    while (p < e) {
        const char* q = plainEnd(p, e);
        copyLetters(p, static_cast<size_t>(q - p));
        p = q;
        if (p == e)
            break;
        if (*p == '\n') {
            if (stopsAfterBreak(++p, e, atLineStart, header))
                break;
        } else {
            p = filterRun(p, e);
        }
    }
    return p;
}

// The first byte in [p, e) that is not plain, or e.
const char* Reflow::plainEnd(const char* p, const char* e) const {
    while (p < e && isPlainLetter(static_cast<unsigned char>(*p), noN_))
        ++p;
    return p;
}

// Plain letters: copied in runs up to the next line break of the output.
void Reflow::copyLetters(const char* p, size_t n) {
    // Locals: the copies through char pointers would otherwise make the
    // compiler reload the members after each one.
    const int64_t lineLen = lineLen_;
    const bool toUpper = toUpper_;
    int64_t iCnt = iCnt_;
    while (n > 0) {
        size_t slice = std::min(n, kSlice);
        n -= slice;
        char* o = out_.reserve(roomFor(slice));
        while (slice > 0) {
            o = breakIfFull(o, iCnt, lineLen);
            const size_t k = static_cast<size_t>(
                std::min<int64_t>(static_cast<int64_t>(slice), lineLen - iCnt));
            if (toUpper) {
                for (size_t i = 0; i < k; ++i)
                    o[i] = static_cast<char>(p[i] & ~kCaseBit);
            } else {
                std::memcpy(o, p, k);
            }
            o += k;
            p += k;
            slice -= k;
            iCnt += static_cast<int64_t>(k);
        }
        out_.commit(o);
    }
    iCnt_ = iCnt;
}

// Output room for n sequence characters and the line breaks among them:
// lines hold at least kMinLineLen > 4 characters, so a shift bounds the
// breaks without a division per line.
size_t Reflow::roomFor(size_t n) {
    static_assert(kMinLineLen > 4, "the bound below needs lines longer than 4");
    return n + (n >> 2) + 1;
}

// Characters other than plain letters, up to the next plain letter or
// line break: '-' is kept, the rest dropped. Returns where the run ends.
const char* Reflow::filterRun(const char* p, const char* e) {
    for (; p < e && *p != '\n' && !isPlainLetter(static_cast<unsigned char>(*p), noN_); ++p) {
        const char c = keep_[static_cast<unsigned char>(*p)];
        if (c == 0)
            continue;
        char* o = breakIfFull(out_.reserve(2), iCnt_, lineLen_);
        *o++ = c;
        ++iCnt_;
        out_.commit(o);
    }
    return p;
}

}  // namespace recast
