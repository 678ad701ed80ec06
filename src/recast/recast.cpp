#include "recast/recast.h"

#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "io/bgzf.h"
#include "io/gzstream.h"
#include "io/parallel.h"
#include "util/simd.h"

#if SEQ_SIMD_X86
#include <immintrin.h>
#endif

namespace recast {

namespace {

using blockio::Input;
using blockio::Output;
using blockio::Piece;

// ASCII letters differ from their upper case in this bit alone.
constexpr unsigned char kCaseBit = 0x20;
constexpr unsigned char kLetters = 26;
constexpr int kByteValues = 256;

inline bool isDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}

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

// Decides, a byte at a time, whether the text after "FRAGMENT" reads as the
// rest of a word, an integer, "->" and an integer, white space allowed
// between them. The verdict comes within a few bytes however long the line
// is, so that a comment line that does not match is never held.
class FragmentMatcher {
public:
    enum Verdict { kUndecided, kMatch, kMismatch };

    void reset() { state_ = kWord; }

    // Reads up to n bytes, stopping at the verdict.
    Verdict feed(const char* p, size_t n) {
        for (size_t i = 0; i < n && state_ != kMatched && state_ != kFailed; ++i)
            step(static_cast<unsigned char>(p[i]));
        return state_ == kMatched ? kMatch : state_ == kFailed ? kMismatch : kUndecided;
    }

private:
    enum State {
        kWord,
        kBeforeFirst,
        kFirstSign,
        kFirstDigits,
        kBeforeArrow,
        kArrowHead,
        kBeforeSecond,
        kSecondSign,
        kMatched,
        kFailed,
    };

    // Where the first byte of an integer leads: a digit is enough, a sign
    // needs one after it.
    static State integerStart(unsigned char c, State afterSign, State afterDigit) {
        return isDigit(c) ? afterDigit : c == '+' || c == '-' ? afterSign : kFailed;
    }

    void step(unsigned char c) {
        const bool blank = text::isSpace(static_cast<char>(c)), digit = isDigit(c);
        switch (state_) {
            case kWord:
                if (blank)
                    state_ = kBeforeFirst;
                return;
            case kBeforeFirst:
                if (!blank)
                    state_ = integerStart(c, kFirstSign, kFirstDigits);
                return;
            case kFirstSign:
                state_ = digit ? kFirstDigits : kFailed;
                return;
            case kFirstDigits:
                if (!digit)
                    state_ = blank ? kBeforeArrow : c == '-' ? kArrowHead : kFailed;
                return;
            case kBeforeArrow:
                if (!blank)
                    state_ = c == '-' ? kArrowHead : kFailed;
                return;
            case kArrowHead:
                state_ = c == '>' ? kBeforeSecond : kFailed;
                return;
            case kBeforeSecond:
                if (!blank)
                    state_ = integerStart(c, kSecondSign, kMatched);
                return;
            case kSecondSign:
                state_ = digit ? kMatched : kFailed;
                return;
            case kMatched:
            case kFailed:
                return;
        }
    }

    State state_ = kWord;
};

// Tells from the first line of the input whether its lines end with CR
// alone, which would make the whole text one line: the line holds a CR and
// no line feed comes within its first kWindow bytes, nor before the input
// ends. Nothing is held, so a line of any length costs nothing.
class CrOnlyProbe {
public:
    static constexpr size_t kWindow = 64 * 1024;
    enum Verdict { kUndecided, kLineFeeds, kCrOnly };

    // The next piece of the first line: the verdict, once there is one.
    // The last piece of the input need not say that it is (a block that
    // the last bytes filled): end() then.
    Verdict feed(const Piece& pc) {
        if (verdict_ != kUndecided)
            return verdict_;
        const size_t n = std::min(pc.n, kWindow - seen_);
        if (std::memchr(pc.p, '\n', n) != nullptr)
            return verdict_ = kLineFeeds;
        seen_ += n;
        // A CR that ends the window may be the first half of a CRLF.
        const size_t looked = seen_ == kWindow ? n - 1 : n;
        sawCr_ = sawCr_ || std::memchr(pc.p, '\r', looked) != nullptr;
        // A piece that ends the line without a line feed ends the input.
        if (seen_ == kWindow || pc.isEnd)
            verdict_ = sawCr_ ? kCrOnly : kLineFeeds;
        return verdict_;
    }

    // The input ended inside the first line.
    void end() {
        if (verdict_ == kUndecided)
            verdict_ = sawCr_ ? kCrOnly : kLineFeeds;
    }

    bool decided() const { return verdict_ != kUndecided; }
    bool crOnly() const { return verdict_ == kCrOnly; }

private:
    size_t seen_ = 0;
    bool sawCr_ = false;
    Verdict verdict_ = kUndecided;
};

// Text kept in blocks of a fixed size: growing never copies what is held,
// so text of any length costs its own size and less than one block more.
class HeldText {
public:
    bool empty() const { return size_ == 0; }

    void append(const char* p, size_t n) {
        while (n > 0) {
            const size_t at = size_ % kBlock;
            if (at == 0 && size_ / kBlock == blocks_.size())
                blocks_.emplace_back(new char[kBlock]);
            const size_t k = std::min(n, kBlock - at);
            std::memcpy(blocks_[size_ / kBlock].get() + at, p, k);
            size_ += k;
            p += k;
            n -= k;
        }
    }

    // Keeps the first block for the next text, and frees the rest.
    void clear() {
        size_ = 0;
        if (blocks_.size() > 1)
            blocks_.resize(1);
    }

    void swap(HeldText& other) noexcept {
        blocks_.swap(other.blocks_);
        std::swap(size_, other.size_);
    }

    void writeTo(Output& out) const {
        size_t left = size_;
        for (size_t i = 0; left > 0; ++i) {
            const size_t k = std::min(left, kBlock);
            out.write(blocks_[i].get(), k);
            left -= k;
        }
    }

private:
    static constexpr size_t kBlock = 64 * 1024;
    std::vector<std::unique_ptr<char[]>> blocks_;
    size_t size_ = 0;
};

// The compression format whose signature starts the text, or null; blocked
// gzip is gzip to the reader.
const char* compressionOf(const char* p, size_t n) {
    const char* format = bgzf::compressionFormat(reinterpret_cast<const unsigned char*>(p), n);
    return format && std::strcmp(format, "bgzf") == 0 ? "gzip" : format;
}

// The line length a run writes.
int64_t lineLenOf(const Settings& settings) {
    // One-line output never breaks a body, so its line length is unbounded.
    if (settings.oneLine)
        return INT64_MAX;
    return settings.lineLen < kMinLineLen ? text::kDefaultLineWidth : settings.lineLen;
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

#define SEQ_TARGET_AVX2 __attribute__((target("avx2")))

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

// Sequence text into output lines: letters and gaps kept (upper-cased when
// asked), lineLen of them to a line. The scan has a scalar form and a
// vector one, for SSE2 and for AVX2, the run's simd::level() picking one.
class Reflow {
public:
    Reflow(const Settings& settings, Output& out)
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

    // Converts the sequence text in [p, e) and returns where it stopped: e,
    // or the first byte of a header line (header set then). atLineStart is
    // set when [p, e) ends right after a line break, where the next byte
    // may start a header line. Loads reach up to a vector past e (into the
    // input's slack).
    const char* scan(const char* p, const char* e, bool& atLineStart, bool& header) {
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

    // Ends the body before a header, when it holds letters.
    void endBody() {
        if (iCnt_ != 0)
            out_.put('\n');
        iCnt_ = 0;
    }

private:
#if SEQ_SIMD_X86
    // A vector at a time, whatever it holds, so that finding the next
    // vector's other bytes never waits for this one's. Its characters go
    // out first (the plain letters in runs, a store of a vector each, the
    // others one by one), then the line breaks go in among them.
    template <class V>
    const char* scanVector(const char* p, const char* const e, bool& atLineStart, bool& header) {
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
    SEQ_TARGET_AVX2 __attribute__((flatten)) const char* scanAvx2(const char* p, const char* e,
                                                                  bool& atLineStart, bool& header) {
        return scanVector<Avx2>(p, e, atLineStart, header);
    }
#endif

    // Runs of plain letters are copied whole; other bytes go one by one.
    const char* scanScalar(const char* p, const char* const e, bool& atLineStart, bool& header) {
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
    const char* plainEnd(const char* p, const char* e) const {
        while (p < e && isPlainLetter(static_cast<unsigned char>(*p), noN_))
            ++p;
        return p;
    }

    // Sequence text is copied in slices of this size so that the output room
    // a slice needs (letters plus inserted line breaks) is bounded.
    static constexpr size_t kSlice = 16 * 1024;

    // Plain letters: copied in runs up to the next line break of the output.
    void copyLetters(const char* p, size_t n) {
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
    static size_t roomFor(size_t n) {
        static_assert(kMinLineLen > 4, "the bound below needs lines longer than 4");
        return n + (n >> 2) + 1;
    }

    // Characters other than plain letters, up to the next plain letter or
    // line break: '-' is kept, the rest dropped. Returns where the run ends.
    const char* filterRun(const char* p, const char* e) {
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

    Output& out_;
    const int64_t lineLen_;
    const bool toUpper_;
    const bool noN_;
    const simd::Level level_;
    char keep_[kByteValues];
    int64_t iCnt_ = 0;  // characters on the current output line
};

// ---------------------------------------------------------------------------
// Reading on a second thread
// ---------------------------------------------------------------------------

// A descriptor read with read(2) whose reads another thread can call off:
// where a read may wait for ever (a pipe whose writer stalls), it first
// waits in poll(2) for the data or for cancel(), and a cancelled read ends
// the data. A regular file never keeps a read waiting and is read directly.
class CancellableFd : public blockio::Source {
public:
    // Throws std::system_error when no pipe is left to call the reads off.
    explicit CancellableFd(int fd) : fd_(fd), raw_(fd) {
        struct stat st;
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
            return;
        if (::pipe(cancel_) != 0)
            throw std::system_error(errno, std::generic_category(), "pipe");
    }
    ~CancellableFd() override {
        if (cancel_[0] >= 0) {
            ::close(cancel_[0]);
            ::close(cancel_[1]);
        }
    }
    CancellableFd(const CancellableFd&) = delete;
    CancellableFd& operator=(const CancellableFd&) = delete;

    long read(char* p, size_t n) override {
        if (cancel_[0] >= 0 && !ready())
            return 0;
        return raw_.read(p, n);
    }
    int error() const override { return raw_.error(); }

    // Ends the waiting read, if any, and every read after it.
    void cancel() {
        if (cancel_[1] >= 0 && !cancelled_.exchange(true)) {
            const char byte = 0;
            while (::write(cancel_[1], &byte, 1) < 0 && errno == EINTR) {
            }
        }
    }

private:
    // Waits until the descriptor has something to say; false once cancelled.
    bool ready() {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {cancel_[0], POLLIN, 0}};
        while (::poll(fds, 2, -1) < 0) {
            if (errno != EINTR)
                return true;  // the read says what is wrong
        }
        return fds[1].revents == 0;
    }

    int fd_;
    blockio::FdSource raw_;
    int cancel_[2] = {-1, -1};
    std::atomic<bool> cancelled_{false};
};

// Input in a ring of large chunks, which the converter scans where they
// lie. The first chunk is read on the calling thread (the data then shows
// whether it is compressed); a thread of its own may read the rest ahead,
// so that the reading (the kernel's copy of the text) runs beside the
// conversion. Without that thread the reads stay on the calling thread,
// one a chunk, as blockio::Input's. Either way it gives the pieces, bytes
// and failures that blockio::Input would.
//
// A handover may have to wake a sleeping thread, which takes up to a
// millisecond on some machines. So chunks are large, and a side that has
// to wait first keeps looking for a while (yielding its core to any thread
// that wants it) before it sleeps, as long as its waits turn out short:
// while both sides keep pace neither sleeps, and a side that waits for a
// slow one (a disk, a pipe, a full output) sleeps at once.
class AheadInput {
public:
    // chunkSize: bytes read into a chunk at most. The source, and the
    // descriptor under it whose reads the end of the run calls off (may be
    // null), stay the caller's. Throws std::bad_alloc.
    AheadInput(blockio::Source& source, CancellableFd* cancel, size_t chunkSize)
        : source_(source),
          cancel_(cancel),
          chunk_(chunkSize),
          carry_(std::min(chunkSize, blockio::kConverterBlockSize)) {
        for (Chunk& c : ring_)
            c.mem.reset(new char[carry_ + chunk_ + blockio::Input::kSlack]);
    }

    ~AheadInput() {
        if (!threaded_)
            return;
        stop_.store(true);
        {
            std::lock_guard<std::mutex> lock(m_);
        }
        cv_.notify_all();
        if (cancel_ != nullptr)
            cancel_->cancel();
        pthread_join(reader_, nullptr);
    }

    AheadInput(const AheadInput&) = delete;
    AheadInput& operator=(const AheadInput&) = delete;

    // Reads the first chunk on this thread.
    void readFirst() { fillNext(false); }

    // Starts the thread that reads the rest ahead, unless the data has
    // ended; false when it cannot be started.
    bool readAhead() {
        if (ring_[0].last)
            return true;
        pthread_attr_t attr;
        if (pthread_attr_init(&attr) != 0)
            return false;
        pthread_attr_setstacksize(&attr, kReaderStack);
        threaded_ = pthread_create(&reader_, &attr, &AheadInput::readerMain, this) == 0;
        pthread_attr_destroy(&attr);
        return threaded_;
    }

    // As in blockio::Input.
    bool next(Piece& piece) {
        for (;;) {
            if (pos_ < lim_) {
                // What cannot be carried into the next chunk goes as it is.
                const bool whole = eof_ || static_cast<size_t>(lim_ - pos_) >= carry_;
                if (blockio::cutPiece(pos_, lim_, whole, eof_, piece)) {
                    pos_ += piece.n;
                    return true;
                }
            } else if (eof_) {
                rethrowAtEnd();
                return false;
            }
            refill();
        }
    }

    int peek() {
        while (pos_ == lim_) {
            if (eof_) {
                rethrowAtEnd();
                return -1;
            }
            refill();
        }
        return static_cast<unsigned char>(*pos_);
    }

    const char* cur() const { return pos_; }
    const char* end() const { return lim_; }
    void consume(const char* upTo) { pos_ = upTo; }

    int error() const { return err_; }
    const char* fault() const { return fault_; }
    bool failed() const { return err_ != 0 || fault_ != nullptr; }

private:
    static constexpr size_t kRing = 4;
    // The reader only reads.
    static constexpr size_t kReaderStack = 256 * 1024;
    // How long a side looks for the other before it sleeps: longer than
    // either takes over a chunk while both keep pace.
    static constexpr std::chrono::microseconds kPatience{1000};

    using Clock = std::chrono::steady_clock;

    struct Chunk {
        // The unread end of the chunk before (at most carry_ bytes), then
        // the bytes read, then the slack that vector loads may reach.
        std::unique_ptr<char[]> mem;
        size_t len = 0;
        bool last = false;  // nothing follows this chunk
        int err = 0;
        const char* fault = nullptr;
        std::exception_ptr thrown;  // what a read threw, after len bytes
    };

    // One side's waiting.
    struct Side {
        std::atomic<bool> sleeps{false};
        // When the other side last made the change this one waits for.
        std::atomic<Clock::rep> changed{0};
        bool looks = true;  // the last wait was short: look before sleeping
    };

    static void* readerMain(void* self) {
        static_cast<AheadInput*>(self)->readLoop();
        return nullptr;
    }

    void readLoop() {
        for (;;) {
            // The converter holds one chunk, two while it moves on.
            const uint64_t i = filled_.load();
            await(reader_side_, [&] { return stop_.load() || i - freed_.load() < kRing; });
            if (stop_.load())
                return;
            const bool last = fillNext(true);
            // The last chunk too: the converter may sleep waiting for it.
            wake(converter_side_);
            if (last)
                return;
        }
    }

    // Fills the next chunk of the ring and hands it over; true when nothing
    // follows it. eager: reads until the chunk is full unless the converter
    // waits; else one read.
    bool fillNext(bool eager) {
        Chunk& c = ring_[filled_.load() % kRing];
        char* text = c.mem.get() + carry_;
        c.len = 0;
        while (c.len < chunk_ && !stop_.load(std::memory_order_relaxed)) {
            long got;
            try {
                got = source_.read(text + c.len, chunk_ - c.len);
            } catch (...) {
                c.thrown = std::current_exception();
                c.last = true;
                break;
            }
            if (got <= 0) {
                if (got < 0) {
                    c.err = source_.error();
                    c.fault = source_.fault();
                }
                c.last = true;
                break;
            }
            c.len += static_cast<size_t>(got);
            if (!eager || hungry_.load(std::memory_order_relaxed))
                break;
        }
        // Loads past the end read zeros rather than bytes never written.
        std::memset(text + c.len, 0, blockio::Input::kSlack);
        stamp(converter_side_);
        filled_.fetch_add(1);
        return c.last;
    }

    // Moves to the next chunk, the unread bytes copied in front of its text.
    void refill() {
        const size_t tail = static_cast<size_t>(lim_ - pos_);
        if (!threaded_) {
            if (filled_.load() == taken_)
                fillNext(false);
        } else {
            hungry_.store(true, std::memory_order_relaxed);
            await(converter_side_, [&] { return filled_.load() > taken_; });
            hungry_.store(false, std::memory_order_relaxed);
        }
        Chunk& c = ring_[taken_++ % kRing];
        char* text = c.mem.get() + carry_;
        if (tail > 0)
            std::memcpy(text - tail, pos_, tail);
        // The chunk before is free now.
        if (threaded_)
            stamp(reader_side_);
        freed_.store(taken_ - 1);
        if (threaded_)
            wake(reader_side_);
        pos_ = text - tail;
        lim_ = text + c.len;
        if (c.last) {
            eof_ = true;
            err_ = c.err;
            fault_ = c.fault;
            thrown_ = c.thrown;
        }
    }

    // The end of the data; what a read threw comes out here, after the
    // bytes read before it.
    void rethrowAtEnd() const {
        if (thrown_)
            std::rethrow_exception(thrown_);
    }

    // Waits until ready(), looking again and again first when the side's
    // last wait was short, then asleep until the other side wakes it.
    template <class Ready>
    void await(Side& side, Ready ready) {
        if (ready())
            return;
        const Clock::time_point start = Clock::now();
        if (side.looks) {
            do {
                std::this_thread::yield();
                if (ready())
                    return;
            } while (Clock::now() - start < kPatience);
        }
        {
            std::unique_lock<std::mutex> lock(m_);
            side.sleeps.store(true);
            cv_.wait(lock, ready);
            side.sleeps.store(false);
        }
        // Short if the change came soon, however long the waking took.
        side.looks = Clock::duration(side.changed.load()) < kPatience + start.time_since_epoch();
    }

    // Just before a change that `side` may wait for.
    static void stamp(Side& side) {
        side.changed.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
    }

    // After a change that `side` may wait for.
    void wake(const Side& side) {
        if (!side.sleeps.load())
            return;
        {
            // Taken so that the sleeper is inside its wait, not before it.
            std::lock_guard<std::mutex> lock(m_);
        }
        cv_.notify_all();
    }

    blockio::Source& source_;
    CancellableFd* const cancel_;
    const size_t chunk_, carry_;
    Chunk ring_[kRing];
    pthread_t reader_{};
    bool threaded_ = false;

    std::atomic<uint64_t> filled_{0};  // chunks filled
    std::atomic<uint64_t> freed_{0};   // chunks the converter is done with
    std::atomic<bool> stop_{false};
    std::atomic<bool> hungry_{false};  // the converter waits for a chunk
    Side reader_side_, converter_side_;
    std::mutex m_;
    std::condition_variable cv_;

    // The converter's side.
    uint64_t taken_ = 0;  // chunks taken; the last one is being read
    const char* pos_ = nullptr;
    const char* lim_ = nullptr;
    bool eof_ = false;
    int err_ = 0;
    const char* fault_ = nullptr;
    std::exception_ptr thrown_;
};

template <class In>
class Converter {
public:
    Converter(const Settings& settings, In& in, Output& out, const std::string& inputName,
              std::FILE* messages)
        : in_(in), out_(out), reflow_(settings, out), inputName_(inputName), messages_(messages) {}

    int run() {
        Piece pc;
        if (const int status = start(pc); status != kExitOk)
            return status;
        for (;;) {
            if (pc.p[0] == ';') {
                // Input ending inside a comment block stops right here.
                if (!commentBlock(pc))
                    return probe_.crOnly() ? crOnlyFailure()
                           : in_.failed()  ? readFailure()
                                           : finish();
                nameLine(pc);
            } else if (!fastaHeader(pc)) {
                return crOnlyFailure();
            }
            sequenceLines();
            if (out_.failed())
                return writeFailure(messages_, out_.error());
            if (!in_.next(pc))
                break;
        }
        if (in_.failed())
            return readFailure();
        out_.put('\n');
        return finish();
    }

private:
    static constexpr std::string_view kTag{text::kFragmentKeyword, text::kFragmentKeywordLength};

    // Blank lines before the first real line are skipped; that line must
    // begin IG or FASTA text. kExitOk with pc on it, or the status to end with.
    int start(Piece& pc) {
        bool atStart = true;  // the piece holds the first bytes of the input
        for (;;) {
            if (!in_.next(pc))
                return in_.failed() ? readFailure() : kExitNoSequenceText;
            if (!pc.isEnd || pc.n > 1)
                break;
            atStart = false;
        }
        // A signature never holds a line feed, so the piece has it whole.
        if (const char* format = atStart ? compressionOf(pc.p, pc.n) : nullptr) {
            std::fprintf(messages_, "%s is compressed (%s); decompress it first\n",
                         inputName_.c_str(), format);
            return kExitNotSequenceText;
        }
        // The rest of a header line is probed as it is read.
        if (text::isHeaderMark(pc.p[0]))
            return probe_.feed(pc) == CrOnlyProbe::kCrOnly ? crOnlyFailure() : kExitOk;
        // What does not start as sequence text may be sequence text whose
        // lines end with CR alone, starting with an empty line.
        probe_.feed(pc);
        while (!probe_.decided() && nextOfLine(pc)) {
        }
        if (probe_.crOnly())
            return crOnlyFailure();
        std::fputs("File is not in IG or FASTA format.\n", messages_);
        return kExitNotSequenceText;
    }

    // Nothing of such an input is written: the one line it makes is not
    // what it holds.
    int crOnlyFailure() {
        std::fprintf(messages_, "'%s' ends its lines with CR only\n", inputName_.c_str());
        return kExitNotSequenceText;
    }

    // The next piece of the line pc is in: false at the end of the line, and
    // when that piece shows the first line to end with CR alone (it is then
    // left alone).
    bool nextOfLine(Piece& pc) {
        if (pc.isEnd)
            return false;
        if (!in_.next(pc)) {
            // A read that failed says nothing about the line ends.
            if (!in_.failed())
                probe_.end();
            return false;
        }
        return probe_.feed(pc) != CrOnlyProbe::kCrOnly;
    }

    // The output written out: the status of a run that read its input whole.
    int finish() { return out_.flush() ? kExitOk : writeFailure(messages_, out_.error()); }

    // The output so far is written out, then the reason: a damaged
    // compressed input is not sequence text the way it stands.
    int readFailure() {
        out_.flush();
        if (const char* fault = in_.fault()) {
            std::fprintf(messages_, "%s: %s\n", inputName_.c_str(), fault);
            return kExitNotSequenceText;
        }
        std::fprintf(messages_, "Failed to read input: %s\n", std::strerror(in_.error()));
        return kExitBadInput;
    }

    // A FASTA header line, copied whole; false when it turned out to be
    // the first line of CR-only text.
    bool fastaHeader(Piece& pc) {
        reflow_.endBody();
        do {
            out_.write(pc.p, pc.n);
        } while (nextOfLine(pc));
        return !probe_.crOnly();
    }

    // The comment lines from pc on: false when the input ends among them, or
    // the first turned out to be the first line of CR-only text; else pc is
    // on the line after them.
    bool commentBlock(Piece& pc) {
        do {
            comment(pc);
            if (probe_.crOnly() || !in_.next(pc))
                return false;
        } while (pc.p[0] == ';');
        return true;
    }

    // A comment line: remembers the FRAGMENT annotation it carries, if any,
    // for the next header. Only the first "FRAGMENT" of a line counts. The
    // annotation runs to the end of the line and is held only from the moment
    // it is known to match: a line that does not match costs nothing, and a
    // match releases the annotation it replaces.
    void comment(Piece& pc) {
        enum { kSearching, kDeciding, kHolding, kSkipping } stage = kSearching;
        carry_.clear();
        do {
            std::string_view piece(pc.p, pc.n);
            if (stage == kSearching) {
                const size_t after = tagEnd(piece);
                if (after == std::string_view::npos)
                    continue;
                candidate_.clear();
                candidate_.append(kTag.data(), kTag.size());
                matcher_.reset();
                piece.remove_prefix(after);
                stage = kDeciding;
            }
            if (stage == kDeciding) {
                const FragmentMatcher::Verdict verdict = matcher_.feed(piece.data(), piece.size());
                if (verdict == FragmentMatcher::kMismatch) {
                    candidate_.clear();
                    stage = kSkipping;
                    continue;
                }
                candidate_.append(piece.data(), piece.size());
                if (verdict == FragmentMatcher::kMatch) {
                    sFrag_.clear();
                    sFrag_.swap(candidate_);
                    stage = kHolding;
                }
            } else if (stage == kHolding) {
                sFrag_.append(piece.data(), piece.size());
            }
        } while (nextOfLine(pc));
        if (stage == kDeciding)
            candidate_.clear();  // the line ended before the annotation did
    }

    // Where the first "FRAGMENT" of the line ends in this piece of it, the
    // tag perhaps begun in the pieces before; npos when it does not, and the
    // last bytes of the line so far are kept in carry_ for the next piece.
    size_t tagEnd(std::string_view piece) {
        constexpr size_t kKeep = kTag.size() - 1;  // bytes that can start a split tag
        if (!carry_.empty()) {
            std::string joint = carry_;
            joint.append(piece.substr(0, kKeep));
            const size_t at = joint.find(kTag);
            if (at != std::string::npos)
                return at + kTag.size() - carry_.size();
        }
        const size_t at = piece.find(kTag);
        if (at != std::string_view::npos)
            return at + kTag.size();
        if (piece.size() >= kKeep) {
            carry_.assign(piece.substr(piece.size() - kKeep));
        } else {
            carry_.append(piece);
            if (carry_.size() > kKeep)
                carry_.erase(0, carry_.size() - kKeep);
        }
        return std::string_view::npos;
    }

    // The line after a comment block: its first word names the sequence; a
    // line without a word gives an empty name.
    void nameLine(Piece& pc) {
        reflow_.endBody();
        out_.put('>');
        bool inWord = false, done = false;
        do {
            if (done)
                continue;
            const char* p = pc.p;
            const char* e = pc.p + pc.n;
            if (!inWord) {
                while (p < e && text::isSpace(*p))
                    ++p;
                if (p == e)
                    continue;
                inWord = true;
            }
            const char* w = p;
            while (p < e && !text::isSpace(*p))
                ++p;
            out_.write(w, static_cast<size_t>(p - w));
            done = p < e;
        } while (!pc.isEnd && in_.next(pc));
        if (!sFrag_.empty()) {
            out_.put(' ');
            sFrag_.writeTo(out_);
            sFrag_.clear();
        } else {
            out_.put('\n');
        }
    }

    // Sequence lines, scanned in place in the input buffer, up to the next
    // line that begins with ';' or '>', or the end of the input.
    void sequenceLines() {
        bool atLineStart = true;
        for (;;) {
            const int first = in_.peek();
            if (first < 0 || out_.failed())
                return;
            if (atLineStart && text::isHeaderMark(static_cast<char>(first)))
                return;
            atLineStart = false;
            bool header = false;
            in_.consume(reflow_.scan(in_.cur(), in_.end(), atLineStart, header));
            if (header)
                return;
        }
    }

    In& in_;
    Output& out_;
    Reflow reflow_;
    const std::string& inputName_;
    std::FILE* const messages_;
    HeldText sFrag_;  // annotation waiting for the next IG header
    // Scratch of comment(), kept so that its storage is reused.
    HeldText candidate_;
    FragmentMatcher matcher_;
    std::string carry_;
    CrOnlyProbe probe_;  // of the first line
};

}  // namespace

bool parseLineLen(const std::string& value, int& lineLen) {
    const char* start = value.c_str();
    char* end = nullptr;
    const long long v = std::strtoll(start, &end, 10);
    if (end == start)
        return false;
    lineLen = static_cast<int>(std::clamp<long long>(v, INT_MIN, INT_MAX));
    return true;
}

int convert(const Settings& settings, Input& in, Output& out, const std::string& inputName,
            std::FILE* messages) {
    return Converter<Input>(settings, in, out, inputName, messages).run();
}

int convert(const Settings& settings, int inFd, int outFd, const std::string& inputName,
            std::FILE* messages, const Reading& reading) {
    const unsigned threads = reading.threads == 0 ? parallel::defaultThreads() : reading.threads;
    Output out(outFd, blockio::kConverterBlockSize);
    if (threads >= 2) {
        // Without the memory for the chunks, or the pipe that calls reads
        // off, the run reads as with one thread.
        std::unique_ptr<CancellableFd> raw;
        std::unique_ptr<gzstream::Decoder> decoded;
        std::unique_ptr<AheadInput> in;
        try {
            raw.reset(new CancellableFd(inFd));
            decoded.reset(new gzstream::Decoder(*raw));
            in.reset(new AheadInput(*decoded, raw.get(), std::max<size_t>(reading.chunkSize, 1)));
        } catch (const std::bad_alloc&) {
        } catch (const std::system_error&) {
        }
        if (in) {
            in->readFirst();
            // A compressed input is inflated ahead by threads of its own.
            if (!decoded->compressed())
                in->readAhead();
            return Converter<AheadInput>(settings, *in, out, inputName, messages).run();
        }
    }
    blockio::FdSource raw(inFd);
    gzstream::Decoder decoded(raw);
    Input in(decoded, blockio::kConverterBlockSize);
    return convert(settings, in, out, inputName, messages);
}

int writeFailure(std::FILE* messages, int err, const char* outputName) {
    if (outputName != nullptr)
        std::fprintf(messages, "Failed to write output '%s': %s\n", outputName,
                     std::strerror(err));
    else
        std::fprintf(messages, "Failed to write output: %s\n", std::strerror(err));
    return kExitBadOutput;
}

}  // namespace recast
