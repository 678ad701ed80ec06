// seqrecast: converts IG sequence text (FASTA passes through) into FASTA,
// re-flowing the sequence letters into lines of a chosen width.
//
// The conversion streams: the input is read in large blocks with read(2), the
// output goes through one large buffer written with write(2), and sequence
// lines are handled whole rather than per character. A physical line of any
// length is one line; lines longer than the input buffer arrive as
// consecutive pieces. The only text held beyond the buffers is the FRAGMENT
// annotation waiting for its header, which has to be written whole.

#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli.h"
#include "functions.h"

namespace {

enum ExitStatus : int {
    kExitOk = 0,
    kExitNotSequenceText = 3,  // first real line is neither IG nor FASTA (or compressed)
    kExitNoSequenceText = 4,   // no line longer than a bare line break
    kExitBadInput = 10,        // unknown option, bad "-n", no input, input unreadable
    kExitBadOutput = 20,       // output cannot be created or written, or is the input
};

constexpr int kDefaultLineLen = 70;
constexpr int kMinLineLen = 5;
constexpr size_t kInputCapacity = 256 * 1024;
constexpr size_t kOutputCapacity = 256 * 1024;
// Sequence text is filtered in slices of this size so that the output room a
// slice needs (letters plus inserted line breaks) is bounded.
constexpr size_t kSlice = 16 * 1024;

// The standard streams are shared: never close them.
struct FileCloser {
    void operator()(FILE* F) const noexcept {
        if (F != nullptr && F != stdin && F != stdout && F != stderr)
            std::fclose(F);
    }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// White space as the C locale's isspace() sees it.
inline bool isBlank(unsigned char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

inline bool isDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}

// ---------------------------------------------------------------------------
// Block input
// ---------------------------------------------------------------------------

// One piece of an input line. A line that fits in the buffer is one piece,
// line break included (the last line of the input may have none); a longer
// line comes as several pieces, only the last one with isEnd set.
struct Piece {
    const char* p = nullptr;
    size_t n = 0;
    bool isEnd = true;
};

class Input {
public:
    // The slack after the buffer lets the sequence scanner load whole
    // vectors near its end; it is zeroed so that nothing uninitialised is read.
    static constexpr size_t kSlack = 64;

    explicit Input(int fd) : fd_(fd), buf_(new char[kInputCapacity + kSlack]()) {}

    // The next piece, or false at the end of the input or after a read error.
    bool next(Piece& piece) {
        for (;;) {
            if (pos_ < lim_) {
                const char* start = buf_.get() + pos_;
                const size_t avail = lim_ - pos_;
                if (const void* nl = std::memchr(start, '\n', avail)) {
                    const size_t n = static_cast<const char*>(nl) - start + 1;
                    piece = {start, n, true};
                    pos_ += n;
                    return true;
                }
                if (eof_ || (pos_ == 0 && lim_ == kInputCapacity)) {
                    piece = {start, avail, eof_};
                    pos_ = lim_;
                    return true;
                }
            } else if (eof_) {
                return false;
            }
            refill();
        }
    }

    // The first unread byte, or -1 at the end of the input.
    int peek() {
        while (pos_ == lim_) {
            if (eof_)
                return -1;
            refill();
        }
        return static_cast<unsigned char>(buf_[pos_]);
    }

    // Direct access to the unread bytes, for scanning sequence text in place.
    const char* cur() const { return buf_.get() + pos_; }
    const char* end() const { return buf_.get() + lim_; }
    void consume(const char* upTo) { pos_ = static_cast<size_t>(upTo - buf_.get()); }

    // errno of a failed read, 0 when none failed.
    int error() const { return err_; }

private:
    // Keeps the unread tail and reads more behind it.
    void refill() {
        if (pos_ > 0) {
            std::memmove(buf_.get(), buf_.get() + pos_, lim_ - pos_);
            lim_ -= pos_;
            pos_ = 0;
        }
        for (;;) {
            const ssize_t got = ::read(fd_, buf_.get() + lim_, kInputCapacity - lim_);
            if (got > 0) {
                lim_ += static_cast<size_t>(got);
                return;
            }
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                err_ = errno;
            eof_ = true;
            return;
        }
    }

    int fd_;
    std::unique_ptr<char[]> buf_;
    size_t pos_ = 0;  // first unread byte
    size_t lim_ = 0;  // end of the bytes read
    bool eof_ = false;
    int err_ = 0;
};

// ---------------------------------------------------------------------------
// Buffered output
// ---------------------------------------------------------------------------

// After the first failed write the output discards everything and keeps the
// errno, so that the run can stop with the output status.
class Output {
public:
    explicit Output(int fd) : fd_(fd), buf_(new char[kOutputCapacity]) {}

    // A pointer with room for at least n bytes (n <= kOutputCapacity); the
    // caller writes there and hands the end back to commit().
    char* reserve(size_t n) {
        if (kOutputCapacity - len_ < n)
            flush();
        return buf_.get() + len_;
    }
    void commit(char* end) { len_ = static_cast<size_t>(end - buf_.get()); }

    void put(char c) {
        if (len_ == kOutputCapacity)
            flush();
        buf_[len_++] = c;
    }

    void write(const char* p, size_t n) {
        while (n > 0) {
            if (len_ == kOutputCapacity)
                flush();
            const size_t k = std::min(n, kOutputCapacity - len_);
            std::memcpy(buf_.get() + len_, p, k);
            len_ += k;
            p += k;
            n -= k;
        }
    }

    // Writes out the buffer; false when this or an earlier write failed.
    bool flush() {
        const char* p = buf_.get();
        size_t n = len_;
        len_ = 0;
        while (n > 0 && err_ == 0) {
            const ssize_t done = ::write(fd_, p, n);
            if (done < 0) {
                if (errno != EINTR)
                    err_ = errno;
                continue;
            }
            p += done;
            n -= static_cast<size_t>(done);
        }
        return err_ == 0;
    }

    // errno of a failed write, 0 when none failed.
    int error() const { return err_; }

private:
    int fd_;
    std::unique_ptr<char[]> buf_;
    size_t len_ = 0;
    int err_ = 0;
};

// ---------------------------------------------------------------------------
// Conversion
// ---------------------------------------------------------------------------

struct Settings {
    int lineLen = kDefaultLineLen;
    bool toUpper = false;
    bool oneLine = false;
    bool noN = false;
};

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
        const bool blank = isBlank(c), digit = isDigit(c);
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

// The compression format whose signature starts the text, or null.
const char* compressionOf(const char* p, size_t n) {
    auto starts = [p, n](std::string_view magic) {
        return n >= magic.size() && std::memcmp(p, magic.data(), magic.size()) == 0;
    };
    using namespace std::string_view_literals;
    if (starts("\x1f\x8b"sv))
        return "gzip";
    if (starts("BZh"sv) && n > 3 && p[3] >= '1' && p[3] <= '9')
        return "bzip2";
    if (starts("\xfd\x37zXZ\0"sv))
        return "xz";
    if (starts("\x28\xb5\x2f\xfd"sv))
        return "zstd";
    return nullptr;
}

class Converter {
public:
    // inputName names the input in messages.
    Converter(const Settings& settings, Input& in, Output& out, std::string inputName)
        : in_(in), out_(out), inputName_(std::move(inputName)) {
        // One-line output never breaks a body, so its line length is unbounded.
        lineLen_ = settings.oneLine ? INT64_MAX : settings.lineLen;
        toUpper_ = settings.toUpper;
        noN_ = settings.noN;
        for (int c = 0; c < 256; ++c) {
            char keep = 0;
            if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-') {
                keep = static_cast<char>(toUpper_ && c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
            }
            if (noN_ && (c == 'n' || c == 'N'))
                keep = 0;
            keep_[c] = keep;
        }
    }

    int run() {
        Piece pc;
        // Blank lines before the first header are skipped.
        bool atStart = true;  // the piece holds the first bytes of the input
        for (;;) {
            if (!in_.next(pc))
                return in_.error() ? readFailure() : kExitNoSequenceText;
            if (!pc.isEnd || pc.n > 1)
                break;
            atStart = false;
        }
        if (pc.p[0] != ';' && pc.p[0] != '>') {
            // A signature never holds a line feed, so the piece has it whole.
            if (const char* format = atStart ? compressionOf(pc.p, pc.n) : nullptr) {
                std::fprintf(stderr, "%s is compressed (%s); decompress it first\n",
                             inputName_.c_str(), format);
            } else {
                std::fputs("File is not in IG or FASTA format.\n", stderr);
            }
            return kExitNotSequenceText;
        }
        for (;;) {
            if (pc.p[0] == ';') {
                do {
                    comment(pc);
                    if (!in_.next(pc)) {
                        // Input ending inside a comment block stops right here.
                        if (in_.error())
                            return readFailure();
                        return out_.flush() ? kExitOk : writeFailure();
                    }
                } while (pc.p[0] == ';');
                nameLine(pc);
            } else {
                if (iCnt_ != 0)
                    out_.put('\n');
                do {
                    out_.write(pc.p, pc.n);
                } while (!pc.isEnd && in_.next(pc));
                iCnt_ = 0;
            }
            sequenceLines();
            if (out_.error())
                return writeFailure();
            if (!in_.next(pc))
                break;
        }
        if (in_.error())
            return readFailure();
        out_.put('\n');
        return out_.flush() ? kExitOk : writeFailure();
    }

private:
    // A comment line: remembers the FRAGMENT annotation it carries, if any,
    // for the next header. Only the first "FRAGMENT" of a line counts. The
    // annotation runs to the end of the line and is held only from the moment
    // it is known to match: a line that does not match costs nothing, and a
    // match releases the annotation it replaces.
    void comment(Piece& pc) {
        static constexpr std::string_view kTag = "FRAGMENT";
        constexpr size_t kKeep = kTag.size() - 1;  // bytes that can start a split tag
        enum { kSearching, kDeciding, kHolding, kSkipping } stage = kSearching;
        carry_.clear();  // last bytes of earlier pieces, for a tag split between pieces
        do {
            std::string_view piece(pc.p, pc.n);
            if (stage == kSearching) {
                size_t after = std::string_view::npos;  // where the tag ends in the piece
                if (!carry_.empty()) {
                    std::string joint = carry_;
                    joint.append(piece.substr(0, kKeep));
                    const size_t at = joint.find(kTag);
                    if (at != std::string::npos)
                        after = at + kTag.size() - carry_.size();
                }
                if (after == std::string_view::npos) {
                    const size_t at = piece.find(kTag);
                    if (at != std::string_view::npos)
                        after = at + kTag.size();
                }
                if (after == std::string_view::npos) {
                    if (piece.size() >= kKeep) {
                        carry_.assign(piece.substr(piece.size() - kKeep));
                    } else {
                        carry_.append(piece);
                        if (carry_.size() > kKeep)
                            carry_.erase(0, carry_.size() - kKeep);
                    }
                    continue;
                }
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
        } while (!pc.isEnd && in_.next(pc));
        if (stage == kDeciding)
            candidate_.clear();  // the line ended before the annotation did
    }

    // The line after a comment block: its first word names the sequence; a
    // line without a word gives an empty name.
    void nameLine(Piece& pc) {
        if (iCnt_ != 0)
            out_.put('\n');
        out_.put('>');
        bool inWord = false, done = false;
        do {
            if (done)
                continue;
            const char* p = pc.p;
            const char* e = pc.p + pc.n;
            if (!inWord) {
                while (p < e && isBlank(static_cast<unsigned char>(*p)))
                    ++p;
                if (p == e)
                    continue;
                inWord = true;
            }
            const char* w = p;
            while (p < e && !isBlank(static_cast<unsigned char>(*p)))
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
        iCnt_ = 0;
    }

    // Sequence lines, scanned in place in the input buffer, up to the next
    // line that begins with ';' or '>', or the end of the input.
    void sequenceLines() {
        bool atLineStart = true;
        for (;;) {
            const int first = in_.peek();
            if (first < 0 || out_.error())
                return;
            if (atLineStart && (first == ';' || first == '>'))
                return;
            atLineStart = false;
#if defined(__SSE2__)
            bool header = false;
            in_.consume(scanBlock(in_.cur(), in_.end(), atLineStart, header));
            if (header)
                return;
#else
            const char* p = in_.cur();
            const char* const e = in_.end();
            while (p < e) {
                const char* q = plainEnd(p, e);
                copyLetters(p, static_cast<size_t>(q - p));
                if (q == e) {
                    p = e;
                } else if (*q == '\n') {
                    p = q + 1;
                    if (p == e) {
                        atLineStart = true;
                    } else if (*p == ';' || *p == '>') {
                        in_.consume(p);
                        return;
                    }
                } else {
                    p = filterRun(q, e);
                }
            }
            in_.consume(p);
#endif
        }
    }

    // Letters that are copied unchanged in kind: every letter, except n and N
    // when those are dropped. Other characters go through the keep table.
    bool isPlain(char c) const {
        const unsigned char folded = static_cast<unsigned char>(c) | 0x20;
        return static_cast<unsigned char>(folded - 'a') < 26 && !(noN_ && folded == 'n');
    }

#if defined(__SSE2__)
    // Sequence text in [p, e): runs of plain letters are checked and moved a
    // vector at a time, one output line at a time; other bytes are taken one
    // by one. Returns where it stopped: e, or the first byte of a header line
    // (header set then). Loads may reach into the input's slack, and stores
    // past the letters into output room that later writes overwrite.
    const char* scanBlock(const char* p, const char* const e, bool& atLineStart, bool& header) {
        const __m128i fold = _mm_set1_epi8(0x20);
        const __m128i a = _mm_set1_epi8('a');
        const __m128i span = _mm_set1_epi8(25);
        const __m128i n = _mm_set1_epi8('n');
        const __m128i caseMask = _mm_set1_epi8(static_cast<char>(toUpper_ ? ~0x20 : ~0));
        // Locals: the stores through char pointers would otherwise make the
        // compiler reload the members after each one.
        const bool noN = noN_;
        const int64_t lineLen = lineLen_;
        int64_t iCnt = iCnt_;
        constexpr int64_t kChunk = 4096;  // letters at most per step
        constexpr size_t kRoom = 64 * 1024;
        constexpr size_t kStepRoom = kChunk + 32;  // a step's stores and a line break
        char* o = out_.reserve(kRoom);
        char* limit = o + (kRoom - kStepRoom);
        while (p < e) {
            if (o > limit) {
                out_.commit(o);
                o = out_.reserve(kRoom);
                limit = o + (kRoom - kStepRoom);
            }
            const unsigned char c = static_cast<unsigned char>(*p);
            const unsigned char folded = c | 0x20;
            if (static_cast<unsigned char>(folded - 'a') < 26 && !(noN && folded == 'n')) {
                if (iCnt == lineLen) {
                    iCnt = 0;
                    *o++ = '\n';
                }
                // Never more than 15 bytes are loaded past e.
                const int64_t room = std::min(std::min(lineLen - iCnt, kChunk), e - p);
                int64_t j = 0;
                for (;;) {
                    const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + j));
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + j),
                                     _mm_and_si128(raw, caseMask));
                    const __m128i v = _mm_or_si128(raw, fold);
                    const __m128i t = _mm_sub_epi8(v, a);
                    __m128i ok = _mm_cmpeq_epi8(_mm_min_epu8(t, span), t);
                    if (noN)
                        ok = _mm_andnot_si128(_mm_cmpeq_epi8(v, n), ok);
                    const unsigned bad = static_cast<unsigned>(_mm_movemask_epi8(ok)) ^ 0xFFFFu;
                    if (bad != 0) {
                        j += __builtin_ctz(bad);
                        break;
                    }
                    j += 16;
                    if (j >= room)
                        break;
                }
                j = std::min(j, room);
                o += j;
                p += j;
                iCnt += j;
                continue;
            }
            ++p;
            if (c == '\n') {
                if (p == e) {
                    atLineStart = true;
                    break;
                }
                if (*p == ';' || *p == '>') {
                    header = true;
                    break;
                }
                continue;
            }
            // '-' is kept, anything else that is not a plain letter dropped.
            const char kept = keep_[c];
            if (kept != 0) {
                if (iCnt == lineLen) {
                    iCnt = 0;
                    *o++ = '\n';
                }
                *o++ = kept;
                ++iCnt;
            }
        }
        out_.commit(o);
        iCnt_ = iCnt;
        return p;
    }
#else
    // The first byte in [p, e) that is not plain, or e.
    const char* plainEnd(const char* p, const char* e) const {
        while (p < e && isPlain(*p))
            ++p;
        return p;
    }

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
                if (iCnt == lineLen) {
                    iCnt = 0;
                    *o++ = '\n';
                }
                const size_t k = static_cast<size_t>(
                    std::min<int64_t>(static_cast<int64_t>(slice), lineLen - iCnt));
                if (toUpper) {
                    for (size_t i = 0; i < k; ++i)
                        o[i] = static_cast<char>(p[i] & ~0x20);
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
        for (; p < e && *p != '\n' && !isPlain(*p); ++p) {
            const char c = keep_[static_cast<unsigned char>(*p)];
            if (c == 0)
                continue;
            char* o = out_.reserve(2);
            if (iCnt_ == lineLen_) {
                iCnt_ = 0;
                *o++ = '\n';
            }
            *o++ = c;
            ++iCnt_;
            out_.commit(o);
        }
        return p;
    }
#endif

    int readFailure() {
        out_.flush();
        std::fprintf(stderr, "Failed to read input: %s\n", std::strerror(in_.error()));
        return kExitBadInput;
    }

    int writeFailure() {
        std::fprintf(stderr, "Failed to write output: %s\n", std::strerror(out_.error()));
        return kExitBadOutput;
    }

    Input& in_;
    Output& out_;
    int64_t lineLen_;
    bool toUpper_;
    bool noN_;
    char keep_[256];
    std::string inputName_;
    HeldText sFrag_;  // annotation waiting for the next IG header
    // Scratch of comment(), kept so that its storage is reused.
    HeldText candidate_;
    FragmentMatcher matcher_;
    std::string carry_;
    int64_t iCnt_ = 0;  // characters on the current output line
};

// The "-n" value as a decimal integer with optional leading white space and
// sign, the rest ignored; false when no number starts it. Values beyond the
// int range are clamped to it.
bool readLineLen(const std::string& text, int& value) {
    const char* start = text.c_str();
    char* end = nullptr;
    const long long v = std::strtoll(start, &end, 10);
    if (end == start)
        return false;
    value = static_cast<int>(std::clamp<long long>(v, INT_MIN, INT_MAX));
    return true;
}

}  // namespace

void usage(char* exec) {
    if (exec == nullptr)
        return;
    const std::string name = cli::programName(exec);
    std::fputs("NAME\n\t", stderr);
    std::fputs(name.c_str(), stderr);
    std::fputs(" - converts IG formated sequences into FASTA format\n", stderr);
    std::fputs("\nSYNOPSIS\n", stderr);
    std::fputs("\t", stderr);
    std::fputs(name.c_str(), stderr);
    std::fputs(" [ig_input(-)] [fasta_output]\n", stderr);
    std::fputs("\t[-n len]\n", stderr);
    std::fputs("\nDESCRIPTION\n", stderr);
    std::fputs("\tConverts IG formated sequences into FASTA format\n", stderr);
    std::fputs("\nOPTIONS\n", stderr);
    std::fputs("\t-n # - number of bases per data line in the output.\n", stderr);
    std::fputs("\nFLAGS\n", stderr);
    std::fputs("\t-ol - onle line per sequence. Each sequence body will be in one line.\n", stderr);
    std::fputs("\t-uc - converts sequences to upper case.\n", stderr);
    std::fputs("\t-unseq - eliminates N from the sequence, in order to clean unsequenced data.\n",
               stderr);
    std::fputs("\nAUTHOR\n", stderr);
    std::fputs("\tThe seqtools developers\n", stderr);
}

int main(int argc, char** argv) {
    (void)argc;  // the vector is walked to its null pointer instead
    // Before any file is opened, so that none takes a standard stream's place.
    if (!cli::openStandardStreams(argv[0]))
        return kExitBadInput;
    ARGMAP amap;
    const bool valuesComplete = getoptions(argv, amap, 1, "-n") >= 0;
    getflags(argv, amap, 3, "-unseq", "-uc", "-ol");
    if (!cli::onlyNamesLeft(argv, valuesComplete)) {
        usage(argv[0]);
        return kExitBadInput;
    }

    Settings settings;
    settings.toUpper = amap.count("-uc") != 0;
    settings.oneLine = amap.count("-ol") != 0;
    settings.noN = amap.count("-unseq") != 0;
    if (auto it = amap.find("-n"); it != amap.end()) {
        int lineLen = 0;
        if (!readLineLen(it->second, lineLen)) {
            std::fprintf(stderr, "Bad argument '%s' to -n option\n", it->second.c_str());
            usage(argv[0]);
            return kExitBadInput;
        }
        settings.lineLen = lineLen < kMinLineLen ? kDefaultLineLen : lineLen;
    }

    FILE* FIG = nullptr;
    char** next = assigninput(FIG, argv);
    FilePtr input(FIG);
    if (next == nullptr) {
        std::fputs("Failed to asign input.\n", stderr);
        usage(argv[0]);
        return kExitBadInput;
    }
    // Opening the output truncates it: it must not be the input.
    if (const cli::OutputCheck out(next[1]); out.isFile(next[0])) {
        cli::report(argv[0], out.sameFile("the input", next[0]));
        std::fputs("Failed to asign output.\n", stderr);
        usage(argv[0]);
        return kExitBadOutput;
    }
    FILE* FFASTA = nullptr;
    const bool outputAssigned = assignoutput(FFASTA, next) != nullptr;
    FilePtr output(FFASTA);
    if (!outputAssigned) {
        std::fputs("Failed to asign output.\n", stderr);
        usage(argv[0]);
        return kExitBadOutput;
    }

    Input in(fileno(FIG));
    Output out(fileno(FFASTA));
    const std::string inputName = FIG == stdin ? "standard input" : next[0];
    const int status = Converter(settings, in, out, inputName).run();
    if (status == kExitOk && FFASTA != stdout && std::fclose(output.release()) != 0) {
        std::fprintf(stderr, "Failed to write output: %s\n", std::strerror(errno));
        return kExitBadOutput;
    }
    return status;
}
