// Deterministic random regions over the sequences of a sizes file
// (name<TAB>length a line), written in the input forms of every tool compared:
//
//   P.map         extract map rows "name from to", from > to on the reverse strand
//   P.bed         BED6 with strand (0-based start, end exclusive)
//   P.fwd.txt     "name:from-to" for the forward rows, in map order
//   P.rev.txt     "name:from-to" (from < to) for the reverse rows, fetched with -i
//   P.strand.txt  one region per row in map order, "name:to-from" on the reverse strand
//   P.wide.fwd.txt, P.wide.rev.txt   with --widen W: the forward and reverse lists
//                 widened by W on both sides
//
//   gen_regions --sizes FILE --count N --prefix P [--seed S] [--min L] [--max L]
//               [--margin M] [--widen W]
//
// Rows are drawn one after another from one random stream, so the first k rows
// of a run with --count N are the rows of a run with --count k.

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "benchout.h"
#include "rng.h"

namespace {

[[noreturn]] void usage() {
    std::fputs(
        "usage: gen_regions --sizes FILE --count N --prefix P [--seed S] [--min L] [--max L]\n"
        "                   [--margin M] [--widen W]\n"
        "  --min/--max  region length range (default 50..2000)\n"
        "  --margin M   keep M positions free at both ends of every sequence (default 0)\n"
        "  --widen W    also write P.wide.fwd.txt and P.wide.rev.txt widened by W\n",
        stderr);
    std::exit(2);
}

[[noreturn]] void die(const std::string& what) {
    bench::die("gen_regions", what);
}

}  // namespace

int main(int argc, char** argv) {
    std::string sizesPath, prefix;
    int64_t count = -1, minLen = 50, maxLen = 2000, margin = 0, widen = -1;
    int64_t seedValue = 7;
    if (!bench::readOptions(argc, argv,
                            {{"--sizes", &sizesPath, nullptr},
                             {"--prefix", &prefix, nullptr},
                             {"--count", nullptr, &count},
                             {"--seed", nullptr, &seedValue},
                             {"--min", nullptr, &minLen},
                             {"--max", nullptr, &maxLen},
                             {"--margin", nullptr, &margin},
                             {"--widen", nullptr, &widen}}))
        usage();
    const uint64_t seed = static_cast<uint64_t>(seedValue);
    if (sizesPath.empty() || prefix.empty() || count < 0 || minLen < 1 || maxLen < minLen)
        usage();

    const std::vector<bench::Seq> seqs = bench::readSizes("gen_regions", sizesPath);
    // Draw a start uniformly over every position that can begin a region, so
    // long sequences get proportionally more rows.
    std::vector<int64_t> cumulative;
    int64_t total = 0;
    for (const bench::Seq& s : seqs) {
        total += std::max<int64_t>(0, s.length - 2 * margin - minLen + 1);
        cumulative.push_back(total);
    }
    if (total <= 0)
        die("no sequence is long enough for a region of " + std::to_string(minLen));

    const char* const tool = "gen_regions";
    bench::Out map(tool, prefix + ".map"), bed(tool, prefix + ".bed"),
        fwd(tool, prefix + ".fwd.txt"), rev(tool, prefix + ".rev.txt"),
        strand(tool, prefix + ".strand.txt");
    std::unique_ptr<bench::Out> wfwd, wrev;
    if (widen >= 0) {
        wfwd = std::make_unique<bench::Out>(tool, prefix + ".wide.fwd.txt");
        wrev = std::make_unique<bench::Out>(tool, prefix + ".wide.rev.txt");
    }

    Rng rng{seed * 0x2545F4914F6CDD1DULL + 1};
    for (int64_t row = 1; row <= count; ++row) {
        const int64_t pick = rng.uniform(0, total - 1);
        const size_t k = static_cast<size_t>(
            std::upper_bound(cumulative.begin(), cumulative.end(), pick) - cumulative.begin());
        const bench::Seq& s = seqs[k];
        const int64_t room = s.length - 2 * margin;  // positions available to this sequence
        int64_t len = rng.uniform(minLen, maxLen);
        len = std::min(len, room);
        const int64_t lo = margin + rng.uniform(1, room - len + 1);
        const int64_t hi = lo + len - 1;
        const bool reverse = (rng.next() & 1) != 0;
        const char* n = s.name.c_str();
        const long long L = lo, H = hi;
        std::fprintf(map.get(), "%s %lld %lld\n", n, reverse ? H : L, reverse ? L : H);
        std::fprintf(bed.get(), "%s\t%lld\t%lld\tr%lld\t0\t%c\n", n, L - 1, H,
                     static_cast<long long>(row), reverse ? '-' : '+');
        std::fprintf(reverse ? rev.get() : fwd.get(), "%s:%lld-%lld\n", n, L, H);
        std::fprintf(strand.get(), "%s:%lld-%lld\n", n, reverse ? H : L, reverse ? L : H);
        if (widen >= 0) {
            const long long wl = std::max<long long>(1, L - widen);
            const long long wh = std::min<long long>(s.length, H + widen);
            std::fprintf(reverse ? wrev->get() : wfwd->get(), "%s:%lld-%lld\n", n, wl, wh);
        }
    }
    map.close();
    bed.close();
    fwd.close();
    rev.close();
    strand.close();
    if (wfwd)
        wfwd->close();
    if (wrev)
        wrev->close();
    return 0;
}
