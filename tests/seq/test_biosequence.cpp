// Sequence model: BioSequence, BioSubSequence, BioFragment and their FASTA
// and IG text forms.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "BioSequence.h"
#include "testutil.h"

namespace {

// Ends each temporary file's life with its FilePtr, even when an exception leaves the test early.
// unique_ptr skips its deleter for a null pointer, so the null test matters only if the deleter is
// called directly.
struct FileCloser {
    void operator()(FILE* F) const noexcept {
        if (F != nullptr)
            std::fclose(F);
    }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// A stdio stream holding `text`, positioned at its start.
FilePtr fileWith(const std::string& text) {
    FilePtr F(std::tmpfile());
    if (!F)
        throw std::runtime_error("tmpfile failed");
    // Writing by size rather than as a C string keeps NUL bytes in `text`.
    std::fwrite(text.data(), 1, text.size(), F.get());
    // The C standard asks for a flush or a repositioning between writing and reading on one
    // stream. Rewinding supplies that and puts the reader at the first byte.
    std::rewind(F.get());
    return F;
}

// Everything from the current position of F to its end.
std::string rest(FILE* F) {
    std::string s;
    char buf[4096];
    size_t n;
    // Appending exactly n bytes handles the short last chunk. The loop ends when fread returns
    // zero, which stands for the end of the file as well as for a read error.
    while ((n = std::fread(buf, 1, sizeof buf, F)) > 0)
        s.append(buf, n);
    return s;
}

// What `write` puts on a stdio stream.
std::string viaFile(const std::function<void(FILE*)>& write) {
    FilePtr F(std::tmpfile());
    if (!F)
        throw std::runtime_error("tmpfile failed");
    // The callback only borrows the stream. It must not close it, because the text is read back
    // from the same FILE afterwards and F closes it on return.
    write(F.get());
    std::fflush(F.get());
    std::rewind(F.get());
    return rest(F.get());
}

std::string viaStream(const std::function<void(std::ostream&)>& write) {
    std::ostringstream os;
    write(os);
    return os.str();
}

// Writes through both families, checks they agree and returns the text.
std::string written(const std::function<void(FILE*)>& fileWrite,
                    const std::function<void(std::ostream&)>& streamWrite) {
    const std::string a = viaFile(fileWrite);
    const std::string b = viaStream(streamWrite);
    // A mismatch is reported without ending the test, so the caller still compares the returned
    // stream text with its own expectation. That shows which of the two writers is off.
    EXPECT_EQ(a, b) << "stdio and stream writers differ";
    return b;
}

enum class Family { File, Stream };
const Family kFamilies[] = {Family::File, Family::Stream};
const char* familyName(Family f) {
    return f == Family::File ? "FILE*" : "istream*";
}

// Runs `body` with `text` offered as a stdio stream and as an istream; the
// returned string is what the reader left unread.
std::string withInput(Family f, const std::string& text,
                      const std::function<void(FILE*, std::istream*)>& body) {
    // Exactly one of the two pointers handed to `body` is non-null. Callers pass both on to
    // readVia or readHeadVia, which choose the overload by testing F, so one lambda serves both
    // families.
    if (f == Family::File) {
        FilePtr F = fileWith(text);
        body(F.get(), nullptr);
        return rest(F.get());
    }
    std::istringstream is(text);
    body(nullptr, &is);
    std::string r;
    // A reader that ran into the end leaves eofbit or failbit set, and getline would then extract
    // nothing. With the state cleared, the '\0' delimiter lets it take everything left, newlines
    // included, up to a NUL byte.
    is.clear();
    std::getline(is, r, '\0');
    return r;
}

// The test on F picks the overload, so `is` must be valid whenever F is null.
int readVia(BioSequence& s, FILE* F, std::istream* is) {
    return F ? s.read(F) : s.read(is);
}
int readHeadVia(BioSequence& s, FILE* F, std::istream* is) {
    return F ? s.readHead(F) : s.readHead(is);
}

// Compares the letters alone: the cast selects the std::string base, which leaves the name, the
// cached kind and the coordinates out of the comparison.
std::string letters(const BioSequence& s) {
    return static_cast<const std::string&>(s);
}

std::string repeat(const std::string& unit, size_t n) {
    std::string s;
    s.reserve(unit.size() * n);
    for (size_t i = 0; i < n; ++i)
        s += unit;
    return s;
}

// ---------------------------------------------------------------------------
// Complement
// ---------------------------------------------------------------------------

TEST(BioSequenceComplement, TableMapsPairsAndKeepsCase) {
    // The two strings are matched by position. The mapping is not its own inverse: U gives A, but
    // A gives T, so a text with U does not come back after two complements.
    const std::string from = "ATUCGRYKMBVDHatucgrykmbvdh";
    const std::string to = "TAAGCYRMKVBHDtaagcyrmkvbhd";
    for (size_t i = 0; i < from.size(); ++i) {
        SCOPED_TRACE(std::string(1, from[i]));
        EXPECT_EQ(to[i], BioSequence::complement(from[i]));
    }
}

TEST(BioSequenceComplement, EveryOtherCharacterIsItsOwnComplement) {
    const std::string mapped = "ATUCGRYKMBVDHatucgrykmbvdh";
    // The counter is an int because a char could not reach 256 and the loop would not end. NUL is
    // covered too, since find on a std::string does not count the terminator as part of the text.
    for (int c = 0; c < 256; ++c) {
        const char ch = static_cast<char>(c);
        if (mapped.find(ch) != std::string::npos)
            continue;
        EXPECT_EQ(ch, BioSequence::complement(ch)) << "character " << c;
    }
}

TEST(BioSequenceComplement, ReverseComplementOfTexts) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"ACGTU", "AACGT"}, {"acgtn-", "-nacgt"}, {"", ""},     {"A", "T"},
        {"ACG", "CGT"},     {"NSWX", "XWSN"},     {"AC", "GT"}, {"A1 .", ". 1T"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        // The static form both edits its argument and returns the result, so the two expectations
        // look at the return value and at s. For "ACGTU" the reversed text is "UTGCA", whose
        // letters map to "AACGT".
        std::string s = c.in;
        EXPECT_EQ(c.out, BioSequence::complement(s));
        EXPECT_EQ(c.out, s);
    }
}

TEST(BioSequenceComplement, MemberDropsEndMarkAndKeepsNameAndCache) {
    BioSequence s("ACGT1", "x");
    // Letters such as ACGT would be guessed as 1, so a 2 that is still there after complement()
    // shows that the kind was neither recomputed nor reset.
    s.seqtype = 2;  // a cache that no longer matches must survive
    BioSequence& r = s.complement();
    EXPECT_EQ(&s, &r);
    EXPECT_EQ("ACGT", letters(s));
    EXPECT_EQ("x", s.getName());
    EXPECT_EQ(2, s.seqtype);
    // "ACGT" is its own reverse complement and cannot show that anything was turned round. "AACG"
    // can: reversed it is "GCAA", and complemented "CGTT".
    s.assign(std::string("AACG"));
    s.complement();
    EXPECT_EQ("CGTT", letters(s));
}

// ---------------------------------------------------------------------------
// Kind guess and cache
// ---------------------------------------------------------------------------

TEST(BioSequenceKind, GuessTable) {
    // The kind is 1 when A, C, G and T make up more than 0.75 of the letters other than N. "ACGTM"
    // has 4/5 = 0.8 and gives 1, "ACGMM" has 3/5 = 0.6 and gives 2, and U counts against. Gaps and
    // '*' are left out of the total, otherwise "ac-gt*" would be 4/6 and give 2. A text of N alone
    // gives 1, an empty one 2.
    struct Case {
        const char* letters;
        int type;
    } cases[] = {
        {"ACGTNNNN", 1},               // 4 / (8 - 4)
        {"NNNN", 1},     {"ACGU", 2},  // exactly 0.75 is not enough
        {"", 2},         {"MKLV", 2},  {"acgt", 1},  {"ACGTX", 1},  {"NNNM", 2},
        {"--..12", 2},   {"ACGTM", 1}, {"ACGMM", 2}, {"ac-gt*", 1}, {"UUUU", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.letters);
        BioSequence s;
        // assign leaves the cache at 0, so a value found there after guessType() could only have
        // come from guessType() itself.
        s.assign(c.letters);
        EXPECT_EQ(c.type, s.guessType());
        EXPECT_EQ(0, s.seqtype) << "guessType must not fill the cache";
    }
}

// Unlike assign, the constructor taking text and name fills the cache straight away. It also
// leaves a trailing '1' in place, which the assign forms that bring a name remove.
TEST(BioSequenceKind, ConstructorFromTextComputesAtOnce) {
    BioSequence s("MKLV", "p");
    EXPECT_EQ(2, s.seqtype);
    EXPECT_EQ("MKLV", letters(s));
    BioSequence t("ACGT1", "n");  // copied unchanged
    EXPECT_EQ("ACGT1", letters(t));
    EXPECT_EQ(1, t.seqtype);
}

TEST(BioSequenceKind, CacheInvalidationRules) {
    // `resets` says whether the operation puts the cache back to 0, the value for "not computed
    // yet". Replacing the letters or appending a text does so. Appending a single char, editing in
    // place and writing through the string base keep the old kind, even where the new letters
    // would be guessed differently.
    struct Case {
        const char* what;
        std::function<void(BioSequence&)> op;
        bool resets;
    } cases[] = {
        {"append(char)", [](BioSequence& s) { s.append('M'); }, false},
        {"append(const char*)", [](BioSequence& s) { s.append("MM"); }, true},
        {"append(string)", [](BioSequence& s) { s.append(std::string("MM")); }, true},
        {"append(BioSequence)", [](BioSequence& s) { s.append(BioSequence("MM", "q")); }, true},
        {"assign(string)", [](BioSequence& s) { s.assign(std::string("MKLV")); }, true},
        {"operator=(string)", [](BioSequence& s) { s = std::string("MKLV"); }, true},
        {"assign(const char*)", [](BioSequence& s) { s.assign("MKLV"); }, true},
        {"operator=(const char*)", [](BioSequence& s) { s = "MKLV"; }, true},
        {"assign(const char*, n)", [](BioSequence& s) { s.assign("MKLVXX", 4ul); }, true},
        {"assign(string, name)",
         [](BioSequence& s) { s.assign(std::string("MKLV"), std::string("n")); }, true},
        {"assign(const char*, name)", [](BioSequence& s) { s.assign("MKLV", "n"); }, true},
        {"clear()", [](BioSequence& s) { s.clear(); }, true},
        {"complement()", [](BioSequence& s) { s.complement(); }, false},
        {"toupper()", [](BioSequence& s) { s.toupper(); }, false},
        {"tolower()", [](BioSequence& s) { s.tolower(); }, false},
        {"format()", [](BioSequence& s) { s.format(); }, false},
        {"sqeezeOutGaps()", [](BioSequence& s) { s.sqeezeOutGaps(); }, false},
        {"removeGaps()", [](BioSequence& s) { s.removeGaps(); }, false},
        {"rmTrash()", [](BioSequence& s) { s.rmTrash(); }, false},
        {"string base write", [](BioSequence& s) { static_cast<std::string&>(s) = "MKLV"; }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        BioSequence s;
        s.assign("ACGT-1");
        // Fills the cache with 1 before the operation. Without a filled cache the rows that expect
        // it to survive would prove nothing, hence the fatal assertion.
        ASSERT_EQ(1, s.getseqtype());
        c.op(s);
        // Reads the field and not getseqtype(), which would compute a new kind on finding 0 and so
        // hide the reset.
        EXPECT_EQ(c.resets ? 0 : 1, s.seqtype);
    }
}

TEST(BioSequenceKind, GetseqtypeComputesOnceAndKeeps) {
    BioSequence s;
    s.assign("ACGT");
    EXPECT_EQ(0, s.seqtype);
    EXPECT_EQ(1, s.getseqtype());
    EXPECT_EQ(1, s.seqtype);
    static_cast<std::string&>(s) = "MKLVMKLV";
    EXPECT_EQ(1, s.getseqtype()) << "the cache outlives writes through the string base";
    // Assigning to the result works because getseqtype() returns a reference to the cached field.
    // A caller can force a kind this way, and it stays until an operation resets the cache.
    s.getseqtype() = 2;  // the reference is the cache itself
    EXPECT_EQ(2, s.seqtype);
}

// ---------------------------------------------------------------------------
// Assignment, appending, name
// ---------------------------------------------------------------------------

TEST(BioSequenceAssign, FormsAndTheirEffects) {
    // The forms that bring a name along, from another BioSequence or as a second argument, drop
    // one trailing '1' and replace the name. The forms that bring letters alone keep the '1' and
    // the present name. Each step below starts from the state the previous one left, so their
    // order matters.
    BioSequence src("ACGT1", "src");  // seqtype 1
    BioSequence s;
    s.setName("old");
    EXPECT_EQ(&s, &s.assign(src));
    EXPECT_EQ("ACGT", letters(s));
    EXPECT_EQ("src", s.getName());
    EXPECT_EQ(1, s.seqtype);

    s.assign(std::string("AC1"));
    EXPECT_EQ("AC1", letters(s)) << "plain assignment keeps the end mark";
    EXPECT_EQ("src", s.getName());

    s.assign("GGGGGG", 3ul);
    EXPECT_EQ("GGG", letters(s));

    s.assign(std::string("TT1"), std::string("two"));
    EXPECT_EQ("TT", letters(s));
    EXPECT_EQ("two", s.getName());

    s.assign("CC1", "three");
    EXPECT_EQ("CC", letters(s));
    EXPECT_EQ("three", s.getName());

    s = "AAA1";
    EXPECT_EQ("AAA1", letters(s));
    s = BioSequence("GT1", "four");
    EXPECT_EQ("GT", letters(s));
    EXPECT_EQ("four", s.getName());

    s.clear();
    EXPECT_TRUE(s.empty());
    EXPECT_TRUE(s.getName().empty());
    EXPECT_EQ(0, s.seqtype);
}

// Copy construction differs from assign(const BioSequence&): the trailing '1' stays here, while
// assign on the same source gives "ACGT".
TEST(BioSequenceAssign, CopyKeepsEverythingAsIs) {
    BioSequence a("ACGT1", "a");
    BioSequence b(a);
    EXPECT_EQ("ACGT1", letters(b));
    EXPECT_EQ("a", b.getName());
    EXPECT_EQ(a.seqtype, b.seqtype);
}

TEST(BioSequenceAssign, OperatorThroughBaseUsesSubSequenceOverride) {
    BioSubSequence sub("AAAA", "chr1", 10, 13);
    sub.setComment("keep");
    BioSequence& base = sub;
    // The assignment is made on a BioSequence reference to a BioSubSequence. It replaces letters
    // and name and drops the end mark, but the coordinates, the comment and the single fragment
    // made by the constructor must stay as they were.
    base = BioSequence("CCC1", "other");
    EXPECT_EQ("CCC", letters(sub));
    EXPECT_EQ("other", sub.getName());
    EXPECT_EQ(10, sub.getFrom());
    EXPECT_EQ(13, sub.getTo());
    EXPECT_EQ("keep", sub.getComment());
    EXPECT_EQ(1u, sub.getFragments().size());
}

TEST(BioSequenceAppend, NameAndLetters) {
    // A sequence without a name takes over the name of the first named one appended to it. Once it
    // has a name, appending leaves that name alone, as the second half shows.
    BioSequence unnamed;
    unnamed.assign("AC");
    unnamed.append(BioSequence("GT", "other"));
    EXPECT_EQ("ACGT", letters(unnamed));
    EXPECT_EQ("other", unnamed.getName());

    BioSequence named("AC", "mine");
    named.append(BioSequence("GT", "other")).append("NN").append(std::string("--")).append('x');
    EXPECT_EQ("ACGTNN--x", letters(named));
    EXPECT_EQ("mine", named.getName());

    named.setName(std::string("s2"));
    EXPECT_EQ("s2", named.getName());
}

// ---------------------------------------------------------------------------
// Counting, positions, cleaning
// ---------------------------------------------------------------------------

TEST(BioSequenceCount, EffectiveLength) {
    // Only letters count, in either case. Gaps, dots, digits, '*', blanks and carriage returns do
    // not: "A-c.G 1" has A, c and G, so 3.
    struct Case {
        const char* text;
        unsigned n;
    } cases[] = {{"A-c.G 1", 3}, {"", 0}, {"----", 0}, {"ACGTacgtZz", 10}, {"12*. \r", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        BioSequence s;
        s.assign(c.text);
        EXPECT_EQ(c.n, s.effective_length());
        EXPECT_EQ(c.n, BioSequence::effective_length(std::string(c.text)));
    }
}

TEST(BioSequenceCount, BaseCount2Position) {
    // Turns a count of letters into a 1-based position in the text. In "A-CG" the second letter is
    // C, the third character, so 2 gives 3. Zero and negative counts give 0, and asking for 5
    // letters in "ACG" stops at 3.
    struct Case {
        const char* text;
        int n;
        int pos;
    } cases[] = {
        {"A-CG", 2, 3}, {"A-CG", 0, 0}, {"ACG", 5, 3},  {"", 1, 0},     {"ACG", -1, 0},
        {"--A", 1, 3},  {"A-CG", 3, 4}, {"A-CG", 1, 1}, {"..a.", 1, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " n=" + std::to_string(c.n));
        BioSequence s;
        s.assign(c.text);
        EXPECT_EQ(c.pos, s.baseCount2position(c.n));
        EXPECT_EQ(c.pos, BioSequence::baseCount2position(std::string(c.text), c.n));
    }
}

TEST(BioSequenceCount, FindBase) {
    // The start and the result are 0-based indexes, and the start itself is examined. Only '-' is
    // skipped: in "A-.C" from 1 the hit is the '.' at index 2, although effective_length does not
    // count a dot. A start at or past the end gives npos.
    struct Case {
        const char* text;
        long pos;
        size_t hit;
    } cases[] = {
        {"--AC", 0, 2}, {"---", 0, std::string::npos}, {"A-.C", 1, 2},
        {"AC", 1, 1},   {"AC", 2, std::string::npos},  {"AC", 9, std::string::npos},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " pos=" + std::to_string(c.pos));
        BioSequence s;
        s.assign(c.text);
        EXPECT_EQ(c.hit, s.findBase(c.pos));
    }
}

TEST(BioSequenceCount, NextAndPrevBaseIndexForms) {
    // The search begins beside `pos`, not on it, and `gaps` counts the '-' characters passed on
    // the way. In "A--C" from 0 it passes two and returns 'C'. With nothing found the result is
    // the character 0, yet the gaps passed are still reported, as in "A---" with 3. Positions
    // outside the text are accepted: 9 in "A-C" looks back from the end, -1 in "AC" forward from
    // the start.
    struct Case {
        const char* text;
        bool next;
        int pos;
        char hit;
        int gaps;
    } cases[] = {
        {"A--C", true, 0, 'C', 2}, {"A--C", false, 3, 'A', 2}, {"A--C", true, 3, 0, 0},
        {"A---", true, 0, 0, 3},   {"---C", false, 3, 0, 3},   {"A.C", true, 0, '.', 0},
        {"AC", false, 0, 0, 0},    {"A-C", false, 9, 'C', 0},  {"AC", true, -1, 'A', 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + (c.next ? " next " : " prev ") + std::to_string(c.pos));
        BioSequence s;
        s.assign(c.text);
        // No row expects -7, so a call that left the counter unwritten would be noticed, even in
        // the rows that expect 0.
        int gaps = -7;
        EXPECT_EQ(c.hit, c.next ? s.next_base(c.pos, &gaps) : s.prev_base(c.pos, &gaps));
        EXPECT_EQ(c.gaps, gaps);
        EXPECT_EQ(c.hit, c.next ? s.next_base(c.pos) : s.prev_base(c.pos));
    }
}

TEST(BioSequenceCount, NextAndPrevBaseIteratorForms) {
    BioSequence s;
    s.assign("A--C-");
    int gaps = -1;
    auto it = s.next_base(s.cbegin(), &gaps);
    EXPECT_EQ(3, it - s.cbegin());
    EXPECT_EQ(2, gaps);
    // No letter follows index 3, so the result is cend(), with the final '-' counted as one gap
    // passed.
    it = s.next_base(it, &gaps);
    EXPECT_EQ(s.cend(), it);
    EXPECT_EQ(1, gaps);

    it = s.prev_base(s.cbegin() + 3, &gaps);
    EXPECT_EQ(s.cbegin(), it);
    EXPECT_EQ(2, gaps);

    BioSequence g;
    // From index 2 the walk passes the '-' at index 1, which counts as one gap, and ends on index
    // 0. A caller must therefore look at what the returned iterator points to before taking it for
    // a letter.
    g.assign("--C");
    it = g.prev_base(g.cbegin() + 2, &gaps);
    EXPECT_EQ(g.cbegin(), it) << "the walk stops at the first position whatever it holds";
    EXPECT_EQ(1, gaps);
    EXPECT_EQ(g.cbegin() + 2, g.next_base(g.cbegin()));
}

TEST(BioSequenceClean, RmTrash) {
    // At most one '1' goes, and only from the very end: "ACGT11" keeps its first '1', and "1A" is
    // left alone. A text that is just "1" becomes empty.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {{"ACGT1", "ACGT"}, {"ACGT11", "ACGT1"}, {"ACGT2", "ACGT2"},
                 {"", ""},          {"1", ""},           {"1A", "1A"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        BioSequence s;
        s.assign(c.in);
        s.rmTrash();
        EXPECT_EQ(c.out, letters(s));
    }
}

TEST(BioSequenceClean, GapsAndOtherCharacters) {
    BioSequence s;
    s.assign("A-C--G");
    // The return value is the number of characters removed, not of runs: one '-' and then two make
    // 3.
    EXPECT_EQ(3, s.removeGaps());
    EXPECT_EQ("ACG", letters(s));

    // Keeps letters in their own case and removes everything else, unlike removeGaps(), which
    // takes out '-' alone.
    s.assign("A-c.G 1");
    EXPECT_EQ(&s, &s.sqeezeOutGaps());
    EXPECT_EQ("AcG", letters(s));

    s.assign("a-C.1 x\r");
    EXPECT_EQ(1, s.removeGaps());
    EXPECT_EQ("aC.1 x\r", letters(s)) << "only '-' goes";

    // format() does two things at once: non-letters go and the remaining letters become upper
    // case.
    s.assign("ac-g*1");
    s.format();
    EXPECT_EQ("ACG", letters(s));

    // The case changers also drop a single end mark but keep gaps and dots, so "AC-g.11" turns
    // into "ac-g.1" with one '1' left.
    s.assign("ac-G1");
    s.toupper();
    EXPECT_EQ("AC-G", letters(s));
    s.assign("AC-g.11");
    s.tolower();
    EXPECT_EQ("ac-g.1", letters(s));
}

TEST(BioSequenceClean, Shrink) {
    // A run of `ch` shrinks to one such character while runs of other characters stay: "AA--AA"
    // with 'A' gives "A--A". A run at the end is cut down to one, not removed. Like the static
    // complement, it edits its argument and returns the result.
    struct Case {
        const char* in;
        char ch;
        const char* out;
    } cases[] = {
        {"A--B---", '-', "A-B-"}, {"--", '-', "-"},     {"-", '-', "-"},       {"", '-', ""},
        {"AA--AA", 'A', "A--A"},  {"A  B", ' ', "A B"}, {"ABAB", '-', "ABAB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        std::string s = c.in;
        EXPECT_EQ(c.out, BioSequence::shrink(s, c.ch));
        EXPECT_EQ(c.out, s);
    }
}

TEST(BioSequenceRange, StaticSubseq) {
    // Both bounds are 0-based and inclusive, and gaps between letters do not use up an index but
    // are kept in the result. In "AC-GT" the range 1..2 starts at C, and one more letter brings in
    // the '-' and G, giving "C-G". In "-AC" the range 0..1 starts on the '-' itself, and one more
    // letter gives "-A".
    struct Case {
        const char* text;
        int a, b;
        const char* out;
    } cases[] = {
        {"ACGTACGT", 2, 4, "GTA"}, {"AC-GT", 1, 2, "C-G"}, {"ACGT", 0, 0, "A"},
        {"ACGT", 0, 3, "ACGT"},    {"-AC", 0, 1, "-A"},    {"AC..GT", 1, 2, "C..G"},
        {"ACGT", 3, 3, "T"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " " + std::to_string(c.a) + ".." + std::to_string(c.b));
        EXPECT_EQ(c.out, BioSequence::subseq(std::string(c.text), c.a, c.b));
    }
}

TEST(BioSequenceRange, SubseqBeyondTheTextStaysInside) {
    // An upper bound past the last letter is cut to the end of the text instead of failing, and an
    // empty text gives an empty result.
    EXPECT_EQ("CGT", BioSequence::subseq(std::string("ACGT"), 1, 9));
    EXPECT_EQ("", BioSequence::subseq(std::string(""), 0, 3));
}

TEST(BioSequenceRange, MemberSubseq) {
    BioSequence s;
    s.assign("ACGTACGT1");
    s.setName("n");
    // The source is marked 2 on purpose. The result must still be 1, which shows that the kind is
    // worked out from the extracted letters and not copied from the source.
    s.seqtype = 2;
    BioSequence r = s.subseq(2, 4);
    EXPECT_EQ("GTA", letters(r));
    EXPECT_EQ("n", r.getName());
    EXPECT_EQ(1, r.seqtype);
    EXPECT_EQ("ACGTACGT1", letters(s));
}

TEST(BioSequenceConvert, VectorAndStringRoundTrip) {
    // The length is given explicitly because the literal contains a NUL. Without it the string
    // would end after "AC", and the round trip would not show that such a byte survives.
    const std::string text("AC\0GT-", 6);
    std::vector<char> v = BioSequence::string2vector(text);
    ASSERT_EQ(6u, v.size());
    EXPECT_EQ('\0', v[2]);
    EXPECT_EQ(text, BioSequence::vector2string(v));
}

// ---------------------------------------------------------------------------
// BioSubSequence coordinates
// ---------------------------------------------------------------------------

TEST(BioSubSequence, ConstructionRules) {
    // Without fragments the getters answer 0, which stands for "no coordinate" throughout these
    // tests.
    BioSubSequence d;
    EXPECT_EQ(0, d.getFrom());
    EXPECT_EQ(0, d.getTo());
    EXPECT_TRUE(d.getFragments().empty());

    // Building from a BioSequence drops the end mark and makes no fragment. Building from letters,
    // name and coordinates, as further down, keeps the mark and makes one fragment carrying the
    // name.
    BioSubSequence fromSeq(BioSequence("ACGT1", "s"));
    EXPECT_EQ("ACGT", letters(fromSeq));
    EXPECT_EQ("s", fromSeq.getName());
    EXPECT_EQ(1, fromSeq.seqtype);
    EXPECT_EQ(0, fromSeq.getFrom());
    EXPECT_EQ(0, fromSeq.getTo());
    EXPECT_TRUE(fromSeq.getFragments().empty());

    for (const BioSubSequence& c :
         {BioSubSequence("ACGT", "chr1", 101, 104),
          BioSubSequence(std::string("ACGT"), std::string("chr1"), 101, 104)}) {
        EXPECT_EQ(101, c.getFrom());
        EXPECT_EQ(104, c.getTo());
        EXPECT_EQ(101, c.from);
        EXPECT_EQ(104, c.to);
        EXPECT_EQ(1, c.seqtype);
        EXPECT_TRUE(c.getComment().empty());
    }
    BioSubSequence c("ACGT1", "chr1", 101, 104);
    EXPECT_EQ("ACGT1", letters(c)) << "letters are copied unchanged";
    ASSERT_EQ(1u, c.getFragments().size());
    EXPECT_EQ(101, c.getFragments()[0].from);
    EXPECT_EQ(104, c.getFragments()[0].to);
    EXPECT_EQ("chr1", c.getFragments()[0].name);
}

TEST(BioSubSequence, SettersOnEmptyFragmentList) {
    BioSubSequence s;
    s.setName("n");
    // On an empty list a setter first makes a fragment that carries the current name and has both
    // ends at the given value. setFrom(5) therefore starts with 5..5, and setTo(9) then moves only
    // the end.
    s.setFrom(5);
    s.setTo(9);
    ASSERT_EQ(1u, s.getFragments().size());
    EXPECT_EQ(5, s.getFragments()[0].from);
    EXPECT_EQ(9, s.getFragments()[0].to);
    EXPECT_EQ("n", s.getFragments()[0].name);

    BioSubSequence t;
    t.setName("n");
    // The public fields and the fragment list are separate stores. setTo(9) makes the fragment
    // 9..9 without consulting the field, so getFrom() answers 9 while `from` still holds 3.
    t.from = 3;
    t.setTo(9);
    ASSERT_EQ(1u, t.getFragments().size());
    EXPECT_EQ(9, t.getFragments()[0].from);
    EXPECT_EQ(9, t.getFrom()) << "the list, not the field, is authoritative";
    EXPECT_EQ(3, t.from);
}

TEST(BioSubSequence, AdjustPosition) {
    struct Case {
        // The local range a..b is 1-based within the stored piece. A forward header 1000 -> 2000
        // puts 10..19 at 1000 + 10 - 1 = 1009 and 1018. A reverse header 2000 -> 1000 counts down:
        // 2000 - 10 + 1 = 1991 and 1982. If either header value is 0, the local range is used as
        // it is.
        int64_t headFrom, headTo;  // as a header reader leaves them
        int64_t a, b;
        int64_t from, to;
    } cases[] = {
        {0, 0, 10, 19, 10, 19},
        {1000, 2000, 10, 19, 1009, 1018},
        {2000, 1000, 10, 19, 1991, 1982},
        {0, 2000, 10, 19, 10, 19},   // half a pair is no pair
        {500, 500, 1, 1, 500, 500},  // one position counts as forward
        {1, 100, 1, 100, 1, 100},
        // beyond 32 bits, never wrapped
        {5000000000, 6000000000, 10, 19, 5000000009, 5000000018},
        {6000000000, 5000000000, 10, 19, 5999999991, 5999999982},
        {0, 0, 3000000000, 3000000009, 3000000000, 3000000009},
        // a stored annotation at the 64-bit limit saturates there
        {INT64_MAX, INT64_MAX, 5, 6, INT64_MAX, INT64_MAX},
        {INT64_MIN + 1, INT64_MIN, 5, 6, INT64_MIN, INT64_MIN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.headFrom) + "->" + std::to_string(c.headTo) + " " +
                     std::to_string(c.a) + ".." + std::to_string(c.b));
        BioSubSequence s;
        // The header values go into the fields directly, because a setter would make a fragment.
        // That leaves the list empty and shows that adjust_position() makes the one fragment
        // itself.
        s.from = c.headFrom;
        s.to = c.headTo;
        s.adjust_position(c.a, c.b);
        EXPECT_EQ(c.from, s.getFrom());
        EXPECT_EQ(c.to, s.getTo());
        ASSERT_EQ(1u, s.getFragments().size());
        EXPECT_EQ(c.from, s.getFragments()[0].from);
        EXPECT_EQ(c.to, s.getFragments()[0].to);
    }
}

TEST(BioSubSequence, DatabaseRetrievalPattern) {
    // clear, read the stored header, fill the letters, place, complement
    BioSubSequence s("junk", "junk", 1, 4);
    s.setComment("junk");
    // Clearing comes first because readHead() does not empty the fragment list. A fragment left
    // from earlier use would still be there when the new piece is placed.
    s.clear();
    EXPECT_TRUE(s.getFragments().empty());
    EXPECT_TRUE(s.getComment().empty());
    FilePtr F = fileWith(">chr7 FRAGMENT 1000 -> 2000 desc\nAACGTTTTTT\n");
    // Reads name and annotation only, so the fields hold 1000 and 2000 and the letters in the file
    // are left unread. It has to come before adjust_position(), which needs both the coordinates
    // and the name for the new fragment.
    ASSERT_EQ(1, s.readHead(F.get()));
    static_cast<std::string&>(s) += "AACG";
    s.adjust_position(10, 13);
    EXPECT_EQ(1009, s.getFrom());
    EXPECT_EQ(1012, s.getTo());
    // Besides turning "AACG" into "CGTT", this swaps the two ends. A start greater than the end is
    // how the reverse strand is expressed.
    s.complement();
    EXPECT_EQ("CGTT", letters(s));
    EXPECT_EQ(1012, s.getFrom());
    EXPECT_EQ(1009, s.getTo());
    EXPECT_EQ("chr7", s.getName());
    ASSERT_EQ(1u, s.getFragments().size());
    EXPECT_EQ("chr7", s.getFragments()[0].name);
}

TEST(BioSubSequence, ComplementTwiceRestores) {
    // The text has no U, which would come back as T after two complements, so the letters and both
    // ends can return exactly.
    BioSubSequence s("AACG", "x", 10, 13);
    s.complement();
    EXPECT_EQ("CGTT", letters(s));
    EXPECT_EQ(13, s.getFrom());
    EXPECT_EQ(10, s.getTo());
    s.complement();
    EXPECT_EQ("AACG", letters(s));
    EXPECT_EQ(10, s.getFrom());
    EXPECT_EQ(13, s.getTo());
}

TEST(BioSubSequence, ComplementOfJoinedPiecesTouchesOnlyTheEnds) {
    BioSubSequence joined;
    BioSubSequence a("AA", "c1", 10, 11), b("CC", "c2", 30, 31);
    joined.append(a).append(b);
    joined.complement();
    const BioFragmentList& f = joined.getFragments();
    ASSERT_EQ(2u, f.size());
    // Before the call the list is 10..11 and 30..31. The first start and the last end are
    // exchanged, giving 31..11 and 30..10. The inner ends 11 and 30 and the order of the fragments
    // do not change, so getFrom() and getTo() are right for the whole, but the single entries are
    // no longer real ranges.
    EXPECT_EQ(31, f[0].from);
    EXPECT_EQ(11, f[0].to);
    EXPECT_EQ(30, f[1].from);
    EXPECT_EQ(10, f[1].to);
    EXPECT_EQ("GGTT", letters(joined));
}

TEST(BioSubSequence, Joining) {
    BioSubSequence joined;
    BioSubSequence p1("AAAAAAAAAA", "chr1", 10, 19);
    BioSubSequence& r = joined.append(p1);
    EXPECT_EQ(&joined, &r);
    EXPECT_EQ("AAAAAAAAAA", letters(joined));
    EXPECT_EQ("chr1", joined.getName());
    EXPECT_EQ(10, joined.getFrom());
    EXPECT_EQ(19, joined.getTo());

    BioSubSequence p2("CCCCCCCCCC", "chr2", 30, 39);
    joined.append(p2);
    EXPECT_EQ("AAAAAAAAAACCCCCCCCCC", letters(joined));
    EXPECT_EQ("chr1", joined.getName());
    // getFrom() reads the start of the first fragment and getTo() the end of the last, so two
    // joined pieces report 10 and 39 although the positions between 19 and 30 are not covered.
    EXPECT_EQ(10, joined.getFrom());
    EXPECT_EQ(39, joined.getTo());
    ASSERT_EQ(2u, joined.getFragments().size());
    EXPECT_EQ("chr2", joined.getFragments()[1].name);

    // A piece with an empty list adds its letters and nothing else, so afterwards the list no
    // longer describes the full length.
    BioSubSequence bare;
    bare.assign("GG");
    joined.append(bare);
    EXPECT_EQ("AAAAAAAAAACCCCCCCCCCGG", letters(joined));
    EXPECT_EQ(2u, joined.getFragments().size());
    EXPECT_EQ(0, joined.seqtype);

    // coordinates only in the fields: letters, no fragments
    BioSubSequence fieldsOnly;
    fieldsOnly.assign("TT");
    fieldsOnly.from = 50;
    fieldsOnly.to = 51;
    joined.append(fieldsOnly);
    EXPECT_EQ(2u, joined.getFragments().size());
    EXPECT_EQ(39, joined.getTo());
}

TEST(BioSubSequence, JoiningIntoPieceWithoutCoordinatesTakesTheOtherList) {
    BioSubSequence start;
    start.assign("NN");
    start.setName("mine");
    // setFrom(0) already makes a fragment, so the target's list is not empty, only without
    // coordinates. append() must judge by the values and not by the size of the list.
    start.setFrom(0);  // a fragment without coordinates
    start.setTo(0);
    start.getFragments().push_back(BioFragment(0, 0, "extra"));
    BioSubSequence joined2;
    joined2.append(BioSubSequence("AA", "c1", 1, 2)).append(BioSubSequence("CC", "c2", 5, 6));
    start.append(joined2);
    EXPECT_EQ("NNAACC", letters(start));
    EXPECT_EQ("mine", start.getName());
    // The two former entries, "extra" among them, are gone: the incoming list replaces the old one
    // instead of being added to it. The letters are still joined, and the target keeps its own
    // name.
    ASSERT_EQ(2u, start.getFragments().size());
    EXPECT_EQ("c1", start.getFragments()[0].name);
    EXPECT_EQ(6, start.getTo());
    EXPECT_EQ(0, start.from) << "fields are not touched";
}

TEST(BioSubSequence, JoiningWithItself) {
    BioSubSequence s("AC", "c", 1, 2);
    // Source and target are the same object, so append() reads the letters and the list it is
    // extending. Each must end up doubled exactly once.
    s.append(s);
    EXPECT_EQ("ACAC", letters(s));
    ASSERT_EQ(2u, s.getFragments().size());
    EXPECT_EQ(1, s.getFragments()[1].from);
}

TEST(BioSubSequence, Trimming) {
    // The count `n` is in characters, but the coordinates move by the letters removed. Cutting 3
    // from the left of "AC-GTACG" takes A, C and '-', so 101 becomes 103, and on the reverse
    // strand 110 becomes 108. Cutting 9 from these 8 characters empties the text and moves the
    // start by its 7 letters to 108. With one field at 0 neither of them changes.
    struct Case {
        const char* what;
        bool left;
        unsigned n;
        int64_t from, to;  // fields before
        const char* letters;
        int64_t newFrom, newTo;
    } cases[] = {
        {"left forward", true, 3, 101, 110, "GTACG", 103, 110},
        {"left reverse", true, 3, 110, 101, "GTACG", 108, 101},
        {"left all", true, 9, 101, 110, "", 108, 110},
        {"left none", true, 0, 101, 110, "AC-GTACG", 101, 110},
        {"left no coordinates", true, 3, 0, 110, "GTACG", 0, 110},
        {"right forward", false, 2, 101, 110, "AC-GTA", 101, 108},
        {"right reverse", false, 2, 110, 101, "AC-GTA", 110, 103},
        {"right one position", false, 1, 5, 5, "AC-GTAC", 5, 6},
        {"right all", false, 8, 1, 7, "", 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        BioSubSequence s;
        s.assign("AC-GTACG");
        s.from = c.from;
        s.to = c.to;
        // The letters would be guessed as 1, so a 2 that survives shows that trimming leaves the
        // cache alone.
        s.seqtype = 2;
        BioSubSequence& r = c.left ? s.trunc_left(c.n) : s.trunc_right(c.n);
        EXPECT_EQ(&s, &r);
        EXPECT_EQ(c.letters, letters(s));
        EXPECT_EQ(c.newFrom, s.from);
        EXPECT_EQ(c.newTo, s.to);
        // Trimming works on the fields and must not make a fragment from them.
        EXPECT_TRUE(s.getFragments().empty());
        EXPECT_EQ(2, s.seqtype);
    }
}

TEST(BioSubSequence, TrimmingLeavesFragmentsAlone) {
    BioSubSequence s("ACGTACGT", "c", 101, 108);
    // The constructor set both the fields and a fragment. Only the field moves to 103, so code
    // that reads getFrom() after a trim still sees the position before it.
    s.trunc_left(2);
    EXPECT_EQ(103, s.from);
    EXPECT_EQ(101, s.getFrom()) << "effective coordinates come from the list";
}

TEST(BioSubSequence, TrimRightBeyondLengthThrowsAndChangesNothing) {
    BioSubSequence s;
    s.assign("AC-GTACG");
    s.from = 101;
    s.to = 110;
    // The text has 8 characters. Cutting 9 from the right throws, whereas trunc_left(9) on the
    // same text just empties it. The checks after it need the length to be tested before letters
    // or fields are touched.
    EXPECT_THROW(s.trunc_right(9), std::out_of_range);
    EXPECT_EQ("AC-GTACG", letters(s));
    EXPECT_EQ(101, s.from);
    EXPECT_EQ(110, s.to);
}

TEST(BioSubSequence, CopyIsOneUnnamedFragment) {
    BioSubSequence joined;
    joined.append(BioSubSequence("AAA", "c1", 5, 7))
        .append(BioSubSequence("CCC", "c2", 20, 22))
        .append(BioSubSequence("GGG", "c3", 48, 50));
    joined.setComment("note");
    ASSERT_EQ(3u, joined.getFragments().size());
    // Copy construction folds the list into one fragment from the first start to the last end,
    // here 5..50, and gives it no name. The gaps between the pieces are lost, so code that needs
    // the full list has to use copy assignment instead.
    BioSubSequence copy(joined);
    EXPECT_EQ("AAACCCGGG", letters(copy));
    EXPECT_EQ("c1", copy.getName());
    EXPECT_EQ("note", copy.getComment());
    EXPECT_EQ(5, copy.getFrom());
    EXPECT_EQ(50, copy.getTo());
    ASSERT_EQ(1u, copy.getFragments().size());
    EXPECT_EQ("", copy.getFragments()[0].name);

    BioSubSequence none;
    none.assign("AC");
    // Even a source with an empty list yields a copy with one fragment, 0..0, so an empty list
    // cannot serve as the test for missing coordinates.
    BioSubSequence copyNone(none);
    ASSERT_EQ(1u, copyNone.getFragments().size());
    EXPECT_EQ(0, copyNone.getFrom());
    EXPECT_EQ(0, copyNone.getTo());
}

TEST(BioSubSequence, AssignSubSequenceKeepsTargetList) {
    BioSubSequence target;
    target.append(BioSubSequence("AA", "t1", 1, 2)).append(BioSubSequence("CC", "t2", 7, 8));
    BioSubSequence src("GGGG1", "src", 100, 103);
    src.setComment("c");
    target.assign(src);
    EXPECT_EQ("GGGG", letters(target));
    EXPECT_EQ("src", target.getName());
    EXPECT_EQ("c", target.getComment());
    // Only the outer ends are overwritten: 1..2 and 7..8 become 100..2 and 7..103. The number of
    // fragments and the inner ends remain those of the target.
    ASSERT_EQ(2u, target.getFragments().size());
    EXPECT_EQ(100, target.getFragments()[0].from);
    EXPECT_EQ(2, target.getFragments()[0].to);
    EXPECT_EQ(7, target.getFragments()[1].from);
    EXPECT_EQ(103, target.getFragments()[1].to);

    BioSubSequence fresh;
    fresh.setName("before");
    fresh.assign(src);
    ASSERT_EQ(1u, fresh.getFragments().size());
    // The fragment bears the old name, so it is made before the new name is stored. Swapping those
    // two steps would change this result.
    EXPECT_EQ("before", fresh.getFragments()[0].name);
    EXPECT_EQ("src", fresh.getName());
}

TEST(BioSubSequence, CopyAssignmentCopiesEverything) {
    BioSubSequence joined;
    joined.append(BioSubSequence("AA", "c1", 1, 2)).append(BioSubSequence("CC1", "c2", 7, 8));
    BioSubSequence t;
    // Copy assignment, unlike copy construction and assign(), brings over the whole fragment list
    // with its names.
    t = joined;
    EXPECT_EQ("AACC", letters(t));
    ASSERT_EQ(2u, t.getFragments().size());
    EXPECT_EQ("c2", t.getFragments()[1].name);
    EXPECT_EQ(8, t.getTo());
}

TEST(BioSubSequence, Subseq) {
    BioSubSequence s("ACGTACGT", "n", 100, 107);
    s.setComment("c");
    // The bounds are 0-based offsets added to the start: 100 + 2 = 102 and 100 + 4 = 104. The name
    // goes along to the result, but its single fragment has no name and the comment is not carried
    // over.
    BioSubSequence r = s.subseq(2, 4);
    EXPECT_EQ("GTA", letters(r));
    EXPECT_EQ(102, r.getFrom());
    EXPECT_EQ(104, r.getTo());
    EXPECT_EQ("n", r.getName());
    EXPECT_EQ("", r.getComment());
    EXPECT_EQ(1, r.seqtype);
    ASSERT_EQ(1u, r.getFragments().size());
    EXPECT_EQ("", r.getFragments()[0].name);

    BioSubSequence rev("ACGTACGT", "n", 107, 100);
    BioSubSequence rr = rev.subseq(2, 4);
    EXPECT_EQ(109, rr.getFrom()) << "the same formula on both strands";
    EXPECT_EQ(111, rr.getTo());
}

TEST(BioSubSequence, ClearResetsEverything) {
    BioSubSequence s("ACGT", "n", 1, 4);
    s.setComment("c");
    // addComment() joins the texts with nothing between them, so a caller that wants a blank must
    // supply it.
    s.addComment("d");
    EXPECT_EQ("cd", s.getComment());
    s.clear();
    EXPECT_TRUE(s.empty());
    EXPECT_TRUE(s.getName().empty());
    EXPECT_TRUE(s.getComment().empty());
    EXPECT_TRUE(s.getFragments().empty());
    EXPECT_EQ(0, s.from);
    EXPECT_EQ(0, s.to);
    EXPECT_EQ(0, s.getFrom());
    EXPECT_EQ(0, s.seqtype);
}

// ---------------------------------------------------------------------------
// Readers
// ---------------------------------------------------------------------------

struct ReadCase {
    const char* what;
    std::string text;
    // Decides whether a FRAGMENT annotation has any effect. A plain BioSequence reads past it, so
    // its rows carry 0 for both coordinates, which are not compared.
    bool sub;  // read into a BioSubSequence
    // The number of characters stored, counted after the end mark is dropped and with blanks and
    // carriage returns included. A header without a body gives 0, so a missing record needs the
    // separate value -1.
    int ret;
    const char* name;
    std::string letters;
    int64_t from, to;
};

TEST(BioSequenceRead, SampleTextsBothFamilies) {
    // An annotation counts only when both numbers can be read. In the row with several comments 1
    // -> 2 is read first, "3 ->" is ignored, and -7 -> +9 replaces the first pair, while the plain
    // comment after it resets nothing. In ">n FRAGMENTS FRAGMENT 1 -> 2" the search stops at the
    // first FRAGMENT, which is followed by an S, and no second attempt is made.
    const ReadCase cases[] = {
        {"IG with blank lines", "\n\n;c1\n;c2\nSEQ1 rest\nACGT\nAC1\n", false, 6, "SEQ1", "ACGTAC",
         0, 0},
        {"FASTA keeps blanks and CR", "> s2 desc\nAC GT\r\n", false, 6, "s2",
         std::string("AC GT\r"), 0, 0},
        {"IG annotation", "; FRAGMENT 1000 -> 2000\nchr7\nACGT\n", true, 4, "chr7", "ACGT", 1000,
         2000},
        {"FASTA annotation without blanks", ">chr7 FRAGMENT 2000->1000 x\nAC\n", true, 2, "chr7",
         "AC", 2000, 1000},
        {"FASTA annotation unreadable", ">chr7 FRAGMENT x\nAC\n", true, 2, "chr7", "AC", 0, 0},
        {"annotation with one number", ">chr7 FRAGMENT 5 ->\nAC\n", true, 2, "chr7", "AC", 0, 0},
        {"BioSequence ignores annotation", "; FRAGMENT 1000 -> 2000\nchr7\nACGT\n", false, 4,
         "chr7", "ACGT", 0, 0},
        {"last annotated comment wins",
         ";x FRAGMENT 1 -> 2\n; FRAGMENT 3 ->\n;FRAGMENT  -7  ->  +9 tail\n;plain\nn\nA\n", true, 1,
         "n", "A", -7, 9},
        {"name line is not scanned", ";\nn FRAGMENT 1 -> 2\nA\n", true, 1, "n", "A", 0, 0},
        {"first FRAGMENT decides", ">n FRAGMENTS FRAGMENT 1 -> 2\nA\n", true, 1, "n", "A", 0, 0},
        {"64-bit annotation", ">big FRAGMENT 5000000001 -> 4999999990\nA\n", true, 1, "big", "A",
         5000000001, 4999999990},
        {"header only", ">only\n", false, 0, "only", "", 0, 0},
        {"empty name", ">\nAC\n", false, 2, "", "AC", 0, 0},
        {"blank and tab before name", ">\t name\tx\nA\n", false, 1, "name", "A", 0, 0},
        {"body stops at next header", ">a\nAC\n\nGT\n;b\nb\nTT\n", false, 4, "a", "ACGT", 0, 0},
        {"only the last end mark goes", ">a\nAC1\nGT11\n", false, 6, "a", "AC1GT1", 0, 0},
        {"last line without newline", ">a\nAC\nGT", false, 4, "a", "ACGT", 0, 0},
        {"no header", "ACGT\n>a\nAC\n", false, -1, "", "", 0, 0},
        {"empty input", "", false, -1, "", "", 0, 0},
        {"blank lines only", "\n\n\n", true, -1, "", "", 0, 0},
    };
    for (const auto& c : cases) {
        for (Family f : kFamilies) {
            SCOPED_TRACE(std::string(c.what) + " via " + familyName(f));
            BioSubSequence sub;
            BioSequence plain;
            // Reading goes through a BioSequence reference for both types, so a subsequence can
            // only pick up its coordinates by virtual dispatch.
            BioSequence& s = c.sub ? static_cast<BioSequence&>(sub) : plain;
            // Old content has to disappear in each row. The ones that return -1 matter most here,
            // since they expect an empty name and no letters, not the previous record.
            s.setName("stale");
            static_cast<std::string&>(s) = "stale";
            withInput(f, c.text,
                      [&](FILE* F, std::istream* is) { EXPECT_EQ(c.ret, readVia(s, F, is)); });
            EXPECT_EQ(c.name, s.getName());
            EXPECT_EQ(c.letters, letters(s));
            EXPECT_EQ(0, s.seqtype);
            if (c.sub) {
                EXPECT_EQ(c.from, sub.from);
                EXPECT_EQ(c.to, sub.to);
                // The readers fill the fields and leave the list empty. getFrom() and getTo()
                // would therefore still answer 0 until adjust_position() or a setter makes a
                // fragment.
                EXPECT_TRUE(sub.getFragments().empty());
            }
        }
    }
}

TEST(BioSequenceRead, TwoRecordsInARow) {
    const std::string text = ">one\nAC\nGT\n>two x\nTT\n\n;\nthree\nGG1\n";
    for (Family f : kFamilies) {
        SCOPED_TRACE(familyName(f));
        withInput(f, text, [&](FILE* F, std::istream* is) {
            BioSequence s;
            EXPECT_EQ(4, readVia(s, F, is));
            EXPECT_EQ("one", s.getName());
            // The first read must have stopped right before ">two", with that line still unread.
            // The blank line after TT and the ';' that ends this body are left to the same
            // mechanism.
            EXPECT_EQ(2, readVia(s, F, is));
            EXPECT_EQ("two", s.getName());
            EXPECT_EQ("TT", letters(s));
            EXPECT_EQ(2, readVia(s, F, is));
            EXPECT_EQ("three", s.getName());
            EXPECT_EQ("GG", letters(s));
            // At the end of the input the result is -1 and the name is emptied, so a loop over
            // records can stop on the value without mistaking the last record for a new one.
            EXPECT_EQ(-1, readVia(s, F, is));
            EXPECT_TRUE(s.getName().empty());
        });
    }
}

TEST(BioSequenceRead, NonHeaderLineStaysUnread) {
    for (Family f : kFamilies) {
        SCOPED_TRACE(familyName(f));
        const std::string left = withInput(f, "\n\nACGT\n>a\n", [&](FILE* F, std::istream* is) {
            BioSubSequence s;
            s.from = 4;
            s.setName("keep");
            // A failed header read returns 0 and keeps the name, but the coordinates have been
            // reset by then.
            EXPECT_EQ(0, readHeadVia(s, F, is));
            EXPECT_EQ("keep", s.getName());
            EXPECT_EQ(0, s.from);
        });
        // Blank lines before the offending line are used up, while the line itself is given back
        // whole, so a caller can go on to interpret it in another way.
        EXPECT_EQ("ACGT\n>a\n", left);
    }
}

TEST(BioSequenceRead, HeaderReaderStopsAfterTheHeader) {
    for (Family f : kFamilies) {
        SCOPED_TRACE(familyName(f));
        const std::string left =
            withInput(f, ";c\n;d\nname more\nACGT\n", [&](FILE* F, std::istream* is) {
                BioSequence s;
                // For IG the header is the comment lines plus the name line after them. The stream
                // then stands at the first body line, ready for a caller that loads the letters
                // itself.
                EXPECT_EQ(1, readHeadVia(s, F, is));
                EXPECT_EQ("name", s.getName());
                EXPECT_TRUE(s.empty());
            });
        EXPECT_EQ("ACGT\n", left);
    }
}

TEST(BioSequenceRead, CommentsUpToTheEndGiveAnEmptyName) {
    for (Family f : kFamilies) {
        SCOPED_TRACE(familyName(f));
        withInput(f, ";c1\n;c2 FRAGMENT 4 -> 8\n", [&](FILE* F, std::istream* is) {
            BioSubSequence s;
            // Comment lines without a name line still count as a header, and the annotation found
            // in them is kept.
            EXPECT_EQ(1, readHeadVia(s, F, is));
            EXPECT_EQ("", s.getName());
            EXPECT_EQ(4, s.from);
            EXPECT_EQ(8, s.to);
        });
    }
}

TEST(BioSequenceRead, HeaderCutByEndOfInputOnlyStdioAccepts) {
    // The stream readers want a complete header line; stdio ones take it.
    BioSequence a;
    FilePtr F = fileWith(">last");
    EXPECT_EQ(1, a.readHead(F.get()));
    EXPECT_EQ("last", a.getName());

    BioSequence b;
    std::istringstream is(">last");
    EXPECT_EQ(0, b.readHead(&is));
    EXPECT_EQ("", b.getName());
    std::istringstream is2(">last");
    // The same input gives 0 from readHead() and -1 from read(): for read() a 0 would mean a
    // record with a header and no letters.
    EXPECT_EQ(-1, b.read(&is2));
}

TEST(BioSequenceRead, NullStreams) {
    BioSubSequence s;
    s.from = 3;
    s.to = 4;
    // The casts choose between the FILE* and the istream* overloads, as a bare nullptr would fit
    // both. The coordinates are reset even though there is nothing to read.
    EXPECT_EQ(0, s.readHead(static_cast<FILE*>(nullptr)));
    EXPECT_EQ(0, s.from);
    EXPECT_EQ(0, s.to);
    s.to = 4;
    EXPECT_EQ(0, s.readHead(static_cast<std::istream*>(nullptr)));
    EXPECT_EQ(0, s.to);
    EXPECT_EQ(-1, s.read(static_cast<FILE*>(nullptr)));
    EXPECT_EQ(-1, s.read(static_cast<std::istream*>(nullptr)));
}

TEST(BioSequenceRead, ReadKeepsCommentAndFragmentsOfSubSequence) {
    BioSubSequence s("AC", "x", 1, 2);
    s.setComment("c");
    std::istringstream is(">y FRAGMENT 5 -> 9\nGT\n");
    EXPECT_EQ(2, s.read(&is));
    EXPECT_EQ("c", s.getComment());
    // The fragment 1..2 from the constructor outlives the read, so getFrom() does not follow the
    // new field value 5. Calling clear() before the read avoids such a mixture.
    EXPECT_EQ(1u, s.getFragments().size());
    EXPECT_EQ(5, s.from);
}

TEST(BioSequenceRead, LongHeaderLinesAreReadWhole) {
    const std::string longName = repeat("n", 60000);
    // The unit has 7 characters and is repeated 5715 times, which gives 40005. With '>' and the
    // 60000 name characters the line has 100006. The tail starts with a blank, where the name must
    // end, and is full of '>' and ';' that would look like headers to a reader taking the rest of
    // a long line for a new one.
    const std::string longTail = repeat(" >;ACGT", 40000 / 7 + 1);
    const std::string fastaLine = ">" + longName + longTail;  // about 100,000 characters
    ASSERT_GE(fastaLine.size(), 100000u);
    // The annotation stands behind 99990 filler characters, so it is found only if the whole
    // comment line is searched.
    const std::string igComment = ";" + repeat("c", 99990) + " FRAGMENT 7 -> 3";
    const std::string text =
        fastaLine + "\nACGT\n" + igComment + "\n" + longName + " rest\nGG\n>next\nTT\n";
    for (Family f : kFamilies) {
        SCOPED_TRACE(familyName(f));
        withInput(f, text, [&](FILE* F, std::istream* is) {
            BioSubSequence s;
            EXPECT_EQ(4, readVia(s, F, is));
            EXPECT_EQ(longName, s.getName());
            EXPECT_EQ("ACGT", letters(s));
            EXPECT_EQ(2, readVia(s, F, is));
            EXPECT_EQ(longName, s.getName());
            EXPECT_EQ("GG", letters(s));
            EXPECT_EQ(7, s.from);
            EXPECT_EQ(3, s.to);
            EXPECT_EQ(2, readVia(s, F, is));
            EXPECT_EQ("next", s.getName());
            EXPECT_EQ(-1, readVia(s, F, is));
        });
    }
}

TEST(BioSequenceRead, LongBodyLinesKeepHeaderCharactersInside) {
    // '>' and ';' inside a long line are letters, not the start of a record
    std::string line = repeat("A", 300) + ">B;" + repeat("C", 5000);
    for (Family f : kFamilies) {
        SCOPED_TRACE(familyName(f));
        withInput(f, ">a\n" + line + "\n" + line + "\n", [&](FILE* F, std::istream* is) {
            BioSequence s;
            EXPECT_EQ(static_cast<int>(2 * line.size()), readVia(s, F, is));
            EXPECT_EQ(line + line, letters(s));
            EXPECT_EQ(-1, readVia(s, F, is));
        });
    }
}

TEST(BioSequenceRead, StreamExtractionOperator) {
    std::istringstream is(">a\nAC\n>b\nGT\n");
    BioSequence x, y;
    is >> x >> y;
    EXPECT_EQ("a", x.getName());
    EXPECT_EQ("AC", letters(x));
    EXPECT_EQ("b", y.getName());
    EXPECT_EQ("GT", letters(y));
}

TEST(BioSequenceRead, FixturesInBothLayoutsHoldTheSameLetters) {
    const std::string fa = testutil::readFile(testutil::dataFile("lambda.fa"));
    const std::string ig = testutil::readFile(testutil::dataFile("lambda.ig"));
    for (Family f : kFamilies) {
        SCOPED_TRACE(familyName(f));
        BioSequence a, b;
        withInput(f, fa, [&](FILE* F, std::istream* is) { EXPECT_EQ(48502, readVia(a, F, is)); });
        withInput(f, ig, [&](FILE* F, std::istream* is) { EXPECT_EQ(48502, readVia(b, F, is)); });
        EXPECT_EQ("gi|9626243|ref|NC_001416.1|", a.getName());
        EXPECT_EQ("NC_001416.1", b.getName());
        EXPECT_EQ(letters(a), letters(b));
        // Reading left the cache at 0, so this result is computed from the letters just loaded.
        EXPECT_EQ(1, a.getseqtype());

        // the stored file is already in 70-column lines: its body comes back as
        // is, without the blank line that ends the file
        std::string body = fa.substr(fa.find('\n') + 1);
        // Takes off all newlines at the end, and the next statement puts a single one back, which
        // is how the writer finishes its last line.
        body.erase(body.find_last_not_of('\n') + 1);
        body += '\n';
        const std::string out = written([&](FILE* F) { a.printFASTA(F); },
                                        [&](std::ostream& os) { a.printFASTA(&os); });
        // The header line is built from the name alone and not taken from the file, because the
        // words after the name are not kept by a plain BioSequence.
        EXPECT_EQ(">" + a.getName() + "\n" + body, out);
    }
}

// ---------------------------------------------------------------------------
// Writers
// ---------------------------------------------------------------------------

TEST(BioSequenceWrite, BaddataExceptionCarriesItsText) {
    const baddata_exception e("BioSequence::readHead(FILE*) : NO '>' or ';' FOUND.\n");
    const std::exception& base = e;
    EXPECT_STREQ("BioSequence::readHead(FILE*) : NO '>' or ';' FOUND.\n", base.what());
    EXPECT_EQ(std::string(base.what()), e.message);
}

// `ig` and `fasta` hold the complete expected texts. The headers expected from the head writers
// are cut from them, so a new row needs no separate header strings.
struct WriteCase {
    const char* what;
    std::function<void(BioSubSequence&)> setup;
    std::string ig;
    std::string fasta;
};

TEST(BioSequenceWrite, SubSequenceHeadersAndBodies) {
    // Fifteen times five letters make 75, so the text breaks after 70, and the second line holds
    // exactly one more "ACGTA".
    const std::string l75 = repeat("ACGTA", 15);
    const std::string l70 = l75.substr(0, 70);
    // In IG a comment gets a line of its own, followed by either the FRAGMENT line or a bare ';'
    // when there are no coordinates. FASTA puts all of it on the header line, with the annotation
    // before the comment.
    const WriteCase cases[] = {
        {"coordinates and comment",
         [&](BioSubSequence& s) {
             s = BioSubSequence(l75.c_str(), "s", 10, 19);
             s.setComment("c");
         },
         "; c\n; FRAGMENT 10 -> 19\ns\n" + l70 + "\nACGTA\n",
         ">s FRAGMENT 10 -> 19 c\n" + l70 + "\nACGTA\n"},
        {"neither", [](BioSubSequence& s) { s.assign("ACGT", "n"); }, ";\nn\nACGT\n", ">n\nACGT\n"},
        {"comment only",
         [](BioSubSequence& s) {
             s.assign("AC", "n");
             s.setComment("free text");
         },
         "; free text\n;\nn\nAC\n", ">n free text\nAC\n"},
        {"half a pair is none",
         [](BioSubSequence& s) {
             // The order matters: setFrom(0) makes the fragment 0..0, and setTo(5) then gives
             // 0..5. setTo(5) on an empty list would make 5..5, a complete pair that would be
             // printed.
             s.assign("AC", "n");
             s.setFrom(0);
             s.setTo(5);
         },
         ";\nn\nAC\n", ">n\nAC\n"},
        {"reverse and 64-bit",
         [](BioSubSequence& s) {
             s.assign("A", "big");
             s.setFrom(6000000000);
             s.setTo(-5);
         },
         "; FRAGMENT 6000000000 -> -5\nbig\nA\n", ">big FRAGMENT 6000000000 -> -5\nA\n"},
        {"empty letters",
         [](BioSubSequence& s) {
             s.setName("e");
             s.setFrom(1);
             s.setTo(2);
         },
         "; FRAGMENT 1 -> 2\ne\n", ">e FRAGMENT 1 -> 2\n"},
        {"exactly one line", [&](BioSubSequence& s) { s.assign(l70.c_str(), "w"); },
         ";\nw\n" + l70 + "\n", ">w\n" + l70 + "\n"},
        {"two full lines", [&](BioSubSequence& s) { s.assign((l70 + l70).c_str(), "w"); },
         ";\nw\n" + l70 + "\n" + l70 + "\n", ">w\n" + l70 + "\n" + l70 + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        BioSubSequence s;
        c.setup(s);
        const BioSequence& base = s;  // writers are reached through the base
        EXPECT_EQ(c.ig, written([&](FILE* F) { base.printIG(F); },
                                [&](std::ostream& os) { base.printIG(&os); }));
        EXPECT_EQ(c.ig, written([&](FILE* F) { base.print(F); },
                                [&](std::ostream& os) { base.print(&os); }));
        EXPECT_EQ(c.fasta, written([&](FILE* F) { base.printFASTA(F); },
                                   [&](std::ostream& os) { base.printFASTA(&os); }));
        // The body is the letters plus one newline for each line begun: 75 letters give 75 + 2 =
        // 77, 70 give 71, and none give 0. What stands before it in the full text is the header.
        const size_t bodyLen = s.size() + (s.size() + 69) / 70;
        const std::string igHead = c.ig.substr(0, c.ig.size() - bodyLen);
        const std::string fastaHead = c.fasta.substr(0, c.fasta.size() - bodyLen);
        EXPECT_EQ(igHead, written([&](FILE* F) { base.printHead(F); },
                                  [&](std::ostream& os) { base.printHead(os); }));
        EXPECT_EQ(igHead, written([&](FILE* F) { base.printIGHead(F); },
                                  [&](std::ostream& os) { base.printIGHead(os); }));
        EXPECT_EQ(fastaHead, written([&](FILE* F) { base.printFASTAHead(F); },
                                     [&](std::ostream& os) { base.printFASTAHead(os); }));
        std::ostringstream os;
        os << base;
        EXPECT_EQ(c.ig, os.str());
    }
}

TEST(BioSequenceWrite, PlainSequenceHeaders) {
    // One letter more than a line holds, so the body needs a second line with a single letter.
    BioSequence s(repeat("a", 71), "p");
    const std::string body = repeat("a", 70) + "\na\n";
    EXPECT_EQ(";\np\n" + body,
              written([&](FILE* F) { s.printIG(F); }, [&](std::ostream& os) { s.printIG(&os); }));
    EXPECT_EQ(">p\n" + body, written([&](FILE* F) { s.printFASTA(F); },
                                     [&](std::ostream& os) { s.printFASTA(&os); }));
    EXPECT_EQ(";\np\n", written([&](FILE* F) { s.printHead(F); },
                                [&](std::ostream& os) { s.printHead(os); }));
    EXPECT_EQ(">p\n", written([&](FILE* F) { s.printFASTAHead(F); },
                              [&](std::ostream& os) { s.printFASTAHead(os); }));
    BioSequence empty;
    empty.setName("e");
    EXPECT_EQ(";\ne\n", written([&](FILE* F) { empty.print(F); },
                                [&](std::ostream& os) { empty.print(&os); }));
}

TEST(BioSequenceWrite, FormatedPrintWidths) {
    // A length that is a multiple of the width gets no extra blank line, and an empty text writes
    // nothing at all. Width 0 means one unbroken line, so it must not be used as a step or a
    // divisor.
    struct Case {
        const char* letters;
        int width;
        const char* out;
    } cases[] = {
        {"ACGTACG", 3, "ACG\nTAC\nG\n"},
        {"ACG", 3, "ACG\n"},
        {"", 3, ""},
        {"AC", 1, "A\nC\n"},
        {"ACG", 0, "ACG\n"},
        {"ACG", 10, "ACG\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.letters) + " width " + std::to_string(c.width));
        BioSequence s;
        s.assign(c.letters);
        EXPECT_EQ(c.out, written([&](FILE* F) { s.formatedPrint(F, c.width); },
                                 [&](std::ostream& os) { s.formatedPrint(os, c.width); }));
    }
}

// ---------------------------------------------------------------------------
// Property: both writer families agree, and both reader families give back
// the name, the letters and the coordinates.
// ---------------------------------------------------------------------------

TEST(BioSequenceProperty, RandomSubSequencesSurviveWriteAndRead) {
    // The fixed seed makes a failing round come back on the next run, and the trace message gives
    // its number and name.
    std::mt19937_64 rng(20240611);
    auto pick = [&](const std::string& alphabet, size_t n) {
        std::string s;
        for (size_t i = 0; i < n; ++i)
            s += alphabet[rng() % alphabet.size()];
        return s;
    };
    // Zero, meaning no coordinate, comes up often enough that missing and half pairs are tried
    // too. The other branches add negative values, values beyond 32 bits and ordinary positions
    // from 1 to 100000.
    auto coordinate = [&]() -> int64_t {
        switch (rng() % 5) {
            case 0:
                return 0;
            case 1:
                return -static_cast<int64_t>(rng() % 1000);
            case 2:
                return static_cast<int64_t>(rng() % 10000000000000ull);
            default:
                return static_cast<int64_t>(rng() % 100000) + 1;
        }
    };
    for (int round = 0; round < 300; ++round) {
        BioSubSequence s;
        const int pieces = static_cast<int>(rng() % 3);
        // The bound is inclusive, so `pieces` from 0 to 2 makes one to three joined pieces.
        for (int p = 0; p <= pieces; ++p) {
            // The letters contain no '1', '>' or ';', so the reader can neither drop an end mark
            // nor take a body line for a header. The names have no blanks and at least one
            // character, because a name ends at the first blank.
            BioSubSequence piece(pick("ACGTNacgtn-RY.*", rng() % 200),
                                 pick("ABCxyz019_|.:", 1 + rng() % 40), coordinate(), coordinate());
            s.append(piece);
        }
        if (rng() % 2)
            s.append('A');  // never end in the end mark
        if (rng() % 3 == 0)
            s.setComment(pick("abc XYZ=;", 1 + rng() % 30));
        // The getters give the ends of the joined list, which is what the writers print. The
        // fields are no substitute, since append() does not touch them.
        const int64_t F = s.getFrom(), T = s.getTo();
        // Only 0 means missing, so negative values are real coordinates. If either end is missing,
        // neither is written, and both must read back as 0.
        const bool present = F != 0 && T != 0;
        SCOPED_TRACE("round " + std::to_string(round) + " name " + s.getName());

        const std::string ig =
            written([&](FILE* Fo) { s.printIG(Fo); }, [&](std::ostream& os) { s.printIG(&os); });
        const std::string fasta = written([&](FILE* Fo) { s.printFASTA(Fo); },
                                          [&](std::ostream& os) { s.printFASTA(&os); });
        // Going through pointers lets the trace label tell the two texts apart by address, even if
        // their contents were equal.
        for (const std::string* text : {&ig, &fasta}) {
            for (Family f : kFamilies) {
                SCOPED_TRACE(std::string(text == &ig ? "IG" : "FASTA") + " via " + familyName(f));
                BioSubSequence back;
                withInput(f, *text, [&](FILE* Fi, std::istream* is) {
                    EXPECT_EQ(static_cast<int>(s.size()), readVia(back, Fi, is));
                });
                EXPECT_EQ(s.getName(), back.getName());
                EXPECT_EQ(letters(s), letters(back));
                // The fields are compared here because a reader stores its coordinates there and
                // makes no fragment.
                EXPECT_EQ(present ? F : 0, back.from);
                EXPECT_EQ(present ? T : 0, back.to);
                EXPECT_TRUE(back.getFragments().empty());
            }
        }
    }
}

}  // namespace
