// Fuzzes the converter: recast::convert turns the input file into an output
// file, and its output and status are compared with a plain line-by-line
// model of the conversion.
//
// The first input byte selects the flags, the width and the input block
// size (small blocks split lines into many pieces); the rest is the text.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "io/blockio.h"
#include "fuzz_util.h"
#include "recast/recast.h"

namespace {

// The model's own character classes: the C library's, in the C locale.
bool isBlank(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}
bool isDigit(char c) {
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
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

// The first line that is not empty tells a text whose lines end with CR
// alone: no line feed within its first 64 KiB (nor at all, when it is
// shorter), and a CR among them; one that is the last of the 64 KiB may be
// the first half of a CRLF.
bool crOnly(const std::string& line) {
    const size_t kWindow = 64 * 1024;
    if (line.find('\n') < kWindow)
        return false;
    const size_t looked = line.size() >= kWindow ? kWindow - 1 : line.size();
    return line.find('\r') < looked;
}

// A compression signature in the first bytes the converter reads (up to the
// first line feed, at most a block), which it names before anything else.
bool signatureSeen(const std::string& text, size_t block) {
    size_t n = std::min(block, text.size());
    const size_t lf = text.find('\n');
    if (lf != std::string::npos)
        n = std::min(n, lf + 1);
    const std::string head = text.substr(0, n);
    auto starts = [&head](const std::string& magic) {
        return head.compare(0, magic.size(), magic) == 0;
    };
    const bool bzip2 = starts("BZh") && head.size() > 3 && head[3] >= '1' && head[3] <= '9';
    return starts("\x1f\x8b") || bzip2 || starts(std::string("\xfd\x37zXZ\0", 6)) ||
           starts("\x28\xb5\x2f\xfd");
}

// The conversion, one whole line at a time; block: the input block size.
int model(const std::string& text, const Options& o, size_t block, std::string& out) {
    const std::vector<std::string> lines = fuzzutil::splitLines(text);
    size_t k = 0;
    while (k < lines.size() && lines[k].size() <= 1)
        ++k;
    if (k == lines.size())
        return 4;
    if (k == 0 && signatureSeen(text, block))
        return 3;
    if (crOnly(lines[k]))
        return 3;
    if (lines[k][0] != ';' && lines[k][0] != '>')
        return 3;
    std::string frag;
    int64_t cnt = 0;
    // Widths below 5 give the default one.
    const int64_t width = o.oneLine ? INT64_MAX : o.lineLen < 5 ? 70 : o.lineLen;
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

int openOrAbort(const std::string& path, int flags) {
    const int fd = ::open(path.c_str(), flags, 0644);
    if (fd < 0) {
        std::perror(path.c_str());
        std::abort();
    }
    return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const uint8_t sel = data[0];
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

    static const int kWidths[] = {70, 1, 5, 7, 60, 4, 200, -8};
    // Not 1: a one-byte block that is full cannot tell a last line of one
    // character (blank, skipped) from the start of a longer one.
    static const size_t kInputBlocks[] = {blockio::kConverterBlockSize, 2, 7, 64};
    Options o;
    o.lineLen = kWidths[sel & 7];
    o.oneLine = (sel & 8) != 0;
    o.upper = (sel & 16) != 0;
    o.noN = (sel & 32) != 0;
    recast::Settings settings;
    settings.lineLen = o.lineLen;
    settings.oneLine = o.oneLine;
    settings.toUpper = o.upper;
    settings.noN = o.noN;

    const std::string inPath = fuzzutil::scratchFile("in.ig");
    const std::string outPath = fuzzutil::scratchFile("out.fa");
    fuzzutil::writeFile(inPath, text);
    const int inFd = openOrAbort(inPath, O_RDONLY);
    const int outFd = openOrAbort(outPath, O_WRONLY | O_CREAT | O_TRUNC);
    const size_t block = kInputBlocks[sel >> 6];
    blockio::Input in(inFd, block);
    blockio::Output out(outFd, blockio::kConverterBlockSize);
    const int status = recast::convert(settings, in, out, inPath, stderr);
    ::close(inFd);
    ::close(outFd);
    const std::string got = fuzzutil::readFile(outPath);

    std::string want;
    const int wantStatus = model(text, o, block, want);
    FUZZ_CHECK(status == wantStatus,
               "status " + std::to_string(status) + " want " + std::to_string(wantStatus));
    FUZZ_CHECK(got == want, "output differs from the line model");
    return 0;
}
