// Fuzzes lookup and range retrieval over arbitrary database bytes.
//
// Input: the first line lists coordinates (pairs from, to; defaults when it
// holds none); the rest is the database file. Every named sequence is asked
// for every pair, with and without the gap flag, first from a database that
// searches the file, then from one that loads the index the first wrote, then
// from that index given as the argument.
//
// Invariants: a file whose first byte is '@' or whose first MiB holds a CR
// but no line feed is refused; otherwise results are the same in all three,
// a name that occurs twice giving its first copy; the count returned is the
// length of the letters; a reverse range gives the reverse complement of the
// forward one; an unknown name gives nothing; and where a sequence keeps a
// consistent layout (one width for every line but the last, one kind of line
// end, printing characters)
// the letters are exactly those a plain model of the file finds, or nothing
// when the range starts past the end.

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "BioSequence.h"
#include "io/bgzf.h"
#include "cdb.h"
#include "fuzz_util.h"

namespace {

bool isSpace(unsigned char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool isLetter(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool accepted(unsigned char c, bool gap) {
    return gap ? (c >= 33 && c <= 126) : isLetter(c);
}

std::string firstWord(const std::string& s, size_t from) {
    size_t p = from;
    while (p < s.size() && isSpace(s[p]))
        ++p;
    size_t q = p;
    while (q < s.size() && s[q] != '\0' && !isSpace(s[q]))
        ++q;
    return s.substr(p, q - p);
}

// One named sequence of the model.
struct ModelSeq {
    std::string name;
    bool consistent = false;
    // A refusal (no letters) is acceptable: a single data line without a line
    // feed has no width to measure; a last line longer than the others
    // cannot be located by the width arithmetic.
    bool lenient = false;
    std::string data;      // the characters of its data lines, line ends removed
};

// Splits the database into headers and data lines as the lookup reads it,
// and decides for every sequence whether its layout is consistent.
std::vector<ModelSeq> model(const std::string& db) {
    const std::vector<std::string> lines = fuzzutil::splitLines(db);
    std::vector<ModelSeq> out;
    size_t i = 0;
    while (i < lines.size()) {
        const char c = lines[i][0];
        std::string name;
        if (c == '>') {
            name = firstWord(lines[i], 1);
            ++i;
        } else if (c == ';') {
            while (i < lines.size() && lines[i][0] == ';')
                ++i;
            if (i == lines.size())
                break;
            name = firstWord(lines[i], 0);
            ++i;
        } else {
            ++i;
            continue;
        }
        std::vector<std::string> body;
        while (i < lines.size() && lines[i][0] != '>' && lines[i][0] != ';')
            body.push_back(lines[i++]);
        if (name.empty())
            continue;
        ModelSeq m;
        m.name = name;
        while (!body.empty() && body.back() == "\n")
            body.pop_back();  // blank lines after the data are harmless
        bool ok = !body.empty();
        std::string term;
        std::vector<size_t> widths;
        for (size_t k = 0; ok && k < body.size(); ++k) {
            const std::string& l = body[k];
            std::string t, content;
            if (l.size() >= 2 && l.compare(l.size() - 2, 2, "\r\n") == 0) {
                t = "\r\n";
            } else if (l.back() == '\n') {
                t = "\n";
            }
            content = l.substr(0, l.size() - t.size());
            if (t.empty() && k + 1 != body.size())
                ok = false;
            if (k == 0)
                term = t;
            else if (!t.empty() && t != term)
                ok = false;
            if (content.empty())
                ok = false;
            for (const char ch : content)
                if (static_cast<unsigned char>(ch) < 0x20 || static_cast<unsigned char>(ch) > 0x7e)
                    ok = false;
            widths.push_back(content.size());
            m.data += content;
        }
        if (ok && term.empty())
            m.lenient = true;  // a single line that ends the file unterminated
        if (ok && body.size() >= 2) {
            const size_t w = widths[0];
            for (size_t k = 1; k + 1 < body.size(); ++k)
                if (widths[k] != w)
                    ok = false;
            // The last line may have any length (an IG end mark makes it
            // one longer than the others); beyond that one, the width
            // arithmetic cannot place positions far into it, so a refusal
            // there is fine, but letters must still be the right ones.
            const size_t last = widths.back();
            if (last > w && !(last == w + 1 && m.data.back() == '1'))
                m.lenient = true;
        }
        m.consistent = ok;
        out.push_back(m);
    }
    return out;
}

// The letters a consistent sequence yields for positions lo..hi (forward).
std::string expected(const ModelSeq& m, int64_t lo, int64_t hi, bool gap) {
    std::string r;
    int64_t n = hi - lo + 1;
    size_t p = static_cast<size_t>(lo - 1);
    if (lo - 1 >= static_cast<int64_t>(m.data.size()))
        return r;
    size_t last = std::string::npos;
    for (; p < m.data.size() && n > 0; ++p) {
        if (accepted(m.data[p], gap)) {
            r += m.data[p];
            last = p;
            --n;
        }
    }
    // An IG end mark closes the sequence; it is not one of its characters.
    if (gap && last == m.data.size() - 1 && !r.empty() && r.back() == '1')
        r.pop_back();
    return r;
}

struct Result {
    long count;
    std::string letters;
    std::string name;
};

using Results = std::vector<Result>;

// Asks every name for every range; checks what does not need the model.
Results ask(CDb& db, const std::vector<std::string>& names,
            const std::vector<std::pair<long, long>>& ranges) {
    Results out;
    for (const std::string& name : names) {
        for (const auto& r : ranges) {
            for (int gap = 0; gap < 2; ++gap) {
                BioSubSequence s;
                const long got = db.fragment(name.c_str(), r.first, r.second, s, gap != 0);
                FUZZ_CHECK(got >= 0 && static_cast<size_t>(got) == s.size(),
                           "fragment result is not the length of the letters");
                for (const char ch : static_cast<const std::string&>(s))
                    FUZZ_CHECK(gap ? (ch >= 33 && ch <= 126) : isLetter(ch),
                               "a character the gap flag does not take");
                out.push_back({got, s, s.getName()});
            }
        }
    }
    BioSubSequence s;
    FUZZ_CHECK(db.fragment("no such name", 1, 10, s, false) == 0 && s.empty(),
               "unknown name gave letters");
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t nl = input.find('\n');
    const std::string first = nl == std::string::npos ? input : input.substr(0, nl);
    const std::string dbText = nl == std::string::npos ? std::string() : input.substr(nl + 1);
    // A file that starts like a compressed one is refused as a database by
    // design (CDb throws badfilename_exception); the blocked form has a
    // target of its own.
    if (bgzf::compressionFormat(reinterpret_cast<const unsigned char*>(dbText.data()),
                                dbText.size()))
        return 0;
    const std::vector<std::pair<long, long>> ranges = fuzzutil::parseRanges(
        first, 8, {{1, 10}, {5, 3}, {0, 0}, {-3, -1}, {9, 12}, {7, 7}, {1, 1000000}, {1000000, 1}});

    const std::string dbPath = fuzzutil::scratchFile("db.fa");
    const std::string idxPath = dbPath + ".idx";
    std::remove(idxPath.c_str());
    fuzzutil::writeFile(dbPath, dbText);
    // FASTQ, and text whose lines end with CR alone, are no database.
    const std::string head = dbText.substr(0, 1 << 20);
    if ((!dbText.empty() && dbText[0] == '@') ||
        (head.find('\n') == std::string::npos && head.find('\r') != std::string::npos)) {
        bool refused = false;
        try {
            CDb db(dbPath.c_str());
        } catch (const badfilename_exception&) {
            refused = true;
        }
        FUZZ_CHECK(refused, "FASTQ or CR-only text taken as a database");
        FUZZ_CHECK(fuzzutil::readFile(idxPath).empty(), "index written for a refused file");
        return 0;
    }

    const std::vector<ModelSeq> seqs = model(dbText);
    std::vector<std::string> names;
    for (const ModelSeq& m : seqs) {
        if (names.size() == 12)
            break;
        names.push_back(m.name);
    }

    Results searched, reloaded;
    {
        CDb db(dbPath.c_str());
        searched = ask(db, names, ranges);
    }
    {
        CDb db(dbPath.c_str());
        reloaded = ask(db, names, ranges);
    }
    // A name that occurs twice gives its first copy whatever the search passed.
    FUZZ_CHECK(searched.size() == reloaded.size(), "result counts differ");
    for (size_t i = 0; i < searched.size(); ++i) {
        FUZZ_CHECK(searched[i].letters == reloaded[i].letters, "index changed the letters");
        FUZZ_CHECK(searched[i].name == reloaded[i].name, "index changed the name");
    }
    if (!fuzzutil::readFile(idxPath).empty()) {
        CDb db(idxPath.c_str());
        const Results viaIndex = ask(db, names, ranges);
        for (size_t i = 0; i < searched.size(); ++i)
            FUZZ_CHECK(searched[i].letters == viaIndex[i].letters,
                       "index argument changed the letters");
    }

    // Against the model: a name is its first sequence.
    size_t k = 0;
    for (const std::string& name : names) {
        const ModelSeq* m = nullptr;
        for (const ModelSeq& s : seqs)
            if (!m && s.name == name)
                m = &s;
        for (const auto& r : ranges) {
            for (int gap = 0; gap < 2; ++gap, ++k) {
                const Result& got = searched[k];
                if (!m->consistent)
                    continue;
                const int64_t a = std::max<long>(r.first, 1);
                const int64_t b = std::max<long>(r.second, 1);
                const std::string fwd = expected(*m, std::min(a, b), std::max(a, b), gap != 0);
                std::string want = fwd;
                if (a > b) {
                    BioSequence rc;
                    rc.std::string::assign(fwd);
                    rc.complement();
                    want = rc;
                }
                if (m->lenient && got.count == 0)
                    continue;
                FUZZ_CHECK(got.letters == want,
                           name + " " + std::to_string(r.first) + ".." + std::to_string(r.second) +
                               " gap " + std::to_string(gap) + ": got '" + got.letters +
                               "' want '" + want + "'");
                // The header reader keeps bytes after a NUL that the lookup
                // ignores; names are compared on text without NUL bytes.
                if (!want.empty() && dbText.find('\0') == std::string::npos)
                    FUZZ_CHECK(got.name == name, "stored header name differs");
            }
        }
    }
    std::remove(idxPath.c_str());
    return 0;
}
