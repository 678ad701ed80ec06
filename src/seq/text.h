// The text rules of the FASTA and IG layouts and of map rows, in one place:
// what white space, a word and a number are, where a FRAGMENT annotation
// sits, and which lines make up a sequence header. Every reader of the
// system uses these, so that the grammar has one owner.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace text {

// Characters per body line of every FASTA and IG writer.
constexpr int kDefaultLineWidth = 70;
// A chosen line width ("-n") below this gives the default.
constexpr int kMinLineWidth = 5;

// Reads an "-n" value into width: a decimal integer with optional leading
// white space and sign, the rest ignored; values beyond the int range are
// clamped to it. False, width untouched, when no number starts the text.
bool parseLineWidth(const std::string& value, int& width);
// The width a chosen one gives: below kMinLineWidth the default.
inline int lineWidthOf(int chosen) {
    return chosen < kMinLineWidth ? kDefaultLineWidth : chosen;
}

// The keyword of a coordinate annotation, "FRAGMENT from -> to".
constexpr char kFragmentKeyword[] = "FRAGMENT";
constexpr size_t kFragmentKeywordLength = sizeof kFragmentKeyword - 1;

// White space as isspace() has it in the C locale, which nothing in this
// system changes.
inline bool isSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Lines a body of n letters takes at w (> 0) letters a line.
inline size_t linesOf(size_t n, size_t w) {
    return n / w + (n % w != 0);
}

// The n letters at p laid out at o in lines of w (> 0) letters, each ended
// by a line feed: n + linesOf(n, w) bytes. Returns their end.
char* layoutLines(const char* p, size_t n, size_t w, char* o);

// The first character of a header line: '>' (FASTA) or ';' (IG comment).
inline bool isHeaderMark(char c) {
    return c == '>' || c == ';';
}

// The first white-space delimited word of s; a NUL byte ends the text, as it
// ends a C string. Empty when s holds no word.
std::string_view firstWord(std::string_view s);

// As the scanf conversion %s: skips white space in a NUL-terminated text and
// stores the word after it. Returns the position after the word, or null
// (word untouched) when only white space is left.
const char* parseWord(const char* p, std::string& word);

// As the scanf conversion %ld: white space, an optional sign, digits; values
// beyond the 64-bit range saturate at its limits, as strtol does. Returns the
// position after the number, or null (value untouched) when no digit follows.
const char* parseNumber(const char* p, int64_t& value);

// Appends v in decimal.
void appendNumber(std::string& s, int64_t v);

// The first FRAGMENT keyword of a NUL-terminated line, or null.
const char* findFragment(const char* line);

// "from -> to" (the text after the keyword, as "%ld -> %ld" reads it): how
// many of the two numbers were read; each is stored as soon as it is read.
int scanArrow(const char* p, int64_t& from, int64_t& to);

// The annotation of a NUL-terminated line: true, with both numbers stored,
// when the line holds the keyword followed by "from -> to"; otherwise
// nothing is stored.
bool scanFragment(const char* line, int64_t& from, int64_t& to);

// Reads one sequence header from a line source: a '>' line, or a block of
// ';' lines and the name line after it. `line` holds the header's first line
// on entry and the line that carried the name on return. `next(line)` reads
// the following line without its line feed and returns false at the end of
// the input (the name line is then empty). `annotated(line)` is called for
// every line that may carry an annotation: the '>' line, each ';' line.
// Returns the name: the first word after the '>', or of the name line.
template <class Next, class Annotated>
std::string_view readHeader(std::string& line, Next&& next, Annotated&& annotated) {
    if (line.c_str()[0] == '>') {
        annotated(line);
        return firstWord(std::string_view(line).substr(1));
    }
    do {
        annotated(line);
        if (!next(line)) {
            line.clear();
            break;
        }
    } while (line.c_str()[0] == ';');
    return firstWord(line);
}

}  // namespace text
