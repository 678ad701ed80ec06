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

#include "rng.h"

namespace {

struct Seq {
    std::string name;
    int64_t length;
};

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
    std::fprintf(stderr, "gen_regions: %s\n", what.c_str());
    std::exit(1);
}

int64_t number(const char* v) {
    char* end = nullptr;
    errno = 0;
    const long long x = std::strtoll(v, &end, 10);
    if (errno != 0 || end == v || *end != '\0' || x < 0)
        usage();
    return x;
}

struct FileCloser {
    void operator()(FILE* f) const noexcept {
        if (f != nullptr)
            std::fclose(f);
    }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

class Out {
public:
    explicit Out(const std::string& path) : path_(path), f_(std::fopen(path.c_str(), "wb")) {
        if (!f_)
            die("cannot create " + path + ": " + std::strerror(errno));
        std::setvbuf(f_.get(), nullptr, _IOFBF, 1 << 20);
    }
    FILE* get() const { return f_.get(); }
    void close() {
        if (std::fflush(f_.get()) != 0 || std::ferror(f_.get()) || std::fclose(f_.release()) != 0)
            die("cannot write " + path_);
    }

private:
    std::string path_;
    FilePtr f_;
};

}  // namespace

int main(int argc, char** argv) {
    std::string sizesPath, prefix;
    int64_t count = -1, minLen = 50, maxLen = 2000, margin = 0, widen = -1;
    uint64_t seed = 7;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc)
            usage();
        const char* v = argv[++i];
        if (a == "--sizes")
            sizesPath = v;
        else if (a == "--prefix")
            prefix = v;
        else if (a == "--count")
            count = number(v);
        else if (a == "--seed")
            seed = static_cast<uint64_t>(number(v));
        else if (a == "--min")
            minLen = number(v);
        else if (a == "--max")
            maxLen = number(v);
        else if (a == "--margin")
            margin = number(v);
        else if (a == "--widen")
            widen = number(v);
        else
            usage();
    }
    if (sizesPath.empty() || prefix.empty() || count < 0 || minLen < 1 || maxLen < minLen)
        usage();

    std::vector<Seq> seqs;
    {
        std::ifstream in(sizesPath);
        if (!in)
            die("cannot open " + sizesPath);
        std::string name;
        int64_t len;
        while (in >> name >> len)
            seqs.push_back({name, len});
        if (!in.eof())
            die("bad line in " + sizesPath);
    }
    // Draw a start uniformly over every position that can begin a region, so
    // long sequences get proportionally more rows.
    std::vector<int64_t> cumulative;
    int64_t total = 0;
    for (const Seq& s : seqs) {
        total += std::max<int64_t>(0, s.length - 2 * margin - minLen + 1);
        cumulative.push_back(total);
    }
    if (total <= 0)
        die("no sequence is long enough for a region of " + std::to_string(minLen));

    Out map(prefix + ".map"), bed(prefix + ".bed"), fwd(prefix + ".fwd.txt"),
        rev(prefix + ".rev.txt"), strand(prefix + ".strand.txt");
    std::unique_ptr<Out> wfwd, wrev;
    if (widen >= 0) {
        wfwd = std::make_unique<Out>(prefix + ".wide.fwd.txt");
        wrev = std::make_unique<Out>(prefix + ".wide.rev.txt");
    }

    Rng rng{seed * 0x2545F4914F6CDD1DULL + 1};
    for (int64_t row = 1; row <= count; ++row) {
        const int64_t pick = rng.uniform(0, total - 1);
        const size_t k = static_cast<size_t>(
            std::upper_bound(cumulative.begin(), cumulative.end(), pick) - cumulative.begin());
        const Seq& s = seqs[k];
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
