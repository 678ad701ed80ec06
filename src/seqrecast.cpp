// seqrecast: converts IG sequence text (FASTA passes through) into FASTA,
// re-flowing the sequence letters into lines of a chosen width.
//
// The conversion streams in constant memory: the input is read in large
// blocks with read(2), the output goes through one large buffer written with
// write(2), and sequence lines are handled whole rather than per character.
// A physical line of any length is one line; lines longer than the input
// buffer arrive as consecutive pieces.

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

#include "functions.h"

namespace {

enum ExitStatus : int {
    kExitOk = 0,
    kExitNotSequenceText = 3,  // first real line is neither IG nor FASTA
    kExitNoSequenceText = 4,   // no line longer than a bare line break
    kExitBadInput = 10,        // bad "-n", no input, input unreadable
    kExitBadOutput = 20,       // output cannot be created or written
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

// True when the text at s, which starts with "FRAGMENT", reads as a word, an
// integer, "->" and an integer, white space allowed between them. The text is
// copied as it is, so an integer may have any number of digits.
bool matchesFragment(std::string_view s) {
    size_t i = 0;
    const size_t n = s.size();
    auto skipBlanks = [&] {
        while (i < n && isBlank(static_cast<unsigned char>(s[i])))
            ++i;
    };
    auto integer = [&] {
        skipBlanks();
        if (i < n && (s[i] == '+' || s[i] == '-'))
            ++i;
        if (i == n || !isDigit(static_cast<unsigned char>(s[i])))
            return false;
        while (i < n && isDigit(static_cast<unsigned char>(s[i])))
            ++i;
        return true;
    };
    while (i < n && !isBlank(static_cast<unsigned char>(s[i])))
        ++i;
    if (!integer())
        return false;
    skipBlanks();
    if (i + 1 >= n || s[i] != '-' || s[i + 1] != '>')
        return false;
    i += 2;
    return integer();
}

class Converter {
public:
    Converter(const Settings& settings, Input& in, Output& out) : in_(in), out_(out) {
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
        do {
            if (!in_.next(pc))
                return in_.error() ? readFailure() : kExitNoSequenceText;
        } while (pc.isEnd && pc.n <= 1);
        if (pc.p[0] != ';' && pc.p[0] != '>') {
            std::fputs("File is not in IG or FASTA format.\n", stderr);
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
    // for the next header. Only the first "FRAGMENT" of a line counts.
    void comment(Piece& pc) {
        static constexpr std::string_view kTag = "FRAGMENT";
        // Members, so that their storage is reused from one header to the next.
        std::string& candidate = candidate_;
        std::string& carry = carry_;  // last bytes of earlier pieces, for a tag split between pieces
        candidate.clear();
        carry.clear();
        bool found = false;
        do {
            std::string_view piece(pc.p, pc.n);
            if (found) {
                candidate.append(piece);
                continue;
            }
            if (!carry.empty()) {
                std::string joint = carry;
                joint.append(piece.substr(0, kTag.size() - 1));
                const size_t at = joint.find(kTag);
                if (at != std::string::npos) {
                    found = true;
                    candidate = joint.substr(at);
                    if (piece.size() > kTag.size() - 1)
                        candidate.append(piece.substr(kTag.size() - 1));
                    continue;
                }
            }
            const size_t at = piece.find(kTag);
            if (at != std::string_view::npos) {
                found = true;
                candidate.assign(piece.substr(at));
                continue;
            }
            // Only the last bytes can start a tag that the next piece ends.
            const size_t keep = kTag.size() - 1;
            if (piece.size() >= keep) {
                carry.assign(piece.substr(piece.size() - keep));
            } else {
                carry.append(piece);
                if (carry.size() > keep)
                    carry.erase(0, carry.size() - keep);
            }
        } while (!pc.isEnd && in_.next(pc));
        if (found && matchesFragment(candidate))
            sFrag_.swap(candidate);
        if (candidate.capacity() > 4096)
            std::string().swap(candidate);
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
            out_.write(sFrag_.data(), sFrag_.size());
            sFrag_.clear();
            if (sFrag_.capacity() > 4096)
                std::string().swap(sFrag_);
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
    std::string sFrag_;  // annotation waiting for the next IG header
    std::string candidate_, carry_;  // scratch of comment()
    int64_t iCnt_ = 0;   // characters on the current output line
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
    const char* slash = std::strrchr(exec, '/');
    const char* name = slash ? slash + 1 : exec;
    std::fputs("NAME\n\t", stderr);
    std::fputs(name, stderr);
    std::fputs(" - converts IG formated sequences into FASTA format\n", stderr);
    std::fputs("\nSYNOPSIS\n", stderr);
    std::fputs("\t", stderr);
    std::fputs(name, stderr);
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
    ARGMAP amap;
    getoptions(argv, amap, 1, "-n");
    getflags(argv, amap, 3, "-unseq", "-uc", "-ol");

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
    const int status = Converter(settings, in, out).run();
    if (status == kExitOk && FFASTA != stdout && std::fclose(output.release()) != 0) {
        std::fprintf(stderr, "Failed to write output: %s\n", std::strerror(errno));
        return kExitBadOutput;
    }
    return status;
}
