// Deterministic synthetic genome for the benchmarks: chr1..chr22, chrX, chrY
// with the GRCh38 lengths (times --scale), soft-masked lower-case runs and
// long N runs, written as FASTA and/or IG with 60 letters a line.
//
//   gen_genome [--scale S] [--seed N] [--fa FILE] [--ig FILE] [--sizes FILE]
//
// The same seed and scale always give the same bytes. "-" writes to stdout.

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "rng.h"

namespace {

// The order of the rows matters: a chromosome's place in kChroms, counted from 1, goes into its
// seed, so moving a row changes its letters.
struct Chrom {
    const char* name;
    int64_t length;
};

// GRCh38 primary assembly chromosome lengths.
const Chrom kChroms[] = {
    {"chr1", 248956422},  {"chr2", 242193529},  {"chr3", 198295559},  {"chr4", 190214555},
    {"chr5", 181538259},  {"chr6", 170805979},  {"chr7", 159345973},  {"chr8", 145138636},
    {"chr9", 138394717},  {"chr10", 133797422}, {"chr11", 135086622}, {"chr12", 133275309},
    {"chr13", 114364328}, {"chr14", 107043718}, {"chr15", 101991189}, {"chr16", 90338345},
    {"chr17", 83257441},  {"chr18", 80373285},  {"chr19", 58617616},  {"chr20", 64444167},
    {"chr21", 46709983},  {"chr22", 50818468},  {"chrX", 156040895},  {"chrY", 57227415},
};

constexpr int kWidth = 60;

// One byte of randomness -> four bases; one table per case.
struct BaseTables {
    uint32_t upper[256];
    uint32_t lower[256];
    // Bits 2k and 2k+1 of the index pick letter k, lowest bits first: index 27 (binary 00 01 10
    // 11) gives T, G, C, A. The letters go in and out through memcpy, so their order does not
    // depend on the byte order of the machine.
    BaseTables() {
        const char* U = "ACGT";
        const char* L = "acgt";
        for (int b = 0; b < 256; ++b) {
            char u[4], l[4];
            for (int k = 0; k < 4; ++k) {
                u[k] = U[(b >> (2 * k)) & 3];
                l[k] = L[(b >> (2 * k)) & 3];
            }
            std::memcpy(&upper[b], u, 4);
            std::memcpy(&lower[b], l, 4);
        }
    }
};
const BaseTables kTables;

// Takes 32 bases from one 64-bit draw, one table lookup for each of its eight bytes.
void fillBases(Rng& rng, char* out, int64_t n, bool lower) {
    const uint32_t* t = lower ? kTables.lower : kTables.upper;
    while (n >= 32) {
        uint64_t r = rng.next();
        for (int k = 0; k < 8; ++k) {
            std::memcpy(out, &t[r & 0xFF], 4);
            r >>= 8;
            out += 4;
        }
        n -= 32;
    }
    // A tail shorter than 32 still costs a whole draw: the letters are built in tmp so that
    // nothing is written past n, and the rest are dropped. 40 letters take two draws, the second
    // giving 8. Where a caller splits a run therefore changes the letters that follow.
    if (n > 0) {
        char tmp[32];
        uint64_t r = rng.next();
        for (int k = 0; k < 8; ++k) {
            std::memcpy(tmp + 4 * k, &t[r & 0xFF], 4);
            r >>= 8;
        }
        std::memcpy(out, tmp, static_cast<size_t>(n));
    }
}

// Streams the letters of one chromosome: telomere and centromere N runs, a few
// smaller gaps, and alternating upper-case / soft-masked runs in between.
class ChromGen {
public:
    // Places the gaps with the same random stream that later gives run lengths and bases, so one
    // more draw here would change everything after it. For n = 1000 the end gaps are 0-50 and
    // 950-1000, the middle one is 20 long and starts between 250 and 550, and three gaps of 2 are
    // scattered. Below 20 letters the divisions all give 0 and there is no gap.
    ChromGen(int64_t n, uint64_t seed) : n_(n), rng_{seed} {
        const int64_t tel = std::min<int64_t>(10000, n / 20);
        if (tel > 0) {
            gaps_.emplace_back(0, tel);
            gaps_.emplace_back(n - tel, n);
        }
        // centromere-like gap: 2% of the sequence somewhere in its middle
        const int64_t cen = n / 50;
        if (cen > 0) {
            const int64_t at = n * rng_.uniform(25, 55) / 100;
            gaps_.emplace_back(at, std::min(n, at + cen));
        }
        // three scattered assembly gaps
        const int64_t small = std::min<int64_t>(50000, n / 500);
        for (int k = 0; k < 3 && small > 0; ++k) {
            const int64_t at = rng_.uniform(0, n - small);
            gaps_.emplace_back(at, at + small);
        }
        // fill() walks the gaps once, in order, so they must be sorted and disjoint. Touching ones
        // are joined too: 0-50 and 50-70 become 0-70. A gap left inside an earlier one would give
        // fill() a negative length, which the cast to size_t turns into a huge memset.
        std::sort(gaps_.begin(), gaps_.end());
        std::vector<std::pair<int64_t, int64_t>> merged;
        for (const auto& g : gaps_) {
            if (!merged.empty() && g.first <= merged.back().second)
                merged.back().second = std::max(merged.back().second, g.second);
            else
                merged.push_back(g);
        }
        gaps_.swap(merged);
    }

    // Fills up to cap letters; returns how many (0 at the end).
    int64_t fill(char* buf, int64_t cap) {
        int64_t got = 0;
        while (got < cap && pos_ < n_) {
            const int64_t room = cap - got;
            // A gap cut short by cap goes on in the next call, since pos_ and gap_ outlive this
            // one.
            if (gap_ < gaps_.size() && pos_ >= gaps_[gap_].first) {
                const int64_t k = std::min(room, gaps_[gap_].second - pos_);
                std::memset(buf + got, 'N', static_cast<size_t>(k));
                got += k;
                pos_ += k;
                if (pos_ >= gaps_[gap_].second)
                    ++gap_;
                continue;
            }
            // A gap does not end a run: if runEnd_ lies beyond it, the same case goes on after the
            // N letters; otherwise a new run starts there.
            if (pos_ >= runEnd_) {
                lower_ = !lower_;
                runEnd_ = pos_ + (lower_ ? rng_.uniform(100, 4000) : rng_.uniform(200, 4000));
            }
            // The piece ends at the nearest of run end, sequence end and next gap. All three lie
            // beyond pos_ here, so k is at least 1 and the loop moves on.
            int64_t end = std::min(runEnd_, n_);
            if (gap_ < gaps_.size())
                end = std::min(end, gaps_[gap_].first);
            const int64_t k = std::min(room, end - pos_);
            fillBases(rng_, buf + got, k, lower_);
            got += k;
            pos_ += k;
        }
        return got;
    }

private:
    int64_t n_;
    Rng rng_;
    std::vector<std::pair<int64_t, int64_t>> gaps_;
    size_t gap_ = 0;
    int64_t pos_ = 0;
    // Exclusive end of the current run; 0 makes the first base start one.
    int64_t runEnd_ = 0;
    bool lower_ = true;  // the first run flips it to upper case
};

struct FileCloser {
    void operator()(FILE* f) const noexcept {
        if (f != nullptr && f != stdout)
            std::fclose(f);
    }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// Lays letters out in lines of kWidth through one large buffer.
class LineWriter {
public:
    // Borrows f, which must stay open until finish() has run. Nothing is flushed on destruction,
    // so without finish() the buffered letters would be lost.
    LineWriter(FILE* f, const std::string& path) : f_(f), path_(path), buf_(kBufSize) {}

    void raw(const char* s, size_t n) {
        if (used_ + n > buf_.size())
            flush();
        // The flush above keeps the output in order when a block larger than the whole buffer is
        // written directly.
        if (n > buf_.size()) {
            put(s, n);
            return;
        }
        std::memcpy(buf_.data() + used_, s, n);
        used_ += n;
    }
    void raw(const std::string& s) { raw(s.data(), s.size()); }

    // Needed before each record: headers go through raw(), which does not touch col_, and
    // endSequence() leaves it as it was.
    void beginSequence() { col_ = 0; }

    // col_ is kept between calls, so chunks may be of any size: 130 letters give lines of 60, 60
    // and 10.
    void letters(const char* s, int64_t n) {
        while (n > 0) {
            if (col_ == kWidth) {  // the line break waits, so an IG end mark can join the last line
                byte('\n');
                col_ = 0;
            }
            const int64_t k = std::min<int64_t>(n, kWidth - col_);
            raw(s, static_cast<size_t>(k));
            s += k;
            n -= k;
            col_ += static_cast<int>(k);
        }
    }

    // After exactly 60 letters the break is still pending, so the mark makes a last line of 61
    // characters.
    void endSequence(bool igEndMark) {
        if (igEndMark)
            byte('1');
        byte('\n');
    }

    void flush() {
        if (used_ > 0)
            put(buf_.data(), used_);
        used_ = 0;
    }

    void finish() {
        flush();
        if (std::fflush(f_) != 0 || std::ferror(f_))
            fail();
    }

private:
    static constexpr size_t kBufSize = 4u << 20;

    void byte(char c) {
        if (used_ == buf_.size())
            flush();
        buf_[used_++] = c;
    }
    void put(const char* s, size_t n) {
        if (std::fwrite(s, 1, n, f_) != n)
            fail();
    }
    [[noreturn]] void fail() {
        std::fprintf(stderr, "gen_genome: cannot write %s: %s\n", path_.c_str(),
                     std::strerror(errno));
        std::exit(1);
    }

    FILE* f_;
    std::string path_;
    std::vector<char> buf_;
    size_t used_ = 0;
    int col_ = 0;
};

FilePtr openOut(const std::string& path) {
    if (path == "-")
        return FilePtr(stdout);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        std::fprintf(stderr, "gen_genome: cannot create %s: %s\n", path.c_str(),
                     std::strerror(errno));
        std::exit(1);
    }
    return FilePtr(f);
}

[[noreturn]] void usage() {
    std::fputs(
        "usage: gen_genome [--scale S] [--seed N] [--fa FILE] [--ig FILE] [--sizes FILE]\n"
        "  --scale S   0 < S <= 1, fraction of the GRCh38 chromosome lengths (default 1)\n"
        "  --seed N    random seed (default 1)\n"
        "  --fa FILE   FASTA output, 60 letters a line\n"
        "  --ig FILE   IG output, 60 letters a line, end mark '1' after each sequence\n"
        "  --sizes FILE  name<TAB>length per sequence (a genome file for interval tools)\n",
        stderr);
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    double scale = 1.0;
    uint64_t seed = 1;
    std::string faPath, igPath, sizesPath;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc)
            usage();
        const char* v = argv[++i];
        char* end = nullptr;
        if (a == "--scale") {
            scale = std::strtod(v, &end);
            // Written as a negated range so that NaN, which fails both comparisons, is refused as
            // well.
            if (*end != '\0' || !(scale > 0.0 && scale <= 1.0))
                usage();
        } else if (a == "--seed") {
            seed = std::strtoull(v, &end, 10);
            if (*end != '\0')
                usage();
        } else if (a == "--fa") {
            faPath = v;
        } else if (a == "--ig") {
            igPath = v;
        } else if (a == "--sizes") {
            sizesPath = v;
        } else {
            usage();
        }
    }
    if (faPath.empty() && igPath.empty() && sizesPath.empty())
        usage();

    FilePtr fa, ig;
    std::unique_ptr<LineWriter> faw, igw;
    if (!faPath.empty()) {
        fa = openOut(faPath);
        faw = std::make_unique<LineWriter>(fa.get(), faPath);
    }
    if (!igPath.empty()) {
        ig = openOut(igPath);
        igw = std::make_unique<LineWriter>(ig.get(), igPath);
    }
    std::string sizes;

    // The chunk size is part of the result: a run cut at a chunk end takes a tail draw in
    // fillBases(), so another size gives other letters.
    constexpr int64_t kChunk = int64_t{kWidth} * 32768;  // ~2 MB of letters per step
    std::vector<char> letters(static_cast<size_t>(kChunk));
    int index = 0;
    for (const Chrom& c : kChroms) {
        ++index;
        // At least one letter, so no record is empty; chr21 at scale 0.001 gets 46710.
        const int64_t n = std::max<int64_t>(1, std::llround(static_cast<double>(c.length) * scale));
        sizes += std::string(c.name) + "\t" + std::to_string(n) + "\n";
        // With --sizes alone the lengths are enough, so no letters are made.
        if (!faw && !igw)
            continue;
        if (faw) {
            faw->raw(">" + std::string(c.name) + "\n");
            faw->beginSequence();
        }
        if (igw) {
            igw->raw("; synthetic chromosome, " + std::to_string(n) + " bp\n" + c.name + "\n");
            igw->beginSequence();
        }
        // Seed 1 gives 1000004 for chr1 and 1000005 for chr2, so a chromosome's letters do not
        // depend on how many draws the ones before it took.
        ChromGen gen(n, seed * 1000003u + static_cast<uint64_t>(index));
        for (int64_t k; (k = gen.fill(letters.data(), kChunk)) > 0;) {
            if (faw)
                faw->letters(letters.data(), k);
            if (igw)
                igw->letters(letters.data(), k);
        }
        if (faw)
            faw->endSequence(false);
        if (igw)
            igw->endSequence(true);
    }
    if (faw)
        faw->finish();
    if (igw)
        igw->finish();
    if (!sizesPath.empty()) {
        FilePtr s = openOut(sizesPath);
        if (std::fwrite(sizes.data(), 1, sizes.size(), s.get()) != sizes.size() ||
            std::fflush(s.get()) != 0) {
            std::fprintf(stderr, "gen_genome: cannot write %s\n", sizesPath.c_str());
            return 1;
        }
    }
    // release() keeps the deleter from closing the FILE a second time, and the result of fclose(),
    // which the deleter would drop, reaches the exit status.
    if (fa && fa.get() != stdout && std::fclose(fa.release()) != 0)
        return 1;
    if (ig && ig.get() != stdout && std::fclose(ig.release()) != 0)
        return 1;
    return 0;
}
