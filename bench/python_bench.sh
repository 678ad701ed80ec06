#!/usr/bin/env bash
# The Python module's speed and memory against pyfaidx and pysam.FastaFile
# (python_bench.py): builds the module and the genome generator in
# build-bench-python/, makes two genomes (scales 0.01 and 0.1 of the bench
# genome: 31 MB and 310 MB) under bench/work/python/, and prints the tables
# that bench/RESULTS.md shows.
#   bash bench/python_bench.sh [--fetches N] [--runs R]
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BIN=$ROOT/build-bench-python
WORK=$ROOT/bench/work/python
mkdir -p "$WORK"
"$ROOT/scripts/install-deps" --tests
cmake -S "$ROOT" -B "$BIN" -DCMAKE_BUILD_TYPE=Release -DSEQ_TESTS=OFF -DSEQ_BENCH=ON \
    -DSEQ_PYTHON=ON >/dev/null
cmake --build "$BIN" -j2 --target seqtools_python gen_genome >/dev/null
genomes=()
for scale in 0.01 0.1; do
    d=$WORK/scale-$scale
    mkdir -p "$d"
    if [ ! -s "$d/genome.fa" ]; then
        "$BIN/gen_genome" --scale "$scale" --seed 1 --fa "$d/genome.fa"
        rm -f "$d"/genome.fa.*
    fi
    genomes+=(--genome "$d/genome.fa")
done
PYTHONPATH=$BIN/python /usr/bin/python3 "$ROOT/bench/python_bench.py" "${genomes[@]}" "$@"
