#!/usr/bin/python3
"""Fetch speed of the Python module against pyfaidx and pysam.FastaFile.

Run by bench/python_bench.sh, which builds the module and the genome
generator and makes the genomes. Everything runs side by side: each round
times every reader once, in turn, on the same regions, with the page cache
warm (the files are read through first). Peak memory is taken in a fresh
process per reader and genome, after the same fetches.

  python_bench.py --genome SMALL.fa --genome LARGE.fa [--fetches N] [--runs R]
"""
import argparse
import json
import os
import random
import statistics
import subprocess
import sys
import time


WINDOW = 550  # the mean width of the regions


def regions(sizes, count, seed):
    rng = random.Random(seed)
    names = list(sizes)
    weights = [sizes[n] for n in names]
    out = []
    for name in rng.choices(names, weights=weights, k=count):
        width = rng.randint(100, 1000)
        a = rng.randint(1, max(1, sizes[name] - width))
        out.append((name, a, a + width - 1))
    return out


def sizes_of(path):
    import pyfaidx
    fa = pyfaidx.Fasta(path)
    return {n: len(fa[n]) for n in fa.keys()}


def readers(path):
    import pyfaidx
    import pysam
    import seqtools
    db = seqtools.Database(path)
    fa = pyfaidx.Fasta(path, sequence_always_upper=False)
    ps = pysam.FastaFile(path)
    return db, fa, ps


def loops(db, fa, ps):
    """Each reader's fastest single-fetch call in a Python loop, and the
    module's batch calls."""
    import numpy as np
    fetch, get_seq, pfetch = db.fetch, fa.get_seq, ps.fetch

    def ours(regs):
        for n, a, b in regs:
            fetch(n, a, b)

    def ours_reverse(regs):
        for n, a, b in regs:
            fetch(n, b, a)

    def pyfaidx_loop(regs):
        for n, a, b in regs:
            get_seq(n, a, b).seq

    def pyfaidx_reverse(regs):
        for n, a, b in regs:
            get_seq(n, a, b, rc=True).seq

    def pysam_loop(regs):
        for n, a, b in regs:
            pfetch(n, a - 1, b)

    def pyfaidx_slices(regs):
        for n, a, b in regs:
            fa[n][a - 1:b].seq

    def batch(threads):
        def run(regs):
            db.fetch_many([r[0] for r in regs], [r[1] for r in regs], [r[2] for r in regs],
                          threads=threads)
        return run

    def batch_numpy(arrays):
        db.fetch_many(*arrays)

    # The columns as lists made before the timing, as the NumPy arrays are.
    columns = {}

    def batch_columns(regs):
        if id(regs) not in columns:
            columns[id(regs)] = ([r[0] for r in regs], [r[1] for r in regs],
                                 [r[2] for r in regs])
        db.fetch_many(*columns[id(regs)])

    # Windows of one width (the regions' mean, at their starts): what
    # fetch_array takes, and fetch_many and pyfaidx over the same windows;
    # made once, outside the timing.
    made = {}

    def windows(regs):
        if id(regs) not in made:
            made[id(regs)] = ([r[0] for r in regs], [r[1] for r in regs],
                              [r[1] + WINDOW - 1 for r in regs])
        return made[id(regs)]

    def array(regs):
        db.fetch_array(*windows(regs))

    def batch_windows(regs):
        db.fetch_many(*windows(regs))

    def pyfaidx_windows(regs):
        for n, a, b in zip(*windows(regs)):
            get_seq(n, a, b).seq

    def numpy_reference(regs):
        # An array of fetch_array's size made and filled: what its result
        # alone costs (the pages the kernel gives it).
        np.full((len(regs), WINDOW), 78, dtype=np.uint8)

    return {
        "seqtools fetch": ours, "seqtools fetch, reverse": ours_reverse,
        "pyfaidx get_seq": pyfaidx_loop, "pyfaidx get_seq, rc": pyfaidx_reverse,
        "pyfaidx fa[name][a:b]": pyfaidx_slices,
        "pysam fetch": pysam_loop,
        "seqtools fetch_many, 1 thread": batch(1),
        "seqtools fetch_many, 2 threads": batch(2),
        "seqtools fetch_many (lists)": batch(None),
        "seqtools fetch_many (NumPy)": batch_numpy,
        "seqtools fetch_many (lists made before)": batch_columns,
        "seqtools fetch_many, 4 threads": batch(4),
        f"seqtools fetch_array, {WINDOW}-letter windows": array,
        "numpy.full of that size (reference)": numpy_reference,
        f"seqtools fetch_many, {WINDOW}-letter windows": batch_windows,
        f"pyfaidx get_seq, {WINDOW}-letter windows": pyfaidx_windows,
    }


def check_same(db, fa, ps, regs):
    for n, a, b in regs[:2000]:
        s = db.fetch(n, a, b)
        assert s == fa.get_seq(n, a, b).seq == ps.fetch(n, a - 1, b), (n, a, b)
        assert db.fetch(n, b, a) == fa.get_seq(n, a, b, rc=True).seq, (n, b, a)


def speed(path, fetches, runs):
    import numpy as np
    with open(path, "rb") as f:  # warm page cache
        while f.read(1 << 24):
            pass
    regs = regions(sizes_of(path), fetches, seed=26)
    arrays = (np.array([r[0] for r in regs]), np.array([r[1] for r in regs]),
              np.array([r[2] for r in regs]))
    db, fa, ps = readers(path)
    check_same(db, fa, ps, regs)
    fns = loops(db, fa, ps)
    times = {k: [] for k in fns}
    for _ in range(runs):
        for k, fn in fns.items():
            arg = arrays if "NumPy" in k else regs
            t = time.perf_counter()
            fn(arg)
            times[k].append(time.perf_counter() - t)
    return {k: statistics.median(v) for k, v in times.items()}, {k: (min(v), max(v)) for k, v in times.items()}


def memory_child(path, which, count):
    """The fetches alone, in this process; prints its peak resident size."""
    regs = regions(sizes_of(path), count, seed=7)
    if which == "seqtools":
        import seqtools
        db = seqtools.Database(path)
        for n, a, b in regs:
            db.fetch(n, a, b)
        db.fetch_many([r[0] for r in regs], [r[1] for r in regs], [r[2] for r in regs])
    elif which == "pyfaidx":
        import pyfaidx
        fa = pyfaidx.Fasta(path)
        for n, a, b in regs:
            fa.get_seq(n, a, b).seq
    else:
        import pysam
        ps = pysam.FastaFile(path)
        for n, a, b in regs:
            ps.fetch(n, a - 1, b)
    # VmHWM, not ru_maxrss: Linux carries the latter over from the parent
    # across exec. RssFile: pages of files mapped (the database's, for
    # seqtools: page cache, not memory of its own), at the end.
    with open("/proc/self/status") as f:
        status = dict(line.split(":", 1) for line in f)
    print(" ".join(status[k].split()[0] for k in ("VmHWM", "RssAnon", "RssFile")))


def peak_kb(path, which, count):
    out = subprocess.run([sys.executable, os.path.abspath(__file__), "--memory-child", which,
                          "--genome", path, "--fetches", str(count)],
                         capture_output=True, text=True, check=True)
    return [int(v) for v in out.stdout.split()[-3:]]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--genome", action="append", required=True)
    ap.add_argument("--fetches", type=int, default=100000)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--memory-fetches", type=int, default=20000)
    ap.add_argument("--memory-child", choices=["seqtools", "pyfaidx", "pysam"])
    args = ap.parse_args()
    if args.memory_child:
        memory_child(args.genome[0], args.memory_child, args.fetches)
        return

    import seqtools
    print(f"# module: {seqtools.__file__}")
    print(f"# python: {sys.executable} {sys.version.split()[0]}")
    for path in args.genome:
        size = os.path.getsize(path)
        med, rng = speed(path, args.fetches, args.runs)
        print(f"\n## {os.path.basename(os.path.dirname(path))}/{os.path.basename(path)}: "
              f"{size / 1e6:.0f} MB, {args.fetches:,} random regions of 100-1000 letters, "
              f"median of {args.runs} rounds\n")
        print(f"(cores: {os.cpu_count()}; fetch_many's default threads: 2 when there is a "
              "second core)\n")
        print("| reader | time (s) | range | per fetch (us) | seqtools fetch is faster by |")
        print("|---|---|---|---|---|")
        ours = med["seqtools fetch"]
        for k, v in med.items():
            lo, hi = rng[k]
            print(f"| {k} | {v:.3f} | {lo:.3f}-{hi:.3f} | {v / args.fetches * 1e6:.2f} | "
                  f"{v / ours:.2f}x |")
        print(f"\nratios: fetch vs pyfaidx {med['pyfaidx get_seq'] / ours:.2f}x, "
              f"vs pysam {med['pysam fetch'] / ours:.2f}x; reverse vs pyfaidx rc "
              f"{med['pyfaidx get_seq, rc'] / med['seqtools fetch, reverse']:.2f}x; "
              f"fetch_many (default threads) vs pyfaidx get_seq loop "
              f"{med['pyfaidx get_seq'] / med['seqtools fetch_many (lists)']:.1f}x (lists), "
              f"{med['pyfaidx get_seq'] / med['seqtools fetch_many (NumPy)']:.1f}x (NumPy), "
              f"{med['pyfaidx get_seq'] / med['seqtools fetch_many (lists made before)']:.1f}x "
              f"(lists made before), "
              f"1 thread {med['pyfaidx get_seq'] / med['seqtools fetch_many, 1 thread']:.1f}x, "
              f"2 threads {med['pyfaidx get_seq'] / med['seqtools fetch_many, 2 threads']:.1f}x, "
              f"4 threads {med['pyfaidx get_seq'] / med['seqtools fetch_many, 4 threads']:.1f}x; "
              f"fetch_array vs pyfaidx get_seq over the same windows "
              f"{med[f'pyfaidx get_seq, {WINDOW}-letter windows'] / med[f'seqtools fetch_array, {WINDOW}-letter windows']:.1f}x; "
              f"vs the fa[name][a:b] loop "
              f"{med['pyfaidx fa[name][a:b]'] / med['seqtools fetch_many (lists)']:.1f}x")
    print(f"\n## peak resident memory (MB, VmHWM), {args.memory_fetches:,} fetches and (for "
          "seqtools) one fetch_many of them, in a fresh process; in brackets the anonymous and "
          "the file pages resident at the end (RssAnon / RssFile)\n")
    print("| reader | " + " | ".join(f"{os.path.getsize(p) / 1e6:.0f} MB genome"
                                     for p in args.genome) + " |")
    print("|---|" + "---|" * len(args.genome))
    for which in ["seqtools", "pyfaidx", "pysam"]:
        kb = [peak_kb(p, which, args.memory_fetches) for p in args.genome]
        print(f"| {which} | " + " | ".join(f"{k[0] / 1024:.1f} ({k[1] / 1024:.1f} / {k[2] / 1024:.1f})"
                                           for k in kb) + " |")


if __name__ == "__main__":
    main()
