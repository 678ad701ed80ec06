#include "recast.h"

#if defined(__SSE2__) && !defined(SEQ_SCALAR)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "bgzf.h"
#include "gzstream.h"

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

class Converter {
public:
    Converter(const Settings& settings, Input& in, Output& out, const std::string& inputName,
              std::FILE* messages)
        : in_(in),
          out_(out),
          lineLen_(lineLenOf(settings)),
          toUpper_(settings.toUpper),
          noN_(settings.noN),
          inputName_(inputName),
          messages_(messages) {
        for (int c = 0; c < kByteValues; ++c) {
            char keep = 0;
            if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-')
                keep = static_cast<char>(toUpper_ && c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
            if (noN_ && (c == 'n' || c == 'N'))
                keep = 0;
            keep_[c] = keep;
        }
    }

    int run() {
        Piece pc;
        if (const int status = start(pc); status != kExitOk)
            return status;
        for (;;) {
            if (pc.p[0] == ';') {
                // Input ending inside a comment block stops right here.
                if (!commentBlock(pc))
                    return in_.failed() ? readFailure() : finish();
                nameLine(pc);
            } else {
                fastaHeader(pc);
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
    static int64_t lineLenOf(const Settings& settings) {
        // One-line output never breaks a body, so its line length is unbounded.
        if (settings.oneLine)
            return INT64_MAX;
        return settings.lineLen < kMinLineLen ? text::kDefaultLineWidth : settings.lineLen;
    }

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
        if (text::isHeaderMark(pc.p[0]))
            return kExitOk;
        // A signature never holds a line feed, so the piece has it whole.
        if (const char* format = atStart ? compressionOf(pc.p, pc.n) : nullptr) {
            std::fprintf(messages_, "%s is compressed (%s); decompress it first\n",
                         inputName_.c_str(), format);
        } else {
            std::fputs("File is not in IG or FASTA format.\n", messages_);
        }
        return kExitNotSequenceText;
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

    // Ends the body before a header, when it holds letters.
    void startHeader() {
        if (iCnt_ != 0)
            out_.put('\n');
        iCnt_ = 0;
    }

    // A FASTA header line, copied whole.
    void fastaHeader(Piece& pc) {
        startHeader();
        do {
            out_.write(pc.p, pc.n);
        } while (!pc.isEnd && in_.next(pc));
    }

    // The comment lines from pc on: false when the input ends among them,
    // else pc is on the line after them.
    bool commentBlock(Piece& pc) {
        do {
            comment(pc);
            if (!in_.next(pc))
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
        } while (!pc.isEnd && in_.next(pc));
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
        startHeader();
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
            in_.consume(scanBlock(in_.cur(), in_.end(), atLineStart, header));
            if (header)
                return;
        }
    }

    // scanBlock(p, e, atLineStart, header) converts the sequence text in
    // [p, e) and returns where it stopped: e, or the first byte of a header
    // line (header set then). It has a vector form and a scalar one.

#if defined(__SSE2__) && !defined(SEQ_SCALAR)
    // Plain letters from p, at most room of them: how many; they are stored
    // at o with caseMask applied, a vector at a time. Loads reach up to a
    // vector less one byte past room (into the input's slack at its end), and
    // stores as far into output room that later writes overwrite.
    static int64_t copyPlainRun(const char* p, char* o, int64_t room, __m128i caseMask, bool noN) {
        constexpr int64_t kLanes = sizeof(__m128i);
        constexpr unsigned kAllLanes = (1u << kLanes) - 1;  // a movemask bit a lane
        const __m128i fold = _mm_set1_epi8(kCaseBit);
        const __m128i a = _mm_set1_epi8('a');
        const __m128i span = _mm_set1_epi8(kLetters - 1);
        const __m128i n = _mm_set1_epi8('n');
        int64_t j = 0;
        for (;;) {
            const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + j));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o + j), _mm_and_si128(raw, caseMask));
            const __m128i v = _mm_or_si128(raw, fold);
            const __m128i t = _mm_sub_epi8(v, a);
            __m128i ok = _mm_cmpeq_epi8(_mm_min_epu8(t, span), t);
            if (noN)
                ok = _mm_andnot_si128(_mm_cmpeq_epi8(v, n), ok);
            const unsigned bad = static_cast<unsigned>(_mm_movemask_epi8(ok)) ^ kAllLanes;
            if (bad != 0)
                return std::min<int64_t>(j + __builtin_ctz(bad), room);
            j += kLanes;
            if (j >= room)
                return room;
        }
    }

    // Runs of plain letters go a vector at a time, one output line at a
    // time; other bytes one by one.
    const char* scanBlock(const char* p, const char* const e, bool& atLineStart, bool& header) {
        const __m128i caseMask = _mm_set1_epi8(static_cast<char>(toUpper_ ? ~kCaseBit : ~0));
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
            if (isPlainLetter(c, noN)) {
                o = breakIfFull(o, iCnt, lineLen);
                // Never more than 15 bytes are loaded past e.
                const int64_t room = std::min(std::min(lineLen - iCnt, kChunk), e - p);
                const int64_t j = copyPlainRun(p, o, room, caseMask, noN);
                o += j;
                p += j;
                iCnt += j;
                continue;
            }
            ++p;
            if (c == '\n') {
                if (stopsAfterBreak(p, e, atLineStart, header))
                    break;
                continue;
            }
            // '-' is kept, anything else that is not a plain letter dropped.
            const char kept = keep_[c];
            if (kept != 0) {
                o = breakIfFull(o, iCnt, lineLen);
                *o++ = kept;
                ++iCnt;
            }
        }
        out_.commit(o);
        iCnt_ = iCnt;
        return p;
    }
#else
    // Runs of plain letters are copied whole; other bytes go one by one.
    const char* scanBlock(const char* p, const char* const e, bool& atLineStart, bool& header) {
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
#endif

    Input& in_;
    Output& out_;
    const int64_t lineLen_;
    const bool toUpper_;
    const bool noN_;
    char keep_[kByteValues];
    const std::string& inputName_;
    std::FILE* const messages_;
    HeldText sFrag_;  // annotation waiting for the next IG header
    // Scratch of comment(), kept so that its storage is reused.
    HeldText candidate_;
    FragmentMatcher matcher_;
    std::string carry_;
    int64_t iCnt_ = 0;  // characters on the current output line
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
    return Converter(settings, in, out, inputName, messages).run();
}

int convert(const Settings& settings, int inFd, int outFd, const std::string& inputName,
            std::FILE* messages) {
    blockio::FdSource raw(inFd);
    gzstream::Decoder decoded(raw);
    Input in(decoded, blockio::kConverterBlockSize);
    Output out(outFd, blockio::kConverterBlockSize);
    return convert(settings, in, out, inputName, messages);
}

int writeFailure(std::FILE* messages, int err) {
    std::fprintf(messages, "Failed to write output: %s\n", std::strerror(err));
    return kExitBadOutput;
}

}  // namespace recast
