// Sequence model: a named sequence (BioSequence), a sequence that knows its
// source coordinates and the pieces it was joined from (BioSubSequence,
// BioFragment), and their FASTA and IG text forms.
#pragma once

#include <cstdint>
#include <cstdio>
#include <exception>
#include <iosfwd>
#include <string>
#include <vector>

// Thrown by the header readers when a header line starts with neither '>'
// nor ';'. Thrown by value; constructing it throws nothing.
class baddata_exception : public std::exception {
public:
    std::string message;

    explicit baddata_exception(const char* pcMessage) noexcept;
    const char* what() const noexcept override;
};

// A named run of sequence text. The string base holds the letters exactly as
// read or assigned; callers may read and write it directly (such writes leave
// the `seqtype` cache alone).
//
// Letters are A-Z and a-z, a gap is '-', everything else is neither.
class BioSequence : public std::string {
public:
    std::string name;
    // Cached kind of the letters: 0 = not yet known, 1 = nucleotide, 2 = other.
    int32_t seqtype;

    BioSequence();
    BioSequence(const BioSequence&) = default;
    BioSequence(BioSequence&&) noexcept = default;
    // Letters copied unchanged; `seqtype` is computed at once.
    BioSequence(const std::string& letters, const std::string& pcName);

    // ---- virtual operations (order matters to subclasses) ----

    // Letters, then rmTrash(); name and seqtype copied from the argument.
    virtual BioSequence& assign(const BioSequence& s);
    // Header readers: 1 when a header was read and the name set, 0 otherwise
    // (null stream, end of input, next non-blank line not a header; the
    // sequence is then unchanged). Header lines of any length are read whole.
    virtual int readHead(std::istream* fin);
    virtual int readHead(FILE* F);
    virtual ~BioSequence();
    // rmTrash(), then reverse complement in place; name and seqtype untouched.
    virtual BioSequence& complement();
    // printHead writes the IG header.
    virtual std::ostream& printHead(std::ostream& os) const;
    virtual void printHead(FILE* F) const;
    virtual std::ostream& printFASTAHead(std::ostream& os) const;
    virtual void printFASTAHead(FILE* F) const;
    virtual std::ostream& printIGHead(std::ostream& os) const;
    virtual void printIGHead(FILE* F) const;
    // Record writers: header, then the letters in lines of 70. print = IG.
    virtual void print(std::ostream* os) const;
    virtual void print(FILE* F) const;
    virtual void printFASTA(std::ostream* os) const;
    virtual void printFASTA(FILE* F) const;
    virtual void printIG(std::ostream* os) const;
    virtual void printIG(FILE* F) const;
    // Record readers: clear(), header, body up to the next ';' or '>' line,
    // rmTrash(). Return the number of characters read, or -1 when no header
    // was found (letters and name then empty).
    virtual int read(std::istream* fin) noexcept;
    virtual int read(FILE* F) noexcept;
    // The cached kind, computed first when it is 0.
    virtual int32_t& getseqtype();

    // ---- assignment (every form returns *this) ----
    BioSequence& operator=(const BioSequence& s);  // calls the virtual assign
    BioSequence& assign(const std::string& s);     // seqtype 0, name kept
    BioSequence& operator=(const std::string& s);
    BioSequence& assign(const char* pc);
    BioSequence& operator=(const char* pc);
    BioSequence& assign(const char* pc, unsigned long n);
    // Letters, rmTrash(), then the name; seqtype 0.
    BioSequence& assign(const std::string& s, const std::string& pcName);
    BioSequence& assign(const char* pc, const char* pcName);
    // Empties letters and name (capacity kept), seqtype 0.
    void clear();

    // ---- appending (every form returns *this) ----
    BioSequence& append(const std::string& s);  // seqtype 0
    BioSequence& append(const char* pc);        // seqtype 0
    BioSequence& append(char c);                // seqtype kept
    // seqtype 0; takes the other name when the own one is empty.
    BioSequence& append(const BioSequence& s);

    // ---- name ----
    const std::string& getName() const { return name; }
    void setName(const std::string& pcName);
    void setName(const char* pcName);

    // ---- counting and positions ----
    // Number of letters (gaps and other characters not counted).
    uint32_t effective_length() const;
    static uint32_t effective_length(const std::string& s);
    // 1-based position of the n-th letter; 0 for n <= 0 or empty text; the
    // length of the text when it has fewer letters.
    int baseCount2position(int n) const;
    static int baseCount2position(const std::string& s, int n);
    // Index of the first character at or after pos that is not '-', or npos.
    size_type findBase(long pos) const;
    // next_base: the first position after it not holding '-', or end().
    // prev_base: the nearest such position before it; the walk stops at
    // begin(), returned whatever it holds. *gaps receives the count of
    // positions strictly between it and the result.
    const_iterator next_base(const_iterator it, int* gaps = nullptr) const;
    const_iterator prev_base(const_iterator it, int* gaps = nullptr) const;
    // Character at the first index after (nearest index before) pos that is
    // not '-', or 0 when there is none.
    char next_base(int pos, int* gaps = nullptr) const;
    char prev_base(int pos, int* gaps = nullptr) const;

    // ---- cleaning (seqtype untouched) ----
    // Drops one trailing '1' (the IG end mark).
    void rmTrash();
    // Removes every character that is not a letter.
    BioSequence& sqeezeOutGaps();
    // Removes every '-'; returns how many were removed.
    int removeGaps();
    // Collapses every run of ch in s to a single ch; returns s.
    static std::string& shrink(std::string& s, char ch);
    BioSequence& toupper();  // rmTrash() first
    BioSequence& tolower();  // rmTrash() first
    BioSequence& format();   // sqeezeOutGaps(), toupper()

    // ---- complement ----
    static char complement(char c);
    // Reverse complement in place; returns s.
    static std::string& complement(std::string& s);

    // ---- base ranges ----
    // Stretch from base a to base b inclusive (base 0 = first character,
    // base k = the k-th letter after it).
    static std::string subseq(const std::string& s, int a, int b);
    BioSequence subseq(int a, int b) const;

    // ---- kind ----
    // 1 (nucleotide) or 2 (other); does not touch the cache.
    int32_t guessType() const;

    // ---- conversions ----
    static std::string vector2string(const std::vector<char>& v);
    static std::vector<char> string2vector(const std::string& s);

    // ---- body writer: the letters in lines of width characters ----
    void formatedPrint(std::ostream& os, int width) const;
    void formatedPrint(FILE* F, int width) const;

    // The header printIGHead writes, into out, for writers of their own.
    virtual void igHead(std::string& out) const;

private:
    // Header texts, built once and written whole by both stream families.
    void fastaHeadText(std::string& out) const;
    void igHeadText(std::string& out) const;
};

// Writes s with its virtual print (IG text).
std::ostream& operator<<(std::ostream& os, const BioSequence& s);
// Reads one record into s with its virtual read.
std::istream& operator>>(std::istream& is, BioSequence& s);

// One piece a sub-sequence was joined from.
struct BioFragment {
    int64_t from;
    int64_t to;
    std::string name;  // source sequence of the piece

    BioFragment(int64_t from, int64_t to, const std::string& name);
};

typedef std::vector<BioFragment> BioFragmentList;

// A sequence with 1-based inclusive source coordinates (from > to: reverse
// strand; a 0 coordinate: none), a comment and the list of joined pieces.
// With fragments, the effective coordinates are the first fragment's `from`
// and the last fragment's `to`; without, the `from`/`to` fields.
class BioSubSequence : public BioSequence {
public:
    int64_t from;
    int64_t to;
    std::string comment;
    BioFragmentList fragments;

    BioSubSequence();
    // Letters (rmTrash()), name and seqtype as BioSequence::assign; no
    // coordinates, no fragments.
    explicit BioSubSequence(const BioSequence& s);
    // Letters unchanged, seqtype computed, one fragment (iFrom, iTo, name).
    BioSubSequence(const std::string& letters, const std::string& pcName, int64_t iFrom,
                   int64_t iTo);
    BioSubSequence(const char* letters, const char* pcName, int64_t iFrom, int64_t iTo);
    // A copy has one fragment spanning the source's effective coordinates,
    // with an empty name.
    BioSubSequence(const BioSubSequence& s);
    // Full member-wise copy (letters cleaned by rmTrash()).
    BioSubSequence& operator=(const BioSubSequence& s);
    using BioSequence::operator=;
    ~BioSubSequence() override;

    using BioSequence::append;
    using BioSequence::assign;
    using BioSequence::complement;
    using BioSequence::subseq;

    // ---- overrides ----
    // Letters, name and seqtype only; coordinates, comment, fragments stay.
    BioSequence& assign(const BioSequence& s) override;
    // Set the fields to 0 first, then read the header and its
    // "FRAGMENT from -> to" annotation into the fields.
    int readHead(std::istream* fin) override;
    int readHead(FILE* F) override;
    // Reverse complement; the effective coordinates swap.
    BioSubSequence& complement() override;
    std::ostream& printHead(std::ostream& os) const override;
    void printHead(FILE* F) const override;
    std::ostream& printFASTAHead(std::ostream& os) const override;
    void printFASTAHead(FILE* F) const override;
    std::ostream& printIGHead(std::ostream& os) const override;
    void printIGHead(FILE* F) const override;

    // New virtual: setFrom/setTo with the source's effective coordinates,
    // comment, then BioSequence::assign. The fragment list is kept.
    virtual BioSubSequence& assign(const BioSubSequence& s);

    // ---- coordinates ----
    int64_t getFrom() const;
    int64_t getTo() const;
    // Set the field, then the first (last) fragment, or add a fragment
    // (v, v, name) to an empty list.
    void setFrom(int64_t v);
    void setTo(int64_t v);
    // The letters are positions a..b (a <= b) of a stored sequence whose
    // header coordinates are the current ones; make them source coordinates.
    void adjust_position(int64_t a, int64_t b);

    // ---- comment and fragments ----
    const std::string& getComment() const { return comment; }
    void setComment(const std::string& s);
    void setComment(const char* pc);
    void addComment(const std::string& s);
    BioFragmentList& getFragments() { return fragments; }

    // Letters, name, seqtype, coordinates, comment and fragments all reset.
    void clear();

    // Joins the letters and, when the piece has coordinates, its fragments.
    // Takes a const reference so that a temporary piece cannot slip through
    // to the letters-only BioSequence form.
    BioSubSequence& append(const BioSubSequence& other);

    // Remove n characters at the left (right) end; the `from` (`to`) field
    // moves by the letters removed. trunc_right throws std::out_of_range
    // when n exceeds the length, before changing anything.
    BioSubSequence& trunc_left(unsigned int n);
    BioSubSequence& trunc_right(unsigned int n);

    // Bases a..b with coordinates getFrom()+a .. getFrom()+b, as a copy.
    BioSubSequence subseq(int a, int b) const;

    void igHead(std::string& out) const override;

private:
    void fastaHeadText(std::string& out) const;
    void igHeadText(std::string& out) const;
};
