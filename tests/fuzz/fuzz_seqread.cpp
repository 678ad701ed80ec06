// Fuzzes the FASTA/IG header and record readers of both stream families, and
// the round trip of a read header through the writers.
//
// Invariants: every read either finds no header or consumes input (callers
// loop on it), read() returns the length of the letters, both families agree
// on names, letters and coordinates where their line handling does not differ
// (input ending in a line feed), and a sub-sequence header written as FASTA
// or IG reads back with its name and coordinates.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "BioSequence.h"
#include "fuzz_util.h"

namespace {

struct Record {
    std::string name;
    std::string letters;
    int64_t from = 0;
    int64_t to = 0;
};

struct FileCloser {
    void operator()(FILE* F) const noexcept { std::fclose(F); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

FilePtr openText(std::string& text) {
    // fmemopen refuses a zero-sized buffer on some C libraries; a file of
    // one line feed reads the same as an empty one for every reader here.
    if (text.empty())
        text = "\n";
    return FilePtr(fmemopen(text.data(), text.size(), "r"));
}

template <class Seq>
void fill(const Seq& s, Record& r) {
    r.name = s.getName();
    r.letters = s;
}
void fill(const BioSubSequence& s, Record& r) {
    r.name = s.getName();
    r.letters = s;
    r.from = s.from;
    r.to = s.to;
}

template <class Seq>
std::vector<Record> readAllFile(std::string text) {
    std::vector<Record> out;
    FilePtr F = openText(text);
    FUZZ_CHECK(F != nullptr, "fmemopen");
    const size_t limit = text.size() + 2;
    for (size_t i = 0;; ++i) {
        FUZZ_CHECK(i <= limit, "read(FILE*) does not stop");
        Seq s;
        const long before = std::ftell(F.get());
        const int n = s.read(F.get());
        if (n < 0) {
            FUZZ_CHECK(s.empty() && s.getName().empty(), "failed read left letters or a name");
            break;
        }
        FUZZ_CHECK(static_cast<size_t>(n) == s.size(), "read(FILE*) result is not the length");
        FUZZ_CHECK(std::ftell(F.get()) > before, "read(FILE*) consumed nothing");
        Record r;
        fill(s, r);
        out.push_back(r);
    }
    return out;
}

template <class Seq>
std::vector<Record> readAllStream(const std::string& text) {
    std::vector<Record> out;
    std::istringstream in(text);
    const size_t limit = text.size() + 2;
    for (size_t i = 0;; ++i) {
        FUZZ_CHECK(i <= limit, "read(istream*) does not stop");
        Seq s;
        const int n = s.read(static_cast<std::istream*>(&in));
        if (n < 0)
            break;
        FUZZ_CHECK(static_cast<size_t>(n) == s.size(), "read(istream*) result is not the length");
        Record r;
        fill(s, r);
        out.push_back(r);
    }
    return out;
}

// Header readers alone, called until they find no more headers, skipping one
// line after each so that every header of the input is visited.
template <class Seq>
void headersOnly(std::string text) {
    FilePtr F = openText(text);
    FUZZ_CHECK(F != nullptr, "fmemopen");
    std::istringstream in(text);
    for (size_t i = 0; i <= text.size() + 1; ++i) {
        Seq a, b;
        const int ra = a.readHead(F.get());
        const int rb = b.readHead(static_cast<std::istream*>(&in));
        if (ra == 0 && rb == 0)
            return;
        int c;
        while ((c = std::fgetc(F.get())) != EOF && c != '\n') {
        }
        std::string skipped;
        std::getline(in, skipped);
    }
    fuzzutil::fail("readHead never stops");
}

void sameRecords(const std::vector<Record>& a, const std::vector<Record>& b, const char* what) {
    FUZZ_CHECK(a.size() == b.size(), what);
    for (size_t i = 0; i < a.size(); ++i) {
        FUZZ_CHECK(a[i].name == b[i].name, what);
        FUZZ_CHECK(a[i].letters == b[i].letters, what);
        FUZZ_CHECK(a[i].from == b[i].from && a[i].to == b[i].to, what);
    }
}

// A header written by the sub-sequence writers reads back with the same name
// and coordinates, for names that the layouts can carry.
void roundTrip(const Record& r) {
    if (r.name.empty() || r.name.size() > 150 || r.name[0] == ';' ||
        r.name.find("FRAGMENT") != std::string::npos ||
        r.name.find('\0') != std::string::npos)
        return;
    BioSubSequence s;
    s.setName(r.name);
    s.from = r.from;
    s.to = r.to;
    const bool present = r.from != 0 && r.to != 0;
    for (int layout = 0; layout < 2; ++layout) {
        std::ostringstream os;
        if (layout == 0)
            s.printFASTA(static_cast<std::ostream*>(&os));
        else
            s.printIG(static_cast<std::ostream*>(&os));
        std::string text = os.str();
        // Both writer families must produce the same text.
        char* mem = nullptr;
        size_t memSize = 0;
        FILE* M = open_memstream(&mem, &memSize);
        FUZZ_CHECK(M != nullptr, "open_memstream");
        if (layout == 0)
            s.printFASTA(M);
        else
            s.printIG(M);
        std::fclose(M);
        const std::string fileText(mem, memSize);
        std::free(mem);
        FUZZ_CHECK(fileText == text, "writer families differ");

        BioSubSequence back;
        std::istringstream in(text);
        FUZZ_CHECK(back.readHead(static_cast<std::istream*>(&in)) == 1, "written header unreadable");
        FUZZ_CHECK(back.getName() == r.name, "name lost in round trip");
        FUZZ_CHECK(back.from == (present ? r.from : 0), "from lost in round trip");
        FUZZ_CHECK(back.to == (present ? r.to : 0), "to lost in round trip");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    const std::vector<Record> seqFile = readAllFile<BioSequence>(text);
    const std::vector<Record> subFile = readAllFile<BioSubSequence>(text);
    const std::vector<Record> seqStream = readAllStream<BioSequence>(text);
    const std::vector<Record> subStream = readAllStream<BioSubSequence>(text);
    headersOnly<BioSequence>(text);
    headersOnly<BioSubSequence>(text);

    // The sequence class ignores annotations; names and letters match.
    FUZZ_CHECK(seqFile.size() == subFile.size(), "classes read different record counts");
    for (size_t i = 0; i < seqFile.size(); ++i) {
        FUZZ_CHECK(seqFile[i].name == subFile[i].name, "classes read different names");
        FUZZ_CHECK(seqFile[i].letters == subFile[i].letters, "classes read different letters");
    }

    // The families differ only for a last line without a line feed.
    if (!text.empty() && text.back() == '\n') {
        sameRecords(seqFile, seqStream, "families differ (BioSequence)");
        sameRecords(subFile, subStream, "families differ (BioSubSequence)");
    }

    for (const Record& r : subFile)
        roundTrip(r);
    return 0;
}
