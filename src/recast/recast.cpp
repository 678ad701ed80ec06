#include "recast/recast.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include "io/bgzf.h"
#include "io/gzstream.h"
#include "io/parallel.h"
#include "recast/reflow.h"

namespace recast {

namespace {

using blockio::Input;
using blockio::Output;
using blockio::Piece;

inline bool isDigit(unsigned char c) {
    return c >= '0' && c <= '9';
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

class Converter {
public:
    Converter(const Settings& settings, Input& in, Output& out, const std::string& inputName,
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

    Input& in_;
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

int convert(const Settings& settings, Input& in, Output& out, const std::string& inputName,
            std::FILE* messages) {
    return Converter(settings, in, out, inputName, messages).run();
}

int convert(const Settings& settings, int inFd, int outFd, const std::string& inputName,
            std::FILE* messages) {
    Output out(outFd, blockio::kConverterBlockSize);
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
