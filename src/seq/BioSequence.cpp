/*
 * Keeps sequence text as a std::string with a name and a kind, and reads, cleans, cuts,
 * reverse-complements and writes it; a derived class adds coordinates, a comment and a fragment
 * list. Reading clears the letters, takes a header through helpers both classes use, then appends
 * lines up to the next header mark, which stays in the input for the next call. Writing builds the
 * header as one string, then lays the body out in lines. The helpers work in per-thread buffers,
 * so a pointer into one holds only until its next use. A kind of 0 means not guessed yet, and
 * getseqtype fills it in on demand.
 */
#include "BioSequence.h"
#include "seq/saturate.h"
#include "seq/simd.h"
#include "seq/text.h"

#include <sys/types.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <memory>
#include <ostream>
#include <stdexcept>

#if defined(__SSE2__) && !defined(SEQ_SCALAR)
#include <immintrin.h>
#endif

namespace {

// Scratch buffers above this size are released after a record so that one
// huge line does not pin its memory for the rest of the run.
constexpr size_t kKeepScratch = size_t(1) << 20;

// Setting bit 0x20 folds upper case onto lower, and the unsigned wrap turns two range checks into
// one: 'G' gives 6, a letter, while '-' gives 45 - 97 = -52, which wraps to 204 and fails.
inline bool isLetter(char c) {
    // isalpha in the POSIX locale, which nothing in this system changes.
    return static_cast<unsigned char>((static_cast<unsigned char>(c) | 0x20) - 'a') < 26;
}

// Maps each byte to its complement, built at compile time. Every byte first maps to itself, so
// gaps, digits, N and other letters without a pair pass through unchanged.
struct ComplementTable {
    char t[256];
    constexpr ComplementTable() : t() {
        for (int i = 0; i < 256; ++i)
            t[i] = static_cast<char>(i);
        // U goes to A but A goes to T, so complementing RNA twice yields T where U stood. The
        // other pairs are listed in both directions.
        const char pairs[][2] = {{'A', 'T'}, {'T', 'A'}, {'U', 'A'}, {'C', 'G'}, {'G', 'C'},
                                 {'R', 'Y'}, {'Y', 'R'}, {'K', 'M'}, {'M', 'K'}, {'B', 'V'},
                                 {'V', 'B'}, {'D', 'H'}, {'H', 'D'}};
        for (const auto& p : pairs) {
            t[static_cast<unsigned char>(p[0])] = p[1];
            // The lower-case entry gets the lower-case partner, so case survives: 'r' becomes 'y'.
            t[static_cast<unsigned char>(p[0] | 0x20)] = static_cast<char>(p[1] | 0x20);
        }
    }
    // The cast matters where char is signed: a byte from 0x80 up would otherwise index before the
    // table.
    char operator[](char c) const { return t[static_cast<unsigned char>(c)]; }
};
constexpr ComplementTable kComplement;

// Line buffer for the stdio readers; getline(3) grows it to any line length.
struct CLineBuffer {
    // Owned by the C allocator, since getline allocates and grows it; hence free and not delete. A
    // null pointer with cap 0 is the state from which getline allocates afresh.
    char* data = nullptr;
    size_t cap = 0;
    CLineBuffer() = default;
    CLineBuffer(const CLineBuffer&) = delete;
    CLineBuffer& operator=(const CLineBuffer&) = delete;
    ~CLineBuffer() { std::free(data); }
    // Pointer and capacity are reset together: a stale cap beside a null or freed pointer would
    // mislead the next getline.
    void trim() {
        if (cap > kKeepScratch) {
            std::free(data);
            data = nullptr;
            cap = 0;
        }
    }
};

// One buffer per thread, used by the header reader and then by the body loop of read(FILE*). Its
// text lasts until the next readCLine on the same thread.
CLineBuffer& cLineBuffer() {
    thread_local CLineBuffer b;
    return b;
}

// Serves the header readers and the body loop of read(istream*). The two never overlap, as
// readHead has returned before the loop takes the string.
std::string& lineScratch() {
    thread_local std::string s;
    return s;
}

// Swapping with an empty temporary gives the memory back; clear() would leave the capacity in
// place.
void trimScratch(std::string& s) {
    if (s.capacity() > kKeepScratch)
        std::string().swap(s);
}

// Reads one whole line; returns its length without the newline, or -1 when
// nothing could be read.
ssize_t readCLine(FILE* F, CLineBuffer& b) {
    ssize_t n = ::getline(&b.data, &b.cap, F);
    if (n <= 0)
        return -1;
    // A last line without a newline is kept whole, and an empty line gives 0, which differs from
    // the -1 of a failed read. "ACGT\n" arrives as 5 bytes and leaves as 4.
    if (b.data[n - 1] == '\n')
        b.data[--n] = '\0';
    return n;
}

// Stores the annotation of a header line, for the sub-sequence readers
// (from and to are null for a plain sequence).
struct AnnotationSink {
    // Borrowed pointers, either both set or both null: the call operator tests from alone before
    // it dereferences the two.
    int64_t* from;
    int64_t* to;
    void operator()(const std::string& line) const {
        if (from)
            text::scanFragment(line.c_str(), *from, *to);
    }
};

// Header reader shared by both classes; from/to are null for a BioSequence.
int readHeadFile(FILE* F, std::string& name, int64_t* from, int64_t* to, const char* pcMsg) {
    // Returns 1 when a header was read and 0 when there is none: a null file, the end of input, or
    // a first byte after blank lines that is no header mark.
    if (F == nullptr)
        return 0;
    int c;
    while ((c = std::getc(F)) == '\n') {
    }
    if (c == EOF)
        return 0;
    // The byte goes back so that the line read below starts with its mark, and so that text which
    // is no header stays in the file for the caller.
    std::ungetc(c, F);
    if (!text::isHeaderMark(static_cast<char>(c)))
        return 0;

    CLineBuffer& b = cLineBuffer();
    const ssize_t n = readCLine(F, b);
    if (n < 0)
        return 0;
    if (!text::isHeaderMark(b.data[0]))
        throw baddata_exception(pcMsg);
    std::string& line = lineScratch();
    line.assign(b.data, static_cast<size_t>(n));
    // Hands further header lines to readHeader on request. Each is copied out of the C buffer,
    // because the next read overwrites it.
    auto next = [F, &b](std::string& l) {
        const ssize_t k = readCLine(F, b);
        if (k < 0)
            return false;
        l.assign(b.data, static_cast<size_t>(k));
        return true;
    };
    // The name is stored before the buffers are trimmed, so it does not matter whether the result
    // still refers to the line.
    name.assign(text::readHeader(line, next, AnnotationSink{from, to}));
    b.trim();
    trimScratch(line);
    return 1;
}

// The stream counterpart of readHeadFile, with the same 0 and 1 results. It peeks instead of
// pushing back, so a byte that starts no header is never taken.
int readHeadStream(std::istream* fin, std::string& name, int64_t* from, int64_t* to,
                   const char* pcMsg) {
    if (fin == nullptr)
        return 0;
    int c;
    while ((c = fin->peek()) == '\n')
        fin->get();
    if (!text::isHeaderMark(static_cast<char>(c)))
        return 0;

    std::string& line = lineScratch();
    // A header line cut short by the end of the input is not accepted here.
    if (!std::getline(*fin, line) || fin->eof())
        return 0;
    if (!text::isHeaderMark(line[0]))
        throw baddata_exception(pcMsg);
    // Unlike the first line, a further one may end with the input: getline still succeeds on a
    // last line without a newline if it holds a character.
    auto next = [fin](std::string& l) { return static_cast<bool>(std::getline(*fin, l)); };
    name.assign(text::readHeader(line, next, AnnotationSink{from, to}));
    trimScratch(line);
    return 1;
}

// Kept apart from the line scratch and not trimmed, so that its capacity serves one header after
// another.
std::string& headScratch() {
    thread_local std::string s;
    return s;
}

// Header writers of both families share one text: it is built once, then
// handed over whole, so the two families cannot drift apart.
std::ostream& writeText(std::ostream& os, const std::string& h) {
    return os.write(h.data(), static_cast<std::streamsize>(h.size()));
}

void writeText(FILE* F, const std::string& h) {
    std::fwrite(h.data(), 1, h.size(), F);
}

// The builder is passed as a member pointer, so each class supplies its own header text. The
// result type follows the writeText overload: the stream for an ostream, void for a FILE*.
// Builders must replace the old content of h, as it is not cleared here.
template <class Seq, class Sink>
decltype(auto) writeHead(const Seq& seq, void (Seq::*build)(std::string&) const, Sink& out) {
    std::string& h = headScratch();
    (seq.*build)(h);
    return writeText(out, h);
}

// Room for a record body laid out in lines; not cleared between uses.
class BodyBuffer {
public:
    // Growing drops the old content instead of copying it, so a caller must fill the buffer again
    // after each get. The pointer is good until the next get or trim.
    char* get(size_t n) {
        if (n > cap_) {
            buf_.reset(new char[n]);
            cap_ = n;
        }
        return buf_.get();
    }
    const char* data() const { return buf_.get(); }
    void trim() {
        if (cap_ > kKeepScratch) {
            buf_.reset();
            cap_ = 0;
        }
    }

private:
    std::unique_ptr<char[]> buf_;
    size_t cap_ = 0;
};

BodyBuffer& bodyBuffer() {
    thread_local BodyBuffer b;
    return b;
}

// Appends a decimal number at o; returns the end.
char* putNumber(char* o, int64_t v) {
    // 24 bytes always suffice, the longest 64-bit value being 20 characters with its sign, so the
    // error code needs no check. No terminating null is written.
    return std::to_chars(o, o + 24, v).ptr;
}

// Returns the place after the copied bytes so that calls can be chained. The caller provides the
// room.
char* putText(char* o, const char* s, size_t n) {
    std::memcpy(o, s, n);
    return o + n;
}

// Zero at either end means that there are no coordinates: 0 and 50 count as absent, just as 0 and
// 0 do.
inline bool present(int64_t a, int64_t b) {
    return a != 0 && b != 0;
}

size_t countLetters(const char* p, size_t n) {
    size_t k = 0;
    for (size_t i = 0; i < n; ++i)
        k += isLetter(p[i]) ? 1 : 0;
    return k;
}

}  // namespace

// ---------------------------------------------------------------------------
// baddata_exception
// ---------------------------------------------------------------------------

baddata_exception::baddata_exception(const char* pcMessage) noexcept : message(pcMessage) {}

// The pointer belongs to the exception object and is good only while that object lives.
const char* baddata_exception::what() const noexcept {
    return message.c_str();
}

// ---------------------------------------------------------------------------
// BioSequence: construction, assignment, appending, name
// ---------------------------------------------------------------------------

BioSequence::BioSequence() : seqtype(0) {}

BioSequence::BioSequence(const std::string& letters, const std::string& pcName)
    : std::string(letters), name(pcName), seqtype(0) {
    // The kind is guessed at once here, whereas the string forms of assign leave it at 0 for
    // getseqtype.
    seqtype = guessType();
}

BioSequence::~BioSequence() = default;

BioSequence& BioSequence::assign(const BioSequence& s) {
    if (&s != this) {
        std::string::assign(s);
        name = s.name;
        seqtype = s.seqtype;
    }
    // Runs on self-assignment too, so assigning always leaves the text without one trailing '1':
    // "ACGT1" becomes "ACGT".
    rmTrash();
    return *this;
}

BioSequence& BioSequence::operator=(const BioSequence& s) {
    return assign(s);
}

// Replaces the letters only. The name stays, a trailing '1' is kept, and the kind goes back to 0
// because the old guess described other letters.
BioSequence& BioSequence::assign(const std::string& s) {
    std::string::assign(s);
    seqtype = 0;
    return *this;
}

BioSequence& BioSequence::operator=(const std::string& s) {
    return assign(s);
}

BioSequence& BioSequence::assign(const char* pc) {
    std::string::assign(pc);
    seqtype = 0;
    return *this;
}

BioSequence& BioSequence::operator=(const char* pc) {
    return assign(pc);
}

// Copies exactly n bytes, nulls included, where the form without a length stops at the first null.
BioSequence& BioSequence::assign(const char* pc, unsigned long n) {
    std::string::assign(pc, n);
    seqtype = 0;
    return *this;
}

BioSequence& BioSequence::assign(const std::string& s, const std::string& pcName) {
    std::string::assign(s);
    seqtype = 0;
    rmTrash();
    name = pcName;
    return *this;
}

BioSequence& BioSequence::assign(const char* pc, const char* pcName) {
    std::string::assign(pc);
    seqtype = 0;
    rmTrash();
    name = pcName;
    return *this;
}

void BioSequence::clear() {
    std::string::clear();
    name.clear();
    seqtype = 0;
}

BioSequence& BioSequence::append(const std::string& s) {
    std::string::append(s);
    seqtype = 0;
    return *this;
}

BioSequence& BioSequence::append(const char* pc) {
    std::string::append(pc);
    seqtype = 0;
    return *this;
}

BioSequence& BioSequence::append(char c) {
    push_back(c);
    return *this;
}

// Adopts the other name only when this one is empty, so a chain of appends keeps the first name it
// met. The letters are joined as they are, with a trailing '1' left in.
BioSequence& BioSequence::append(const BioSequence& s) {
    std::string::append(s);
    seqtype = 0;
    if (name.empty())
        name = s.name;
    return *this;
}

void BioSequence::setName(const std::string& pcName) {
    name = pcName;
}

void BioSequence::setName(const char* pcName) {
    name = pcName;
}

// ---------------------------------------------------------------------------
// Counting and positions
// ---------------------------------------------------------------------------

uint32_t BioSequence::effective_length() const {
    return effective_length(*this);
}

uint32_t BioSequence::effective_length(const std::string& s) {
    return static_cast<uint32_t>(countLetters(s.data(), s.size()));
}

int BioSequence::baseCount2position(int n) const {
    return baseCount2position(*this, n);
}

int BioSequence::baseCount2position(const std::string& s, int n) {
    // Finds the 1-based position of the n-th letter, which is also the length of the shortest
    // prefix holding n letters. In "A-CG", n = 2 gives 3. A count of zero or less gives 0, and one
    // beyond the letters present gives the whole length.
    if (s.empty() || n <= 0)
        return 0;
    for (size_t i = 0; i < s.size(); ++i) {
        if (isLetter(s[i]) && --n == 0)
            return static_cast<int>(i + 1);
    }
    return static_cast<int>(s.size());
}

BioSequence::size_type BioSequence::findBase(long pos) const {
    // A negative start counts as 0, and a start past the end falls through to npos. Only '-' is
    // skipped, so a digit or a space would be returned as a base.
    for (size_type i = pos < 0 ? 0 : static_cast<size_type>(pos); i < size(); ++i) {
        if ((*this)[i] != '-')
            return i;
    }
    return npos;
}

// Moves at least one character on, then over gaps. In "A--C" the step from A reaches C with gaps =
// 2. When only gaps follow, the result is end() and they are still counted, so test for end()
// before dereferencing.
BioSequence::const_iterator BioSequence::next_base(const_iterator it, int* gaps) const {
    const_iterator e = end();
    if (it == e) {
        if (gaps != nullptr)
            *gaps = 0;
        return e;
    }
    const_iterator p = it + 1;
    while (p != e && *p == '-')
        ++p;
    if (gaps != nullptr)
        *gaps = static_cast<int>(p - it - 1);
    return p;
}

// The mirror of next_base, except that the walk stops on begin(). If gaps reach the front, the
// returned iterator points at the first of them, and that one is not counted.
BioSequence::const_iterator BioSequence::prev_base(const_iterator it, int* gaps) const {
    const_iterator b = begin();
    if (it == b) {
        if (gaps != nullptr)
            *gaps = 0;
        return b;
    }
    const_iterator p = it - 1;
    while (p != b && *p == '-')
        --p;
    if (gaps != nullptr)
        *gaps = static_cast<int>(it - p - 1);
    return p;
}

char BioSequence::next_base(int pos, int* gaps) const {
    if (gaps != nullptr)
        *gaps = 0;
    const int64_t n = static_cast<int64_t>(size());
    // 64-bit arithmetic keeps pos + 1 from overflowing at the largest int. A pos of -1 or less
    // starts at the first character; a result of 0 means no base follows.
    for (int64_t i = std::max<int64_t>(int64_t(pos) + 1, 0); i < n; ++i) {
        char c = (*this)[static_cast<size_t>(i)];
        if (c != '-')
            return c;
        if (gaps != nullptr)
            ++*gaps;
    }
    return 0;
}

char BioSequence::prev_base(int pos, int* gaps) const {
    if (gaps != nullptr)
        *gaps = 0;
    // A pos beyond the end is pulled back to size(), so the first character looked at is the last
    // one.
    for (int64_t i = std::min<int64_t>(pos, static_cast<int64_t>(size())) - 1; i >= 0; --i) {
        char c = (*this)[static_cast<size_t>(i)];
        if (c != '-')
            return c;
        if (gaps != nullptr)
            ++*gaps;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Cleaning
// ---------------------------------------------------------------------------

void BioSequence::rmTrash() {
    // A '1' closes the sequence in IG text and is no letter. One is removed per call, so "ACGT11"
    // keeps a '1'.
    if (!empty() && back() == '1')
        pop_back();
}

// Drops everything but letters, digits and spaces as well as '-'. The kind can stay as it is
// because guessType counts letters only.
BioSequence& BioSequence::sqeezeOutGaps() {
    erase(std::remove_if(begin(), end(), [](char c) { return !isLetter(c); }), end());
    return *this;
}

// Narrower than sqeezeOutGaps: only '-' goes, and the number removed is returned.
int BioSequence::removeGaps() {
    size_type before = size();
    erase(std::remove(begin(), end(), '-'), end());
    return static_cast<int>(before - size());
}

std::string& BioSequence::shrink(std::string& s, char ch) {
    if (s.size() < 2)
        return s;
    // The test holds only when both neighbours are ch, so runs of ch shrink to one while other
    // repeats stay: with '-', "AA--C---G" becomes "AA-C-G".
    s.erase(std::unique(s.begin(), s.end(), [ch](char a, char b) { return a == ch && b == ch; }),
            s.end());
    return s;
}

BioSequence& BioSequence::toupper() {
    rmTrash();
    for (char& c : *this)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return *this;
}

BioSequence& BioSequence::tolower() {
    rmTrash();
    for (char& c : *this)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return *this;
}

BioSequence& BioSequence::format() {
    sqeezeOutGaps();
    return toupper();
}

// ---------------------------------------------------------------------------
// Complement, base ranges, kind, conversions
// ---------------------------------------------------------------------------

char BioSequence::complement(char c) {
    return kComplement[c];
}

#if defined(__SSE2__) && !defined(SEQ_SCALAR)
namespace {

// Reverses the 16 bytes of v.
inline __m128i reverse16(__m128i v) {
    // Reverses by halves, as SSE2 has no byte shuffle: first the four 32-bit words, then the
    // 16-bit pairs in each, then the two bytes in each pair. Bytes 12 13 14 15 move to the front,
    // become 14 15 12 13 and end as 15 14 13 12.
    v = _mm_shuffle_epi32(v, _MM_SHUFFLE(0, 1, 2, 3));
    v = _mm_shufflelo_epi16(v, _MM_SHUFFLE(2, 3, 0, 1));
    v = _mm_shufflehi_epi16(v, _MM_SHUFFLE(2, 3, 0, 1));
    return _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
}

// Complements 16 bytes that are all A, C, G, T or N (either case) as the
// table does: A and T differ in the bits 0x15, C and G in 0x04, and N is its
// own complement. False, with out untouched, when any other byte is present.
inline bool complementPlain16(__m128i v, __m128i& out) {
    // Clearing bit 0x20 folds case for the comparisons only; the flip below is applied to v
    // itself.
    const __m128i up = _mm_and_si128(v, _mm_set1_epi8(static_cast<char>(~0x20)));
    const __m128i at = _mm_or_si128(_mm_cmpeq_epi8(up, _mm_set1_epi8('A')),
                                    _mm_cmpeq_epi8(up, _mm_set1_epi8('T')));
    const __m128i cg = _mm_or_si128(_mm_cmpeq_epi8(up, _mm_set1_epi8('C')),
                                    _mm_cmpeq_epi8(up, _mm_set1_epi8('G')));
    const __m128i n = _mm_cmpeq_epi8(up, _mm_set1_epi8('N'));
    if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(at, cg), n)) != 0xFFFF)
        return false;
    // 0x41 ^ 0x15 is 0x54, A to T, and 0x43 ^ 0x04 is 0x47, C to G. Neither mask holds 0x20, so
    // case is kept.
    const __m128i flip = _mm_or_si128(_mm_and_si128(at, _mm_set1_epi8(0x15)),
                                      _mm_and_si128(cg, _mm_set1_epi8(0x04)));
    out = _mm_xor_si128(v, flip);
    return true;
}

// The same 32 bytes at a time: a byte's low four bits tell which of A, C, G,
// T and N it must be (upper-cased) and the bits that flip it.
SEQ_TARGET_AVX2 inline bool complementPlain32(__m256i v, __m256i& out) {
    // Indexed by the low four bits: 1 is A, 3 is C, 4 is T, 7 is G and 14 is N. The -1 entries can
    // never match, because up has bit 0x20 cleared. The 16 entries are given twice since the
    // shuffle looks up within each 128-bit half.
    const __m256i expect = _mm256_setr_epi8(
        -1, 'A', -1, 'C', 'T', -1, -1, 'G', -1, -1, -1, -1, -1, -1, 'N', -1,
        -1, 'A', -1, 'C', 'T', -1, -1, 'G', -1, -1, -1, -1, -1, -1, 'N', -1);
    const __m256i flips = _mm256_setr_epi8(
        0, 0x15, 0, 0x04, 0x15, 0, 0, 0x04, 0, 0, 0, 0, 0, 0, 0, 0,
        0, 0x15, 0, 0x04, 0x15, 0, 0, 0x04, 0, 0, 0, 0, 0, 0, 0, 0);
    // Masking also clears the top bit, which would make the shuffle return 0 instead of a table
    // entry.
    const __m256i low = _mm256_and_si256(v, _mm256_set1_epi8(0x0F));
    const __m256i up = _mm256_and_si256(v, _mm256_set1_epi8(static_cast<char>(~0x20)));
    // All 32 mask bits set read as -1 in an int. 'Q', 0x51, shares its low bits with A but differs
    // from 0x41, so the block is refused.
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi8(up, _mm256_shuffle_epi8(expect, low))) != -1)
        return false;
    out = _mm256_xor_si256(v, _mm256_shuffle_epi8(flips, low));
    return true;
}

// The shuffle reverses each 128-bit half on its own; 0x4E then exchanges the halves.
SEQ_TARGET_AVX2 inline __m256i reverse32(__m256i v) {
    const __m256i back = _mm256_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0,
                                          15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    return _mm256_permute4x64_epi64(_mm256_shuffle_epi8(v, back), 0x4E);
}

// Thirty-two bytes from each end at a time while both blocks are plain
// nucleotides, leaving i and j where the narrower steps go on.
SEQ_TARGET_AVX2 void complementEndsAvx2(char*& i, char*& j) {
    // j points at the last byte itself, so j - i + 1 bytes remain. At least 64 are needed for the
    // two blocks not to overlap.
    while (j - i + 1 >= 64) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(j - 31));
        __m256i ca, cb;
        // Both blocks are checked before either is stored, so a return here leaves them untouched
        // for the narrower steps.
        if (!complementPlain32(a, ca) || !complementPlain32(b, cb))
            return;
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(i), reverse32(cb));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(j - 31), reverse32(ca));
        i += 32;
        j -= 32;
    }
}

}  // namespace
#endif

// Reverse-complements in place: two pointers close in from the ends, swapping complemented bytes,
// so "AACG" becomes "CGTT". Gaps stay gaps but move with their neighbours.
std::string& BioSequence::complement(std::string& s) {
    if (s.empty())
        return s;
    char* i = &s[0];
    char* j = i + s.size() - 1;
#if defined(__SSE2__) && !defined(SEQ_SCALAR)
    // The wide loop ends at its first mixed block and is not entered again; the 16-byte loop below
    // takes over from there and can resume after such a block.
    if (simd::level() >= simd::kAvx2)
        complementEndsAvx2(i, j);
    // Sixteen bytes from each end at a time while both blocks are plain
    // nucleotides; anything else goes through the table below.
    while (j - i + 1 >= 32) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(j - 15));
        __m128i ca, cb;
        if (complementPlain16(a, ca) && complementPlain16(b, cb)) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(i), reverse16(cb));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(j - 15), reverse16(ca));
            i += 16;
            j -= 16;
            continue;
        }
        // Takes the same 16 bytes from each end as the vector step, so the loop goes on at the
        // next blocks.
        for (int k = 0; k < 16; ++k, ++i, --j) {
            const char first = *i;
            *i = kComplement[*j];
            *j = kComplement[first];
        }
    }
#endif
    // The test includes i == j, so that the middle byte of an odd length is complemented too; both
    // stores then write the same value.
    for (; i <= j; ++i, --j) {
        const char first = *i;
        *i = kComplement[*j];
        *j = kComplement[first];
    }
    return s;
}

BioSequence& BioSequence::complement() {
    // Must come before the reversal, which would carry a closing '1' to the front, where rmTrash
    // does not look.
    rmTrash();
    complement(static_cast<std::string&>(*this));
    return *this;
}

std::string BioSequence::subseq(const std::string& s, int a, int b) {
    if (s.empty())
        return std::string();
    // Bases that do not exist stop the walk at the last character.
    const size_t last = s.size() - 1;
    // Letters still to pass after index 0, so a and b are zero-based and both included when the
    // text starts with a letter. "AC-GT" with 1 and 2 gives "C-G", inner gap kept. Negative values
    // count as 0, and 64 bits keep the sum from overflowing.
    int64_t ra = std::max(a, 0), rb = std::max(b, 0);
    size_t i = 0, j = 0;
    while (ra + rb > 0) {
        if (ra > 0) {
            if (i == last) {
                ra = 0;
            } else if (isLetter(s[++i])) {
                --ra;
            }
        }
        if (rb > 0) {
            if (j == last) {
                rb = 0;
            } else if (isLetter(s[++j])) {
                --rb;
            }
        }
    }
    // An end before the start gives an empty string, not a reversed piece.
    if (j < i)
        return std::string();
    return s.substr(i, j - i + 1);
}

BioSequence BioSequence::subseq(int a, int b) const {
    return BioSequence(subseq(*this, a, b), name);
}

int32_t BioSequence::guessType() const {
    // L counts all letters, S those that are a, c, g or t, N and X the two placeholders. Other
    // characters have no influence.
    int64_t L = 0, S = 0, N = 0, X = 0;
    for (char c : *this) {
        if (!isLetter(c))
            continue;
        ++L;
        switch (c | 0x20) {
            case 'a':
            case 'c':
            case 'g':
            case 't':
                ++S;
                break;
            case 'n':
                ++N;
                break;
            case 'x':
                ++X;
                break;
            default:
                break;
        }
    }
    // N and X leave the divisor, so unknown stretches do not dilute the share: "ACGTNNNN" gives 4
    // / 4 and kind 1, "ACGTRYKM" 4 / 8 and kind 2. With S above 0 the divisor cannot be 0.
    if (S > 0)
        return static_cast<double>(S) / static_cast<double>(L - N - X) > 0.75 ? 1 : 2;
    // Text without letters is kind 2, which also keeps the division below from a zero divisor.
    if (L == 0)
        return 2;
    return static_cast<double>(N) / static_cast<double>(L) > 0.75 ? 1 : 2;
}

// Guesses on first use and keeps the answer. The reference lets a caller set the kind directly;
// storing 0 asks for a new guess.
int32_t& BioSequence::getseqtype() {
    if (seqtype == 0)
        seqtype = guessType();
    return seqtype;
}

std::string BioSequence::vector2string(const std::vector<char>& v) {
    return std::string(v.begin(), v.end());
}

std::vector<char> BioSequence::string2vector(const std::string& s) {
    return std::vector<char>(s.begin(), s.end());
}

// ---------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------

int BioSequence::readHead(FILE* F) {
    return readHeadFile(F, name, nullptr, nullptr,
                        "BioSequence::readHead(FILE*) : NO '>' or ';' FOUND.\n");
}

int BioSequence::readHead(std::istream* fin) {
    return readHeadStream(fin, name, nullptr, nullptr,
                          "BioSequence::readHead(istream*) : NO '>' or ';' FOUND.\n");
}

// Returns the number of characters stored, or -1 when no header was found, which covers a null
// file. Being noexcept, it ends the program if anything throws inside, a failed allocation
// included.
int BioSequence::read(FILE* F) noexcept {
    BioSequence::clear();
    if (readHead(F) == 0)
        return -1;
    CLineBuffer& b = cLineBuffer();
    for (;;) {
        // Looks at the first byte of each line only. A header mark there ends the body and is left
        // in the file for the next read; inside a line it is ordinary text.
        int c = std::getc(F);
        if (c == EOF)
            break;
        std::ungetc(c, F);
        if (c == ';' || c == '>')
            break;
        ssize_t n = readCLine(F, b);
        if (n < 0)
            break;
        std::string::append(b.data, static_cast<size_t>(n));
    }
    b.trim();
    seqtype = 0;
    // Has to wait until all lines are joined, as the closing '1' is the last character of the
    // whole body.
    rmTrash();
    return static_cast<int>(size());
}

int BioSequence::read(std::istream* fin) noexcept {
    BioSequence::clear();
    if (readHead(fin) == 0)
        return -1;
    std::string& line = lineScratch();
    for (;;) {
        // At the end of input peek gives a value that is neither mark; the getline below then
        // fails and ends the loop.
        int c = fin->peek();
        if (c == ';' || c == '>')
            break;
        if (!std::getline(*fin, line))
            break;
        std::string::append(line);
    }
    trimScratch(line);
    seqtype = 0;
    rmTrash();
    return static_cast<int>(size());
}

// ---------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------

void BioSequence::fastaHeadText(std::string& out) const {
    out.clear();
    out += '>';
    out += name;
    out += '\n';
}

void BioSequence::igHeadText(std::string& out) const {
    out.clear();
    // An IG header is one or more ';' lines followed by the name, so an empty comment line is
    // written even with nothing to say.
    out += ";\n";
    out += name;
    out += '\n';
}

std::ostream& BioSequence::printFASTAHead(std::ostream& os) const {
    return writeHead(*this, &BioSequence::fastaHeadText, os);
}

void BioSequence::printFASTAHead(FILE* F) const {
    writeHead(*this, &BioSequence::fastaHeadText, F);
}

std::ostream& BioSequence::printIGHead(std::ostream& os) const {
    return writeHead(*this, &BioSequence::igHeadText, os);
}

void BioSequence::printIGHead(FILE* F) const {
    writeHead(*this, &BioSequence::igHeadText, F);
}

void BioSequence::igHead(std::string& out) const {
    igHeadText(out);
}

// The plain head is the IG one, which makes print and operator<< write IG; FASTA has to be asked
// for by name.
std::ostream& BioSequence::printHead(std::ostream& os) const {
    return printIGHead(os);
}

void BioSequence::printHead(FILE* F) const {
    printIGHead(F);
}

void BioSequence::formatedPrint(std::ostream& os, int width) const {
    const size_t n = size();
    if (n == 0)
        return;
    // A width that is not positive would never advance: one line instead.
    const size_t w = width > 0 ? static_cast<size_t>(width) : n;
    // The lines are laid out in one buffer and handed over in one write: a
    // stream call per line costs more than the copying.
    BodyBuffer& b = bodyBuffer();
    // One newline is added per line, so the buffer and the write are both n + lines bytes. An
    // empty sequence has returned above and writes no line at all.
    const size_t lines = text::linesOf(n, w);
    text::layoutLines(data(), n, w, b.get(n + lines));
    os.write(b.data(), static_cast<std::streamsize>(n + lines));
    b.trim();
}

void BioSequence::formatedPrint(FILE* F, int width) const {
    const size_t n = size();
    const size_t w = width > 0 ? static_cast<size_t>(width) : std::max<size_t>(n, 1);
    const char* p = data();
    // The last line takes what is left: 130 letters at width 60 go out as 60, 60 and 10.
    for (size_t pos = 0; pos < n; pos += w) {
        std::fwrite(p + pos, 1, std::min(w, n - pos), F);
        std::putc('\n', F);
    }
}

void BioSequence::print(std::ostream* os) const {
    printHead(*os);
    formatedPrint(*os, text::kDefaultLineWidth);
}

void BioSequence::print(FILE* F) const {
    printHead(F);
    formatedPrint(F, text::kDefaultLineWidth);
}

void BioSequence::printFASTA(std::ostream* os) const {
    printFASTAHead(*os);
    formatedPrint(*os, text::kDefaultLineWidth);
}

void BioSequence::printFASTA(FILE* F) const {
    printFASTAHead(F);
    formatedPrint(F, text::kDefaultLineWidth);
}

void BioSequence::printIG(std::ostream* os) const {
    printIGHead(*os);
    formatedPrint(*os, text::kDefaultLineWidth);
}

void BioSequence::printIG(FILE* F) const {
    printIGHead(F);
    formatedPrint(F, text::kDefaultLineWidth);
}

std::ostream& operator<<(std::ostream& os, const BioSequence& s) {
    s.print(&os);
    return os;
}

// The count from read is dropped, so input without a header shows as a sequence with no letters.
std::istream& operator>>(std::istream& is, BioSequence& s) {
    s.read(&is);
    return is;
}

// ---------------------------------------------------------------------------
// BioFragment
// ---------------------------------------------------------------------------

BioFragment::BioFragment(int64_t iFrom, int64_t iTo, const std::string& pcName)
    : from(iFrom), to(iTo), name(pcName) {}

// ---------------------------------------------------------------------------
// BioSubSequence
// ---------------------------------------------------------------------------

BioSubSequence::BioSubSequence() : from(0), to(0) {}

BioSubSequence::BioSubSequence(const BioSequence& s) : from(0), to(0) {
    BioSequence::assign(s);
}

BioSubSequence::BioSubSequence(const std::string& letters, const std::string& pcName, int64_t iFrom,
                               int64_t iTo)
    : BioSequence(letters, pcName), from(iFrom), to(iTo) {
    // The single fragment repeats the coordinates. This matters because getFrom and getTo prefer
    // the list to the fields.
    fragments.emplace_back(iFrom, iTo, pcName);
}

BioSubSequence::BioSubSequence(const char* letters, const char* pcName, int64_t iFrom, int64_t iTo)
    : BioSubSequence(std::string(letters), std::string(pcName), iFrom, iTo) {}

// Goes through assign, so the copy gets one unnamed fragment spanning the outer ends: pieces 1 to
// 10 and 50 to 60 become 1 to 60. The assignment operator copies the list itself.
BioSubSequence::BioSubSequence(const BioSubSequence& s) : BioSequence(), from(0), to(0) {
    BioSubSequence::assign(s);
}

BioSubSequence& BioSubSequence::operator=(const BioSubSequence& s) {
    if (&s != this) {
        BioSequence::assign(s);
        from = s.from;
        to = s.to;
        comment = s.comment;
        fragments = s.fragments;
    } else {
        // Self-assignment still drops a trailing '1', as BioSequence::assign does.
        rmTrash();
    }
    return *this;
}

BioSubSequence::~BioSubSequence() = default;

// Takes letters, name and kind from a plain sequence and leaves coordinates, comment and fragments
// as they were.
BioSequence& BioSubSequence::assign(const BioSequence& s) {
    return BioSequence::assign(s);
}

BioSubSequence& BioSubSequence::assign(const BioSubSequence& s) {
    // Coordinates are set before the base assign brings the new name, so a fragment created here
    // carries the name this object had before.
    const int64_t F = s.getFrom(), T = s.getTo();
    setFrom(F);
    setTo(T);
    if (&s != this)
        comment = s.comment;
    BioSequence::assign(s);
    return *this;
}

// The start of the first fragment is the start of the whole; the field answers only while the list
// is empty.
int64_t BioSubSequence::getFrom() const {
    return fragments.empty() ? from : fragments.front().from;
}

int64_t BioSubSequence::getTo() const {
    return fragments.empty() ? to : fragments.back().to;
}

void BioSubSequence::setFrom(int64_t v) {
    from = v;
    if (fragments.empty()) {
        // With no list yet, both ends become v, and a following setTo corrects the far one:
        // setFrom(10) then setTo(50) leaves one fragment from 10 to 50.
        fragments.emplace_back(v, v, name);
    } else {
        fragments.front().from = v;
    }
}

void BioSubSequence::setTo(int64_t v) {
    to = v;
    if (fragments.empty()) {
        fragments.emplace_back(v, v, name);
    } else {
        fragments.back().to = v;
    }
}

// A stored annotation may sit at the 64-bit limit: the translated coordinates
// saturate there.
void BioSubSequence::adjust_position(int64_t a, int64_t b) {
    const int64_t F = getFrom(), T = getTo();
    // a and b are 1-based positions within this sequence. With 100 to 200, a = 11 and b = 20 give
    // skip 10 and span 9, hence 110 to 119; with 200 to 100 they give 190 to 181. Without
    // coordinates, a and b are taken as they are.
    const int64_t skip = subSat(a, 1), span = subSat(b, a);
    if (!present(F, T)) {
        setFrom(a);
        setTo(b);
    } else if (F > T) {
        setFrom(subSat(F, skip));
        // getFrom is read again on purpose: the end is measured from the start just stored, so
        // setFrom has to come first.
        setTo(subSat(getFrom(), span));
    } else {
        setFrom(addSat(F, skip));
        setTo(addSat(getFrom(), span));
    }
}

void BioSubSequence::setComment(const std::string& s) {
    comment = s;
}

void BioSubSequence::setComment(const char* pc) {
    comment = pc;
}

void BioSubSequence::addComment(const std::string& s) {
    comment += s;
}

void BioSubSequence::clear() {
    // Same end state as setFrom(0), setTo(0) and emptying the list; all
    // buffers keep their capacity for the next piece.
    BioSequence::clear();
    from = 0;
    to = 0;
    comment.clear();
    fragments.clear();
}

BioSubSequence& BioSubSequence::append(const BioSubSequence& other) {
    BioSequence::append(static_cast<const BioSequence&>(other));
    if (!present(other.getFrom(), other.getTo()))
        return *this;
    if (&other == this) {
        // A container may not insert a range of its own elements, so appending to itself goes
        // through a copy.
        const BioFragmentList own = fragments;
        fragments.insert(fragments.end(), own.begin(), own.end());
    } else if (present(getFrom(), getTo())) {
        fragments.insert(fragments.end(), other.fragments.begin(), other.fragments.end());
    } else {
        fragments = other.fragments;
    }
    return *this;
}

BioSubSequence& BioSubSequence::complement() {
    // Both ends are read first because setFrom overwrites one of them. Swapping them marks the
    // other strand: 100 to 200 becomes 200 to 100.
    const int64_t F = getFrom(), T = getTo();
    BioSequence::complement();
    setFrom(T);
    setTo(F);
    return *this;
}

BioSubSequence& BioSubSequence::trunc_left(unsigned int n) {
    // Cutting more than there is empties the sequence, whereas trunc_right throws in that case.
    const size_t m = std::min<size_t>(n, size());
    if (present(from, to)) {
        // Counted before the erase, and letters only, since gaps take up no coordinate: cutting
        // "A-C" moves from by 2, down instead of up when the coordinates descend.
        const int64_t k = static_cast<int64_t>(countLetters(data(), m));
        from = from < to ? from + k : from - k;
    }
    erase(0, m);
    return *this;
}

BioSubSequence& BioSubSequence::trunc_right(unsigned int n) {
    if (n > size()) {
        // Thrown before anything changes, so the object is intact for a caller that catches it.
        throw std::out_of_range("BioSubSequence::trunc_right(unsigned int) : beyond the length");
    }
    if (present(from, to)) {
        const int64_t k = static_cast<int64_t>(countLetters(data() + size() - n, n));
        to = from < to ? to - k : to + k;
    }
    erase(size() - n);
    return *this;
}

BioSubSequence BioSubSequence::subseq(int a, int b) const {
    BioSubSequence r;
    // The static subseq does the cutting, so a and b count letters from zero and both are
    // included: from 100, a = 2 and b = 5 give 102 to 105.
    r.std::string::assign(BioSequence::subseq(*this, a, b));
    r.seqtype = r.guessType();
    const int64_t F = getFrom();
    // Coordinates before the name, so the one fragment is unnamed as in a copy.
    r.setFrom(F + a);
    r.setTo(F + b);
    r.name = name;
    return r;
}

int BioSubSequence::readHead(FILE* F) {
    // Cleared first, so a header without an annotation leaves 0 and 0, which present takes as no
    // coordinates.
    from = 0;
    to = 0;
    return readHeadFile(F, name, &from, &to,
                        "BioSubSequence::readHead(FILE*) : NO '>' or ';' FOUND.\n");
}

int BioSubSequence::readHead(std::istream* fin) {
    from = 0;
    to = 0;
    return readHeadStream(fin, name, &from, &to,
                          "BioSubSequence::readHead(istream*) : NO '>' or ';' FOUND.\n");
}

void BioSubSequence::fastaHeadText(std::string& out) const {
    out.clear();
    out += '>';
    out += name;
    const int64_t F = getFrom(), T = getTo();
    // Gives ">name FRAGMENT 101 -> 200 comment"; without coordinates or comment, the matching part
    // is left out together with its leading space.
    if (present(F, T)) {
        out += " FRAGMENT ";
        text::appendNumber(out, F);
        out += " -> ";
        text::appendNumber(out, T);
    }
    if (!comment.empty()) {
        out += ' ';
        out += comment;
    }
    out += '\n';
}

void BioSubSequence::igHeadText(std::string& out) const {
    // Laid out in place: every header of a run passes through here.
    constexpr size_t kFixed = 3 + 11 + 24 + 4 + 24 + 1 + 1;  // all but comment and name
    // Sized for the longest case and cut at the end. The 68 fixed bytes are the frame of the
    // comment line, the fragment text, 24 for each number and the newlines. Nothing may resize out
    // in between, as start and o point into it.
    out.resize(comment.size() + name.size() + kFixed);
    char* const start = &out[0];
    char* o = start;
    if (!comment.empty()) {
        o = putText(o, "; ", 2);
        o = putText(o, comment.data(), comment.size());
        *o++ = '\n';
    }
    const int64_t F = getFrom(), T = getTo();
    if (present(F, T)) {
        o = putText(o, "; FRAGMENT ", 11);
        o = putNumber(o, F);
        o = putText(o, " -> ", 4);
        o = putNumber(o, T);
        *o++ = '\n';
    } else {
        // Keeps at least one ';' line before the name when there is neither comment nor fragment.
        o = putText(o, ";\n", 2);
    }
    o = putText(o, name.data(), name.size());
    *o++ = '\n';
    // Drops the unused room: name "s1" with 1 to 50 and no comment reserves 70 bytes and keeps 22.
    out.resize(static_cast<size_t>(o - start));
}

std::ostream& BioSubSequence::printFASTAHead(std::ostream& os) const {
    // Names this class's own builder, which brings the coordinates and the comment into the
    // header.
    return writeHead(*this, &BioSubSequence::fastaHeadText, os);
}

void BioSubSequence::printFASTAHead(FILE* F) const {
    writeHead(*this, &BioSubSequence::fastaHeadText, F);
}

std::ostream& BioSubSequence::printIGHead(std::ostream& os) const {
    return writeHead(*this, &BioSubSequence::igHeadText, os);
}

void BioSubSequence::printIGHead(FILE* F) const {
    writeHead(*this, &BioSubSequence::igHeadText, F);
}

void BioSubSequence::igHead(std::string& out) const {
    igHeadText(out);
}

std::ostream& BioSubSequence::printHead(std::ostream& os) const {
    return printIGHead(os);
}

void BioSubSequence::printHead(FILE* F) const {
    printIGHead(F);
}
