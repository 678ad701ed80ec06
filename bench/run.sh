#!/usr/bin/env bash
# Benchmarks extract and seqrecast side by side with samtools, bedtools, seqkit
# and seqtk on a synthetic human-sized genome, checks that they write the same
# sequences, and writes the tables (and the scaling plots) into bench/RESULTS.md.
#
#   bash bench/run.sh            full run: scale 1 (3.1 Gbp), 1,000,000 regions, 3 runs
#   bash bench/run.sh --quick    tiny genome, a few thousand regions, 1 run; for CI
#
# Options:
#   --quick             scale 0.001, 3000 regions, 1 run, no scaling plots;
#                       results go to bench/work/quick/RESULTS-quick.md
#   --scale S           genome scale, 0 < S <= 1 (default 1)
#   --regions N         region rows (default 1000000)
#   --flank-regions N   rows of the flank workload (default 100000)
#   --runs R            timed runs per command (default 3)
#   --startup-runs K    runs per command of the one-region start-up workload (default 100)
#   --no-scaling        skip the scaling workload and its plots
#   --no-compressed     skip the compressed-file workloads (bgzip and gzip copies)
#   --only-compressed   run only the compressed-file workloads; only their
#                       section of the results file is rewritten
#   --only-formats      run only the map-format workloads (BED, region strings,
#                       FASTA output); only their section is rewritten
#   --transcripts N     transcripts of the generated annotation (default 200000;
#                       --quick: 2000)
#   --no-annotations    skip the annotation workload (GFF3, GTF, BED12 -split)
#   --only-annotations  run only the annotation workload; only its section is
#                       rewritten
#   --only-contention   run only the contention workload (each program, default
#                       threads against -threads 1, beside two busy processes
#                       on the program's two cores, then both on one core);
#                       only its section is rewritten
#   --no-contention     skip the contention workload (never run with --quick)
#   --no-install        do not install missing peers
#   --no-static         link the programs dynamically (default: statically, when possible)
#   --bin DIR           use extract and seqrecast from DIR instead of building them
#   --out FILE          results file (default bench/RESULTS.md)
#
# Exits non-zero when one of the two programs fails or when its output differs
# from what the peers write for the same regions. Timings are reported, never judged.

set -euo pipefail
export LC_ALL=C

BENCH=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$BENCH/.." && pwd)

QUICK=0
SCALE=1
REGIONS=1000000
FLANK_REGIONS=100000
RUNS=3
STARTUP_RUNS=100
SCALING=1
COMPRESSED=1
FORMATS=1
ANNOTATIONS=1
TRANSCRIPTS=200000
PLAIN=1
CONTENTION=1
INSTALL=1
STATIC=1
BIN=""
OUT=""
SEED=1

die() { echo "bench: $*" >&2; exit 2; }
ARGS="$*"
while [ $# -gt 0 ]; do
    case "$1" in
        --quick) QUICK=1; SCALE=0.001; REGIONS=3000; FLANK_REGIONS=3000; RUNS=1; STARTUP_RUNS=5; SCALING=0; TRANSCRIPTS=2000; CONTENTION=0 ;;
        --scale) SCALE=${2:?}; shift ;;
        --regions) REGIONS=${2:?}; shift ;;
        --flank-regions) FLANK_REGIONS=${2:?}; shift ;;
        --runs) RUNS=${2:?}; shift ;;
        --startup-runs) STARTUP_RUNS=${2:?}; shift ;;
        --no-scaling) SCALING=0 ;;
        --no-compressed) COMPRESSED=0 ;;
        --only-compressed) PLAIN=0; SCALING=0; FORMATS=0; ANNOTATIONS=0; CONTENTION=0 ;;
        --only-formats) PLAIN=0; SCALING=0; COMPRESSED=0; ANNOTATIONS=0; CONTENTION=0 ;;
        --transcripts) TRANSCRIPTS=${2:?}; shift ;;
        --no-annotations) ANNOTATIONS=0 ;;
        --only-annotations) PLAIN=0; SCALING=0; COMPRESSED=0; FORMATS=0; CONTENTION=0 ;;
        --only-contention) PLAIN=0; SCALING=0; COMPRESSED=0; FORMATS=0; ANNOTATIONS=0; CONTENTION=1 ;;
        --no-contention) CONTENTION=0 ;;
        --no-install) INSTALL=0 ;;
        --no-static) STATIC=0 ;;
        --bin) BIN=$(cd "${2:?}" && pwd); shift ;;
        --out) OUT=${2:?}; shift ;;
        -h|--help) sed -n '2,31p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) die "unknown argument: $1 (see --help)" ;;
    esac
    shift
done
[[ $REGIONS =~ ^[0-9]+$ && $REGIONS -gt 0 ]] || die "--regions needs a positive number"
[[ $FLANK_REGIONS =~ ^[0-9]+$ && $FLANK_REGIONS -gt 0 ]] || die "--flank-regions needs a positive number"
[[ $RUNS =~ ^[0-9]+$ && $RUNS -gt 0 ]] || die "--runs needs a positive number"
[[ $TRANSCRIPTS =~ ^[0-9]+$ && $TRANSCRIPTS -gt 0 ]] || die "--transcripts needs a positive number"
[[ $STARTUP_RUNS =~ ^[0-9]+$ && $STARTUP_RUNS -gt 0 ]] || die "--startup-runs needs a positive number"
awk -v s="$SCALE" 'BEGIN { exit !(s + 0 > 0 && s + 0 <= 1) }' || die "--scale must be in (0, 1]"
[ "$FLANK_REGIONS" -le "$REGIONS" ] || FLANK_REGIONS=$REGIONS

if [ "$QUICK" = 1 ]; then
    WORK=$BENCH/work/quick
else
    WORK=$BENCH/work/s$SCALE
fi
[ -n "$OUT" ] || { [ "$QUICK" = 1 ] && OUT=$WORK/RESULTS-quick.md || OUT=$BENCH/RESULTS.md; }
mkdir -p "$WORK"/bin "$WORK"/out "$WORK"/logs "$(dirname "$OUT")"
OUT=$(cd "$(dirname "$OUT")" && pwd)/$(basename "$OUT")
PLOTDIR=$(dirname "$OUT")
RES=$WORK/results.tsv
: > "$RES"
NOTES=()
FAILURES=()
note() { NOTES+=("$*"); echo "bench: note: $*" >&2; }
fail() { FAILURES+=("$*"); echo "bench: FAILURE: $*" >&2; }
say() { echo "== $*" >&2; }
have() { command -v "$1" > /dev/null 2>&1; }

# ---------------------------------------------------------------- peers
PEERS=(samtools bedtools seqkit seqtk hyperfine bgzip gffread)
install_peers() {
    local want=() p pkg
    for p in "${PEERS[@]}"; do
        if ! have "$p"; then
            if [ "$p" = bgzip ]; then want+=(tabix); else want+=("$p"); fi
        fi
    done
    [ -x /usr/bin/time ] || want+=(time)
    if [ "$SCALING" = 1 ] && ! have gnuplot; then want+=(gnuplot-nox); fi
    [ ${#want[@]} -gt 0 ] || return 0
    if [ "$INSTALL" = 0 ] || ! have apt-get; then
        note "not installed: ${want[*]}"
        return 0
    fi
    local SUDO=""
    if [ "$(id -u)" -ne 0 ]; then
        if have sudo; then SUDO="sudo -n"; else note "not root, cannot install: ${want[*]}"; return 0; fi
    fi
    say "installing ${want[*]}"
    $SUDO apt-get update -qq > "$WORK/logs/apt.log" 2>&1 || note "apt-get update failed"
    local avail=()
    for pkg in "${want[@]}"; do
        # Not piped into grep -q: under pipefail its early exit would fail
        # the pipe and skip a package that is there.
        if [[ $(apt-cache policy "$pkg" 2>/dev/null) == *"Candidate: "[0-9]* ]]; then
            avail+=("$pkg")
        else
            note "$pkg is not packaged here; skipped"
        fi
    done
    [ ${#avail[@]} -gt 0 ] || return 0
    if ! DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends \
            "${avail[@]}" >> "$WORK/logs/apt.log" 2>&1; then
        for pkg in "${avail[@]}"; do
            DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends \
                "$pkg" >> "$WORK/logs/apt.log" 2>&1 || note "could not install $pkg"
        done
    fi
}
install_peers
for p in "${PEERS[@]}"; do have "$p" || note "$p missing: its rows are skipped"; done
TIMEV=""
if [ -x /usr/bin/time ]; then TIMEV=/usr/bin/time; else note "/usr/bin/time missing: no peak RSS"; fi
if [ "$SCALING" = 1 ] && ! have gnuplot; then note "gnuplot missing: no plots"; fi

# ---------------------------------------------------------------- programs
CXX=${CXX:-c++}
if [ -z "$BIN" ]; then
    # Linked statically unless --no-static: a run of one region is mostly
    # process start, and loading the shared C++ runtime is most of that.
    LINK=OFF
    BUILD_DESC="CMake Release build, linked dynamically"
    if [ "$STATIC" = 1 ] && echo 'int main() { return 0; }' \
            | $CXX -static -x c++ - -o "$WORK/bin/static-probe" > /dev/null 2>&1; then
        LINK=ON
        BUILD_DESC="CMake Release build, linked statically (-DSEQ_STATIC=ON)"
    elif [ "$STATIC" = 1 ]; then
        note "static linking is not available here: the programs are linked dynamically"
    fi
    say "building extract and seqrecast ($BUILD_DESC)"
    BIN=$ROOT/build-bench
    { cmake -S "$ROOT" -B "$BIN" -DCMAKE_BUILD_TYPE=Release -DSEQ_TESTS=OFF -DSEQ_BENCH=ON \
        -DSEQ_STATIC="$LINK" && cmake --build "$BIN" -j2; } > "$WORK/logs/build.log" 2>&1 \
        || { tail -30 "$WORK/logs/build.log" >&2; die "build failed (log: $WORK/logs/build.log)"; }
else
    BUILD_DESC="given with --bin $BIN"
fi
EXTRACT=$BIN/extract
SEQRECAST=$BIN/seqrecast

# The generators and the output normaliser: the build's own (-DSEQ_BENCH=ON),
# or compiled here when the build has none.
for tool in gen_genome gen_regions gen_annotation seqnorm regionprobe; do
    if [ -x "$BIN/$tool" ]; then
        ln -sf "$BIN/$tool" "$WORK/bin/$tool"
    elif [ ! -x "$WORK/bin/$tool" ] || [ -L "$WORK/bin/$tool" ] || [ "$BENCH/$tool.cpp" -nt "$WORK/bin/$tool" ] \
            || [ "$BENCH/benchout.h" -nt "$WORK/bin/$tool" ]; then
        rm -f "$WORK/bin/$tool"
        $CXX -O2 -std=c++17 -Wall -Wextra -o "$WORK/bin/$tool" "$BENCH/$tool.cpp" \
            || die "cannot build bench/$tool.cpp"
    fi
done
GEN_GENOME=$WORK/bin/gen_genome
GEN_REGIONS=$WORK/bin/gen_regions
GEN_ANNOTATION=$WORK/bin/gen_annotation
SEQNORM=$WORK/bin/seqnorm
PROBE=$WORK/bin/regionprobe
HAVE_EXTRACT=1
HAVE_SEQRECAST=1
[ -x "$EXTRACT" ] || { HAVE_EXTRACT=0; fail "extract not built ($EXTRACT)"; }
[ -x "$SEQRECAST" ] || { HAVE_SEQRECAST=0; fail "seqrecast not built ($SEQRECAST)"; }

# ---------------------------------------------------------------- data
cd "$WORK"
gen_genome() {  # scale dir: writes dir/genome.{fa,ig,sizes} unless already there
    local s=$1 d=$2 stamp="scale=$1 seed=$SEED"
    mkdir -p "$d"
    if [ -f "$d/genome.stamp" ] && [ "$(cat "$d/genome.stamp")" = "$stamp" ] \
            && [ -f "$d/genome.fa" ] && [ -f "$d/genome.ig" ]; then
        return 0
    fi
    say "generating genome, scale $s"
    rm -f "$d"/genome.*
    "$GEN_GENOME" --scale "$s" --seed "$SEED" --fa "$d/genome.fa" --ig "$d/genome.ig" \
        --sizes "$d/genome.sizes" || die "gen_genome failed"
    echo "$stamp" > "$d/genome.stamp"
}
gen_regions() {  # prefix count [extra args]
    local p=$1 n=$2
    shift 2
    "$GEN_REGIONS" --sizes genome.sizes --count "$n" --prefix "$p" "$@" || die "gen_regions failed"
}
gen_genome "$SCALE" "$WORK"
gen_regions regions "$REGIONS"
gen_regions flanks "$FLANK_REGIONS" --margin 50 --widen 50  # flanks stay inside the sequences
echo "chr1 1000 2000" > one.map
printf 'chr1\t999\t2000\n' > one.bed
echo "chrY 1000 2000" > oneY.map
GENOME_BYTES=$(stat -c %s genome.fa)
IG_BYTES=$(stat -c %s genome.ig)
GENOME_BP=$(awk '{ s += $2 } END { printf "%.0f", s }' genome.sizes)

# ---------------------------------------------------------------- timing
# Every timed run goes through sh -c and, for the peak RSS, /usr/bin/time -v.
# That wrapper costs a few milliseconds: it does not matter beside a run of
# seconds, and the start-up workload times it as a row of its own.
run_wrapped() {  # cmd log -> sets R_US R_RSS R_ST
    local cmd=$1 log=$2 tf=$WORK/logs/time.txt t0 t1
    t0=${EPOCHREALTIME/./}
    if [ -n "$TIMEV" ]; then
        "$TIMEV" -v -o "$tf" sh -c "$cmd" 2>> "$log" && R_ST=0 || R_ST=$?
    else
        sh -c "$cmd" 2>> "$log" && R_ST=0 || R_ST=$?
    fi
    t1=${EPOCHREALTIME/./}
    R_US=$((t1 - t0))
    R_RSS=0
    if [ -n "$TIMEV" ]; then
        R_RSS=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$tf")
        [ -n "$R_RSS" ] || R_RSS=0
    fi
}

# A workload is a list of rows: label, role (1 for our programs, 0 for a peer,
# 2 for the launch-overhead row), prepare command (untimed, run before every
# timed run; "" for none) and the timed command.
WL_LABELS=() WL_SUBJ=() WL_PREP=() WL_CMD=()
wl_reset() { WL_LABELS=() WL_SUBJ=() WL_PREP=() WL_CMD=(); }
wl_add() { WL_LABELS+=("$1"); WL_SUBJ+=("$2"); WL_PREP+=("$3"); WL_CMD+=("$4"); }
CMD_LOG=()  # "workload<TAB>label<TAB>command" for the results file
# Some machines (this VM among them) page out file cache that has not been
# touched for about a minute, which would time the disk instead of the tools.
# Before a round, the inputs in the current directory are read through again,
# untimed, when the last such pass is more than WARM_EVERY seconds old.
WARM_EVERY=20
LAST_WARM=0
warm_cache() {
    local now=${EPOCHSECONDS:-$(date +%s)} f
    [ $((now - LAST_WARM)) -ge "$WARM_EVERY" ] || return 0
    for f in genome.fa genome.ig genome.fa.fai genome.fa.idx fragments.fa "$O/extract.ig" \
            genome.fa.gz genome.fa.gz.gzi genome.fa.gz.idx genome.gzip.fa.gz; do
        [ ! -f "$f" ] || cat "$f" > /dev/null
    done
    LAST_WARM=${EPOCHSECONDS:-$(date +%s)}
}
wl_run() {  # workload-name runs
    local wl=$1 runs=$2 r i log
    for i in "${!WL_LABELS[@]}"; do
        CMD_LOG+=("$wl"$'\t'"${WL_LABELS[$i]}"$'\t'"${WL_CMD[$i]}")
    done
    say "workload $wl: ${#WL_LABELS[@]} commands x $runs runs"
    LAST_WARM=0  # every workload starts from a warm cache
    for r in $(seq 1 "$runs"); do
        warm_cache
        for i in "${!WL_LABELS[@]}"; do  # alternate: one run of each command per round
            log=$WORK/logs/$wl.${WL_LABELS[$i]//[^A-Za-z0-9_.-]/_}.err
            [ -z "${WL_PREP[$i]}" ] || sh -c "${WL_PREP[$i]}" || die "prepare failed: ${WL_PREP[$i]}"
            run_wrapped "${WL_CMD[$i]}" "$log"
            printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$wl" "${WL_LABELS[$i]}" "$r" "$R_US" "$R_RSS" \
                "$R_ST" "${WL_SUBJ[$i]}" >> "$RES"
            if [ "$R_ST" -ne 0 ]; then
                if [ "${WL_SUBJ[$i]}" = 1 ]; then
                    fail "$wl: '${WL_LABELS[$i]}' exited with status $R_ST (log: $log)"
                else
                    note "$wl: '${WL_LABELS[$i]}' exited with status $R_ST (log: $log)"
                fi
            fi
        done
    done
}

# Peak RSS counts the pages of a mapped database, which are page cache that
# every process shares, not memory of the run. So the memory of a warm run is
# also read apart: the map is fed through a FIFO kept open, and once extract
# sleeps on it again (every row extracted; read is system call 0 on x86-64)
# /proc/PID/status gives RssAnon (the run's private memory) and RssFile
# (mapped file pages: the database and the program itself).
MEM_SPLIT=()
memory_split() {  # workload: one line a program into MEM_SPLIT
    local fifo=$WORK/logs/map.fifo label args pid i st line
    [ "$HAVE_EXTRACT" = 1 ] && [ -r /proc/self/syscall ] || return 0
    for label in "extract" "extract -threads 1"; do
        args=${label#extract}
        rm -f "$fifo"
        mkfifo "$fifo"
        # shellcheck disable=SC2086
        "$EXTRACT" $args "$fifo" genome.fa > /dev/null 2>> "$WORK/logs/memory.err" &
        pid=$!
        # Read-write: opening never blocks, whether or not extract got as far
        # as opening the map; the rows are written under a time limit.
        exec 3<> "$fifo"
        timeout 60 cat regions.map >&3 || true
        st=x
        for i in $(seq 1 6000); do
            st=$(cut -d' ' -f1 "/proc/$pid/syscall" 2>/dev/null || echo x)
            [ "$st" != 0 ] || break
            sleep 0.01
        done
        line=$(awk '/^(VmHWM|RssAnon|RssFile):/ { printf "%s %.1f MB, ", $1, $2 / 1024 }' "/proc/$pid/status" 2>/dev/null || true)
        exec 3>&-
        wait "$pid" || true
        rm -f "$fifo"
        [ "$st" = 0 ] || { note "memory of '$label': the run never waited for more rows"; continue; }
        MEM_SPLIT+=("| $1 | $label | ${line%, } |")
    done
}

# ---------------------------------------------------------------- checks
CHECKS=()
check_same() {  # description expected-file actual-file
    local cell=${1//|/\\|} where
    if cmp -s "$2" "$3"; then
        CHECKS+=("| $cell | identical ($(wc -l < "$2") records) |")
    else
        CHECKS+=("| $cell | **DIFFERENT** |")
        where=$(cmp "$2" "$3" 2>&1 | head -1 || true)
        fail "output differs: $1 (one record a line: $where)"
    fi
}
# A peer that fails is noted and its check skipped: that says nothing about ours.
PEER_ST=$WORK/logs/peer.status
peer_failed() {  # description command
    [ -f "$PEER_ST" ] || return 1
    note "check skipped, the peer failed with status $(cat "$PEER_ST"): $2"
    CHECKS+=("| ${1//|/\\|} | not checked: the peer failed |")
}
check_bytes() {  # description expected-command actual-file (compared as a stream: no copy on disk)
    local where st=0
    rm -f "$PEER_ST"
    where=$({ sh -c "$2" 2>> "$WORK/logs/checks.err" || echo $? > "$PEER_ST"; } | cmp - "$3" 2>&1) || st=1
    ! peer_failed "$1" "$2" || return 0
    if [ "$st" = 0 ]; then
        CHECKS+=("| $1 | byte-identical ($(stat -c %s "$3") bytes) |")
    else
        CHECKS+=("| $1 | **DIFFERENT** |")
        fail "output differs: $1 ($2 vs $3: ${where:-failed})"
    fi
}
check_peer() {  # description peer-command our-normalised-file: the peer's letters against ours
    rm -f "$PEER_ST"
    { sh -c "$2" 2>> "$WORK/logs/checks.err" || echo $? > "$PEER_ST"; } | "$SEQNORM" > "$O/peer.norm"
    ! peer_failed "$1" "$2" || return 0
    check_same "$1" "$O/peer.norm" "$3"
    [ ${#FAILURES[@]} -gt 0 ] || rm -f "$O/peer.norm"
}
# Splits a normalised output (one record a line, in map order) by the strand of
# each map row, to compare with tools that fetch the two strands separately.
split_strand() {  # map norm fwd-out rev-out
    awk '{ print ($2 > $3) ? "R" : "F" }' "$1" | paste -d' ' - "$2" \
        | awk -v F="$3" -v R="$4" '$1 == "F" { print $2 > F; next } { print $2 > R }'
    touch "$3" "$4"
}
# A check listed in the table of a section of its own rather than in "checks".
check_into() {  # array-name kind(bytes|peer|same|peer_names|same_names) check-arguments...
    local -n into=$1
    local saved=("${CHECKS[@]}") kind=$2
    shift 2
    CHECKS=()
    case $kind in
        bytes) check_bytes "$@" ;;
        peer) check_peer "$@" ;;
        same) check_same "$@" ;;
        peer_names) check_names "$@" ;;
        same_names) by_name "$2" > "$2.byname"; by_name "$3" > "$3.byname"
            check_same "$1" "$2.byname" "$3.byname"; rm -f "$2.byname" "$3.byname" ;;
    esac
    into+=("${CHECKS[@]}")
    CHECKS=("${saved[@]}")
}
run_subject() {  # description command: an untimed run whose output is checked
    local st=0
    sh -c "$2" 2>> "$WORK/logs/checks.err" || st=$?
    if [ "$st" -ne 0 ]; then
        fail "$1 exited with status $st (log: $WORK/logs/checks.err)"
        return 1
    fi
}

O=$WORK/out
cat genome.fa genome.ig > /dev/null  # page cache warm for everyone

warm_indexes() {
    if have samtools && [ ! -f genome.fa.fai ]; then
        samtools faidx genome.fa 2>> "$WORK/logs/checks.err" || note "samtools faidx could not index genome.fa"
    fi
    # chrY is the last sequence, so this lookup records every header
    if [ "$HAVE_EXTRACT" = 1 ]; then "$EXTRACT" oneY.map genome.fa > /dev/null 2>&1 || true; fi
}

HYPERFINE_MD=""
FRAG_BYTES=0
SCALE_COUNTS=()
SCALE_SCALES=()
if [ "$PLAIN" = 1 ]; then
say "checking outputs"
rm -f genome.fa.idx
if [ "$HAVE_EXTRACT" = 1 ]; then
    if run_subject "extract (regions)" "'$EXTRACT' regions.map genome.fa > '$O/extract.ig'"; then
        "$SEQNORM" "$O/extract.ig" > "$O/extract.norm"
        split_strand regions.map "$O/extract.norm" "$O/extract.fwd.norm" "$O/extract.rev.norm"
        [ "$(wc -l < "$O/extract.norm")" -eq "$REGIONS" ] \
            || fail "extract wrote $(wc -l < "$O/extract.norm") sequences for $REGIONS regions"
        if have samtools; then
            check_peer "extract vs samtools faidx, forward regions" \
                "samtools faidx -n 70 genome.fa -r regions.fwd.txt" "$O/extract.fwd.norm"
            check_peer "extract vs samtools faidx -i, reverse regions" \
                "samtools faidx -n 70 -i genome.fa -r regions.rev.txt" "$O/extract.rev.norm"
        fi
        ! have bedtools || check_peer "extract vs bedtools getfasta -s" \
            "bedtools getfasta -s -fi genome.fa -bed regions.bed" "$O/extract.norm"
        ! have seqkit || check_peer "extract vs seqkit faidx -l" \
            "seqkit faidx genome.fa -l regions.strand.txt" "$O/extract.norm"
        [ ${#FAILURES[@]} -gt 0 ] || rm -f "$O"/*.norm
    fi
    if run_subject "extract (flanks)" "'$EXTRACT' flanks.map genome.fa -xl 50 -xr 50 > '$O/flanks.ig'"; then
        "$SEQNORM" "$O/flanks.ig" > "$O/flanks.norm"
        split_strand flanks.map "$O/flanks.norm" "$O/flanks.fwd.norm" "$O/flanks.rev.norm"
        ! have bedtools || check_peer "extract -xl 50 -xr 50 vs bedtools slop -b 50 | getfasta -s" \
            "bedtools slop -b 50 -i flanks.bed -g genome.sizes | bedtools getfasta -s -fi genome.fa -bed -" \
            "$O/flanks.norm"
        if have samtools; then
            check_peer "extract -xl 50 -xr 50 vs samtools faidx on widened regions, forward" \
                "samtools faidx genome.fa -r flanks.wide.fwd.txt" "$O/flanks.fwd.norm"
            check_peer "extract -xl 50 -xr 50 vs samtools faidx -i on widened regions, reverse" \
                "samtools faidx -i genome.fa -r flanks.wide.rev.txt" "$O/flanks.rev.norm"
        fi
        [ ${#FAILURES[@]} -gt 0 ] || rm -f "$O"/*.norm "$O/flanks.ig"
    fi
    for m in one oneY; do
        if run_subject "extract ($m)" "'$EXTRACT' $m.map genome.fa > '$O/$m.ig'"; then
            read -r name from to < $m.map
            "$SEQNORM" "$O/$m.ig" > "$O/$m.norm"
            ! have samtools || check_peer "extract vs samtools faidx, one region $name:$from-$to" \
                "samtools faidx genome.fa $name:$from-$to" "$O/$m.norm"
            [ ${#FAILURES[@]} -gt 0 ] || rm -f "$O/$m.norm" "$O/$m.ig"
        fi
    done
fi
if [ "$HAVE_SEQRECAST" = 1 ]; then
    if run_subject "seqrecast (genome)" "'$SEQRECAST' genome.ig -n 70 > '$O/recast.fa'"; then
        ! have seqtk || check_bytes "seqrecast genome.ig -n 70 vs seqtk seq -l 70 genome.fa" \
            "seqtk seq -l 70 genome.fa" "$O/recast.fa"
        ! have seqkit || check_bytes "seqrecast genome.ig -n 70 vs seqkit seq -w 70 genome.fa" \
            "seqkit seq -w 70 genome.fa" "$O/recast.fa"
        [ ${#FAILURES[@]} -gt 0 ] || rm -f "$O/recast.fa"
    fi
    # The fragments as FASTA with 60 letters a line feed the peers of the
    # many-small-records workload.
    if [ -s "$O/extract.ig" ] && run_subject "seqrecast (fragments)" \
            "'$SEQRECAST' '$O/extract.ig' -n 60 > fragments.fa && '$SEQRECAST' '$O/extract.ig' -n 70 > '$O/frag70.fa'"; then
        "$SEQNORM" "$O/extract.ig" > "$O/extract.norm"
        "$SEQNORM" fragments.fa > "$O/frag.norm"
        check_same "seqrecast on extract's output keeps every letter" "$O/extract.norm" "$O/frag.norm"
        ! have seqtk || check_bytes "seqrecast fragments -n 70 vs seqtk seq -l 70" \
            "seqtk seq -l 70 fragments.fa" "$O/frag70.fa"
        ! have seqkit || check_bytes "seqrecast fragments -n 70 vs seqkit seq -w 70" \
            "seqkit seq -w 70 fragments.fa" "$O/frag70.fa"
        [ ${#FAILURES[@]} -gt 0 ] || rm -f "$O"/*.norm "$O/frag70.fa"
    fi
fi

# ---------------------------------------------------------------- workloads
SAMTOOLS_BOTH="samtools faidx -n 70 genome.fa -r regions.fwd.txt > /dev/null && samtools faidx -n 70 -i genome.fa -r regions.rev.txt > /dev/null"

# 1. cold start: no index file, all regions
wl_reset
[ "$HAVE_EXTRACT" = 0 ] || wl_add "extract" 1 "rm -f genome.fa.idx genome.fa.fai" "'$EXTRACT' regions.map genome.fa > /dev/null"
! have samtools || wl_add "samtools faidx (index + fwd + rev -i)" 0 "rm -f genome.fa.fai" "$SAMTOOLS_BOTH"
! have samtools || wl_add "samtools faidx (index build only)" 0 "rm -f genome.fa.fai" "samtools faidx genome.fa"
! have seqkit || wl_add "seqkit faidx (index build only)" 0 "rm -f genome.fa.fai genome.fa.seqkit.fai" "seqkit faidx genome.fa"
wl_run cold "$RUNS"

# 2. warm index, all regions
warm_indexes
wl_reset
[ "$HAVE_EXTRACT" = 0 ] || wl_add "extract" 1 "" "'$EXTRACT' regions.map genome.fa > /dev/null"
[ "$HAVE_EXTRACT" = 0 ] || wl_add "extract -threads 1" 1 "" "'$EXTRACT' -threads 1 regions.map genome.fa > /dev/null"
! have samtools || wl_add "samtools faidx -n 70 -r (fwd, then rev -i)" 0 "" "$SAMTOOLS_BOTH"
! have bedtools || wl_add "bedtools getfasta -s" 0 "" "bedtools getfasta -s -fi genome.fa -bed regions.bed > /dev/null"
! have seqkit || wl_add "seqkit faidx -l" 0 "" "seqkit faidx genome.fa -l regions.strand.txt > /dev/null"
# The floor: reading as many bytes as the regions hold (extract's output),
# and a program that does nothing but read each region's bytes in map order
# (the stretches computed once, untimed), with pread and out of a mapping.
[ ! -s "$O/extract.ig" ] || wl_add "cat of the regions' bytes (floor)" 0 "" "cat '$O/extract.ig' > /dev/null"
if "$PROBE" plan genome.fa regions.map regions.spans > /dev/null 2>> "$WORK/logs/probe.err"; then
    wl_add "region probe: pread of each region (floor)" 0 "" "'$PROBE' pread genome.fa regions.spans > /dev/null"
    wl_add "region probe: copy out of a shared mapping (floor)" 0 "" "'$PROBE' mmap genome.fa regions.spans > /dev/null"
else
    note "the region probe could not plan the regions (log: $WORK/logs/probe.err)"
fi
wl_run warm "$RUNS"
memory_split warm

# 3. flanks of 50 on both sides
wl_reset
[ "$HAVE_EXTRACT" = 0 ] || wl_add "extract -xl 50 -xr 50" 1 "" "'$EXTRACT' flanks.map genome.fa -xl 50 -xr 50 > /dev/null"
! have bedtools || wl_add "bedtools slop -b 50 | getfasta -s" 0 "" \
    "bedtools slop -b 50 -i flanks.bed -g genome.sizes | bedtools getfasta -s -fi genome.fa -bed - > /dev/null"
! have samtools || wl_add "samtools faidx, pre-widened lists" 0 "" \
    "samtools faidx -n 70 genome.fa -r flanks.wide.fwd.txt > /dev/null && samtools faidx -n 70 -i genome.fa -r flanks.wide.rev.txt > /dev/null"
wl_run flanks "$RUNS"

# 4. start-up: one region, warm index; then the lazy index with no index file
wl_reset
[ "$HAVE_EXTRACT" = 0 ] || wl_add "extract" 1 "" "'$EXTRACT' one.map genome.fa > /dev/null"
! have samtools || wl_add "samtools faidx" 0 "" "samtools faidx genome.fa chr1:1000-2000 > /dev/null"
! have bedtools || wl_add "bedtools getfasta" 0 "" "bedtools getfasta -fi genome.fa -bed one.bed > /dev/null"
! have seqkit || wl_add "seqkit faidx" 0 "" "seqkit faidx genome.fa chr1:1000-2000 > /dev/null"
wl_add "launch overhead (sh -c :)" 2 "" ":"
wl_run startup "$STARTUP_RUNS"
HYPERFINE_MD=""
if have hyperfine && [ "$HAVE_EXTRACT" = 1 ]; then
    hf=(--export-markdown "$WORK/hyperfine.md" "$EXTRACT one.map genome.fa")
    ! have samtools || hf+=("samtools faidx genome.fa chr1:1000-2000")
    ! have bedtools || hf+=("bedtools getfasta -fi genome.fa -bed one.bed")
    if hyperfine -N --style none --warmup 3 --runs "$STARTUP_RUNS" "${hf[@]}" \
            > "$WORK/logs/hyperfine.log" 2>&1; then
        HYPERFINE_MD=$(sed "s#$EXTRACT#extract#g" "$WORK/hyperfine.md")
    else
        note "hyperfine failed (log: $WORK/logs/hyperfine.log)"
    fi
fi

wl_reset
[ "$HAVE_EXTRACT" = 0 ] || wl_add "extract, chr1, no index file" 1 "rm -f genome.fa.idx genome.fa.fai" "'$EXTRACT' one.map genome.fa > /dev/null"
[ "$HAVE_EXTRACT" = 0 ] || wl_add "extract, chrY, no index file" 1 "rm -f genome.fa.idx genome.fa.fai" "'$EXTRACT' oneY.map genome.fa > /dev/null"
# A read-only reference: no name index, samtools' .fai beside the genome (a
# cold run that needs no search).
[ "$HAVE_EXTRACT" = 0 ] || ! have samtools || wl_add "extract, chrY, .fai only" 1 \
    "rm -f genome.fa.idx; [ -f genome.fa.fai ] || samtools faidx genome.fa" "'$EXTRACT' oneY.map genome.fa > /dev/null"
! have samtools || wl_add "samtools faidx chrY, no index file" 0 "rm -f genome.fa.fai" "samtools faidx genome.fa chrY:1000-2000 > /dev/null"
wl_run noindex "$RUNS"
warm_indexes

# 5. seqrecast: the whole genome, then the extracted fragments
wl_reset
[ "$HAVE_SEQRECAST" = 0 ] || wl_add "seqrecast -n 70 (IG)" 1 "" "'$SEQRECAST' genome.ig -n 70 > /dev/null"
[ "$HAVE_SEQRECAST" = 0 ] || wl_add "seqrecast -threads 1 -n 70 (IG)" 1 "" "'$SEQRECAST' -threads 1 genome.ig -n 70 > /dev/null"
! have seqtk || wl_add "seqtk seq -l 70" 0 "" "seqtk seq -l 70 genome.fa > /dev/null"
! have seqkit || wl_add "seqkit seq -w 70" 0 "" "seqkit seq -w 70 genome.fa > /dev/null"
wl_add "cat (I/O floor)" 0 "" "cat genome.fa > /dev/null"
wl_run recast "$RUNS"

FRAG_BYTES=0
if [ -s "$O/extract.ig" ] && [ -s fragments.fa ]; then
    FRAG_BYTES=$(stat -c %s "$O/extract.ig")
    wl_reset
    [ "$HAVE_SEQRECAST" = 0 ] || wl_add "seqrecast -n 70 (IG)" 1 "" "'$SEQRECAST' '$O/extract.ig' -n 70 > /dev/null"
    ! have seqtk || wl_add "seqtk seq -l 70" 0 "" "seqtk seq -l 70 fragments.fa > /dev/null"
    ! have seqkit || wl_add "seqkit seq -w 70" 0 "" "seqkit seq -w 70 fragments.fa > /dev/null"
    wl_add "cat (I/O floor)" 0 "" "cat fragments.fa > /dev/null"
    wl_run recastfrag "$RUNS"
fi

# 6. scaling: regions 10^3 .. N, and genome size
SCALE_COUNTS=()
SCALE_SCALES=()
if [ "$SCALING" = 1 ]; then
    c=1000
    while [ "$c" -lt "$REGIONS" ]; do SCALE_COUNTS+=("$c"); c=$((c * 10)); done
    SCALE_COUNTS+=("$REGIONS")
    for c in "${SCALE_COUNTS[@]}"; do
        gen_regions "sc$c" "$c"
        wl_reset
        [ "$HAVE_EXTRACT" = 0 ] || wl_add "extract" 1 "" "'$EXTRACT' sc$c.map genome.fa > /dev/null"
        ! have samtools || wl_add "samtools faidx" 0 "" \
            "samtools faidx -n 70 genome.fa -r sc$c.fwd.txt > /dev/null && samtools faidx -n 70 -i genome.fa -r sc$c.rev.txt > /dev/null"
        ! have bedtools || wl_add "bedtools getfasta -s" 0 "" "bedtools getfasta -s -fi genome.fa -bed sc$c.bed > /dev/null"
        ! have seqkit || wl_add "seqkit faidx -l" 0 "" "seqkit faidx genome.fa -l sc$c.strand.txt > /dev/null"
        wl_run "regions$c" "$RUNS"
    done
    for f in 0.01 0.03 0.1 0.3 1; do
        SCALE_SCALES+=("$(awk -v a="$SCALE" -v f="$f" 'BEGIN { printf "%.6g", a * f }')")
    done
    : > "$WORK/sizes.scaling"
    for s in "${SCALE_SCALES[@]}"; do
        if [ "$s" = "$SCALE" ]; then d=$WORK; else d=$WORK/scale$s; gen_genome "$s" "$d"; fi
        cd "$d"
        cat genome.fa genome.ig > /dev/null
        gen_regions sz 10000
        wl_reset
        [ "$HAVE_EXTRACT" = 0 ] || wl_add "extract" 1 "rm -f genome.fa.idx genome.fa.fai" "'$EXTRACT' sz.map genome.fa > /dev/null"
        ! have samtools || wl_add "samtools faidx" 0 "rm -f genome.fa.fai" \
            "samtools faidx -n 70 genome.fa -r sz.fwd.txt > /dev/null && samtools faidx -n 70 -i genome.fa -r sz.rev.txt > /dev/null"
        wl_run "coldsize$s" "$RUNS"
        wl_reset
        [ "$HAVE_SEQRECAST" = 0 ] || wl_add "seqrecast" 1 "" "'$SEQRECAST' genome.ig -n 70 > /dev/null"
        ! have seqtk || wl_add "seqtk seq" 0 "" "seqtk seq -l 70 genome.fa > /dev/null"
        ! have seqkit || wl_add "seqkit seq" 0 "" "seqkit seq -w 70 genome.fa > /dev/null"
        wl_add "cat" 0 "" "cat genome.fa > /dev/null"
        wl_run "recastsize$s" "$RUNS"
        echo "$s $(stat -c %s genome.fa) $(stat -c %s genome.ig)" >> "$WORK/sizes.scaling"
        cd "$WORK"
        [ "$d" = "$WORK" ] || rm -rf "$d"  # only the main genome is kept
    done
fi

fi  # PLAIN

# ---------------------------------------------------------------- map formats
# The same regions as BED (with names and strands), as region strings and
# as map rows, and FASTA output straight from extract.
CHECKS_FMT=()
FMT_RUN=0
if [ "$FORMATS" = 1 ] && [ "$HAVE_EXTRACT" = 1 ]; then
    FMT_RUN=1
    say "checking outputs of the map formats"
    [ -f genome.fa.idx ] || "$EXTRACT" oneY.map genome.fa > /dev/null 2>&1 || true
    if run_subject "extract (regions)" "'$EXTRACT' regions.map genome.fa > '$O/fmt.ig'"; then
        "$SEQNORM" "$O/fmt.ig" > "$O/fmt.norm"
        if run_subject "extract -bed" "'$EXTRACT' -bed regions.bed genome.fa > '$O/fmt.bed.ig'"; then
            "$SEQNORM" "$O/fmt.bed.ig" > "$O/fmt.bed.norm"
            check_into CHECKS_FMT same "extract -bed regions.bed: the letters of the map rows" \
                "$O/fmt.norm" "$O/fmt.bed.norm"
            ! have bedtools || check_into CHECKS_FMT peer "extract -bed vs bedtools getfasta -s -name" \
                "bedtools getfasta -s -name -fi genome.fa -bed regions.bed" "$O/fmt.bed.norm"
        fi
        check_into CHECKS_FMT bytes "extract on region strings vs extract on map rows" \
            "'$EXTRACT' regions.strand.txt genome.fa" "$O/fmt.ig"
        if run_subject "extract -fa" "'$EXTRACT' -fa regions.map genome.fa > '$O/fmt.fa'"; then
            check_into CHECKS_FMT bytes "extract -fa vs extract piped through seqrecast -" \
                "'$SEQRECAST' '$O/fmt.ig'" "$O/fmt.fa"
        fi
        # Region lists and region names: the names and letters samtools
        # gives for the same lists (reverse regions with -i, marked /rc).
        sed -E 's/^(.*):([0-9]+)-([0-9]+)$/\1:\3-\2/' regions.rev.txt > regions.revlist.txt
        cat regions.fwd.txt regions.revlist.txt > regions.list.txt
        if have samtools; then
            check_into CHECKS_FMT bytes "extract -R -fa -ir vs samtools faidx -r, forward regions (names and letters)" \
                "samtools faidx -n 70 genome.fa -r regions.fwd.txt" \
                <("$EXTRACT" -R regions.fwd.txt genome.fa -fa -ir | sed '/^>/s/ .*//')
            check_into CHECKS_FMT bytes "extract -R -fa -ir vs samtools faidx -i -r, reverse regions (names and letters)" \
                "samtools faidx -n 70 -i genome.fa -r regions.rev.txt" \
                <("$EXTRACT" -R regions.revlist.txt genome.fa -fa -ir | sed '/^>/s/ .*//')
        fi
        [ ${#FAILURES[@]} -gt 0 ] || rm -f "$O"/fmt.*
    fi
    # Whole records by name: a set of many short hairpin-sized records, and
    # one large sequence.
    awk 'BEGIN { srand(7); for (i = 0; i < 5729; i++) {
            n = 40 + int(rand() * 140); s = ""
            for (j = 0; j < n; j++) s = s substr("ACGU", 1 + int(rand() * 4), 1)
            printf ">mir-%d MI%07d stem-loop\n", i, i
            for (j = 1; j <= n; j += 60) print substr(s, j, 60) } }' > hairpins.fa
    grep '^>' hairpins.fa | sed 's/^>//; s/ .*//' > hairpins.names
    rm -f hairpins.fa.idx hairpins.fa.fai
    "$EXTRACT" -R hairpins.names hairpins.fa > /dev/null
    FIRST=$(head -1 genome.sizes | cut -f1)
    if have samtools; then
        samtools faidx hairpins.fa
        check_into CHECKS_FMT bytes "extract -R names (whole records) vs samtools faidx -r" \
            "samtools faidx -n 60 hairpins.fa -r hairpins.names" \
            <("$EXTRACT" -R hairpins.names hairpins.fa -fa -n 60 | sed '/^>/s/ .*//')
        check_into CHECKS_FMT bytes "extract -r $FIRST (one whole record) vs samtools faidx" \
            "samtools faidx -n 70 genome.fa $FIRST" \
            <("$EXTRACT" -r "$FIRST" genome.fa -fa | sed '/^>/s/ .*//')
    fi
    "$EXTRACT" -r "$FIRST" genome.fa -o "$O/first.ig"
    wl_reset
    wl_add "extract -R hairpin names" 1 "" "'$EXTRACT' -R hairpins.names hairpins.fa > /dev/null"
    ! have samtools || wl_add "samtools faidx -r hairpin names" 0 "" \
        "samtools faidx hairpins.fa -r hairpins.names > /dev/null"
    wl_add "extract -r $FIRST (whole record)" 0 "" "'$EXTRACT' -r $FIRST genome.fa > /dev/null"
    ! have samtools || wl_add "samtools faidx $FIRST" 0 "" "samtools faidx genome.fa $FIRST > /dev/null"
    wl_add "cat of the record's bytes (floor)" 0 "" "cat '$O/first.ig' > /dev/null"
    wl_run records "$RUNS"
    rm -f "$O/first.ig"
    wl_reset
    # A region list asks of each line whether it is a whole name: a fresh
    # samtools .fai that lists every header answers that; without one, the
    # first line costs a search of every header.
    FAI_BACK="[ ! -f genome.fa.fai.off ] || mv genome.fa.fai.off genome.fa.fai; [ genome.fa.fai -nt genome.fa ] || ! command -v samtools > /dev/null || samtools faidx genome.fa"
    wl_add "extract regions.map (IG)" 1 "$FAI_BACK" "'$EXTRACT' regions.map genome.fa > /dev/null"
    wl_add "extract -bed regions.bed" 0 "" "'$EXTRACT' -bed regions.bed genome.fa > /dev/null"
    wl_add "extract on region strings" 0 "" "'$EXTRACT' regions.strand.txt genome.fa > /dev/null"
    wl_add "extract -fa regions.map" 0 "" "'$EXTRACT' -fa regions.map genome.fa > /dev/null"
    wl_add "extract -ir regions.map (region names)" 0 "" "'$EXTRACT' -ir regions.map genome.fa > /dev/null"
    wl_add "extract -tab regions.map" 0 "" "'$EXTRACT' -tab regions.map genome.fa > /dev/null"
    wl_add "extract -R region list" 0 "" "'$EXTRACT' -R regions.list.txt genome.fa > /dev/null"
    ! have bedtools || wl_add "bedtools getfasta -s -name -bed" 0 "" \
        "bedtools getfasta -s -name -fi genome.fa -bed regions.bed > /dev/null"
    ! have samtools || wl_add "samtools faidx -n 70 -r (fwd, then rev -i)" 0 "" \
        "samtools faidx -n 70 genome.fa -r regions.fwd.txt > /dev/null && samtools faidx -n 70 -i genome.fa -r regions.rev.txt > /dev/null"
    wl_add "extract -R region list, no .fai" 0 "[ ! -f genome.fa.fai ] || mv genome.fa.fai genome.fa.fai.off" \
        "'$EXTRACT' -R regions.list.txt genome.fa > /dev/null"
    wl_run formats "$RUNS"
    sh -c "$FAI_BACK"
fi

# ---------------------------------------------------------------- annotations
# A generated annotation as GFF3, GTF and BED12: transcripts (exons joined),
# CDS, and BED12 blocks, checked by name against gffread -w / -x and bedtools
# getfasta -split -s -name, and timed side by side.
CHECKS_ANN=()
ANN_RUN=0
ANN_COUNTS=""
# FASTA as "name<TAB>LETTERS" lines sorted by name (a bedtools name loses its
# "::chrom:start-end(strand)" tail): the tools write in orders of their own.
by_name() {
    awk 'function out() { if (n != "") print n "\t" toupper(s) }
        /^>/ { out(); n = substr($1, 2); sub(/::.*/, "", n); s = ""; next }
        { s = s $0 } END { out() }' "$@" | sort
}
check_names() {  # description peer-command our-fasta-file
    rm -f "$PEER_ST"
    { sh -c "$2" 2>> "$WORK/logs/checks.err" || echo $? > "$PEER_ST"; } | by_name > "$O/peer.byname"
    ! peer_failed "$1" "$2" || return 0
    by_name "$3" > "$O/ours.byname"
    check_same "$1" "$O/peer.byname" "$O/ours.byname"
    [ ${#FAILURES[@]} -gt 0 ] || rm -f "$O/peer.byname" "$O/ours.byname"
}
if [ "$ANNOTATIONS" = 1 ] && [ "$HAVE_EXTRACT" = 1 ]; then
    ANN_RUN=1
    stamp="transcripts=$TRANSCRIPTS scale=$SCALE seed=$SEED"
    if [ ! -f ann.stamp ] || [ "$(cat ann.stamp)" != "$stamp" ] || [ ! -f ann.gff3 ]; then
        say "generating the annotation, $TRANSCRIPTS transcripts"
        "$GEN_ANNOTATION" --sizes genome.sizes --count "$TRANSCRIPTS" --prefix ann \
            2> "$WORK/logs/gen_annotation.log" || die "gen_annotation failed"
        echo "$stamp" > ann.stamp
    fi
    ANN_COUNTS=$(tail -1 "$WORK/logs/gen_annotation.log" 2>/dev/null | sed 's/^gen_annotation: //')
    say "checking outputs of the annotation forms"
    [ -f genome.fa.idx ] || "$EXTRACT" oneY.map genome.fa > /dev/null 2>&1 || true
    if have samtools && [ ! -f genome.fa.fai ]; then samtools faidx genome.fa 2>> "$WORK/logs/checks.err" || true; fi
    if run_subject "extract ann.gff3" "'$EXTRACT' ann.gff3 genome.fa -fa > '$O/ann.exons.fa'"; then
        ! have gffread || check_into CHECKS_ANN peer_names "extract ann.gff3 (exons) vs gffread -w" \
            "gffread -w - -g genome.fa ann.gff3" "$O/ann.exons.fa"
        if run_subject "extract ann.gtf" "'$EXTRACT' ann.gtf genome.fa -fa > '$O/ann.gtf.fa'"; then
            check_into CHECKS_ANN same_names "extract ann.gtf vs extract ann.gff3 (exons)" \
                "$O/ann.exons.fa" "$O/ann.gtf.fa"
        fi
    fi
    if run_subject "extract -type CDS" "'$EXTRACT' ann.gff3 genome.fa -type CDS -fa > '$O/ann.cds.fa'"; then
        ! have gffread || check_into CHECKS_ANN peer_names "extract ann.gff3 -type CDS vs gffread -x" \
            "gffread -x - -g genome.fa ann.gff3" "$O/ann.cds.fa"
    fi
    if run_subject "extract -split" "'$EXTRACT' ann.bed genome.fa -split -fa > '$O/ann.bed.fa'"; then
        ! have bedtools || check_into CHECKS_ANN peer_names \
            "extract ann.bed -split vs bedtools getfasta -split -s -name" \
            "bedtools getfasta -split -s -name -fi genome.fa -bed ann.bed" "$O/ann.bed.fa"
        check_into CHECKS_ANN same_names "extract ann.bed -split vs extract ann.gff3 (exons)" \
            "$O/ann.exons.fa" "$O/ann.bed.fa"
    fi
    [ ${#FAILURES[@]} -gt 0 ] || rm -f "$O"/ann.*
    # Real files from Debian packages, unpacked without installing them: the
    # SGD yeast GFF3 with chromosomes I and II (gbrowse-data), and pyfaidx's
    # gene.bed12 on a piece of chr17 (python-pyfaidx-examples). Not in --quick
    # runs, which fetch nothing.
    if [ "$QUICK" = 0 ] && have apt-get && have dpkg; then
        REAL=$WORK/real
        mkdir -p "$REAL"
        for pkg in gbrowse-data python-pyfaidx-examples; do
            [ -d "$REAL/$pkg" ] && continue
            if (cd "$REAL" && apt-get download "$pkg" >> "$WORK/logs/apt.log" 2>&1) \
                    && dpkg -x "$REAL/$pkg"_*.deb "$REAL/$pkg"; then
                :
            else
                note "could not fetch $pkg: its check is skipped"
            fi
        done
        Y=$REAL/gbrowse-data/var/lib/gbrowse/databases
        if [ -f "$Y/yeast_chr1+2/yeast_chr1+2.gff3" ]; then
            cat "$Y/yeast_scaffolds/chr1.fa" "$Y/yeast_scaffolds/chr2.fa" > "$REAL/yeast.fa"
            cp "$Y/yeast_chr1+2/yeast_chr1+2.gff3" "$REAL/yeast.gff3"
            if run_subject "extract yeast.gff3 -type CDS" \
                    "'$EXTRACT' '$REAL/yeast.gff3' '$REAL/yeast.fa' -type CDS -fa > '$O/yeast.cds.fa'"; then
                ! have gffread || check_into CHECKS_ANN peer_names \
                    "extract -type CDS vs gffread -x on the SGD yeast GFF3 (chrI, chrII)" \
                    "gffread -x - -g '$REAL/yeast.fa' '$REAL/yeast.gff3'" "$O/yeast.cds.fa"
            fi
        fi
        P=$REAL/python-pyfaidx-examples/usr/share/doc/python-pyfaidx-examples/examples
        if [ -f "$P/gene.bed12" ]; then
            cp "$P/gene.bed12" "$P/chr17.hg19.part.fa" "$REAL/"
            if run_subject "extract gene.bed12 -split" \
                    "'$EXTRACT' '$REAL/gene.bed12' '$REAL/chr17.hg19.part.fa' -split -fa > '$O/pyfaidx.fa'"; then
                ! have bedtools || check_into CHECKS_ANN peer_names \
                    "extract -split vs bedtools getfasta -split -s -name on pyfaidx's gene.bed12" \
                    "bedtools getfasta -split -s -name -fi '$REAL/chr17.hg19.part.fa' -bed '$REAL/gene.bed12'" \
                    "$O/pyfaidx.fa"
            fi
        fi
        [ ${#FAILURES[@]} -gt 0 ] || rm -f "$O/yeast.cds.fa" "$O/pyfaidx.fa"
    fi
    wl_reset
    wl_add "extract ann.gff3 (exons, IG)" 1 "" "'$EXTRACT' ann.gff3 genome.fa > /dev/null"
    wl_add "extract ann.gff3 -fa" 0 "" "'$EXTRACT' ann.gff3 genome.fa -fa > /dev/null"
    wl_add "extract ann.gff3 -type CDS -fa" 0 "" "'$EXTRACT' ann.gff3 genome.fa -type CDS -fa > /dev/null"
    wl_add "extract ann.gtf -fa" 0 "" "'$EXTRACT' ann.gtf genome.fa -fa > /dev/null"
    wl_add "extract ann.bed -split -fa" 0 "" "'$EXTRACT' ann.bed genome.fa -split -fa > /dev/null"
    wl_add "extract ann.gff3 -xl 1000 -cat0 (upstream)" 0 "" "'$EXTRACT' ann.gff3 genome.fa -xl 1000 -cat0 > /dev/null"
    ! have gffread || wl_add "gffread -w (exons)" 0 "" "gffread -w - -g genome.fa ann.gff3 > /dev/null"
    ! have gffread || wl_add "gffread -x (CDS)" 0 "" "gffread -x - -g genome.fa ann.gff3 > /dev/null"
    ! have bedtools || wl_add "bedtools getfasta -split -s -name" 0 "" \
        "bedtools getfasta -split -s -name -fi genome.fa -bed ann.bed > /dev/null"
    wl_run annotations "$RUNS"
fi

# ---------------------------------------------------------------- compressed files
# The genome as blocked gzip (bgzip, 2 threads) and as plain gzip: extract
# reads the first in place; seqrecast streams both.
CHECKS_GZ=()
GZ_RUN=0
make_bgzf() {  # genome.fa.gz, unless it is there and newer than genome.fa
    if [ ! -f genome.fa.gz ] || [ genome.fa -nt genome.fa.gz ]; then
        say "compressing the genome with bgzip -@2"
        rm -f genome.fa.gz genome.fa.gz.*
        bgzip -@2 -c genome.fa > genome.fa.gz.part && mv genome.fa.gz.part genome.fa.gz
    fi
}
if [ "$COMPRESSED" = 1 ] && ! have bgzip; then note "bgzip missing: no compressed-file workloads"; fi
if [ "$COMPRESSED" = 1 ] && have bgzip; then
    GZ_RUN=1
    make_bgzf
    if [ ! -f genome.gzip.fa.gz ] || [ genome.fa -nt genome.gzip.fa.gz ]; then
        say "compressing the genome with gzip"
        gzip -c genome.fa > genome.gzip.fa.gz.part && mv genome.gzip.fa.gz.part genome.gzip.fa.gz
    fi
    GZ_REGIONS=$(( REGIONS < 100000 ? REGIONS : 100000 ))
    gen_regions bgz "$GZ_REGIONS"
    cat genome.fa.gz genome.gzip.fa.gz > /dev/null
    say "checking outputs on compressed files"
    if [ "$HAVE_EXTRACT" = 1 ]; then
        rm -f genome.fa.gz.idx genome.fa.gz.gzi
        if run_subject "extract (bgzf regions)" "'$EXTRACT' bgz.map genome.fa.gz > '$O/bgz.ig'"; then
            check_into CHECKS_GZ bytes "extract on genome.fa.gz vs extract on genome.fa" \
                "'$EXTRACT' bgz.map genome.fa" "$O/bgz.ig"
            "$SEQNORM" "$O/bgz.ig" > "$O/bgz.norm"
            split_strand bgz.map "$O/bgz.norm" "$O/bgz.fwd.norm" "$O/bgz.rev.norm"
            if have samtools; then
                check_into CHECKS_GZ peer "extract on genome.fa.gz vs samtools faidx, forward" \
                    "samtools faidx -n 70 genome.fa.gz -r bgz.fwd.txt" "$O/bgz.fwd.norm"
                check_into CHECKS_GZ peer "extract on genome.fa.gz vs samtools faidx -i, reverse" \
                    "samtools faidx -n 70 -i genome.fa.gz -r bgz.rev.txt" "$O/bgz.rev.norm"
            fi
            [ ${#FAILURES[@]} -gt 0 ] || rm -f "$O"/bgz.*
        fi
        if [ -f genome.fa.gz.gzi ]; then
            cp genome.fa.gz.gzi "$O/ours.gzi"
            bgzip -r -I "$O/ref.gzi" genome.fa.gz
            check_into CHECKS_GZ bytes "block index written by extract vs bgzip -r" "cat '$O/ref.gzi'" "$O/ours.gzi"
            rm -f "$O/ours.gzi" "$O/ref.gzi"
        fi
    fi
    if [ "$HAVE_SEQRECAST" = 1 ]; then
        for f in genome.fa.gz genome.gzip.fa.gz; do
            if run_subject "seqrecast ($f)" "'$SEQRECAST' $f -n 70 > '$O/recastgz.fa'"; then
                ! have seqtk || check_into CHECKS_GZ bytes "seqrecast $f -n 70 vs seqtk seq -l 70 $f" \
                    "seqtk seq -l 70 $f" "$O/recastgz.fa"
                ! have seqkit || check_into CHECKS_GZ bytes "seqrecast $f -n 70 vs seqkit seq -w 70 $f" \
                    "seqkit seq -w 70 $f" "$O/recastgz.fa"
                [ ${#FAILURES[@]} -gt 0 ] || rm -f "$O/recastgz.fa"
            fi
        done
    fi

    # Warm: the name index and the block index present (the first run above wrote both).
    [ -f genome.fa.gz.idx ] || "$EXTRACT" oneY.map genome.fa.gz > /dev/null 2>&1 || true
    wl_reset
    [ "$HAVE_EXTRACT" = 0 ] || wl_add "extract on genome.fa.gz" 1 "" "'$EXTRACT' bgz.map genome.fa.gz > /dev/null"
    ! have samtools || wl_add "samtools faidx -n 70 -r on genome.fa.gz (fwd, then rev -i)" 0 "" \
        "samtools faidx -n 70 genome.fa.gz -r bgz.fwd.txt > /dev/null && samtools faidx -n 70 -i genome.fa.gz -r bgz.rev.txt > /dev/null"
    [ "$HAVE_EXTRACT" = 0 ] || wl_add "extract on genome.fa (plain, for scale)" 0 "" "'$EXTRACT' bgz.map genome.fa > /dev/null"
    wl_run gzwarm "$RUNS"

    # Cold: no name index and no block index; chrY is the last sequence.
    wl_reset
    [ "$HAVE_EXTRACT" = 0 ] || wl_add "extract chrY on genome.fa.gz, no index files" 1 \
        "rm -f genome.fa.gz.idx genome.fa.gz.gzi genome.fa.gz.fai" "'$EXTRACT' oneY.map genome.fa.gz > /dev/null"
    ! have samtools || wl_add "samtools faidx chrY on genome.fa.gz, no index files" 0 \
        "rm -f genome.fa.gz.fai genome.fa.gz.gzi" "samtools faidx genome.fa.gz chrY:1000-2000 > /dev/null"
    [ "$HAVE_EXTRACT" = 0 ] || wl_add "extract chrY on genome.fa, no index file (plain, for scale)" 0 \
        "rm -f genome.fa.idx genome.fa.fai" "'$EXTRACT' oneY.map genome.fa > /dev/null"
    wl_add "bgzip -d -@2 (inflating alone)" 0 "" "bgzip -d -@2 -c genome.fa.gz > /dev/null"
    wl_run gzcold "$RUNS"
    rm -f genome.fa.gz.fai
    [ "$HAVE_EXTRACT" = 0 ] || "$EXTRACT" oneY.map genome.fa.gz > /dev/null 2>&1 || true
    warm_indexes

    for f in genome.fa.gz genome.gzip.fa.gz; do
        wl_reset
        [ "$HAVE_SEQRECAST" = 0 ] || wl_add "seqrecast -n 70" 1 "" "'$SEQRECAST' $f -n 70 > /dev/null"
        ! have seqtk || wl_add "seqtk seq -l 70" 0 "" "seqtk seq -l 70 $f > /dev/null"
        ! have seqkit || wl_add "seqkit seq -w 70" 0 "" "seqkit seq -w 70 $f > /dev/null"
        if [ "$f" = genome.fa.gz ]; then
            wl_add "bgzip -d -@2 (inflating alone)" 0 "" "bgzip -d -@2 -c $f > /dev/null"
            wl_run gzrecastbgzf "$RUNS"
        else
            wl_add "gzip -d (inflating alone)" 0 "" "gzip -dc $f > /dev/null"
            wl_run gzrecastgzip "$RUNS"
        fi
    done
fi

# ---------------------------------------------------------------- contention
# Each program, default threads against -threads 1, on two cores of its own
# (taskset) that two CPU-bound processes also want: one busy process on each
# core, then both on the first core. Alternated as every workload is, and on
# a quiet pair of cores as well, for the gain the second thread buys.
CONT_RUN=0
CONT_PAIRS=()  # "label<TAB>default command<TAB>-threads 1 command"
if [ "$CONTENTION" = 1 ] && ! have taskset; then note "taskset missing: no contention workload"; fi
if [ "$CONTENTION" = 1 ] && have taskset; then
    CONT_RUN=1
    read -r CPU0 CPU1 < <(awk '/^Cpus_allowed_list:/ {
        n = split($2, r, ","); for (i = 1; i <= n && c < 2; i++) {
            k = split(r[i], ab, "-"); b = k > 1 ? ab[2] : ab[1]
            for (x = ab[1]; x <= b && c < 2; x++) { printf "%s ", x; c++ } }
        print "" }' /proc/self/status)
    [ -n "${CPU1:-}" ] || CPU1=$CPU0
    PIN="taskset -c $CPU0,$CPU1"
    [ -f genome.fa.idx ] || [ "$HAVE_EXTRACT" = 0 ] || "$EXTRACT" oneY.map genome.fa > /dev/null 2>&1 || true
    if [ "$HAVE_EXTRACT" = 1 ]; then
        CONT_PAIRS+=("extract regions.map genome.fa"$'\t'"$PIN '$EXTRACT' regions.map genome.fa > /dev/null"$'\t'"$PIN '$EXTRACT' -threads 1 regions.map genome.fa > /dev/null")
        if have bgzip; then
            make_bgzf
            [ -f genome.fa.gz.idx ] && [ -f genome.fa.gz.gzi ] || "$EXTRACT" oneY.map genome.fa.gz > /dev/null 2>&1 || true
            # Fewer rows: a random region of a blocked file costs a block's inflating.
            gen_regions contbgz $(( REGIONS < 20000 ? REGIONS : 20000 ))
            CONT_PAIRS+=("extract contbgz.map genome.fa.gz"$'\t'"$PIN '$EXTRACT' contbgz.map genome.fa.gz > /dev/null"$'\t'"$PIN '$EXTRACT' -threads 1 contbgz.map genome.fa.gz > /dev/null")
        fi
    fi
    [ "$HAVE_SEQRECAST" = 0 ] || CONT_PAIRS+=("seqrecast genome.ig -n 70"$'\t'"$PIN '$SEQRECAST' genome.ig -n 70 > /dev/null"$'\t'"$PIN '$SEQRECAST' -threads 1 genome.ig -n 70 > /dev/null")
    # From a pipe, which the default reads ahead on the second core.
    [ "$HAVE_SEQRECAST" = 0 ] || CONT_PAIRS+=("seqrecast - -n 70, from a pipe (cat genome.ig)"$'\t'"$PIN sh -c \"cat genome.ig | '$SEQRECAST' - -n 70 > /dev/null\""$'\t'"$PIN sh -c \"cat genome.ig | '$SEQRECAST' -threads 1 - -n 70 > /dev/null\"")
    cont_workload() {  # workload-name cpu-of-busy-1 cpu-of-busy-2 (none: quiet)
        local pids=() c line lab def one
        wl_reset
        for line in "${CONT_PAIRS[@]}"; do
            IFS=$'\t' read -r lab def one <<< "$line"
            wl_add "$lab" 1 "" "$def"
            wl_add "$lab, -threads 1" 1 "" "$one"
        done
        for c in "${@:2}"; do
            [ "$c" = none ] && continue
            taskset -c "$c" sh -c 'while :; do :; done' &
            pids+=($!)
        done
        wl_run "$1" "$RUNS"
        [ ${#pids[@]} -eq 0 ] || { kill "${pids[@]}"; wait "${pids[@]}" 2> /dev/null || true; }
    }
    cont_workload contquiet none none
    cont_workload contspread "$CPU0" "$CPU1"
    cont_workload contone "$CPU0" "$CPU0"
fi

# ---------------------------------------------------------------- report
SEC=$WORK/sections
rm -rf "$SEC"
mkdir -p "$SEC"

# One Markdown table per workload: median, min-max, throughput, the median of
# each row relative to our program's, peak RSS. When the workload has a launch
# overhead row, the ratio uses medians net of that overhead.
# kind: regions (units = rows), bytes (units = input bytes) or none.
table() {  # workload subject-name kind units [label-regex without throughput]
    awk -F'\t' -v wl="$1" -v subj="$2" -v kind="$3" -v units="$4" -v nothru="${5:-^$}" '
    function fmt(us) {
        if (us < 10000) return sprintf("%.2f ms", us / 1000)
        if (us < 1000000) return sprintf("%.1f ms", us / 1000)
        return sprintf("%.2f s", us / 1e6)
    }
    function rate(us,   x) {
        if (us <= 0 || kind == "none") return "-"
        x = units / (us / 1e6)
        if (kind == "bytes") return sprintf("%.0f MB/s", x / 1e6)
        if (x >= 1e6) return sprintf("%.2f M regions/s", x / 1e6)
        if (x >= 1e3) return sprintf("%.1f k regions/s", x / 1e3)
        return sprintf("%.0f regions/s", x)
    }
    $1 == wl {
        if (!($2 in n)) { order[++labels] = $2; role[$2] = $7 }
        v[$2, ++n[$2]] = $4
        if ($5 + 0 > rss[$2]) rss[$2] = $5 + 0
        if ($6 != 0) bad[$2] = $6
    }
    END {
        if (labels == 0) { print "_not run_"; exit }
        for (i = 1; i <= labels; i++) {
            l = order[i]; k = n[l]
            for (a = 1; a <= k; a++) s[a] = v[l, a]
            for (a = 2; a <= k; a++) { x = s[a]; for (b = a - 1; b >= 1 && s[b] > x; b--) s[b + 1] = s[b]; s[b + 1] = x }
            med[l] = (k % 2) ? s[(k + 1) / 2] : (s[k / 2] + s[k / 2 + 1]) / 2
            lo[l] = s[1]; hi[l] = s[k]
            if (role[l] == 1 && ref == "") ref = l
            if (role[l] == 2) ovh = med[l]
        }
        net = (ovh != "")
        h = "| command | median | min - max | throughput | median / " subj "\047s |"
        d = "|---|---:|---:|---:|---:|"
        if (net) { h = h " median net of launch |"; d = d "---:|" }
        print h " peak RSS |"; print d "---:|"
        for (i = 1; i <= labels; i++) {
            l = order[i]
            t = net ? med[l] - ovh : med[l]; if (t < 0) t = 0
            r = net ? med[ref] - ovh : med[ref]
            ratio = (ref == "" || role[l] == 2 || r <= 0) ? "-" : sprintf("%.2f", t / r)
            m = (l in bad) ? "FAILED (status " bad[l] ")" : fmt(med[l])
            cell = l; gsub(/\|/, "\\|", cell)
            row = sprintf("| %s | %s | %s - %s | %s | %s |", cell, m, fmt(lo[l]), fmt(hi[l]), \
                (role[l] == 2 || l ~ nothru) ? "-" : rate(t), ratio)
            if (net) row = row " " (role[l] == 2 ? "-" : fmt(t)) " |"
            print row " " (rss[l] > 0 ? sprintf("%.1f MB", rss[l] / 1024) : "n/a") " |"
        }
    }' "$RES"
}
check_table() {  # check rows: the table of a section's checks, and a blank line
    echo "| check | result |"
    echo "|---|---|"
    [ $# -eq 0 ] || printf '%s\n' "$@"
    echo
}
commands() {  # workload: the exact commands, for whoever wants to rerun one
    local line wl lab cmd
    echo
    echo "<details><summary>commands</summary>"
    echo
    echo '```sh'
    for line in "${CMD_LOG[@]}"; do
        IFS=$'\t' read -r wl lab cmd <<< "$line"
        [ "$wl" = "$1" ] || continue
        cmd=${cmd//\'$EXTRACT\'/extract}
        cmd=${cmd//\'$SEQRECAST\'/seqrecast}
        cmd=${cmd//\'$PROBE\'/regionprobe}
        printf '%s\n' "${cmd//\'$O\//\'out/}"
    done
    echo '```'
    echo
    echo "</details>"
    echo
}
median_us() {  # workload label -> median microseconds of its runs
    awk -F'\t' -v wl="$1" -v l="$2" '$1 == wl && $2 == l { print $4 }' "$RES" | sort -n \
        | awk '{ v[NR] = $1 } END { if (NR) print (NR % 2) ? v[(NR + 1) / 2] : int((v[NR / 2] + v[NR / 2 + 1]) / 2) }'
}
# Median seconds per (x, label) of a family of workloads named prefix<x>.
medians() {  # prefix -> lines "x<TAB>label<TAB>median_s<TAB>min_s<TAB>max_s"
    awk -F'\t' -v p="$1" '
    index($1, p) == 1 && substr($1, length(p) + 1) ~ /^[0-9.e-]+$/ {
        key = substr($1, length(p) + 1) "\t" $2
        if (!(key in n)) order[++keys] = key
        v[key, ++n[key]] = $4 / 1e6
    }
    END {
        for (i = 1; i <= keys; i++) {
            key = order[i]; k = n[key]
            for (a = 1; a <= k; a++) s[a] = v[key, a]
            for (a = 2; a <= k; a++) { x = s[a]; for (b = a - 1; b >= 1 && s[b] > x; b--) s[b + 1] = s[b]; s[b + 1] = x }
            m = (k % 2) ? s[(k + 1) / 2] : (s[k / 2] + s[k / 2 + 1]) / 2
            printf "%s\t%.6f\t%.6f\t%.6f\n", key, m, s[1], s[k]
        }
    }' "$RES"
}
scaling_table() {  # prefix x-header x-format-awk
    medians "$1" | awk -F'\t' -v xh="$2" '
    { if (!($2 in seen)) { seen[$2] = 1; lab[++nl] = $2 }
      if (!($1 in sx)) { sx[$1] = 1; xs[++nx] = $1 }
      m[$1, $2] = $3 }
    END {
        if (nx == 0) { print "_not run_"; exit }
        h = "| " xh; d = "|---:"
        for (j = 1; j <= nl; j++) { h = h " | " lab[j] " (s)"; d = d "|---:" }
        print h " |"; print d "|"
        for (i = 1; i <= nx; i++) {
            r = "| " xs[i]
            for (j = 1; j <= nl; j++) r = r " | " (((xs[i], lab[j]) in m) ? sprintf("%.3f", m[xs[i], lab[j]]) : "-")
            print r " |"
        }
    }'
}
plot() {  # prefix png title xlabel x-transform(awk expr on $1, "" for none)
    local prefix=$1 png=$2 title=$3 xlabel=$4 xform=$5 dat=$WORK/plot.$1 labels l i=0 clauses=""
    have gnuplot || return 0
    medians "$prefix" > "$dat.all"
    [ -s "$dat.all" ] || return 0
    mapfile -t labels < <(cut -f2 "$dat.all" | awk '!seen[$0]++')
    for l in "${labels[@]}"; do
        i=$((i + 1))
        awk -F'\t' -v l="$l" -v sizes="$WORK/sizes.scaling" '
            BEGIN { while ((getline line < sizes) > 0) { split(line, f, " "); gb[f[1]] = f[2] / 1e9 } }
            $2 == l { x = $1; if ("'"$xform"'" == "gb") x = gb[$1]; print x, $3, $4, $5 }' "$dat.all" \
            | sort -g > "$dat.$i"
        clauses+="${clauses:+, }'$dat.$i' using 1:2:3:4 with yerrorlines lw 2 pt 7 title '${l//\'/}'"
    done
    gnuplot <<GP || note "gnuplot failed for $png"
set terminal pngcairo size 900,600 font ",11"
set output '$PLOTDIR/$png'
set title '$title'
set xlabel '$xlabel'
set ylabel 'wall time, s (median, bars: min-max)'
set logscale xy
set offsets graph 0.05, graph 0.05, 0, 0
set grid
set key top left
plot $clauses
GP
}

{
    echo "| | |"
    echo "|---|---|"
    echo "| date | $(date -u '+%Y-%m-%d %H:%M UTC') |"
    echo "| commit | $(git -C "$ROOT" rev-parse --short HEAD 2>/dev/null || echo unknown)$(git -C "$ROOT" diff --quiet HEAD 2>/dev/null || echo ' (with local changes)') |"
    echo "| CPU | $(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo), $(nproc) cores available |"
    echo "| memory | $(awk '/MemTotal/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo) |"
    echo "| system | $(. /etc/os-release 2>/dev/null && echo "$PRETTY_NAME"), kernel $(uname -r) |"
    echo "| genome | scale $SCALE: $(printf "%'d" "$GENOME_BP" 2>/dev/null || echo "$GENOME_BP") bp, FASTA $GENOME_BYTES bytes, IG $IG_BYTES bytes |"
    echo "| regions | $REGIONS rows of 50-2,000 positions, about half on the reverse strand; flanks: $FLANK_REGIONS rows |"
    echo "| runs | $RUNS per command, alternating; start-up $STARTUP_RUNS |"
    echo "| timing | wall clock of sh -c under /usr/bin/time -v (which gives the peak RSS); medians over the runs |"
    echo "| extract, seqrecast | $BUILD_DESC |"
    for p in "${PEERS[@]}"; do
        v="not installed"
        if have "$p"; then
            case $p in
                seqkit) v=$(seqkit version 2>&1 | head -1 || true) ;;
                seqtk) v=$(seqtk 2>&1 | awk '/^Version/ { print "seqtk " $2 }' || true) ;;
                *) v=$("$p" --version 2>&1 | head -1 || true) ;;
            esac
        fi
        echo "| $p | ${v:-installed} |"
    done
} > "$SEC/machine.md"

{
    echo "| check | result |"
    echo "|---|---|"
    [ ${#CHECKS[@]} -eq 0 ] || printf '%s\n' "${CHECKS[@]}"
    [ ${#CHECKS[@]} -gt 0 ] || echo "| (no peer available) | not checked |"
    echo
    echo "Letters are compared after upper-casing and dropping headers and line breaks;"
    echo "the re-flow checks compare whole files."
} > "$SEC/checks.md"

{ table cold extract regions "$REGIONS" "index build only"; commands cold; } > "$SEC/cold.md"
{
    table warm extract regions "$REGIONS" "floor"
    commands warm
    if [ ${#MEM_SPLIT[@]} -gt 0 ]; then
        echo "Memory once every row is extracted (the map through a FIFO held open): RssAnon is the run's own memory, RssFile the mapped pages (page cache, shared; the database and the program), VmHWM the peak of both:"
        echo
        echo "| workload | command | memory |"
        echo "|---|---|---|"
        printf '%s\n' "${MEM_SPLIT[@]}"
        echo
    fi
} > "$SEC/warm.md"
{ table flanks extract regions "$FLANK_REGIONS"; commands flanks; } > "$SEC/flanks.md"
{
    table startup extract none 0
    commands startup
    if [ -n "$HYPERFINE_MD" ]; then
        echo "The same one-region commands timed by hyperfine (no shell, $STARTUP_RUNS runs each, one command after the other):"
        echo
        echo "$HYPERFINE_MD"
        echo
    fi
    echo "No index file (every run starts without one; chrY is the last sequence, so its lookup reads the whole genome):"
    echo
    table noindex extract none 0
    us=$(median_us noindex "extract, chrY, no index file")
    if [ -n "$us" ] && [ "$us" -gt 0 ]; then
        awk -v b="$GENOME_BYTES" -v us="$us" \
            'BEGIN { printf "\nextract finds chrY, the last header, through %.0f MB of FASTA at %.0f MB/s (index write and process start included).\n", b / 1e6, b / us }'
    fi
    commands noindex
} > "$SEC/startup.md"
{
    echo "Whole genome ($IG_BYTES bytes of IG for seqrecast, $GENOME_BYTES bytes of FASTA for the others):"
    echo
    table recast seqrecast bytes "$GENOME_BYTES"
    commands recast
    if [ "$FRAG_BYTES" -gt 0 ]; then
        echo "The $REGIONS extracted fragments ($FRAG_BYTES bytes of IG; FASTA with 60 letters a line for the others):"
        echo
        table recastfrag seqrecast bytes "$FRAG_BYTES"
        commands recastfrag
    else
        echo "The extracted fragments: _not run (no output of extract)_"
    fi
} > "$SEC/recast.md"
{
    if [ "$SCALING" = 1 ]; then
        plot regions scaling-regions.png "Warm index: wall time against regions (scale $SCALE)" "regions" ""
        plot coldsize scaling-genome-cold.png "No index: 10,000 regions against genome size" "genome FASTA size, GB" gb
        plot recastsize scaling-genome-recast.png "Re-flow to 70 columns against genome size" "genome FASTA size, GB" gb
        echo "Warm index, regions of the main genome:"
        echo
        scaling_table regions "regions"
        echo
        echo '![regions](scaling-regions.png)'
        echo
        echo "No index file, 10,000 regions (index search or build plus fetch), against the genome scale:"
        echo
        scaling_table coldsize "scale"
        echo
        echo '![cold](scaling-genome-cold.png)'
        echo
        echo "Re-flow of the whole genome to 70 columns, against the genome scale:"
        echo
        scaling_table recastsize "scale"
        echo
        echo '![recast](scaling-genome-recast.png)'
    else
        echo "_not run (--quick or --no-scaling)_"
    fi
} > "$SEC/scaling.md"
{
    if [ ${#NOTES[@]} -gt 0 ]; then printf -- '- %s\n' "${NOTES[@]}"; else echo "- none"; fi
    if [ ${#FAILURES[@]} -gt 0 ]; then printf -- '- **FAILURE**: %s\n' "${FAILURES[@]}"; fi
} > "$SEC/notes.md"

# A run that rewrites only some sections keeps its notes in them.
section_notes() {
    [ "$PLAIN" = 0 ] || return 0
    echo "Notes of this run:"
    echo
    if [ ${#NOTES[@]} -gt 0 ]; then printf -- '- %s\n' "${NOTES[@]}"; else echo "- none"; fi
    if [ ${#FAILURES[@]} -gt 0 ]; then printf -- '- **FAILURE**: %s\n' "${FAILURES[@]}"; fi
}
{
    if [ "$GZ_RUN" = 1 ]; then
        echo "Run of $(date -u '+%Y-%m-%d %H:%M UTC'), commit $(git -C "$ROOT" rev-parse --short HEAD 2>/dev/null || echo unknown), scale $SCALE, $RUNS runs."
        echo "The genome compressed with \`bgzip -@2\` ($(stat -c %s genome.fa.gz) bytes) and with \`gzip\` ($(stat -c %s genome.gzip.fa.gz) bytes); $GENOME_BYTES bytes of FASTA inside."
        echo
        echo "| check | result |"
        echo "|---|---|"
        [ ${#CHECKS_GZ[@]} -eq 0 ] || printf '%s\n' "${CHECKS_GZ[@]}"
        echo
        echo "$GZ_REGIONS random regions, name index and block index present:"
        echo
        table gzwarm "extract on genome.fa.gz" regions "$GZ_REGIONS"
        commands gzwarm
        echo "No index files: one region on chrY, the last sequence, so that the whole text is searched (throughput: bytes of text):"
        echo
        table gzcold "extract chrY on genome.fa.gz, no index files" bytes "$GENOME_BYTES"
        commands gzcold
        echo "Re-flow to 70 columns of the blocked gzip genome (throughput: bytes of text):"
        echo
        table gzrecastbgzf "seqrecast -n 70" bytes "$GENOME_BYTES"
        commands gzrecastbgzf
        echo "Re-flow to 70 columns of the plain gzip genome:"
        echo
        table gzrecastgzip "seqrecast -n 70" bytes "$GENOME_BYTES"
        commands gzrecastgzip
        section_notes
    else
        echo "_not run (--no-compressed, or bgzip missing)_"
    fi
} > "$SEC/compressed.md"

{
    if [ "$FMT_RUN" = 1 ]; then
        echo "Run of $(date -u '+%Y-%m-%d %H:%M UTC'), commit $(git -C "$ROOT" rev-parse --short HEAD 2>/dev/null || echo unknown), scale $SCALE, $RUNS runs; the $REGIONS regions of the warm workload as map rows, BED (named, with strands) and region strings."
        echo
        check_table "${CHECKS_FMT[@]}"
        table formats "extract regions.map (IG)" regions "$REGIONS"
        commands formats
        echo
        echo "Whole records by name: 5,729 hairpin-sized records (40-179 letters), and the first sequence of the genome."
        echo
        table records "extract -R hairpin names" none 0
        commands records
        section_notes
    else
        echo "_not run_"
    fi
} > "$SEC/formats.md"

{
    if [ "$ANN_RUN" = 1 ]; then
        echo "Run of $(date -u '+%Y-%m-%d %H:%M UTC'), commit $(git -C "$ROOT" rev-parse --short HEAD 2>/dev/null || echo unknown), scale $SCALE, $RUNS runs; a generated annotation (\`bench/gen_annotation.cpp\`: $ANN_COUNTS, both strands) as GFF3, GTF and BED12. Letters are compared by transcript name (the tools write in orders of their own). seqkit has no spliced extraction (\`seqkit subseq --gtf\` writes each feature apart), so it has no row."
        echo
        check_table "${CHECKS_ANN[@]}"
        table annotations "extract ann.gff3 (exons, IG)" none 0
        commands annotations
        section_notes
    else
        echo "_not run_"
    fi
} > "$SEC/annotations.md"

{
    if [ "$CONT_RUN" = 1 ]; then
        echo "Run of $(date -u '+%Y-%m-%d %H:%M UTC'), commit $(git -C "$ROOT" rev-parse --short HEAD 2>/dev/null || echo unknown), scale $SCALE, $REGIONS regions, $RUNS runs, each program on CPUs $CPU0 and $CPU1 (\`taskset\`); median wall times, the placements alternated run by run within each one."
        echo
        echo "| program | placement of two busy processes | default | -threads 1 | default / -threads 1 |"
        echo "|---|---|---:|---:|---:|"
        for line in "${CONT_PAIRS[@]}"; do
            IFS=$'\t' read -r lab def one <<< "$line"
            for wp in "contquiet:none (quiet)" "contspread:one on each core" "contone:both on CPU $CPU0"; do
                a=$(median_us "${wp%%:*}" "$lab"); b=$(median_us "${wp%%:*}" "$lab, -threads 1")
                [ -n "$a" ] && [ -n "$b" ] || continue
                awk -v l="$lab" -v w="${wp#*:}" -v a="$a" -v b="$b" \
                    'BEGIN { printf "| %s | %s | %.1f ms | %.1f ms | %.2f |\n", l, w, a / 1000, b / 1000, (b > 0 ? a / b : 0) }'
            done
        done
        echo
        echo "Busy processes: \`taskset -c CPU sh -c 'while :; do :; done'\`."
        commands contone
        section_notes
    else
        echo "_not run (--quick, --no-contention, or taskset missing)_"
    fi
} > "$SEC/contention.md"

# Each section of the results file sits between <!-- BEGIN name --> and
# <!-- END name -->; only those parts are rewritten.
SECTIONS=()
[ "$PLAIN" = 0 ] || SECTIONS=(machine checks cold warm flanks startup recast scaling notes)
[ "$FMT_RUN" = 0 ] || SECTIONS+=(formats)
[ "$ANN_RUN" = 0 ] || SECTIONS+=(annotations)
[ "$GZ_RUN" = 0 ] || SECTIONS+=(compressed)
[ "$CONT_RUN" = 0 ] || SECTIONS+=(contention)
if [ ! -f "$OUT" ]; then
    {
        echo "# Benchmark results"
        echo
        echo "Made by \`bash bench/run.sh${ARGS:+ $ARGS}\`."
        for s in "${SECTIONS[@]}"; do
            printf '\n## %s\n\n<!-- BEGIN %s -->\n<!-- END %s -->\n' "$s" "$s" "$s"
        done
    } > "$OUT"
fi
for s in "${SECTIONS[@]}"; do
    grep -q "^<!-- BEGIN $s -->\$" "$OUT" \
        || printf '\n## %s\n\n<!-- BEGIN %s -->\n<!-- END %s -->\n' "$s" "$s" "$s" >> "$OUT"
done
# Sections this run did not make keep what an earlier run wrote.
awk -v dir="$SEC" -v made="${SECTIONS[*]}" '
    BEGIN { k = split(made, m, " "); for (i = 1; i <= k; i++) mine[m[i]] = 1 }
    /^<!-- BEGIN [a-z]+ -->$/ && ($3 in mine) {
        print; name = $3; f = dir "/" name ".md"; skip = 1
        while ((getline line < f) > 0) print line
        close(f); next
    }
    /^<!-- END [a-z]+ -->$/ { skip = 0 }
    !skip { print }' "$OUT" > "$OUT.tmp" && mv "$OUT.tmp" "$OUT"

say "results: $OUT"
if [ ${#FAILURES[@]} -gt 0 ]; then
    printf 'bench: FAILED: %s\n' "${FAILURES[@]}" >&2
    exit 1
fi
echo "bench: all checks passed" >&2
