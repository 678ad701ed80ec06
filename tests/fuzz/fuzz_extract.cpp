// Fuzzes extract's map handling end to end: the program's main (compiled in
// as extract_main) reads the fuzzed map against a fixed small database.
//
// Input: two selector bytes (concatenation mode, complementing, gap flag,
// naming mode, flank options), then the map text. Invariants: the run ends
// with status 0 exactly when it wrote something and 1 otherwise, and what it
// wrote reads back as IG records.

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "BioSequence.h"
#include "fuzz_util.h"

int extract_main(int argc, char** argv);

namespace {

const char kDatabase[] =
    ">s1 first\nACGTACGTAC\nGTAC\n"
    ">s2\nGGGGCCCCAA\nTTTTGGGGAA\nCC\n"
    ";comment\n; FRAGMENT 100 -> 120\nig1\nacgtnnacgtac\nggttaa1\n"
    ">gapped x\nAC-GT-AC-G\nTT\n"
    ">s3\nAAAAAAAAAA\nCCCCCCCCCC\nGGGGGGGGGG\nTTTTTTTTTT\n";

const char* const kFlankValues[] = {"0", "1", "3", "-2", "10", "2147483647", "-2147483648",
                                    "99999999999", "5,4", "1,1", "-3,7", "7,-3",
                                    "2147483647,2147483647", "0,0", "x", ""};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    static const std::string dbPath = [] {
        const std::string p = fuzzutil::scratchFile("db.fa");
        fuzzutil::writeFile(p, std::string(kDatabase));
        return p;
    }();
    const uint8_t a = data[0], b = data[1];
    const std::string mapText(reinterpret_cast<const char*>(data + 2), size - 2);
    const std::string mapPath = fuzzutil::scratchFile("map.txt");
    const std::string outPath = fuzzutil::scratchFile("out.ig");
    fuzzutil::writeFile(mapPath, mapText);
    std::remove(outPath.c_str());
    // Every run starts without an index, so that runs do not depend on each other.
    std::remove((dbPath + ".idx").c_str());

    std::vector<std::string> args = {"extract"};
    static const char* const kCat[] = {"-cat0", "-cat1", "-cat2", "-cat3"};
    if (a & 4)
        args.push_back(kCat[a & 3]);
    if (a & 8)
        args.push_back("-c");
    if (a & 16)
        args.push_back("-gap");
    static const char* const kNaming[] = {"-u", "-i1", "-i2"};
    if (((a >> 5) & 3) != 3)
        args.push_back(kNaming[(a >> 5) & 3]);
    static const char* const kFlank[] = {"-xl", "-xr", "-fl", "-fr"};
    bool flankValueBad = false;
    if (b & 0x80) {
        args.push_back(kFlank[(b >> 4) & 3]);
        const std::string v = kFlankValues[b & 15];
        args.push_back(v);
        const bool pair = ((b >> 4) & 3) >= 2;
        flankValueBad = v.empty() || v == "x" || (pair && v.find(',') == std::string::npos);
    }
    args.push_back(mapPath);
    args.push_back(dbPath);
    args.push_back(outPath);
    std::vector<char*> argv;
    for (std::string& s : args)
        argv.push_back(s.data());
    argv.push_back(nullptr);

    const int status = extract_main(static_cast<int>(args.size()), argv.data());
    const std::string out = fuzzutil::readFile(outPath);
    if (flankValueBad) {
        FUZZ_CHECK(status == 10, "bad flank value accepted");
        return 0;
    }
    FUZZ_CHECK(status == 0 || status == 1, "status " + std::to_string(status));
    FUZZ_CHECK((status == 0) == !out.empty(), "status does not tell whether anything was written");

    // The output reads back as IG records, each with a header.
    std::istringstream in(out);
    size_t records = 0;
    for (;;) {
        BioSubSequence s;
        if (s.read(static_cast<std::istream*>(&in)) < 0)
            break;
        ++records;
        FUZZ_CHECK(records <= out.size(), "output records do not end");
    }
    FUZZ_CHECK((records > 0) == !out.empty(), "output is not IG text");
    return 0;
}
