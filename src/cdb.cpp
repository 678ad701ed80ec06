#include "cdb.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <istream>
#include <ostream>
#include <set>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "BioSequence.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// ---------------------------------------------------------------------------
// Exception, index entry, file age
// ---------------------------------------------------------------------------

badfilename_exception::badfilename_exception(const char* pcMessage) noexcept
    : message(pcMessage ? pcMessage : "") {}

const char* badfilename_exception::what() const noexcept {
    return message.c_str();
}

std::ostream& operator<<(std::ostream& os, const CLP& clp) {
    return os << clp.file << '\t' << clp.headPos << '\t' << clp.dataPos << '\n';
}

int32_t cmpage(const char* a, const char* b) {
    if (!a || !b)
        return 0;
    struct stat sa, sb;
    if (::stat(a, &sa) != 0 || ::stat(b, &sb) != 0)
        return 0;
    const int64_t diff = static_cast<int64_t>(sa.st_mtime) - static_cast<int64_t>(sb.st_mtime);
    return static_cast<int32_t>(std::max<int64_t>(INT32_MIN, std::min<int64_t>(INT32_MAX, diff)));
}

namespace {

// True when file a was modified after file b, to the nanosecond where the
// file system keeps them: a database rewritten within the second of its
// index is newer than the index. Equal times count as not after.
bool modifiedAfter(const char* a, const char* b) {
    if (!a || !b)
        return false;
    struct stat sa, sb;
    if (::stat(a, &sa) != 0 || ::stat(b, &sb) != 0)
        return false;
    if (sa.st_mtim.tv_sec != sb.st_mtim.tv_sec)
        return sa.st_mtim.tv_sec > sb.st_mtim.tv_sec;
    return sa.st_mtim.tv_nsec > sb.st_mtim.tv_nsec;
}

}  // namespace

// ---------------------------------------------------------------------------
// Positioned block reads
// ---------------------------------------------------------------------------

namespace {

constexpr size_t kScanBlock = 256 * 1024;  // lazy search: large reads, scanned with memchr
constexpr size_t kFetchBlock = 1024;       // retrieval: little more than the range itself
constexpr size_t kMaxRead = 1024 * 1024;   // cap per read; longer stretches are streamed
constexpr size_t kFetchMargin = 256;       // read around a range so that flanks hit the buffer
constexpr size_t kMaxLayouts = 65536;      // per-sequence cache entries kept at most
constexpr size_t kMaxIndexLine = 4 * 1024 * 1024;
constexpr int64_t kNoEnd = INT64_MAX;

bool isSpaceByte(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isHeadByte(char c) {
    return c == '>' || c == ';';
}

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
#if defined(__SSE2__)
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

// A buffer of file bytes filled by pread, so that reads never disturb the
// position of the stdio stream that shares the descriptor.
class Window {
public:
    explicit Window(size_t block) : block_(block) {}

    void attach(int fd) {
        fd_ = fd;
        off_ = 0;
        len_ = 0;
        eof_ = false;
    }

    // The byte at pos and `avail` buffered bytes from there on: at least
    // min(want, kMaxRead) unless the file ends first; avail is 0 (and the
    // result null) at or beyond the end. A refill also reads up to `before`
    // bytes ahead of pos and `after` bytes beyond what is wanted, so that
    // nearby requests are served from the buffer.
    const char* at(int64_t pos, size_t want, size_t& avail, size_t before = 0, size_t after = 0) {
        avail = 0;
        if (fd_ < 0 || pos < 0)
            return nullptr;
        want = std::min(std::max<size_t>(want, 1), kMaxRead);
        const int64_t end = off_ + static_cast<int64_t>(len_);
        if (pos >= off_ && pos < end) {
            const size_t have = static_cast<size_t>(end - pos);
            if (have >= want || eof_) {
                avail = have;
                return buf_.data() + (pos - off_);
            }
        } else if (eof_ && pos >= end && len_ > 0) {
            return nullptr;
        }
        const int64_t start = pos - std::min<int64_t>(static_cast<int64_t>(before), pos);
        const size_t lead = static_cast<size_t>(pos - start);
        const size_t size = std::max(want + lead + after, block_);
        if (buf_.size() < size)
            buf_.resize(size);
        size_t got = 0;
        while (got < size) {
            const ssize_t r = ::pread(fd_, buf_.data() + got, size - got,
                                      static_cast<off_t>(start + static_cast<int64_t>(got)));
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                break;
            got += static_cast<size_t>(r);
        }
        off_ = start;
        len_ = got;
        eof_ = got < size;
        if (got <= lead)
            return nullptr;
        avail = got - lead;
        return buf_.data() + lead;
    }

    // The byte at pos, or -1 at the end of the file.
    int byteAt(int64_t pos) {
        size_t avail;
        const char* p = at(pos, 1, avail);
        return avail ? static_cast<unsigned char>(*p) : -1;
    }

private:
    int fd_ = -1;
    std::vector<char> buf_;
    int64_t off_ = 0;
    size_t len_ = 0;
    bool eof_ = false;
    size_t block_;
};

// Offset of the first line feed at or after pos; the end of the file (with
// nl false) when there is none.
int64_t findLineEnd(Window& W, int64_t pos, bool& nl) {
    for (;;) {
        size_t avail;
        const char* p = W.at(pos, 1, avail);
        if (!avail) {
            nl = false;
            return pos;
        }
        const void* q = std::memchr(p, '\n', avail);
        if (q) {
            nl = true;
            return pos + (static_cast<const char*>(q) - p);
        }
        pos += static_cast<int64_t>(avail);
    }
}

// First white-space delimited word of [pos, end); a NUL byte ends the text.
std::string firstWord(Window& W, int64_t pos, int64_t end) {
    std::string word;
    while (pos < end) {
        size_t avail;
        const char* p = W.at(pos, 1, avail);
        if (!avail)
            break;
        const size_t k =
            static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(avail), end - pos));
        for (size_t i = 0; i < k; ++i) {
            const unsigned char c = static_cast<unsigned char>(p[i]);
            if (c == 0)
                return word;
            if (isSpaceByte(c)) {
                if (!word.empty())
                    return word;
                continue;
            }
            word.push_back(static_cast<char>(c));
        }
        pos += static_cast<int64_t>(k);
    }
    return word;
}

// Opens path for reading only when it is a regular file: a FIFO must not
// block the run or lose its writer's bytes to a probe, and a device or a
// directory holds no sequence text. `why` says what was wrong.
FILE* openRegular(const char* path, const char*& why) {
    why = nullptr;
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        why = "not a regular file";
        ::close(fd);
        return nullptr;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    FILE* F = ::fdopen(fd, "r");
    if (!F)
        ::close(fd);
    return F;
}

// The compression format whose magic number starts the file, or null.
const char* compressionOf(int fd) {
    unsigned char m[6] = {0};
    ssize_t got;
    do {
        got = ::pread(fd, m, sizeof m, 0);
    } while (got < 0 && errno == EINTR);
    if (got >= 2 && m[0] == 0x1f && m[1] == 0x8b)
        return "gzip";
    if (got >= 3 && m[0] == 'B' && m[1] == 'Z' && m[2] == 'h')
        return "bzip2";
    if (got >= 6 && m[0] == 0xfd && std::memcmp(m + 1, "7zXZ", 4) == 0 && m[5] == 0)
        return "xz";
    if (got >= 4 && m[0] == 0x28 && m[1] == 0xb5 && m[2] == 0x2f && m[3] == 0xfd)
        return "zstd";
    return nullptr;
}

struct Header {
    bool isHeader = false;  // a '>' line or a block of ';' lines starts at the offset
    std::string name;       // empty for a header without a name
    int64_t next = 0;       // first byte after the line that carries the name
};

// Reads the header that starts at h: a '>' line, or ';' lines and the name
// line after them.
Header parseHeader(Window& W, int64_t h) {
    Header r;
    const int first = W.byteAt(h);
    if (first == '>') {
        bool nl;
        const int64_t e = findLineEnd(W, h, nl);
        r.isHeader = true;
        r.name = firstWord(W, h + 1, e);
        r.next = nl ? e + 1 : e;
    } else if (first == ';') {
        r.isHeader = true;
        int64_t line = h;
        for (;;) {
            bool nl;
            const int64_t e = findLineEnd(W, line, nl);
            r.next = nl ? e + 1 : e;
            const int b = nl ? W.byteAt(r.next) : -1;
            if (b < 0)
                return r;  // the comment block ends the file: no name line
            if (b != ';')
                break;
            line = r.next;
        }
        bool nl;
        const int64_t e = findLineEnd(W, r.next, nl);
        r.name = firstWord(W, r.next, e);
        r.next = nl ? e + 1 : e;
    }
    return r;
}

// Offset of the first line at or after pos (a line start) that begins with
// '>' or ';'; -1 at the end of the file, with pos then at that end. Looks only
// at candidate bytes, so data lines cost a memchr pass and nothing more.
int64_t nextHeaderLine(Window& W, int64_t& pos) {
    char prev = '\n';
    for (;;) {
        size_t avail;
        const char* p = W.at(pos, 1, avail);
        if (!avail)
            return -1;
        const char* end = p + avail;
        const char* gt = static_cast<const char*>(std::memchr(p, '>', avail));
        const char* sc = static_cast<const char*>(std::memchr(p, ';', avail));
        while (gt || sc) {
            const char* c = (!sc || (gt && gt < sc)) ? gt : sc;
            const char before = c > p ? c[-1] : prev;
            if (before == '\n')
                return pos + (c - p);
            const size_t rest = static_cast<size_t>(end - c - 1);
            if (c == gt) {
                gt = static_cast<const char*>(std::memchr(c + 1, '>', rest));
            } else {
                sc = static_cast<const char*>(std::memchr(c + 1, ';', rest));
            }
        }
        prev = end[-1];
        pos += static_cast<int64_t>(avail);
    }
}

// True when only blank lines lie between pos (a line start) and the next
// header, the bound or the end of the file: pos is past the sequence's data.
bool endOfSequenceAt(Window& W, int64_t pos, int64_t bound) {
    for (;;) {
        if (pos >= bound)
            return true;
        size_t avail;
        const char* p = W.at(pos, 2, avail);
        if (!avail || isHeadByte(*p))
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

// How a sequence's data lines are laid out, measured on its first line.
struct Layout {
    enum State { kOk, kNoData, kBroken } state = kNoData;
    int64_t width = 0;      // characters a line, line end excluded
    int64_t term = 1;       // bytes of the line end: 1 ("\n") or 2 ("\r\n")
    int64_t firstEnd = -1;  // offset of the first line's line feed
    bool singleLine = false;
    int64_t brokenAt = -1;
};

Layout measure(Window& W, int64_t dataPos, int64_t bound) {
    Layout lay;
    const int first = dataPos < bound ? W.byteAt(dataPos) : -1;
    if (first < 0 || isHeadByte(static_cast<char>(first)))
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

struct ReadResult {
    int64_t missing = 0;    // wanted characters not read
    bool broken = false;    // the layout cannot locate the range
    int64_t brokenAt = -1;  // offset of the offending line
    int64_t endSeen = -1;   // start of the header or file end that stopped the reading
    int64_t stopPos = -1;   // first byte not consumed
};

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
        if (isHeadByte(p[i]) && (i > 0 ? p[i - 1] == '\n' : lo == firstEnd + 1))
            return true;
    }
    return false;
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

// Reads n characters from position lo on of the sequence whose data starts at
// dataPos, locating lo by the line-width arithmetic. Every line it reads that
// is followed by another data line must have the measured width, and the line
// holding lo must start right after a line feed: a layout that breaks this
// would put the letters elsewhere, so the read fails instead.
ReadResult readLetters(Window& W, const Layout& lay, int64_t dataPos, int64_t bound, int64_t lo,
                       int64_t n, std::string& out, bool gap) {
    ReadResult R;
    R.missing = n;
    const bool* accept = gap ? kAccept.printing : kAccept.letters;
    const int64_t lineLen = lay.width + lay.term;
    const int64_t lineIdx = (lo - 1) / lay.width;
    const int64_t col = (lo - 1) % lay.width;
    if (lineIdx > (kNoEnd - dataPos) / lineLen)
        return R;
    const int64_t lineStart = dataPos + lineIdx * lineLen;
    if (lineStart >= bound)
        return R;

    // Bytes likely needed from a position on, when `left` characters are
    // wanted: their lines, and the rest of the last one for its check.
    auto estimate = [&lay](int64_t left) {
        const int64_t c = std::min<int64_t>(left, static_cast<int64_t>(kMaxRead));
        return std::min<int64_t>(c + (c / lay.width + 2) * lay.term + lay.width + 2,
                                 static_cast<int64_t>(kMaxRead));
    };
    out.reserve(out.size() +
                static_cast<size_t>(std::min<int64_t>(n, static_cast<int64_t>(kMaxRead))));

    int64_t pos;
    int64_t curLine;
    bool curChecked;
    int64_t target;  // the buffer is expected to hold the range up to here
    size_t avail;
    if (lineIdx == 0) {
        // The first line was measured: it holds the width and no line feed.
        pos = dataPos + col;
        curLine = dataPos;
        curChecked = true;
        target = pos + estimate(n);
        W.at(pos, static_cast<size_t>(target - pos), avail, kFetchMargin, kFetchMargin);
    } else {
        // The line before the one holding lo (X) must be a full data line whose
        // line feed sits right before lineStart; the first line is known to be.
        const int64_t prevStart = lineStart - lineLen;
        const int64_t first = lineIdx >= 2 ? prevStart - 1 : lineStart - 1;
        target = lineStart + col + estimate(n);
        W.at(first, static_cast<size_t>(target - first), avail, kFetchMargin, kFetchMargin);
        if (!avail)
            return R;
        int64_t xEnd = lay.firstEnd;
        bool xTerminated = true;
        if (lineIdx >= 2) {
            const int b0 = W.byteAt(prevStart - 1);
            const int b1 = W.byteAt(prevStart);
            if (b0 == '\n' && (b1 < 0 || isHeadByte(static_cast<char>(b1))))
                return R;  // past the end
            if (b0 != '\n') {
                if (pastSequenceEnd(W, lineStart, lay.firstEnd))
                    return R;
                R.broken = true;
                R.brokenAt = lineStart;
                return R;
            }
            xEnd = findLineEnd(W, prevStart, xTerminated);
        }
        const bool xFull =
            xTerminated && xEnd == lineStart - 1 && (lay.term == 1 || W.byteAt(xEnd - 1) == '\r');
        if (!xFull) {
            const bool xLast = !xTerminated || endOfSequenceAt(W, xEnd + 1, bound);
            if (xTerminated && xEnd < lineStart - 1) {
                if (xLast)
                    return R;  // X is the short last line: lo is past the end
                R.broken = true;
                R.brokenAt = prevStart;
                return R;
            }
            if (!xLast) {
                R.broken = true;
                R.brokenAt = prevStart;
                return R;
            }
            // X is a last line longer than the width (an IG end mark makes it
            // one longer): lo lies further along X itself, provided X belongs
            // to this sequence and not to one after it.
            if (prevStart >= bound || pastSequenceEnd(W, prevStart, lay.firstEnd))
                return R;
            const int64_t contentEnd =
                (xTerminated && lay.term == 2 && W.byteAt(xEnd - 1) == '\r') ? xEnd - 1 : xEnd;
            pos = prevStart + lay.width + col;
            if (pos >= contentEnd)
                return R;
            curLine = prevStart;
            curChecked = true;
        } else {
            const int b = W.byteAt(lineStart);
            if (b < 0)
                return R;
            if (isHeadByte(static_cast<char>(b))) {
                R.endSeen = lineStart;
                return R;
            }
            // The col characters before lo must all lie on this line.
            for (int64_t q = lineStart; q < lineStart + col;) {
                const char* s =
                    W.at(q, static_cast<size_t>(std::max<int64_t>(target - q, 1)), avail);
                if (!avail)
                    return R;
                const size_t k = static_cast<size_t>(
                    std::min<int64_t>(static_cast<int64_t>(avail), lineStart + col - q));
                const void* nl = std::memchr(s, '\n', k);
                if (nl) {
                    const int64_t e = q + (static_cast<const char*>(nl) - s);
                    if (endOfSequenceAt(W, e + 1, bound))
                        return R;  // lo is past the last letter
                    R.broken = true;
                    R.brokenAt = lineStart;
                    return R;
                }
                q += static_cast<int64_t>(k);
            }
            pos = lineStart + col;
            curLine = lineStart;
            curChecked = false;
        }
    }

    int64_t lastTaken = -1;
    const int64_t rawLen = lay.width + lay.term;
    while (R.missing > 0) {
        if (pos >= bound)
            break;
        if (target <= pos)
            target = pos + estimate(R.missing);
        const char* p = W.at(pos, static_cast<size_t>(target - pos), avail);
        if (!avail)
            break;
        avail = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(avail), bound - pos));

        // Lines of the measured width, the usual case: the rest of the line
        // that pos is on, and whole lines after it, are copied and checked a
        // vector at a time, their ends verified by position. A line that is
        // not plainly such (a shorter or longer line, a character that is not
        // taken) is left to the general reading below.
        if (pos >= curLine && pos < curLine + lay.width) {
            const size_t term = static_cast<size_t>(lay.term);
            const size_t base = out.size();
            out.resize(base + static_cast<size_t>(
                                  std::min<int64_t>(R.missing, static_cast<int64_t>(avail))));
            char* const dst = &out[base];
            size_t off = 0, taken = 0;
            bool stop = false;
            for (;;) {
                const size_t seg = static_cast<size_t>(curLine + lay.width - pos);
                if (off + seg + term > avail)
                    break;
                const char* q = p + off;
                if (q[seg + term - 1] != '\n' || (term == 2 && q[seg] != '\r'))
                    break;
                const size_t k =
                    static_cast<size_t>(std::min<int64_t>(R.missing, static_cast<int64_t>(seg)));
                if (!copyAccepted(dst + taken, q, k, gap))
                    break;
                if (k < seg) {
                    // The range ends inside this line: the rest of the line
                    // must hold no line feed either.
                    if (!curChecked && std::memchr(q + k, '\n', seg - k))
                        break;
                    taken += k;
                    R.missing = 0;
                    lastTaken = pos + static_cast<int64_t>(k) - 1;
                    pos += static_cast<int64_t>(k);
                    curChecked = true;
                    stop = true;
                    break;
                }
                taken += seg;
                R.missing -= static_cast<int64_t>(seg);
                lastTaken = pos + static_cast<int64_t>(seg) - 1;
                if (R.missing == 0) {
                    pos += static_cast<int64_t>(seg);  // stops before the line end, as below
                    curChecked = true;
                    stop = true;
                    break;
                }
                pos = curLine + rawLen;
                curLine = pos;
                curChecked = false;
                off += seg + term;
                if (pos >= bound) {
                    R.endSeen = pos;
                    stop = true;
                    break;
                }
                const int b = off < avail ? static_cast<unsigned char>(p[off]) : W.byteAt(pos);
                if (b < 0 || isHeadByte(static_cast<char>(b))) {
                    R.endSeen = pos;
                    stop = true;
                    break;
                }
                if (off >= avail)
                    break;  // the buffer may have moved
            }
            out.resize(base + taken);
            if (stop)
                break;
            if (taken > 0)
                continue;
        }
        const char* nl = static_cast<const char*>(std::memchr(p, '\n', avail));
        const size_t seg = nl ? static_cast<size_t>(nl - p) : avail;
        // Copy the segment, keeping the accepted bytes, until enough are taken.
        const size_t room =
            static_cast<size_t>(std::min<int64_t>(R.missing, static_cast<int64_t>(seg)));
        const size_t base = out.size();
        out.resize(base + room);
        char* dst = &out[base];
        size_t k = 0, i = 0;
        std::memcpy(dst, p, room);
        if (allAccepted(dst, room, gap)) {
            // The usual case: a stretch of letters taken whole.
            k = i = room;
        } else {
            while (i < seg && k < room) {
                const char c = p[i++];
                dst[k] = c;
                k += accept[static_cast<unsigned char>(c)];
            }
            out.resize(base + k);
        }
        if (k > 0) {
            size_t j = i;
            while (!accept[static_cast<unsigned char>(p[j - 1])])
                --j;
            lastTaken = pos + static_cast<int64_t>(j) - 1;
        }
        R.missing -= static_cast<int64_t>(k);
        if (R.missing == 0) {
            pos += static_cast<int64_t>(i);
            break;
        }
        if (!nl) {
            pos += static_cast<int64_t>(avail);
            continue;
        }
        const int64_t e = pos + static_cast<int64_t>(seg);
        if (!curChecked && !lineFits(W, lay, curLine, e, bound)) {
            R.broken = true;
            R.brokenAt = curLine;
            return R;
        }
        pos = e + 1;
        curLine = pos;
        curChecked = false;
        if (pos >= bound) {
            R.endSeen = pos;
            break;
        }
        const int b = W.byteAt(pos);
        if (b < 0 || isHeadByte(static_cast<char>(b))) {
            R.endSeen = pos;
            break;
        }
    }
    R.stopPos = pos;

    // The line the reading stopped in must be consistent too.
    if (R.missing == 0 && !curChecked) {
        bool nl;
        const int64_t e = findLineEnd(W, pos, nl);
        if (nl && e < bound && !lineFits(W, lay, curLine, e, bound)) {
            R.broken = true;
            R.brokenAt = curLine;
            return R;
        }
    }
    // An IG end mark closes the sequence; it is not one of its characters.
    if (gap && lastTaken >= 0 && !out.empty() && out.back() == '1' &&
        isEndMark(W, lastTaken, bound)) {
        out.pop_back();
        ++R.missing;
    }
    return R;
}

// Reads one line into `line` (line feed dropped); false at the end of input.
// Sets tooLong, and stops, when the line exceeds kMaxIndexLine.
bool readIndexLine(FILE* F, std::string& line, bool& tooLong) {
    line.clear();
    tooLong = false;
    bool any = false;
    int c;
    while ((c = getc_unlocked(F)) != EOF) {
        any = true;
        if (c == '\n')
            return true;
        if (line.size() >= kMaxIndexLine) {
            tooLong = true;
            return true;
        }
        line.push_back(static_cast<char>(c));
    }
    return any;
}

// Scans "%s%s%ld%ld": two words and two decimal integers separated by white
// space; the text from a NUL byte on is ignored, as is anything after them.
bool parseIndexLine(const char* s, std::string& file, std::string& name, int64_t& head,
                    int64_t& data) {
    auto word = [&s](std::string& w) {
        while (*s && isSpaceByte(static_cast<unsigned char>(*s)))
            ++s;
        const char* b = s;
        while (*s && !isSpaceByte(static_cast<unsigned char>(*s)))
            ++s;
        w.assign(b, static_cast<size_t>(s - b));
        return !w.empty();
    };
    auto number = [&s](int64_t& v) {
        char* end = nullptr;
        errno = 0;
        const long long x = std::strtoll(s, &end, 10);
        if (end == s || errno == ERANGE)
            return false;
        s = end;
        v = static_cast<int64_t>(x);
        return true;
    };
    return word(file) && word(name) && number(head) && number(data);
}

}  // namespace

// ---------------------------------------------------------------------------
// CDb state beyond the index
// ---------------------------------------------------------------------------

struct CDb::Impl {
    // What one sequence's first retrieval learned; reused while its index
    // entry stays the same.
    struct SeqInfo {
        std::string name, file;
        int64_t headPos = -1, dataPos = -1;
        bool verified = false;  // the entry points at a header carrying the name
        bool matches = false;
        bool headRead = false;  // the header as the sequence model reads it
        std::string headName;
        int64_t headFrom = 0, headTo = 0;
        bool measured = false;
        Layout layout;
        int64_t seqEnd = kNoEnd;  // where a retrieval found the sequence to end
        int64_t nextHead = kNoEnd;  // first known header after the data
        uint64_t headsSeen = ~uint64_t(0);  // headsGen that nextHead was found in
    };

    // A sequence file as the run opened it: the index is written only while
    // every file it describes is still that file.
    struct FileId {
        dev_t dev = 0;
        ino_t ino = 0;
        off_t size = 0;
        struct timespec mtim {};
        bool sameFile(const struct stat& st) const { return st.st_dev == dev && st.st_ino == ino; }
        bool unchanged(const struct stat& st) const {
            return sameFile(st) && st.st_size == size && st.st_mtim.tv_sec == mtim.tv_sec &&
                   st.st_mtim.tv_nsec == mtim.tv_nsec;
        }
    };
    // Where the search of each file stopped, kept while another file is open.
    struct ScanState {
        int64_t pos = 0;
        bool done = false;  // the search reached the end of the file
    };

    Window scan{kScanBlock};
    Window fetch{kFetchBlock};
    int64_t fileSize = kNoEnd;
    std::map<std::string, FileId> opened;  // by path, every file opened in the run
    std::map<std::string, ScanState, std::less<>> scans;  // by file name
    std::set<std::string> rebuilt;  // files whose loaded entries proved stale
    bool dirty = false;             // the index must be rewritten even without new entries
    // Header offsets known per file, ascending: they bound the sequences.
    std::map<std::string, std::vector<int64_t>, std::less<>> heads;
    std::unordered_map<const CLP*, SeqInfo> info;
    // The entries of the index by name, for lookups; the keys view the
    // index's own keys, and the whole is rebuilt whenever the index is.
    std::unordered_map<std::string_view, CLP*> byName;
    uint64_t headsGen = 0;  // changes whenever `heads` does
    // The entry used last: flanks ask for the same sequence again at once.
    const CLP* lastEntry = nullptr;
    SeqInfo* lastInfo = nullptr;

    void clearInfo() {
        info.clear();
        lastEntry = nullptr;
        lastInfo = nullptr;
    }

    void attach(FILE* F) {
        const int fd = F ? ::fileno(F) : -1;
        scan.attach(fd);
        fetch.attach(fd);
        fileSize = kNoEnd;
        struct stat st;
        if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
            fileSize = st.st_size;
    }

    void addHead(const std::string& file, int64_t pos) {
        std::vector<int64_t>& v = heads[file];
        auto it = std::lower_bound(v.begin(), v.end(), pos);
        if (it == v.end() || *it != pos) {
            v.insert(it, pos);
            ++headsGen;
        }
    }

    // Where the sequence whose data starts at dataPos ends at the latest.
    int64_t bound(const std::string& file, int64_t dataPos, int64_t seqEnd) const {
        int64_t b = std::min(fileSize, seqEnd);
        auto h = heads.find(file);
        if (h != heads.end()) {
            auto it = std::lower_bound(h->second.begin(), h->second.end(), dataPos);
            if (it != h->second.end())
                b = std::min(b, *it);
        }
        return b;
    }

    // bound() for a sequence, with the header lookup cached until the known
    // headers change.
    int64_t boundOf(SeqInfo& si) {
        if (si.headsSeen != headsGen) {
            si.nextHead = kNoEnd;
            auto h = heads.find(si.file);
            if (h != heads.end()) {
                auto it = std::lower_bound(h->second.begin(), h->second.end(), si.dataPos);
                if (it != h->second.end())
                    si.nextHead = *it;
            }
            si.headsSeen = headsGen;
        }
        return std::min(std::min(fileSize, si.seqEnd), si.nextHead);
    }

    // On a sequence's first use: the entry's header is where the index puts it,
    // carries the name and ends where the data is said to start, and the next
    // known header of the file is still a header, so that a sequence that grew or
    // shrank in a rewrite made within the index's time is seen.
    bool verify(const CLP& e, SeqInfo& si) {
        if (si.verified)
            return si.matches;
        Window& W = fetch;
        const Header h = parseHeader(W, e.headPos);
        si.matches = h.isHeader && h.name == si.name && h.next == e.dataPos;
        if (si.matches) {
            boundOf(si);
            const int64_t next = si.nextHead;
            if (next != kNoEnd) {
                const int b = W.byteAt(next);
                si.matches = b >= 0 && isHeadByte(static_cast<char>(b)) &&
                             (next == 0 || W.byteAt(next - 1) == '\n');
            }
        }
        si.verified = true;
        return si.matches;
    }

    SeqInfo& infoFor(const CLP* e, const char* name) {
        SeqInfo* found = e == lastEntry ? lastInfo : nullptr;
        if (!found) {
            if (info.size() >= kMaxLayouts)
                clearInfo();
            found = &info[e];
        }
        SeqInfo& si = *found;
        if (si.headPos != e->headPos || si.dataPos != e->dataPos || si.file != e->file ||
            si.name != name) {
            si = SeqInfo();
            si.name = name;
            si.file = e->file;
            si.headPos = e->headPos;
            si.dataPos = e->dataPos;
        }
        lastEntry = e;
        lastInfo = &si;
        return si;
    }
};

// ---------------------------------------------------------------------------
// Construction, files
// ---------------------------------------------------------------------------

CDb::CDb(const char* db_or_index_file) : impl(new Impl) {
    if (!db_or_index_file)
        throw badfilename_exception("");
    const std::string arg(db_or_index_file);
    const size_t slash = arg.rfind('/');
    dir = slash == std::string::npos ? std::string() : arg.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? arg : arg.substr(slash + 1);
    // Decided before the index probe reads anything: a FIFO would block it
    // or lose its bytes to it.
    struct stat st;
    if (::stat(db_or_index_file, &st) == 0 && !S_ISREG(st.st_mode)) {
        std::fprintf(stderr, "Failed to open '%s' for reading: not a regular file\n",
                     db_or_index_file);
        throw badfilename_exception(base.c_str());
    }
    if (loadIdx(db_or_index_file) > 0) {
        // Only the content decides: the files its entries name open on demand.
        idxName = arg;
    } else {
        if (!open_ifs(base.c_str()))
            throw badfilename_exception(base.c_str());
        idxName = arg + ".idx";
        if (loadIndexUpToDate(db_or_index_file, idxName.c_str()) > 0) {
            // An index copied from another database names that one's file.
            const bool own = std::all_of(idx.begin(), idx.end(),
                                         [&base](const auto& kv) { return kv.second.file == base; });
            if (!own) {
                std::fprintf(stderr, "Index file %s does not describe %s\n", idxName.c_str(),
                             db_or_index_file);
                idx.clear();
                rebuildHeads();
            }
        }
    }
    loadedCount = static_cast<uint32_t>(idx.size());
    scanPos = 0;
}

CDb::~CDb() {
    close_ifs();
    try {
        if (!idx.empty() && (idx.size() > loadedCount || impl->dirty))
            saveIdx(idxName.c_str());
    } catch (...) {
        // Nothing to report: an index that cannot be written is rebuilt next run.
    }
}

int CDb::open_ifs(const char* name) {
    close_ifs();
    if (!name) {
        std::fprintf(stderr, "CDb::open_ifs(const char*): empty file name\n");
        return 0;
    }
    fileName = name;
    const std::string path = dir + name;
    const char* why = nullptr;
    FILE* F = openRegular(path.c_str(), why);
    if (F && (why = compressionOf(::fileno(F)))) {
        std::fclose(F);
        F = nullptr;
        std::fprintf(stderr,
                     "Failed to open '%s' for reading: the file is %s-compressed; decompress it "
                     "first\n",
                     path.c_str(), why);
        fileName.clear();
        return 0;
    }
    if (!F) {
        fileName.clear();
        if (why) {
            std::fprintf(stderr, "Failed to open '%s' for reading: %s\n", path.c_str(), why);
        } else {
            std::fprintf(stderr, "Failed to open '%s' for reading\n", path.c_str());
        }
        return 0;
    }
    ifs = F;
    impl->attach(ifs);
    struct stat st;
    if (::fstat(::fileno(F), &st) == 0) {
        Impl::FileId& id = impl->opened[path];
        if (id.dev == 0 && id.ino == 0) {
            id.dev = st.st_dev;
            id.ino = st.st_ino;
            id.size = st.st_size;
            id.mtim = st.st_mtim;
        }
    }
    return 1;
}

void CDb::close_ifs() {
    if (ifs)
        impl->scans[fileName].pos = scanPos;
    fileName.clear();
    if (ifs) {
        std::fclose(ifs);
        ifs = nullptr;
    }
    impl->attach(nullptr);
}

int CDb::exist(const char* path) {
    if (!path)
        return 0;
    FILE* F = std::fopen(path, "r");
    if (!F)
        return 0;
    std::fclose(F);
    return 1;
}

// ---------------------------------------------------------------------------
// Index file
// ---------------------------------------------------------------------------

void CDb::setEntry(const std::string& name, int64_t headPos, int64_t dataPos) {
    const auto placed = idx.try_emplace(name);
    CLP& e = placed.first->second;
    if (placed.second)
        impl->byName.emplace(placed.first->first, &e);
    e.headPos = headPos;
    e.file = fileName;
    e.dataPos = dataPos;
    impl->addHead(fileName, headPos);
}

void CDb::rebuildHeads() {
    impl->heads.clear();
    ++impl->headsGen;
    impl->clearInfo();
    impl->byName.clear();
    for (auto& kv : idx) {
        impl->heads[kv.second.file].push_back(kv.second.headPos);
        impl->byName.emplace(kv.first, &kv.second);
    }
    for (auto& kv : impl->heads) {
        std::sort(kv.second.begin(), kv.second.end());
        kv.second.erase(std::unique(kv.second.begin(), kv.second.end()), kv.second.end());
    }
}

namespace {

// Reads every line of an index file into `entry` (file, name, headPos,
// dataPos); false, part way, at the first line that is not an index line or
// when the path is no readable regular file.
template <class Entry>
bool readIndexFile(const char* path, Entry entry) {
    const char* why = nullptr;
    std::unique_ptr<FILE, int (*)(FILE*)> F(path ? openRegular(path, why) : nullptr, &std::fclose);
    if (!F)
        return false;
    std::string line, file, name;
    int64_t head = 0, data = 0;
    bool tooLong = false;
    while (readIndexLine(F.get(), line, tooLong)) {
        if (tooLong || !parseIndexLine(line.c_str(), file, name, head, data))
            return false;
        entry(file, name, head, data);
    }
    return std::ferror(F.get()) == 0;
}

}  // namespace

int CDb::loadIdx(const char* path) {
    idx.clear();
    const bool ok = readIndexFile(
        path, [this](const std::string& file, const std::string& name, int64_t head, int64_t data) {
            CLP& e = idx[name];
            e.file = file;
            e.headPos = head;
            e.dataPos = data;
        });
    // One bad line means the file is no index (or a damaged one).
    if (!ok)
        idx.clear();
    rebuildHeads();
    return static_cast<int>(idx.size());
}

std::vector<std::string> CDb::indexedFiles(const char* path) {
    std::set<std::string> files;
    const bool ok = readIndexFile(
        path, [&files](const std::string& file, const std::string&, int64_t, int64_t) {
            files.insert(file);
        });
    return ok ? std::vector<std::string>(files.begin(), files.end()) : std::vector<std::string>();
}

void CDb::saveIdx(FILE* FOUT) {
    if (!FOUT)
        return;
    for (const auto& kv : idx) {
        std::fprintf(FOUT, "%s\t%s\t%" PRId64 "\t%" PRId64 "\n", kv.second.file.c_str(),
                     kv.first.c_str(), kv.second.headPos, kv.second.dataPos);
    }
}

namespace {

// The temporary index being written, for the signal handler: a run stopped
// by a signal removes it instead of leaving it behind for ever.
const char* volatile gTmpIndex = nullptr;

extern "C" void removeTmpIndexAndRaise(int sig) {
    if (const char* p = gTmpIndex)
        ::unlink(p);
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

class TmpIndexGuard {
public:
    TmpIndexGuard() {
        for (size_t i = 0; i < kSignals.size(); ++i) {
            struct sigaction sa {};
            sa.sa_handler = removeTmpIndexAndRaise;
            sigemptyset(&sa.sa_mask);
            installed_[i] = ::sigaction(kSignals[i], nullptr, &old_[i]) == 0 &&
                            old_[i].sa_handler != SIG_IGN &&
                            ::sigaction(kSignals[i], &sa, nullptr) == 0;
        }
    }
    ~TmpIndexGuard() {
        gTmpIndex = nullptr;
        for (size_t i = 0; i < kSignals.size(); ++i) {
            if (installed_[i])
                ::sigaction(kSignals[i], &old_[i], nullptr);
        }
    }
    TmpIndexGuard(const TmpIndexGuard&) = delete;
    TmpIndexGuard& operator=(const TmpIndexGuard&) = delete;

    void track(const std::string& path) { gTmpIndex = path.c_str(); }

private:
    static constexpr std::array<int, 4> kSignals{SIGINT, SIGTERM, SIGHUP, SIGQUIT};
    std::array<struct sigaction, 4> old_{};
    std::array<bool, 4> installed_{};
};

// Temporaries are named prefix + "<pid>.<n>". Those of processes that no
// longer exist, and old enough not to be another host's write in progress,
// are removed.
void removeDeadTemporaries(const std::string& dirPart, const std::vector<std::string>& prefixes) {
    constexpr time_t kMinAge = 60;
    DIR* d = ::opendir(dirPart.empty() ? "." : dirPart.c_str());
    if (!d)
        return;
    const time_t now = ::time(nullptr);
    while (const dirent* ent = ::readdir(d)) {
        const std::string_view n(ent->d_name);
        for (const std::string& prefix : prefixes) {
            if (n.size() <= prefix.size() || n.compare(0, prefix.size(), prefix) != 0)
                continue;
            const std::string_view rest = n.substr(prefix.size());
            const size_t dot = rest.find('.');
            auto digits = [](std::string_view t) {
                return !t.empty() && t.size() <= 18 &&
                       std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
            };
            if (dot == std::string_view::npos || !digits(rest.substr(0, dot)) ||
                !digits(rest.substr(dot + 1)))
                continue;
            const long long pid = std::stoll(std::string(rest.substr(0, dot)));
            if (pid <= 0 || pid > INT_MAX || pid == ::getpid() ||
                ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH)
                continue;
            const std::string path = dirPart + std::string(n);
            struct stat st;
            if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                now - st.st_mtime >= kMinAge)
                ::unlink(path.c_str());
        }
    }
    ::closedir(d);
}

// A file at the index path is replaced only when it is empty or holds index
// lines: a damaged index is repaired, anything else is kept.
bool holdsIndexLines(const std::string& path) {
    const char* why = nullptr;
    std::unique_ptr<FILE, int (*)(FILE*)> F(openRegular(path.c_str(), why), &std::fclose);
    if (!F)
        return false;
    std::string line, file, name;
    int64_t head = 0, data = 0;
    bool tooLong = false;
    bool any = false;
    for (int k = 0; k < 8 && readIndexLine(F.get(), line, tooLong); ++k) {
        any = true;
        if (!tooLong && std::count(line.begin(), line.end(), '\t') == 3 &&
            parseIndexLine(line.c_str(), file, name, head, data))
            return true;
    }
    return !any;
}

}  // namespace

void CDb::saveIdx(const char* path) {
    if (!path || !*path)
        return;
    auto refuse = [path](const std::string& why) {
        std::fprintf(stderr, "Index file %s not written: %s\n", path, why.c_str());
    };
    std::string target(path);
    struct stat st;
    bool exists = ::lstat(path, &st) == 0;
    if (exists && S_ISLNK(st.st_mode)) {
        // Replace the file the link points to, not the link.
        char* real = ::realpath(path, nullptr);
        if (real) {
            target = real;
            std::free(real);
        }
        exists = ::stat(target.c_str(), &st) == 0;
    }
    if (exists) {
        if (!S_ISREG(st.st_mode))
            return refuse("it is not a regular file");
        for (const auto& kv : impl->opened) {
            if (kv.second.sameFile(st))
                return refuse("it is the sequence file " + kv.first);
        }
        if (!holdsIndexLines(target))
            return refuse("it holds something other than an index; remove it to let one be written");
        // An index its owner made read-only is left alone, as a plain rewrite would.
        if (::access(target.c_str(), W_OK) != 0)
            return;
    }

    // Write a temporary file beside the index and rename it over the index:
    // readers never see a partial index, and concurrent runs never interleave.
    const size_t slash = target.rfind('/');
    const std::string dirPart =
        slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    const std::string longPrefix = target.substr(dirPart.size()) + ".tmp.";
    const std::string shortPrefix = ".idx.tmp.";
    removeDeadTemporaries(dirPart, {longPrefix, shortPrefix});
    static unsigned counter = 0;
    std::string tmp;  // outlives the guard that points the signal handler at it
    TmpIndexGuard guard;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        const std::string suffix = std::to_string(::getpid()) + "." + std::to_string(counter++);
        tmp = dirPart + longPrefix + suffix;
        guard.track(tmp);
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno == ENAMETOOLONG) {
            tmp = dirPart + shortPrefix + suffix;
            guard.track(tmp);
            fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        }
        if (fd < 0 && errno != EEXIST)
            return;
    }
    if (fd < 0)
        return;
    if (exists)
        ::fchmod(fd, st.st_mode & 07777);
    FILE* F = ::fdopen(fd, "w");
    if (!F) {
        ::close(fd);
        ::unlink(tmp.c_str());
        return;
    }
    saveIdx(F);
    bool ok = std::ferror(F) == 0;
    ok = std::fflush(F) == 0 && ok;
    ok = ::fsync(fd) == 0 && ok;
    ok = std::fclose(F) == 0 && ok;
    if (!ok) {
        ::unlink(tmp.c_str());
        return;
    }
    // The entries describe the files as they were read: if one was replaced
    // or rewritten meanwhile, the index would pass for fresh and be wrong.
    for (const auto& kv : impl->opened) {
        struct stat now;
        if (::stat(kv.first.c_str(), &now) != 0 || !kv.second.unchanged(now)) {
            ::unlink(tmp.c_str());
            return refuse(kv.first + " changed during the run");
        }
    }
    if (std::rename(tmp.c_str(), target.c_str()) != 0)
        ::unlink(tmp.c_str());
}

int CDb::loadIndexUpToDate(const char* db, const char* idxPath) {
    if (!db)
        return 0;
    // Only a regular file can hold an index: a device's times say nothing.
    struct stat st;
    if (idxPath && ::stat(idxPath, &st) == 0 && !S_ISREG(st.st_mode))
        return 0;
    if (modifiedAfter(db, idxPath)) {
        std::fprintf(stderr, "Index file %s is older than %s\n", idxPath, db);
        return 0;
    }
    return loadIdx(idxPath);
}

// ---------------------------------------------------------------------------
// Lookup
// ---------------------------------------------------------------------------

const CLP* CDb::search(const char* name, int64_t stopAt) {
    if (!ifs)
        return nullptr;
    Window& W = impl->scan;
    // Measured once: the wanted name may be long, the headers many.
    const std::string_view wanted(name ? name : "");
    int64_t pos = scanPos;
    for (;;) {
        const int64_t h = nextHeaderLine(W, pos);
        if (h < 0) {
            scanPos = pos;  // the end of the file: later searches stop at once
            impl->scans[fileName].done = true;
            return nullptr;
        }
        const Header hd = parseHeader(W, h);
        scanPos = hd.next;
        pos = hd.next;
        if (hd.name.empty()) {
            // A header without a name never touches an entry, but it still
            // ends the sequence before it.
            impl->addHead(fileName, h);
        } else {
            setEntry(hd.name, h, hd.next);
            if (name && hd.name == wanted)
                return &idx.find(hd.name)->second;
        }
        if (stopAt >= 0 && h >= stopAt)
            return nullptr;
    }
}

bool CDb::switchTo(const std::string& file) {
    if (ifs && fileName == file)
        return true;
    close_ifs();
    if (!open_ifs(file.c_str()))
        return false;
    // Each file's search resumes where it stopped: nothing is read twice.
    scanPos = impl->scans[file].pos;
    return true;
}

const CLP* CDb::locate(const char* name) {
    if (!name)
        return nullptr;
    // Every region looks its name up: a hash of the index, not the tree.
    const auto it = impl->byName.find(std::string_view(name));
    if (it != impl->byName.end()) {
        CLP& e = *it->second;
        return switchTo(e.file) ? &e : nullptr;
    }
    if (const CLP* e = search(name))
        return e;
    // An index given as the database: a name it lacks is searched for in
    // every file it names, whatever rows came before.
    std::vector<std::string> files;
    for (const auto& kv : impl->heads)
        files.push_back(kv.first);
    for (const std::string& file : files) {
        const auto st = impl->scans.find(file);
        if (file == fileName || (st != impl->scans.end() && st->second.done))
            continue;
        if (!switchTo(file))
            continue;
        if (const CLP* e = search(name))
            return e;
    }
    return nullptr;
}

void CDb::findSequenceEnd(int64_t dataPos) {
    if (ifs && scanPos <= dataPos)
        search(nullptr, dataPos);
}

// Drops every entry that names file, after one of them proved stale: the
// file was rewritten, so none of them can be trusted. Its search starts over
// and the index is written again at the end of the run.
void CDb::distrust(const std::string& file) {
    for (auto it = idx.begin(); it != idx.end();) {
        it = it->second.file == file ? idx.erase(it) : std::next(it);
    }
    rebuildHeads();
    impl->scans[file] = Impl::ScanState();
    if (ifs && fileName == file)
        scanPos = 0;
    impl->dirty = true;
}

int CDb::findLocus(const char* name) {
    return locate(name) ? 1 : 0;
}

FILE* CDb::getHead(const char* name) {
    const CLP* e = locate(name);
    if (!e)
        return nullptr;
    std::clearerr(ifs);
    ::fseeko(ifs, static_cast<off_t>(e->headPos), SEEK_SET);
    return ifs;
}

FILE* CDb::getData(const char* name) {
    const CLP* e = locate(name);
    if (!e)
        return nullptr;
    std::clearerr(ifs);
    ::fseeko(ifs, static_cast<off_t>(e->dataPos), SEEK_SET);
    return ifs;
}

int64_t CDb::getHeadPos(const char* name) {
    const CLP* e = locate(name);
    return e ? e->headPos : -1;
}

int64_t CDb::getDataPos(const char* name) {
    const CLP* e = locate(name);
    return e ? e->dataPos : -1;
}

// ---------------------------------------------------------------------------
// Retrieval
// ---------------------------------------------------------------------------

int64_t CDb::getWidth() {
    if (!ifs)
        return 0;
    const off_t start = ::ftello(ifs);
    int64_t width = 0, count = 0;
    for (;;) {
        int c = getc_unlocked(ifs);
        if (c == '\r') {
            // "\r\n" ends a line like "\n" alone does.
            const int next = getc_unlocked(ifs);
            if (next == '\n') {
                c = '\n';
            } else {
                if (next != EOF)
                    ungetc(next, ifs);
                ++count;
                continue;
            }
        }
        if (c == EOF || c == 255 || c == '>' || c == ';')
            break;
        if (c != '\n') {
            ++count;
        } else if (count <= 0) {
            ++count;
        } else if (width == count) {
            break;
        } else if (width == 0) {
            width = count;
            count = 0;
        } else if (width < count) {
            width = count;
            break;
        }
    }
    std::clearerr(ifs);
    ::fseeko(ifs, start, SEEK_SET);
    return width;
}

namespace {

void reportBroken(const char* name, int64_t at) {
    if (name) {
        std::fprintf(stderr,
                     "CDb::fragment(const char*, long, long, BioSubSequence&): %s: data lines of "
                     "unequal length at byte %" PRId64 "; the range cannot be located\n",
                     name, at);
    } else {
        std::fprintf(stderr,
                     "CDb::fragment(long, long, string&): data lines of unequal length at byte "
                     "%" PRId64 "; the range cannot be located\n",
                     at);
    }
}

}  // namespace

int64_t CDb::fragment(int64_t a, int64_t b, std::string& seq, bool gap) {
    const int64_t lo = std::max<int64_t>(std::min(a, b), 1);
    const int64_t hi = std::max<int64_t>(std::max(a, b), 1);
    const int64_t n = hi - lo + 1;
    const off_t dataPos = ifs ? ::ftello(ifs) : -1;
    if (dataPos < 0) {
        std::fprintf(stderr, "CDb::getWidth() returned 0\n");
        return n;
    }
    Window& W = impl->fetch;
    int64_t bound = impl->bound(fileName, dataPos, kNoEnd);
    const Layout lay = measure(W, dataPos, bound);
    if (lay.state == Layout::kOk && lo > lay.width && bound == impl->fileSize &&
        !lay.singleLine) {
        findSequenceEnd(dataPos);
        bound = impl->bound(fileName, dataPos, kNoEnd);
    }
    if (lay.state == Layout::kNoData) {
        std::fprintf(stderr, "CDb::getWidth() returned 0\n");
        return n;
    }
    seq.clear();
    if (lay.state == Layout::kBroken) {
        reportBroken(nullptr, lay.brokenAt);
        return n;
    }
    const ReadResult r = readLetters(W, lay, dataPos, bound, lo, n, seq, gap);
    if (r.broken) {
        seq.clear();
        reportBroken(nullptr, r.brokenAt);
        return n;
    }
    if (r.stopPos >= 0)
        ::fseeko(ifs, static_cast<off_t>(r.stopPos), SEEK_SET);
    return r.missing;
}

long CDb::fragment(const char* name, long from, long to, BioSubSequence& seq, bool gap) {
    if (from <= 0)
        from = 1;
    if (to <= 0)
        to = 1;
    seq.clear();
    const CLP* e = locate(name);
    Impl::SeqInfo* si = e ? &impl->infoFor(e, name) : nullptr;
    if (si && !impl->verify(*e, *si) && impl->rebuilt.insert(e->file).second) {
        // The file was rewritten since its index was made: search it anew.
        const std::string file = e->file;
        std::fprintf(stderr, "Index file %s does not match %s%s; searching it anew\n",
                     idxName.c_str(), dir.c_str(), file.c_str());
        distrust(file);
        e = switchTo(file) ? locate(name) : nullptr;
        si = e ? &impl->infoFor(e, name) : nullptr;
        if (si)
            impl->verify(*e, *si);
    }
    if (!e) {
        std::fprintf(stderr,
                     "CDb::fragment(const char*, long, long, BioSubSequence&): %s not found\n",
                     name ? name : "");
        return 0;
    }
    if (!si->matches) {
        std::fprintf(stderr,
                     "CDb::fragment(const char*, long, long, BioSubSequence&): %s: the index entry "
                     "does not match %s%s\n",
                     name, dir.c_str(), e->file.c_str());
        return 0;
    }
    if (si->headRead) {
        seq.setName(si->headName);
        seq.from = si->headFrom;
        seq.to = si->headTo;
    } else {
        std::clearerr(ifs);
        ::fseeko(ifs, static_cast<off_t>(e->headPos), SEEK_SET);
        seq.readHead(ifs);
        si->headName = seq.getName();
        si->headFrom = seq.from;
        si->headTo = seq.to;
        si->headRead = true;
    }

    Window& W = impl->fetch;
    int64_t bound = impl->boundOf(*si);
    if (!si->measured) {
        si->layout = measure(W, e->dataPos, bound);
        si->measured = true;
        if (si->layout.singleLine)
            si->seqEnd = si->layout.firstEnd + 1;
        bound = impl->boundOf(*si);
    }
    const bool forward = from <= to;
    const int64_t lo = forward ? from : to;
    const int64_t hi = forward ? to : from;
    if (si->layout.state == Layout::kOk && lo > si->layout.width && bound == impl->fileSize &&
        si->seqEnd == kNoEnd) {
        // Letters past the first line are taken only up to a known end of
        // the sequence: the offset arithmetic alone would run on into the
        // next one.
        findSequenceEnd(e->dataPos);
        bound = impl->boundOf(*si);
    }
    int64_t missing = hi - lo + 1;
    std::string& letters = seq;
    if (si->layout.state == Layout::kNoData) {
        std::fprintf(stderr, "CDb::getWidth() returned 0\n");
    } else if (si->layout.state == Layout::kBroken) {
        reportBroken(name, si->layout.brokenAt);
    } else {
        const ReadResult r =
            readLetters(W, si->layout, e->dataPos, bound, lo, missing, letters, gap);
        if (r.broken) {
            letters.clear();
            reportBroken(name, r.brokenAt);
        } else {
            missing = r.missing;
            if (r.endSeen >= 0)
                si->seqEnd = std::min(si->seqEnd, r.endSeen);
        }
    }
    seq.adjust_position(lo, hi - missing);
    if (!forward)
        seq.complement();
    return static_cast<long>(letters.size());
}

int64_t CDb::fragment(FILE* F, int64_t n, std::string& seq, bool gap) {
    seq.clear();
    if (!F || n <= 0)
        return n > 0 ? n : 0;
    const bool* accept = gap ? kAccept.printing : kAccept.letters;
    char* line = nullptr;
    size_t cap = 0;
    ssize_t len;
    while ((len = ::getline(&line, &cap, F)) > 0) {
        if (isHeadByte(line[0]))
            break;
        if (line[0] == '\0')
            continue;
        for (ssize_t i = 0; i < len && line[i] != '\n'; ++i) {
            const unsigned char c = static_cast<unsigned char>(line[i]);
            if (!accept[c])
                continue;
            seq.push_back(static_cast<char>(c));
            if (--n == 0) {
                std::free(line);
                return 0;
            }
        }
    }
    std::free(line);
    return n;
}

int64_t CDb::fragment(std::istream* fin, int64_t n, std::string& seq, bool gap) {
    seq.clear();
    if (!fin || n <= 0)
        return n > 0 ? n : 0;
    fin->clear();
    const bool* accept = gap ? kAccept.printing : kAccept.letters;
    std::string line;
    while (std::getline(*fin, line)) {
        if (!line.empty() && isHeadByte(line[0]))
            break;
        if (line.empty() || line[0] == '\0')
            continue;
        for (const char ch : line) {
            const unsigned char c = static_cast<unsigned char>(ch);
            if (!accept[c])
                continue;
            seq.push_back(ch);
            if (--n == 0)
                return 0;
        }
    }
    return n;
}
