// Sequence text for the converter's tests: deterministic letters and their
// layout in lines, written apart from the code under test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace seqtext {

// Deterministic pseudo-random text drawn from an alphabet, so that a shifted
// or dropped character shows up in a comparison.
inline std::string randomText(size_t n, uint32_t seed, const std::string& alphabet = "ACGT") {
    std::string s(n, ' ');
    uint32_t x = seed * 2654435761u + 12345u;
    for (auto& c : s) {
        x = x * 1103515245u + 12345u;
        c = alphabet[(x >> 16) % alphabet.size()];
    }
    return s;
}

// Text laid out in lines of `width`, the last one shorter; each line ends
// with `end` and a line feed.
inline std::string reflow(const std::string& body, size_t width, const std::string& end = "") {
    std::string out;
    for (size_t i = 0; i < body.size(); i += width)
        out += body.substr(i, width) + end + "\n";
    return out;
}

}  // namespace seqtext
