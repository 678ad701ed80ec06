// A deterministic random gene annotation over the sequences of a sizes file
// (name<TAB>length a line), in the forms every tool compared reads:
//
//   P.gff3   gene, mRNA, exon and CDS lines; a '-' transcript's exons and CDS
//            listed from its 5' end (descending), as annotations often do
//   P.gtf    transcript, exon and CDS lines (gene_id, transcript_id)
//   P.bed    BED12 of the exons, named by the transcript
//
//   gen_annotation --sizes FILE --count N --prefix P [--seed S]
//
// Transcripts are spread over the sequences by their length and written in
// order of position within each sequence; 1 to 11 exons (6 on average) of 50
// to 400 positions, introns of 60 to 3000, both strands. The CDS of a
// transcript is its exons less up to 30 positions at either end.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "benchout.h"
#include "rng.h"

namespace {

const char* const kTool = "gen_annotation";

[[noreturn]] void usage() {
    std::fputs("usage: gen_annotation --sizes FILE --count N --prefix P [--seed S]\n", stderr);
    std::exit(2);
}

struct Block {
    int64_t from, to;
};

struct Transcript {
    int64_t start;  // of its first exon
    std::vector<Block> exons;
    bool reverse;
};

void gffLine(FILE* f, const std::string& seq, const char* type, const Block& b, bool reverse,
             const char* phase, const std::string& attrs) {
    std::fprintf(f, "%s\tgen\t%s\t%lld\t%lld\t.\t%c\t%s\t%s\n", seq.c_str(), type,
                 static_cast<long long>(b.from), static_cast<long long>(b.to),
                 reverse ? '-' : '+', phase, attrs.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    std::string sizesPath, prefix;
    int64_t count = -1;
    int64_t seedValue = 11;
    if (!bench::readOptions(argc, argv,
                            {{"--sizes", &sizesPath, nullptr},
                             {"--prefix", &prefix, nullptr},
                             {"--count", nullptr, &count},
                             {"--seed", nullptr, &seedValue}}))
        usage();
    const uint64_t seed = static_cast<uint64_t>(seedValue);
    if (sizesPath.empty() || prefix.empty() || count < 0)
        usage();
    const std::vector<bench::Seq> seqs = bench::readSizes(kTool, sizesPath);
    int64_t total = 0;
    for (const bench::Seq& s : seqs)
        total += s.length;
    if (total <= 0)
        bench::die(kTool, "no sequence");

    bench::Out gff(kTool, prefix + ".gff3"), gtf(kTool, prefix + ".gtf"),
        bed(kTool, prefix + ".bed");
    std::fputs("##gff-version 3\n", gff.get());
    Rng rng{seed * 0x2545F4914F6CDD1DULL + 1};
    int64_t id = 0, exons = 0;
    for (const bench::Seq& s : seqs) {
        const int64_t n = count * s.length / total;
        std::vector<Transcript> txs;
        for (int64_t k = 0; k < n; ++k) {
            Transcript t;
            t.reverse = (rng.next() & 1) != 0;
            const int64_t m = rng.uniform(1, 11);
            int64_t at = rng.uniform(1, s.length);
            for (int64_t e = 0; e < m; ++e) {
                const int64_t len = rng.uniform(50, 400);
                if (at + len - 1 > s.length)
                    break;
                t.exons.push_back({at, at + len - 1});
                at += len + rng.uniform(60, 3000);
            }
            if (t.exons.empty())
                continue;
            t.start = t.exons.front().from;
            txs.push_back(std::move(t));
        }
        std::stable_sort(txs.begin(), txs.end(),
                         [](const Transcript& a, const Transcript& b) { return a.start < b.start; });
        for (const Transcript& t : txs) {
            const std::string name = "tx" + std::to_string(++id);
            const std::string gene = "gene" + std::to_string(id);
            const Block span{t.exons.front().from, t.exons.back().to};
            std::vector<Block> cds = t.exons;
            cds.front().from = std::min(cds.front().from + 30, cds.front().to);
            cds.back().to = std::max(cds.back().to - 30, cds.back().from);
            std::vector<Block> e = t.exons;
            if (t.reverse) {
                std::reverse(e.begin(), e.end());
                std::reverse(cds.begin(), cds.end());
            }
            gffLine(gff.get(), s.name, "gene", span, t.reverse, ".", "ID=" + gene);
            gffLine(gff.get(), s.name, "mRNA", span, t.reverse, ".",
                    "ID=" + name + ";Parent=" + gene);
            const std::string gtfAttrs =
                "gene_id \"" + gene + "\"; transcript_id \"" + name + "\";";
            gffLine(gtf.get(), s.name, "transcript", span, t.reverse, ".", gtfAttrs);
            for (size_t i = 0; i < e.size(); ++i) {
                gffLine(gff.get(), s.name, "exon", e[i], t.reverse, ".", "Parent=" + name);
                gffLine(gtf.get(), s.name, "exon", e[i], t.reverse, ".", gtfAttrs);
            }
            for (size_t i = 0; i < cds.size(); ++i) {
                gffLine(gff.get(), s.name, "CDS", cds[i], t.reverse, "0",
                        "ID=cds-" + name + ";Parent=" + name);
                gffLine(gtf.get(), s.name, "CDS", cds[i], t.reverse, "0", gtfAttrs);
            }
            std::string sizes, starts;
            for (const Block& b : t.exons) {
                sizes += std::to_string(b.to - b.from + 1) + ",";
                starts += std::to_string(b.from - span.from) + ",";
            }
            std::fprintf(bed.get(), "%s\t%lld\t%lld\t%s\t0\t%c\t%lld\t%lld\t0\t%zu\t%s\t%s\n",
                         s.name.c_str(), static_cast<long long>(span.from - 1),
                         static_cast<long long>(span.to), name.c_str(), t.reverse ? '-' : '+',
                         static_cast<long long>(span.from - 1), static_cast<long long>(span.to),
                         t.exons.size(), sizes.c_str(), starts.c_str());
            exons += static_cast<int64_t>(t.exons.size());
        }
    }
    gff.close();
    gtf.close();
    bed.close();
    std::fprintf(stderr, "%s: %lld transcripts, %lld exons\n", kTool, static_cast<long long>(id),
                 static_cast<long long>(exons));
    return 0;
}
