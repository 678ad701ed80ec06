// Black-box tests of the seqrecast program: each runs the built binary and
// compares its standard output, standard error and exit status.

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "io/blockio.h"
#include "seqtext.h"
#include "testutil.h"

using seqtext::randomText;
using seqtext::reflow;
using testutil::readFile;
using testutil::RunResult;
using testutil::TempDir;
using testutil::writeFile;

namespace {

// The error cases compare standard error byte for byte and append this text to their own message,
// so its wording, tabs and line breaks have to be exactly what the program prints. A new option in
// the program's usage has to be added here too.
const std::string kUsage =
    "NAME\n"
    "\tseqrecast - converts IG formated sequences into FASTA format\n"
    "\n"
    "SYNOPSIS\n"
    "\tseqrecast [ig_input(-)] [fasta_output]\n"
    "\t[-n len] [-threads #]\n"
    "\n"
    "DESCRIPTION\n"
    "\tConverts IG formated sequences into FASTA format\n"
    "\n"
    "OPTIONS\n"
    "\t-n # - number of bases per data line in the output.\n"
    "\t-threads # - threads to use; 1 does all the work on one (default: 2\n"
    "\twhen the machine has a second core). The output is the same.\n"
    "\n"
    "FLAGS\n"
    "\t-ol - onle line per sequence. Each sequence body will be in one line.\n"
    "\t-uc - converts sequences to upper case.\n"
    "\t-unseq - eliminates N from the sequence, in order to clean unsequenced data.\n"
    "\n"
    "AUTHOR\n"
    "\tThe seqtools developers\n";

// Goes with status 3. It is expected when the first character after any leading line breaks is
// neither ';' nor '>', as with "ACGT\n" or a leading blank.
const std::string kNotSequenceText = "File is not in IG or FASTA format.\n";

// The input block size of the program; long-line tests go well past it.
constexpr size_t kBlock = blockio::kConverterBlockSize;

// Tests that give relative file names pass the path of a TempDir as cwd. The messages then contain
// just the short names, such as "Bad file name missing.ig", and can be compared as fixed text.
RunResult recast(const std::vector<std::string>& args, const std::string& input = "",
                 const std::string& cwd = "") {
    return testutil::run(SEQRECAST_BIN, args, input, cwd);
}

// Straightforward character-by-character conversion of FASTA text, the
// oracle for the large generated inputs.
std::string convertFasta(const std::string& in, int64_t width) {
    std::string out;
    // Letters on the output line that is still open. It carries over from one input line to the
    // next, which is what joins the data lines of a record, and starts again at a header or when a
    // line is full.
    int64_t count = 0;
    size_t pos = 0;
    while (pos < in.size()) {
        size_t end = in.find('\n', pos);
        // The line keeps its '\n', so a header is copied together with its break. A last line
        // without a break runs to the end of the text.
        end = end == std::string::npos ? in.size() : end + 1;
        const std::string line = in.substr(pos, end - pos);
        pos = end;
        // The line has at least one character, because pos is below in.size() here, so line[0]
        // exists. An empty input line is a lone '\n' and falls through to the letter loop, which
        // drops it.
        if (line[0] == '>') {
            // Closes the body line of the record before. With a count of 0 nothing is open, so the
            // first header gets no break in front of it, and neither does a header that directly
            // follows another.
            if (count != 0)
                out += '\n';
            out += line;
            count = 0;
            continue;
        }
        for (char c : line) {
            // Drops digits, blanks, carriage returns and the line's own '\n'; the gap sign '-'
            // stays.
            if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-'))
                continue;
            // The break is put before the letter that no longer fits, not after the one that fills
            // the line. With a width of 5 and 10 letters, one break goes in before the sixth
            // letter and the last one comes from the return, so no empty line appears.
            if (count == width) {
                out += '\n';
                count = 0;
            }
            out += c;
            ++count;
        }
    }
    // This break does not depend on count, so a text that ends with a header gets an empty body
    // line: ">a\n" becomes ">a\n\n".
    return out + "\n";
}

// ---------------------------------------------------------------------------
// Conversions from the standard input, as a table
// ---------------------------------------------------------------------------

struct ConvertCase {
    // The defaults for status and error text let a case that should succeed list just its name,
    // arguments, input and output.
    ConvertCase(std::string name_, std::vector<std::string> args_, std::string input_,
                std::string out_, int status_ = 0, std::string err_ = "")
        : name(std::move(name_)),
          args(std::move(args_)),
          input(std::move(input_)),
          out(std::move(out_)),
          status(status_),
          err(std::move(err_)) {}
    // Also becomes part of the test's name, so it must be unique across all the groups, not just
    // within its own table.
    std::string name;
    std::vector<std::string> args;  // the input is always the standard input
    std::string input;
    std::string out;
    int status;
    std::string err;
};

// GoogleTest prints a parameter through this operator, so a failing case shows its name instead of
// its whole input and output.
std::ostream& operator<<(std::ostream& os, const ConvertCase& c) {
    return os << c.name;
}

// An IG block with an annotation and two data lines of 60, the last one
// with the end mark, and what it converts to.
struct IgSample {
    // Has to stay the first member: ig is built from it, and default member initializers run in
    // the order of declaration.
    std::string body = randomText(60, 1) + randomText(60, 2);
    // Of the name line just "seq1" reaches the header. The '1' after the second data line is the
    // end mark and does not appear in the output.
    std::string ig = "; FRAGMENT 1 -> 120 from chr1\nseq1 more words\n" + body.substr(0, 60) +
                     "\n" + body.substr(60) + "1\n";
    // The name comes first, then the comment text from the word FRAGMENT on, without the "; "
    // before it.
    std::string head = ">seq1 FRAGMENT 1 -> 120 from chr1\n";
};

// Width of the output lines.
std::vector<ConvertCase> widthCases() {
    const IgSample s;
    const std::string &ig = s.ig, &head = s.head, &body = s.body;
    // As long as the default line width, for the edge where a line is full just as the body ends
    // and no empty line may follow.
    const std::string seventy = randomText(70, 4);
    // Widths below 5 give 70, so the 120 letters of the sample come out as lines of 70 and 50. The
    // number is read from the start of the value: " +60abc" counts as 60, and text after the
    // digits is ignored. A number too large for an int still works as a very long line, which
    // leaves the body in one piece. The strings are copied into the cases, so the sample may end
    // with this function.
    return {
        {"FragmentHeaderAndDefaultWidth", {"-"}, ig, head + reflow(body, 70)},
        {"WidthSixty", {"-", "-n", "60"}, ig, head + reflow(body, 60)},
        {"WidthJoinedToOption", {"-n60", "-"}, ig, head + reflow(body, 60)},
        {"WidthFiveIsTheSmallest", {"-", "-n", "5"}, ig, head + reflow(body, 5)},
        {"WidthFourFallsBackTo70", {"-", "-n", "4"}, ig, head + reflow(body, 70)},
        {"WidthThreeFallsBackTo70", {"-", "-n", "3"}, ig, head + reflow(body, 70)},
        {"NegativeWidthFallsBackTo70", {"-", "-n", "-8"}, ig, head + reflow(body, 70)},
        {"WidthWithBlanksSignAndTrailingText", {"-", "-n", " +60abc"}, ig, head + reflow(body, 60)},
        {"WidthBeyondIntRangeIsClamped", {"-", "-n", "99999999999"}, ig, head + body + "\n"},
        {"WidthBelowIntRangeFallsBackTo70",
         {"-", "-n", "-99999999999"},
         ig,
         head + reflow(body, 70)},
        {"LastRepeatedWidthWins", {"-n", "10", "-", "-n", "60"}, ig, head + reflow(body, 60)},
        {"OneLine", {"-", "-ol"}, ig, head + body + "\n"},
        {"OneLineIgnoresWidth", {"-ol", "-n", "10", "-"}, ig, head + body + "\n"},
        {"BodyOfExactlyOneLineHasNoEmptyLine",
         {"-"},
         ">a\n" + seventy + "\n>b\nAC\n",
         ">a\n" + seventy + "\n>b\nAC\n"},
        {"BodyOfExactlyTwoLines",
         {"-"},
         ">a\n" + seventy + seventy + "\n",
         ">a\n" + seventy + "\n" + seventy + "\n"},
    };
}

// The annotation carried from the comment block into the header.
std::vector<ConvertCase> annotationCases() {
    // Puts the comment under test on the second line of the block, after one that has no
    // annotation. The data line ends with the mark '1', so a case expects "ACGT".
    auto annotated = [](const std::string& comment) {
        return "; first\n" + comment + "\nname\nACGT1\n";
    };
    // A line counts when its first FRAGMENT is followed by a number, "->" and another number. The
    // text from FRAGMENT to the end of the line is then copied as it stands, so "; xFRAGMENT 1 ->
    // 2" gives ">name FRAGMENT 1 -> 2". A later line that matches replaces the annotation and one
    // that does not leaves it alone. Writing a header uses it up, so the next record starts
    // without one.
    return {
        {"NoFragmentLine", {"-"}, "; just a comment\nname\nACGT1\n", ">name\nACGT\n"},
        {"FragmentWithOneNumberOnly", {"-"}, annotated("; FRAGMENT 12"), ">name\nACGT\n"},
        {"FragmentWithTextForSecondNumber",
         {"-"},
         annotated("; FRAGMENT 12 -> x"),
         ">name\nACGT\n"},
        {"FragmentWithoutArrow", {"-"}, annotated("; FRAGMENT 12 13"), ">name\nACGT\n"},
        {"FragmentWithBrokenArrow", {"-"}, annotated("; FRAGMENT 12 - > 13"), ">name\nACGT\n"},
        {"FragmentWithoutBlanksAroundArrow",
         {"-"},
         annotated("; FRAGMENT 2000->1000 x"),
         ">name FRAGMENT 2000->1000 x\nACGT\n"},
        {"FragmentWithSignedNumbers",
         {"-"},
         annotated(";FRAGMENT -5 -> +7"),
         ">name FRAGMENT -5 -> +7\nACGT\n"},
        {"FragmentInsideAWord",
         {"-"},
         annotated("; xFRAGMENT 1 -> 2"),
         ">name FRAGMENT 1 -> 2\nACGT\n"},
        {"FragmentWordMayGoOn",
         {"-"},
         annotated("; FRAGMENT_b 1 -> 2"),
         ">name FRAGMENT_b 1 -> 2\nACGT\n"},
        {"OnlyFirstFragmentOfALineCounts",
         {"-"},
         annotated("; FRAGMENT x FRAGMENT 1 -> 2"),
         ">name\nACGT\n"},
        {"ArrowBeforeFragmentDoesNotCount",
         {"-"},
         annotated("; 1 -> 2 FRAGMENT 3"),
         ">name\nACGT\n"},
        {"LongNumbersAreCopiedAsText",
         {"-"},
         annotated("; FRAGMENT 123456789012345678901234567890 -> 1"),
         ">name FRAGMENT 123456789012345678901234567890 -> 1\nACGT\n"},
        {"LaterFragmentWinsAndNonMatchingKeepsIt",
         {"-"},
         "; FRAGMENT 1 -> 2\n; FRAGMENT 3 -> 4 b\n; FRAGMENT 5\n; plain\nname\nAC1\n",
         ">name FRAGMENT 3 -> 4 b\nAC\n"},
        {"FragmentServesOneHeaderOnly",
         {"-"},
         "; FRAGMENT 1 -> 2\nn1\nAC1\n; none\nn2\nGT1\n",
         ">n1 FRAGMENT 1 -> 2\nAC\n>n2\nGT\n"},
    };
}

// The IG name line.
std::vector<ConvertCase> nameLineCases() {
    // The alphabet has no blanks, so all 1000 characters are one word. The " x" added in the case
    // shows that the name is still cut at the first blank.
    const std::string longName = randomText(1000, 3, "abcdefghijXYZ_.|0123456789");
    // The line after the comment block is the name line whatever it starts with, so ">x y" yields
    // ">>x". An empty or blank line gives an empty name, and the header is written all the same. A
    // record without data still gets its body line, which is empty.
    return {
        {"NameIsFirstWord", {"-"}, ";\n  \tname rest of line\nAC1\n", ">name\nAC\n"},
        {"NameLineEmpty", {"-"}, ";c\n\nAC1\n", ">\nAC\n"},
        {"NameLineOfBlanks", {"-"}, "; FRAGMENT 1 -> 2\n   \nAC1\n", "> FRAGMENT 1 -> 2\nAC\n"},
        {"NameLineMayStartWithAnything", {"-"}, ";c\n>x y\nAC\n", ">>x\nAC\n"},
        {"NameLongerThan255", {"-"}, ";c\n" + longName + " x\nAC1\n", ">" + longName + "\nAC\n"},
        {"NameLineLastWithoutBreak", {"-"}, ";c\nname", ">name\n\n"},
        {"RecordWithoutData", {"-"}, ";c\nname\n", ">name\n\n"},
        {"BodiesAreSeparated",
         {"-", "-n", "6"},
         ";a\nn1\nACGTACGT1\n;b\nn2\nGG2\n",
         ">n1\nACGTAC\nGT\n>n2\nGG\n"},
    };
}

// FASTA text and the filter.
std::vector<ConvertCase> filterCases() {
    // Lower case letters alone, because the loop that builds upper shifts each character without
    // testing it.
    const std::string lower = randomText(150, 5, "acgt");
    // Holds both 'N' and 'n', since -unseq has to drop both.
    const std::string withN = randomText(140, 6, "ACGTNn");
    std::string withoutN, upper;
    for (char c : withN) {
        if (c != 'N' && c != 'n')
            withoutN += c;
    }
    for (char c : lower)
        upper += static_cast<char>(c - 'a' + 'A');
    // The filter works on the body and leaves headers alone: "\r" stays in ">a\r\n" but goes from
    // the data lines, and "lower head" keeps its case under -uc. Line widths count the letters
    // that remain after the filter, which is why the long -unseq case joins the two stripped lines
    // before it wraps them.
    return {
        {"FastaPassesThrough",
         {"-"},
         ">s1 desc\nACGT\nAC\n>s2\nGG\n",
         ">s1 desc\nACGTAC\n>s2\nGG\n"},
        {"FastaLinesOfMixedWidths",
         {"-", "-n", "7"},
         ">s\nACGTA\nCGTACGTACGT\nA\nCGTA\n",
         ">s\nACGTACG\nTACGTAC\nGTACGTA\n"},
        {"FastaHeaderOnly", {"-"}, ">a\n", ">a\n\n"},
        {"DigitsBlanksAsterisksDroppedGapKept",
         {"-"},
         ">s\n1 AC-GT* 9\n  -nn\t**\n",
         ">s\nAC-GT-nn\n"},
        {"OtherBytesDropped", {"-"}, ">s\nAC\xE9\x01.GT\x7F\n", ">s\nACGT\n"},
        {"CaseKeptWithoutFlag", {"-"}, ">s\nAcGt\n", ">s\nAcGt\n"},
        {"Unseq", {"-", "-unseq"}, ">s\nACNNGTn\n", ">s\nACGT\n"},
        {"UnseqOnLongLines",
         {"-", "-unseq"},
         ">s\n" + withN + "\n" + withN + "\n",
         ">s\n" + reflow(withoutN + withoutN, 70)},
        {"UpperCase", {"-", "-uc"}, ">s\nacgt-n\n", ">s\nACGT-N\n"},
        {"UpperCaseOnLongLines",
         {"-uc", "-"},
         ">lower head\n" + lower + "\n",
         ">lower head\n" + reflow(upper, 70)},
        {"UpperCaseWithUnseq", {"-", "-uc", "-unseq"}, ">s\nacnNgt\n", ">s\nACGT\n"},
        {"BlankLinesBeforeHeaderSkipped", {"-"}, "\n\n>s\nAC\n\nGT\n", ">s\nACGT\n"},
        {"CarriageReturnsInBody", {"-"}, ">a\r\nAC\r\nGT\r\n", ">a\r\nACGT\n"},
        {"LastLineWithoutBreak", {"-"}, ">a\nACGT", ">a\nACGT\n"},
    };
}

// A gzip member that stores text uncompressed (one stored deflate block),
// made here byte by byte.
std::string storedGzip(const std::string& text) {
    // Writes the low bytes of v first, the order that gzip uses for its numbers: le(6, 2) is the
    // bytes 06 00.
    auto le = [](uint32_t v, int bytes) {
        std::string s;
        for (int i = 0; i < bytes; ++i)
            s += static_cast<char>(v >> (8 * i));
        return s;
    };
    // The length field of a stored block has 16 bits, so text may have at most 65535 bytes. A
    // longer one would need several blocks.
    const auto n = static_cast<uint32_t>(text.size());
    const auto crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(n)));
    // The explicit length of 11 is needed because the literal contains zero bytes, at which the
    // string would otherwise end. After it come the block's length and its complement, the text,
    // and a trailer of checksum and length. For a text of 6 bytes the two length fields are 06 00
    // and F9 FF.
    return std::string("\x1f\x8b\x08\0\0\0\0\0\0\x03\x01", 11) + le(n, 2) + le(~n & 0xffff, 2) +
           text + le(crc, 4) + le(n, 4);
}

// Gzip input is inflated on the way; damage ends the run with status 3,
// the text converted so far written (without the final line break).
std::vector<ConvertCase> gzipCases() {
    const IgSample s;
    const std::string g = storedGzip(s.ig), fasta = storedGzip(">b\nAC\n");
    std::string converted = s.head + reflow(s.body, 70);
    // A run that ends with an error does not write the last line break, so the damaged inputs
    // expect the text without it.
    converted.pop_back();
    // The cut at 13 bytes falls inside the length fields of the second member, before any of its
    // text, so just the first record comes out. The wrong checksum replaces the first four of the
    // eight trailer bytes and leaves the length intact. The bzip2 case shows that the inflated
    // text is checked for a compressed format again.
    return {
        {"GzipIg", {"-", "-n", "60"}, g, s.head + reflow(s.body, 60)},
        {"GzipMembers", {"-"}, g + fasta, s.head + reflow(s.body, 70) + ">b\nAC\n"},
        {"GzipCutInTheSecondMember",
         {"-"},
         g + fasta.substr(0, 13),
         converted,
         3,
         "standard input: the gzip stream is truncated\n"},
        {"GzipWithTrailingText",
         {"-"},
         g + ">c\nGG\n",
         converted,
         3,
         "standard input: the gzip stream has trailing data that is not gzip\n"},
        // A member that is not blocked is checked at its end, after its text.
        {"GzipWrongCrc",
         {"-"},
         fasta.substr(0, fasta.size() - 8) + "\x01\x02\x03\x04" + fasta.substr(fasta.size() - 4),
         ">b\nAC",
         3,
         "standard input: the gzip stream is corrupt\n"},
        {"GzipOfBzip2", {"-"}, storedGzip("BZh91AY&SY"), "", 3,
         "standard input is compressed (bzip2); decompress it first\n"},
    };
}

// How the input starts and ends.
std::vector<ConvertCase> startAndEndCases() {
    // Status 4 means there was nothing to convert: no text, line breaks alone, or a single
    // character. An input that stops inside a comment block is a normal end with status 0, but the
    // last line break is not written, so ">s\nAC\n;c\n" gives ">s\nAC".
    return {
        {"EmptyInput", {"-"}, "", "", 4},
        {"OnlyLineBreaks", {"-"}, "\n\n\n", "", 4},
        {"OneCharacterWithoutBreak", {"-"}, "\n>", "", 4},
        {"LetterFirst", {"-"}, "ACGT\n>a\nAC\n", "", 3, kNotSequenceText},
        {"BlankFirst", {"-"}, "\n >a\nAC\n", "", 3, kNotSequenceText},
        {"EndsInsideCommentBlock", {"-"}, ">s\nAC\n;c\n", ">s\nAC"},
        {"EndsInsideCommentBlockAfterIgRecord",
         {"-"},
         "; FRAGMENT 1 -> 2\nn\nAC1\n; next\n; FRAGMENT 3 -> 4\n",
         ">n FRAGMENT 1 -> 2\nAC"},
        {"OnlyComments", {"-"}, ";a\n;b\n", ""},
    };
}

// Command line.
std::vector<ConvertCase> commandLineCases() {
    const std::string ig = IgSample().ig;
    // An error in the arguments ends with status 10 and no output, and the message comes before
    // the usage text. The value is quoted even when it is empty. In "-n -" the dash is taken as
    // the width, not as the name of the standard input.
    return {
        {"ExplicitStandardOutput", {"-", "-"}, ">a\nAC\n", ">a\nAC\n"},
        // An option without its value, or one the program does not know,
        // would shift the names that follow it.
        {"UnknownOption", {"-x"}, ">a\nAC\n", "", 10, "seqrecast: unknown option '-x'\n" + kUsage},
        {"WidthOptionWithoutValue",
         {"-", "-n"},
         ">a\nAC\n",
         "",
         10,
         "Bad argument to -n option\n" + kUsage},
        {"WidthOfLetters",
         {"-", "-n", "abc"},
         ig,
         "",
         10,
         "Bad argument 'abc' to -n option\n" + kUsage},
        {"WidthOptionRunTogetherWithLetters",
         {"-nx", "-"},
         ig,
         "",
         10,
         "Bad argument 'x' to -n option\n" + kUsage},
        {"WidthEmpty", {"-", "-n", ""}, ig, "", 10, "Bad argument '' to -n option\n" + kUsage},
        {"WidthSignOnly", {"-", "-n", "-"}, ig, "", 10, "Bad argument '-' to -n option\n" + kUsage},
    };
}

std::vector<ConvertCase> convertCases() {
    std::vector<ConvertCase> all;
    // The braced list deduces to function pointers of one type, so each group function must take
    // no arguments and return the same vector type. A new group has to be named here, or its cases
    // do not run.
    for (auto group : {widthCases, annotationCases, nameLineCases, filterCases, gzipCases,
                       startAndEndCases, commandLineCases}) {
        std::vector<ConvertCase> cases = group();
        all.insert(all.end(), cases.begin(), cases.end());
    }
    return all;
}

// Has no state of its own. It ties the case table to the two tests below, so each case runs under
// both.
class Convert : public ::testing::TestWithParam<ConvertCase> {};

// Gives no thread option unless the case does, so this covers the program's default. The three
// checks do not stop the test, so a failure shows output, error text and status together.
TEST_P(Convert, WritesExpectedTextAndStatus) {
    const ConvertCase& c = GetParam();
    const RunResult r = recast(c.args, c.input);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
}

// A thread count changes nothing in what the program writes or how it ends.
TEST_P(Convert, IsTheSameWithOneOrTwoThreads) {
    const ConvertCase& c = GetParam();
    for (const char* threads : {"1", "2"}) {
        SCOPED_TRACE(std::string("-threads ") + threads);
        // The thread option goes in front because some cases end with an incomplete option. Added
        // after {"-", "-n"}, the word "-threads" would be taken as the value of -n and the
        // expected message would change.
        std::vector<std::string> args = {"-threads", threads};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = recast(args, c.input);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.status);
    }
}

INSTANTIATE_TEST_SUITE_P(Seqrecast, Convert, ::testing::ValuesIn(convertCases()),
                         [](const ::testing::TestParamInfo<ConvertCase>& info) {
                             // GoogleTest accepts just letters, digits and underscores in these
                             // names and refuses duplicates.
                             return info.param.name;
                         });

// ---------------------------------------------------------------------------
// Command line and files
// ---------------------------------------------------------------------------

TEST(SeqrecastCommandLine, NoArgumentsGivesUsage) {
    const RunResult r = recast({});
    EXPECT_EQ(r.status, 10);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Failed to asign input.\n" + kUsage);
}

// Text waiting on the standard input is not used unless "-" names it, so flags alone end like an
// empty command line.
TEST(SeqrecastCommandLine, OnlyFlagsGivesUsage) {
    const RunResult r = recast({"-uc", "-ol", "-unseq"}, ">a\nAC\n");
    EXPECT_EQ(r.status, 10);
    EXPECT_EQ(r.err, "Failed to asign input.\n" + kUsage);
}

// The new directory is empty, so the file cannot exist. Two messages are expected before the usage
// text: one that names the file and the general one about the input.
TEST(SeqrecastCommandLine, MissingInputFile) {
    TempDir dir;
    const RunResult r = recast({"missing.ig"}, "", dir.path());
    EXPECT_EQ(r.status, 10);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Bad file name missing.ig\nFailed to asign input.\n" + kUsage);
}

// The input is fine here; the open fails because the directory "nodir" does not exist. Failures of
// the output have status 20, where those of the input have 10.
TEST(SeqrecastCommandLine, UncreatableOutput) {
    TempDir dir;
    const RunResult r = recast({"-", "nodir/out.fa"}, ">a\nAC\n", dir.path());
    EXPECT_EQ(r.status, 20);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Failed to open nodir/out.fa for writing\nFailed to asign output.\n" + kUsage);
}

// The thread count is read more strictly than the width: "2x" is refused, while "60abc" passes as
// a width of 60.
TEST(SeqrecastCommandLine, BadThreadCount) {
    for (const char* value : {"0", "-1", "x", "", "2x"}) {
        SCOPED_TRACE(value);
        const RunResult r = recast({"-", "-threads", value}, ">a\nAC\n");
        EXPECT_EQ(r.status, 10);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, std::string("Bad argument '") + value + "' to -threads option\n" + kUsage);
    }
}

// The first argument that belongs to no option is the input and the second the output, wherever
// the options stand. The body "acgtnacgt1" loses its 'n' and its end mark, which leaves 8 letters,
// and a width of 5 splits them into "ACGTA" and "CGT".
TEST(SeqrecastFiles, ConvertsFileToFileWithFlagsAnywhere) {
    TempDir dir;
    writeFile(dir.file("in.ig"), "; FRAGMENT 7 -> 3\nchr2\nacgtnacgt1\n");
    const RunResult r = recast({"-uc", "in.ig", "-n", "5", "out.fa", "-unseq"}, "", dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(readFile(dir.file("out.fa")), ">chr2 FRAGMENT 7 -> 3\nACGTA\nCGT\n");
}

TEST(SeqrecastFiles, OutputFileIsCreatedWhenInputIsNotSequenceText) {
    struct Case {
        const char* input;
        int status;
        const char* err;
    };
    const Case cases[] = {
        {"", 4, ""}, {"\n\n", 4, ""}, {"ACGT\n", 3, "File is not in IG or FASTA format.\n"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        TempDir dir;
        writeFile(dir.file("in.txt"), c.input);
        // The old content shows that an existing output file is emptied even when the run converts
        // nothing.
        writeFile(dir.file("out.fa"), "old content\n");
        const RunResult r = recast({"in.txt", "out.fa"}, "", dir.path());
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        // Stops the test here if the file is gone, before the next line reads it.
        ASSERT_TRUE(testutil::fileExists(dir.file("out.fa")));
        EXPECT_EQ(readFile(dir.file("out.fa")), "");
    }
}

// The file must lack the last line break just as the standard output does when the input ends in a
// comment block.
TEST(SeqrecastFiles, OutputStopsInsideCommentBlockInFileToo) {
    TempDir dir;
    writeFile(dir.file("in.ig"), ">s\nACGT\n; trailing comment\n");
    const RunResult r = recast({"in.ig", "out.fa"}, "", dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(readFile(dir.file("out.fa")), ">s\nACGT");
}

// Converts a real sequence and compares it with a separate FASTA file of the same letters, so the
// expected text does not come from the test's own helpers.
TEST(SeqrecastFiles, LambdaIgGivesTheLettersOfLambdaFasta) {
    TempDir dir;
    const RunResult r = recast({testutil::dataFile("lambda.ig"), "lambda.out.fa"}, "", dir.path());
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const std::string got = readFile(dir.file("lambda.out.fa"));
    const std::string fasta = readFile(testutil::dataFile("lambda.fa"));

    // If the output had no line break, find would return npos and the sum would wrap to 0. The
    // header compared next would then be empty and the check would fail.
    const size_t gotBody = got.find('\n') + 1;
    EXPECT_EQ(got.substr(0, gotBody), ">NC_001416.1\n");
    // The reference is laid out in lines of 70 too, so apart from its header
    // and a trailing empty line it must be the same text.
    std::string reference = fasta.substr(fasta.find('\n') + 1);
    // Takes off breaks until one is left, so "AC\n\n\n" becomes "AC\n". The size test comes first
    // because size() - 2 would wrap around on a shorter string.
    while (reference.size() > 1 && reference.compare(reference.size() - 2, 2, "\n\n") == 0) {
        reference.pop_back();
    }
    EXPECT_EQ(got.substr(gotBody), reference);
    std::string letters;
    for (char c : got.substr(gotBody)) {
        if (c != '\n')
            letters += c;
    }
    // The length of the lambda genome. This check does not depend on the reference file, so it
    // also catches a data set in which both files are cut short.
    EXPECT_EQ(letters.size(), 48502u);
}

// ---------------------------------------------------------------------------
// Failures while reading and writing
// ---------------------------------------------------------------------------

TEST(SeqrecastErrors, WriteFailureEndsWithOutputStatus) {
    // Small enough to stay in the output buffer until the end, and large
    // enough to fill it several times over.
    const std::vector<std::string> inputs = {">a\nACGT\n",
                                             ">a\n" + randomText(3 * kBlock, 7) + "\n"};
    for (const std::string& input : inputs) {
        SCOPED_TRACE(input.size());
        // On Linux /dev/full can be opened but fails each write as if the disk were full, so the
        // error appears while writing and not when the output is opened.
        const RunResult r = recast({"-", "/dev/full"}, input);
        EXPECT_EQ(r.status, 20);
        // rfind with position 0 tests whether the text starts with the prefix. The rest of the
        // message is left open.
        EXPECT_EQ(r.err.rfind("Failed to write output: ", 0), 0u) << r.err;
    }
}

// This input ends in a comment block, which with a working output gives status 0 and no last line
// break. That way out must still flush the buffered text and report the failure.
TEST(SeqrecastErrors, WriteFailureInsideCommentBlockIsReported) {
    const RunResult r = recast({"-", "/dev/full"}, ">a\nACGT\n;c\n");
    EXPECT_EQ(r.status, 20);
    EXPECT_EQ(r.err.rfind("Failed to write output: ", 0), 0u) << r.err;
}

// The failure comes from reading, not from opening, so the message is a different one from that
// for a missing file, though the status is 10 as well.
TEST(SeqrecastErrors, UnreadableInputEndsWithInputStatus) {
    TempDir dir;  // a directory opens for reading, but cannot be read
    const RunResult r = recast({dir.path()});
    EXPECT_EQ(r.status, 10);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("Failed to read input: ", 0), 0u) << r.err;
}

// ---------------------------------------------------------------------------
// Long lines and block boundaries
// ---------------------------------------------------------------------------

TEST(SeqrecastLongLines, DataLineOfOneMegabyte) {
    // All of these characters pass the filter, so the expected output can be built from body
    // itself. At a width of 70 the 1048576 characters make 14979 full lines and one of 46. The
    // short record after it shows that the conversion goes on normally behind such a line.
    const std::string body = randomText(1 << 20, 8, "ACGTacgtN-");
    const std::string input = ">long\n" + body + "\n>next\nAC\n";
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    std::string upper = body;
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    const Case cases[] = {
        {{"-"}, ">long\n" + reflow(body, 70) + ">next\nAC\n"},
        {{"-", "-n", "61"}, ">long\n" + reflow(body, 61) + ">next\nAC\n"},
        {{"-", "-ol"}, ">long\n" + body + "\n>next\nAC\n"},
        {{"-", "-uc"}, ">long\n" + reflow(upper, 70) + ">next\nAC\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const RunResult r = recast(c.args, input);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        // Compares with == inside EXPECT_TRUE, because EXPECT_EQ would print both texts of a
        // megabyte when they differ.
        EXPECT_TRUE(r.out == c.out) << "output of " << r.out.size() << " bytes differs";
    }
}

// ---------------------------------------------------------------------------
// Memory: what a header will carry is all that is held
// ---------------------------------------------------------------------------

// AddressSanitizer and ThreadSanitizer reserve terabytes of address space for
// their shadow memory, so runs under them cannot be given a limit.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SEQ_TEST_SHADOW_MEMORY
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define SEQ_TEST_SHADOW_MEMORY
#endif
#endif
#ifdef SEQ_TEST_SHADOW_MEMORY
// Turns off just the address space limit; the conversions in the memory test still run and are
// compared.
constexpr bool kShadowMemory = true;
#else
constexpr bool kShadowMemory = false;
#endif

// Runs the program with less address space than it would need to hold its whole input. Text that
// will not be written has to be dropped while it is read, or the run fails.
TEST(SeqrecastMemory, HoldsNoMoreThanTheAnnotationItWrites) {
    // Address space for the program, its stack and its buffers, with room
    // to spare: every run gets this plus the annotation it has to carry.
    constexpr size_t kBase = 16 << 20;
    // Being constexpr, it can be used in the lambdas below without a capture.
    constexpr size_t kMiB = 1 << 20;
    struct Case {
        const char* label;
        size_t held;  // the longest annotation the run has to keep
        std::string input, out;
    };
    // Built one at a time: each is tens of megabytes.
    const std::vector<std::function<Case()>> cases = {
        [] {
            // Known not to match as soon as the word after FRAGMENT ends.
            const std::string text(32 * kMiB, 'x');
            // The line has 32 MiB and the limit is 16 MiB, so the run succeeds just when the line
            // is given up early instead of being collected.
            return Case{"LongLineThatDoesNotMatch", 0,
                        "; FRAGMENT " + text + " 1 -> 2\nname\nAC1\n", ">name\nAC\n"};
        },
        [] {
            const std::string text(32 * kMiB, 'y');
            // This text does go into the header, so the limit rises to 48 MiB. The few bytes of
            // "FRAGMENT 1 -> 2 " are covered by the base amount.
            return Case{"LongAnnotation", 32 * kMiB, "; FRAGMENT 1 -> 2 " + text + "\nname\nAC1\n",
                        ">name FRAGMENT 1 -> 2 " + text + "\nAC\n"};
        },
        [] {
            // The second annotation replaces the first, which is let go.
            const std::string first(24 * kMiB, 'y'), second(24 * kMiB, 'z');
            // The limit is 16 + 24 = 40 MiB, while both annotations together take 48 MiB. Keeping
            // the first until the second is complete would exceed it.
            return Case{
                "LongAnnotationReplaced", 24 * kMiB,
                "; FRAGMENT 1 -> 2 " + first + "\n; FRAGMENT 3 -> 4 " + second + "\nname\nAC1\n",
                ">name FRAGMENT 3 -> 4 " + second + "\nAC\n"};
        },
    };
    for (const auto& make : cases) {
        const Case c = make();
        SCOPED_TRACE(c.label);
        testutil::RunOptions how;
        how.input = c.input;
        if (!kShadowMemory)
            how.addressSpaceLimit = kBase + c.held;
        const RunResult r = testutil::run(SEQRECAST_BIN, {"-"}, how);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(r.out == c.out) << "output of " << r.out.size() << " bytes differs";
    }
}

// Compares the program with convertFasta, which knows FASTA text alone, so the input must not
// contain IG records. The alphabet of the data lines has neither '>' nor ';', and no such line can
// be taken for the start of a record.
TEST(SeqrecastLongLines, ManyBlocksWithLinesStraddlingThem) {
    // Records of ragged widths, blank lines, gaps, digits and CRs, one line
    // longer than a block, and headers falling anywhere in a block.
    std::string input;
    uint32_t seed = 100;
    // The long line is added at seed 110, so the records before it must not reach five blocks on
    // their own; otherwise the loop would end without it.
    while (input.size() < 5 * kBlock) {
        input += ">rec" + std::to_string(seed) + " " + randomText(seed % 300, seed) + "\n";
        // Between 0 and 39 lines. A seed such as 120 gives a record with no data at all, whose
        // header is followed directly by the next one.
        const size_t lines = seed % 40;
        for (size_t i = 0; i < lines; ++i) {
            // Between 0 and 199 characters; at seed 100 the lines have 100, 113, 126 and so on. A
            // width of 0 would make a blank line.
            const size_t width = (seed * 7 + i * 13) % 200;
            input += randomText(width, seed + static_cast<uint32_t>(i), "ACGTacgt-N1 \r") + "\n";
        }
        if (seed == 110)
            input += randomText(kBlock + 1000, 13) + "\n";
        ++seed;
    }
    TempDir dir;
    writeFile(dir.file("in.fa"), input);
    // The default, the smallest width allowed, and one longer than the ragged lines, for which
    // several of them are joined into one.
    for (int64_t width : {70, 5, 1000}) {
        SCOPED_TRACE(width);
        const std::string expected = convertFasta(input, width);
        const std::string n = std::to_string(width);
        const RunResult fromPipe = recast({"-", "-n", n}, input);
        EXPECT_EQ(fromPipe.status, 0);
        EXPECT_TRUE(fromPipe.out == expected) << "converted from the standard input";
        const RunResult fromFile = recast({"in.fa", "-n", n}, "", dir.path());
        EXPECT_EQ(fromFile.status, 0);
        EXPECT_TRUE(fromFile.out == expected) << "converted from a file";
    }
}


// The text mixes IG and FASTA records, which convertFasta does not handle, so the run with one
// thread serves as the reference for those with two.
TEST(SeqrecastLongLines, TextOfManyChunksIsTheSameWithOneOrTwoThreads) {
    // Several of the chunks that a second thread reads ahead, with records,
    // IG blocks and a line longer than an input block among them.
    std::string input;
    for (uint32_t seed = 1; input.size() < 5 * (1u << 20); ++seed) {
        input += seed % 3 == 0 ? "; FRAGMENT " + std::to_string(seed) + " -> 1 x\nig" +
                                     std::to_string(seed) + " y\n"
                               : ">rec" + std::to_string(seed) + "\n";
        const size_t width = 40 + seed % 50;
        // The length is a multiple of width, so the data lines are full: seed 2 gives 84 letters
        // in two lines of 42. Records grow with the seed, which moves their starts to varied
        // places in the chunks.
        input += reflow(randomText(width * (seed % 997), seed, "ACGTacgtNn-"), width);
        if (seed == 7)
            input += randomText(kBlock + 321, seed, "ACGT") + "2\n";
    }
    TempDir dir;
    writeFile(dir.file("in.ig"), input);
    // No flags, a changed width with upper case, and -unseq with one line per record, so that both
    // filters and both kinds of line layout are compared.
    for (const std::vector<std::string>& flags :
         std::vector<std::vector<std::string>>{{}, {"-n", "33", "-uc"}, {"-unseq", "-ol"}}) {
        SCOPED_TRACE(::testing::PrintToString(flags));
        std::vector<std::string> one = {"in.ig", "-threads", "1"}, two = {"in.ig", "-threads", "2"};
        one.insert(one.end(), flags.begin(), flags.end());
        two.insert(two.end(), flags.begin(), flags.end());
        const RunResult want = recast(one, "", dir.path());
        // Checks the reference run by itself, because two runs that failed in the same way would
        // also have equal output.
        EXPECT_EQ(want.status, 0);
        EXPECT_EQ(want.err, "");
        const RunResult fromFile = recast(two, "", dir.path());
        EXPECT_EQ(fromFile.status, 0);
        EXPECT_EQ(fromFile.err, "");
        EXPECT_TRUE(fromFile.out == want.out) << "converted from a file";
        // Replaces just the input name, which has to stay the first element of the list for this.
        // The same text then comes through the standard input.
        two[0] = "-";
        const RunResult fromPipe = recast(two, input, dir.path());
        EXPECT_EQ(fromPipe.status, 0);
        EXPECT_EQ(fromPipe.err, "");
        EXPECT_TRUE(fromPipe.out == want.out) << "converted from the standard input";
    }
}

}  // namespace
