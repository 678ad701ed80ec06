// Databases for the reads that are cut into parts (long pieces are read
// again part by part instead of being held): lengths on and just past the
// sizes of the parts and of the lines, CRLF line ends, IG end marks, gap
// symbols, a broken layout, blank lines before the next header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "seqtext.h"

namespace cutdb {

struct Sequence {
    std::string name;
    int64_t length;  // positions
};

struct Database {
    const char* label;
    std::string text;
    std::vector<Sequence> sequences;
    bool fasta = true;  // IG otherwise
};

// Lines of 60, each ended by `end` and a line feed; an IG end mark after the
// last letter when `mark` is set.
inline std::string lines(const std::string& body, const std::string& end = "", bool mark = false) {
    std::string t = seqtext::reflow(body, 60, end);
    if (mark)
        t.insert(t.size() - 1 - end.size(), "1");
    return t;
}

// 240 positions: a multiple of the line width and of the parts the tests cut
// (3, 12, 24); 241 one more, 239 one fewer.
inline std::vector<Database> databases() {
    const std::string s = seqtext::randomText(240, 1, "ACGTNacgt");
    const std::string t = seqtext::randomText(241, 2, "ACGTNacgt");
    const std::string u = seqtext::randomText(239, 3, "ACGT");
    std::vector<Database> dbs;
    dbs.push_back({"plain",
                   ">s\n" + lines(s) + ">t some words\n" + lines(t) + ">u\n" + lines(u),
                   {{"s", 240}, {"t", 241}, {"u", 239}}});
    dbs.push_back({"crlf",
                   ">s\r\n" + lines(s, "\r") + ">t\r\n" + lines(t, "\r") + ">u\r\n" + lines(u, "\r"),
                   {{"s", 240}, {"t", 241}, {"u", 239}}});
    dbs.push_back({"ig end marks",
                   "; a comment\ns\n" + lines(s, "", true) + ";\nt\n" + lines(t, "", true) +
                       ";\nu\n" + lines(u, "", true),
                   {{"s", 240}, {"t", 241}, {"u", 239}},
                   false});
    // Gap symbols, digits ('1' among them, also first and last) and a '*':
    // positions that are not letters.
    const std::string g = "1" + seqtext::randomText(238, 4, "ACGT-*1.acgt") + "1";
    dbs.push_back({"gap symbols", ">g\n" + lines(g) + ">s\n" + lines(s), {{"g", 240}, {"s", 240}}});
    // A short line in the middle: no range past it can be located.
    const std::string b = seqtext::randomText(300, 5);
    dbs.push_back({"broken layout",
                   ">b\n" + b.substr(0, 60) + "\n" + b.substr(60, 60) + "\n" + b.substr(120, 59) +
                       "\n" + lines(b.substr(179)) + ">s\n" + lines(s),
                   {{"b", 300}, {"s", 240}}});
    dbs.push_back({"blank lines before the next header",
                   ">s\n" + lines(s) + "\n\n>t\n" + lines(t) + "\n",
                   {{"s", 240}, {"t", 241}}});
    return dbs;
}

}  // namespace cutdb
