// Helpers shared by the fuzz targets: one scratch directory per fuzzing
// process, whole-file I/O and a few invariants that abort on violation, so
// that libFuzzer records the input.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace fuzzutil {

// Scratch directory of this process, removed with its content at exit.
inline const std::string& scratchDir() {
    static const std::string dir = [] {
        const char* base = std::getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/seqfuzz.XXXXXX";
        if (!mkdtemp(tmpl.data())) {
            std::perror("mkdtemp");
            std::abort();
        }
        static std::string removeCmd = "rm -rf '" + tmpl + "'";
        std::atexit([] {
            if (std::system(removeCmd.c_str()) != 0) {
                // nothing else to do at exit
            }
        });
        return tmpl;
    }();
    return dir;
}

inline std::string scratchFile(const char* name) {
    return scratchDir() + "/" + name;
}

inline void writeFile(const std::string& path, const void* data, size_t size) {
    FILE* F = std::fopen(path.c_str(), "wb");
    if (F == nullptr) {
        std::perror(path.c_str());
        std::abort();
    }
    if (size > 0 && std::fwrite(data, 1, size, F) != size) {
        std::perror(path.c_str());
        std::abort();
    }
    if (std::fclose(F) != 0) {
        std::perror(path.c_str());
        std::abort();
    }
}

inline void writeFile(const std::string& path, const std::string& text) {
    writeFile(path, text.data(), text.size());
}

// The lines of a text, line feeds kept; a last line without one counts too.
inline std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    for (size_t p = 0; p < text.size();) {
        size_t e = text.find('\n', p);
        e = e == std::string::npos ? text.size() : e + 1;
        lines.push_back(text.substr(p, e - p));
        p = e;
    }
    return lines;
}

inline std::string readFile(const std::string& path) {
    std::string out;
    FILE* F = std::fopen(path.c_str(), "rb");
    if (F == nullptr)
        return out;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, F)) > 0)
        out.append(buf, n);
    std::fclose(F);
    return out;
}

// Aborts with a message naming the broken invariant.
[[noreturn]] inline void fail(const char* what, const std::string& detail = "") {
    std::fprintf(stderr, "invariant broken: %s %s\n", what, detail.c_str());
    std::fflush(stderr);
    std::abort();
}

#define FUZZ_CHECK(cond, detail)                 \
    do {                                         \
        if (!(cond))                             \
            ::fuzzutil::fail(#cond, (detail));   \
    } while (0)

// Pairs of coordinates from a line of numbers (anything else between them is
// skipped), at most maxPairs of them; the defaults when it holds none.
inline std::vector<std::pair<long, long>> parseRanges(
    const std::string& line, size_t maxPairs, const std::vector<std::pair<long, long>>& defaults) {
    std::vector<long> v;
    const char* p = line.c_str();
    while (*p && v.size() < 2 * maxPairs) {
        char* end = nullptr;
        const long x = std::strtol(p, &end, 10);
        if (end == p) {
            ++p;
            continue;
        }
        v.push_back(x);
        p = end;
    }
    std::vector<std::pair<long, long>> r;
    for (size_t i = 0; i + 1 < v.size(); i += 2)
        r.emplace_back(v[i], v[i + 1]);
    return r.empty() ? defaults : r;
}

}  // namespace fuzzutil
