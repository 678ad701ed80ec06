// Fuzzes the index-file loader: CDb::loadIdx over arbitrary bytes, the
// database built with those bytes as its argument (the content decides
// whether they are an index), and lookups through such an index.
//
// Invariants: what saveIdx writes loads back with the same entries and saves
// to the same text; a loaded index answers every listed name's positions
// without touching a file; nothing crashes, leaks or hangs whatever the
// entries point at.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "BioSequence.h"
#include "cdb.h"
#include "fuzz_util.h"

namespace {

std::string saved(CDb& db) {
    char* mem = nullptr;
    size_t size = 0;
    FILE* M = open_memstream(&mem, &size);
    FUZZ_CHECK(M != nullptr, "open_memstream");
    db.saveIdx(M);
    std::fclose(M);
    std::string text(mem, size);
    std::free(mem);
    return text;
}

// The names listed in a saved index, in order.
std::vector<std::string> listedNames(const std::string& text) {
    std::vector<std::string> names;
    size_t p = 0;
    while (p < text.size()) {
        const size_t t1 = text.find('\t', p);
        const size_t t2 = text.find('\t', t1 + 1);
        const size_t e = text.find('\n', p);
        FUZZ_CHECK(t1 != std::string::npos && t2 != std::string::npos && e != std::string::npos &&
                       t1 < t2 && t2 < e,
                   "saved index line is not four TAB-separated fields");
        names.push_back(text.substr(t1 + 1, t2 - t1 - 1));
        p = e + 1;
    }
    return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A sequence file the entries may name, so that lookups reach retrieval.
    static const bool ready = [] {
        fuzzutil::writeFile(fuzzutil::scratchFile("db.fa"),
                            std::string(">s1 first\nACGTACGTAC\nGTAC\n>s2\nGGGG\n"));
        return true;
    }();
    (void)ready;

    const std::string idxPath = fuzzutil::scratchFile("in.idx");
    const std::string copyPath = fuzzutil::scratchFile("copy.idx");
    fuzzutil::writeFile(idxPath, data, size);
    // The databases below write their index when it grew; every input starts
    // without one, so that inputs do not depend on each other.
    std::remove(fuzzutil::scratchFile("db.fa.idx").c_str());

    std::string first;
    int loaded = 0;
    {
        CDb db(fuzzutil::scratchFile("db.fa").c_str());
        loaded = db.loadIdx(idxPath.c_str());
        FUZZ_CHECK(loaded >= 0, "negative entry count");
        first = saved(db);
        const std::vector<std::string> names = listedNames(first);
        // A name may be listed twice: a later copy in its entry's file
        // follows the entry's line.
        size_t distinct = 0;
        for (size_t i = 0; i < names.size(); ++i) {
            distinct += i == 0 || names[i - 1] != names[i];
            if (i > 0)
                FUZZ_CHECK(names[i - 1] <= names[i], "saved names not in ascending byte order");
        }
        FUZZ_CHECK(distinct == static_cast<size_t>(loaded), "count differs from entries");

        // Saved text loads back to the same entries.
        fuzzutil::writeFile(copyPath, first);
        CDb again(fuzzutil::scratchFile("db.fa").c_str());
        FUZZ_CHECK(again.loadIdx(copyPath.c_str()) == loaded, "saved index reloads differently");
        FUZZ_CHECK(saved(again) == first, "saved index saves differently");

        // Loading replaces: a failed load leaves nothing behind.
        FUZZ_CHECK(again.loadIdx(fuzzutil::scratchFile("missing.idx").c_str()) == 0,
                   "missing file loaded");
        FUZZ_CHECK(saved(again).empty(), "failed load kept entries");
    }

    if (loaded > 0) {
        // The bytes as the database argument: they are the index. Lookups
        // open the files the entries name, relative to the scratch directory.
        try {
            CDb db(idxPath.c_str());
            const std::vector<std::string> names = listedNames(first);
            size_t tried = 0;
            for (const std::string& name : names) {
                if (++tried > 8)
                    break;
                BioSubSequence s;
                const long got = db.fragment(name.c_str(), 1, 12, s, false);
                FUZZ_CHECK(got >= 0 && static_cast<size_t>(got) == s.size(),
                           "fragment result is not the length");
                (void)db.getHeadPos(name.c_str());
                (void)db.getDataPos(name.c_str());
            }
            BioSubSequence s;
            FUZZ_CHECK(db.fragment("\x01no such name", 1, 5, s, true) == 0, "unknown name found");
        } catch (const badfilename_exception&) {
            fuzzutil::fail("an index that loads was not taken as the index");
        }
    }
    std::remove(idxPath.c_str());
    std::remove(copyPath.c_str());
    return 0;
}
