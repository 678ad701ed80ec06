// Fuzzes seqrecast end to end: the program's main (compiled in as
// seqrecast_main) converts the input file, and its output and status are
// compared with a plain line-by-line model of the conversion.
//
// The first input byte selects the flags and the width; the rest is the text.

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_util.h"

int seqrecast_main(int argc, char** argv);

namespace {

bool isBlank(unsigned char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}
bool isDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}

struct Options {
    int lineLen = 70;
    bool oneLine = false;
    bool upper = false;
    bool noN = false;
};

// "%s %d -> %d" on the text from "FRAGMENT" on, numbers of any length.
bool annotationMatches(const std::string& s) {
    size_t i = 0;
    const size_t n = s.size();
    auto blanks = [&] {
        while (i < n && isBlank(s[i]))
            ++i;
    };
    auto number = [&] {
        blanks();
        if (i < n && (s[i] == '+' || s[i] == '-'))
            ++i;
        if (i == n || !isDigit(s[i]))
            return false;
        while (i < n && isDigit(s[i]))
            ++i;
        return true;
    };
    while (i < n && !isBlank(s[i]))
        ++i;
    if (!number())
        return false;
    blanks();
    if (i + 1 >= n || s[i] != '-' || s[i + 1] != '>')
        return false;
    i += 2;
    return number();
}

// The conversion, one whole line at a time.
int model(const std::string& text, const Options& o, std::string& out) {
    const std::vector<std::string> lines = fuzzutil::splitLines(text);
    size_t k = 0;
    while (k < lines.size() && lines[k].size() <= 1)
        ++k;
    if (k == lines.size())
        return 4;
    if (lines[k][0] != ';' && lines[k][0] != '>')
        return 3;
    std::string frag;
    int64_t cnt = 0;
    const int64_t width = o.oneLine ? INT64_MAX : o.lineLen;
    while (k < lines.size()) {
        const std::string& line = lines[k];
        if (line[0] == ';') {
            while (k < lines.size() && lines[k][0] == ';') {
                const size_t at = lines[k].find("FRAGMENT");
                if (at != std::string::npos && lines[k].find("->") != std::string::npos &&
                    annotationMatches(lines[k].substr(at)))
                    frag = lines[k].substr(at);
                ++k;
            }
            if (k == lines.size())
                return 0;  // ends inside a comment block: nothing more written
            const std::string& nl = lines[k++];
            size_t p = 0;
            while (p < nl.size() && isBlank(nl[p]))
                ++p;
            size_t q = p;
            while (q < nl.size() && !isBlank(nl[q]))
                ++q;
            if (cnt != 0)
                out += '\n';
            out += '>';
            out.append(nl, p, q - p);
            if (!frag.empty()) {
                out += ' ';
                out += frag;
                frag.clear();
            } else {
                out += '\n';
            }
            cnt = 0;
        } else if (line[0] == '>') {
            if (cnt != 0)
                out += '\n';
            out += line;
            cnt = 0;
            ++k;
        } else {
            for (const char ch : line) {
                const bool letter = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z');
                if (!letter && ch != '-')
                    continue;
                if (o.noN && (ch == 'n' || ch == 'N'))
                    continue;
                if (cnt == width) {
                    cnt = 0;
                    if (!o.oneLine)
                        out += '\n';
                }
                out += (o.upper && ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 'a' + 'A') : ch;
                ++cnt;
            }
            ++k;
        }
    }
    out += '\n';
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const uint8_t sel = data[0];
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

    Options o;
    static const int kWidths[] = {70, 1, 5, 7, 60, 3, 200, 70};
    const int widthChoice = sel & 7;
    o.lineLen = kWidths[widthChoice];
    o.oneLine = (sel & 8) != 0;
    o.upper = (sel & 16) != 0;
    o.noN = (sel & 32) != 0;

    const std::string in = fuzzutil::scratchFile("in.ig");
    const std::string outPath = fuzzutil::scratchFile("out.fa");
    fuzzutil::writeFile(in, text);

    std::vector<std::string> args = {"seqrecast", in, outPath};
    std::string widthText = std::to_string(o.lineLen);
    if (widthChoice != 0) {
        args.push_back("-n");
        args.push_back(widthText);
        if (o.lineLen < 5)
            o.lineLen = 70;  // widths below 5 fall back to the default
    }
    if (o.oneLine)
        args.push_back("-ol");
    if (o.upper)
        args.push_back("-uc");
    if (o.noN)
        args.push_back("-unseq");
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    const int status = seqrecast_main(static_cast<int>(args.size()), argv.data());
    const std::string got = fuzzutil::readFile(outPath);

    std::string want;
    const int wantStatus = model(text, o, want);
    FUZZ_CHECK(status == wantStatus,
               "status " + std::to_string(status) + " want " + std::to_string(wantStatus));
    FUZZ_CHECK(got == want, "output differs from the line model");
    return 0;
}
