/*
 * Picks words, numbers and FRAGMENT annotations out of text and lays sequence letters out in
 * lines. The pointer parsers return where they stopped, or null, so calls chain: scanFragment
 * finds the keyword, then scanArrow reads both numbers through parseNumber. Nothing is remembered
 * between calls.
 */
#include "seq/text.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace text {

bool parseLineWidth(const std::string& value, int& width) {
    const char* start = value.c_str();
    char* end = nullptr;
    const long long v = std::strtoll(start, &end, 10);
    if (end == start)
        return false;
    width = static_cast<int>(std::clamp<long long>(v, INT_MIN, INT_MAX));
    return true;
}

std::string_view firstWord(std::string_view s) {
    const size_t nul = s.find('\0');
    if (nul != std::string_view::npos)
        s = s.substr(0, nul);
    size_t b = 0;
    while (b < s.size() && isSpace(s[b]))
        ++b;
    size_t e = b;
    while (e < s.size() && !isSpace(s[e]))
        ++e;
    return s.substr(b, e - b);
}

const char* parseWord(const char* p, std::string& word) {
    while (isSpace(*p))
        ++p;
    if (*p == '\0')
        return nullptr;
    const char* start = p;
    while (*p != '\0' && !isSpace(*p))
        ++p;
    word.assign(start, static_cast<size_t>(p - start));
    return p;
}

const char* parseNumber(const char* p, int64_t& value) {
    while (isSpace(*p))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = (*p++ == '-');
    if (*p < '0' || *p > '9')
        return nullptr;
    // The negative side reaches one further: the magnitude of INT64_MIN is 2^63, one more than
    // INT64_MAX.
    const uint64_t limit = negative ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX);
    uint64_t magnitude = 0;
    bool overflow = false;
    // Eighteen digits cannot overflow: no checks for those.
    for (int k = 0; k < 18 && *p >= '0' && *p <= '9'; ++k, ++p)
        magnitude = magnitude * 10 + static_cast<uint64_t>(*p - '0');
    for (; *p >= '0' && *p <= '9'; ++p) {
        const uint64_t digit = static_cast<uint64_t>(*p - '0');
        // Tests magnitude * 10 + digit <= limit without a product that could wrap. For a positive
        // number, magnitude 922337203685477580 still takes digit 7 but not 8.
        if (!overflow && magnitude <= (limit - digit) / 10) {
            magnitude = magnitude * 10 + digit;
        } else {
            // Later digits are still consumed, so the returned position lies after the whole
            // number.
            overflow = true;
        }
    }
    if (overflow) {
        value = negative ? INT64_MIN : INT64_MAX;
    } else {
        // Negated while unsigned, because 2^63 has no positive int64_t to negate.
        value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
    }
    return p;
}

void appendNumber(std::string& s, int64_t v) {
    char buf[24];  // a 64-bit value with its sign
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    s.append(buf, r.ptr);
}

const char* findFragment(const char* line) {
    return std::strstr(line, kFragmentKeyword);
}

int scanArrow(const char* p, int64_t& from, int64_t& to) {
    if (!(p = parseNumber(p, from)))
        return 0;
    while (isSpace(*p))
        ++p;
    if (p[0] != '-' || p[1] != '>')
        return 1;
    return parseNumber(p + 2, to) ? 2 : 1;
}

bool scanFragment(const char* line, int64_t& from, int64_t& to) {
    const char* mark = findFragment(line);
    // Locals, because scanArrow stores the first number even when the second is missing: "5 -> x"
    // returns 1 and must leave from and to untouched.
    int64_t a = 0, b = 0;
    if (!mark || scanArrow(mark + kFragmentKeywordLength, a, b) < 2)
        return false;
    from = a;
    to = b;
    return true;
}

char* layoutLines(const char* p, size_t n, size_t w, char* o) {
    size_t pos = 0;
    constexpr size_t kUsual = kDefaultLineWidth;
    if (w == kUsual) {
        // The usual width: a copy of known size compiles to a few moves.
        for (; n - pos > kUsual; pos += kUsual) {
            std::memcpy(o, p + pos, kUsual);
            o += kUsual;
            *o++ = '\n';
        }
    }
    // Handles other widths, and the last line at the usual one, since the loop above stops with 70
    // letters or fewer left: 150 letters give two lines there and 10 letters here.
    for (; pos < n; pos += w) {
        const size_t k = std::min(w, n - pos);
        std::memcpy(o, p + pos, k);
        o += k;
        *o++ = '\n';
    }
    return o;
}

}  // namespace text
