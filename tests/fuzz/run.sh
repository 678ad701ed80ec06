#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time,
# starting from its committed seed corpus. Any crash, leak, sanitizer report,
# broken invariant or hang fails the run; the input that caused it is left in
# the work directory and printed.
#
# usage: tests/fuzz/run.sh [SECONDS_PER_TARGET] [TARGET...]
#   SECONDS_PER_TARGET  default 30
#   TARGET              fuzz_seqread fuzz_idx fuzz_cdb fuzz_seqrecast fuzz_extract
#                       fuzz_annotation fuzz_gzstream fuzz_bgzfdb (default: all)
# environment: FUZZ_BUILD_DIR (default build-fuzz), FUZZ_JOBS (targets run at once, default 1)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
seconds=${1:-30}
[ $# -gt 0 ] && shift
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}
jobs=${FUZZ_JOBS:-1}

# clang with the fuzzer runtime (Debian: clang, libclang-rt-14-dev).
probe='extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }'
if ! command -v clang++ >/dev/null 2>&1 ||
   ! echo "$probe" | clang++ -x c++ -fsanitize=fuzzer - -o /dev/null >/dev/null 2>&1; then
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq clang libclang-rt-14-dev
fi

targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(fuzz_seqread fuzz_idx fuzz_cdb fuzz_seqrecast fuzz_extract fuzz_annotation fuzz_gzstream fuzz_bgzfdb)

cmake -S "$root" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSEQ_FUZZ=ON -DSEQ_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target "${targets[@]}"

export ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"

run_one() {
  local t=$1
  local work="$build/fuzz-work/$t"
  mkdir -p "$work/corpus"
  rm -f "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/oom-*
  # New inputs go to the work corpus; the committed seeds are only read.
  # Standard streams of the code under test are closed (the programs report
  # every unknown name), the fuzzer's own reports still come through.
  if "$build/tests/fuzz/$t" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
       -max_len=65536 -close_fd_mask=3 -print_final_stats=1 -artifact_prefix="$work/" \
       "$work/corpus" "$root/tests/fuzz/corpus/${t#fuzz_}" </dev/null >"$work/log" 2>&1; then
    echo "$t: $(grep -E 'stat::number_of_executed_units' "$work/log" | awk '{print $2}') executions, no findings"
  else
    echo "$t: FAILED (log: $work/log)"
    tail -n 60 "$work/log"
    for f in "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/oom-*; do
      [ -e "$f" ] && { echo "input $f:"; od -c "$f" | head -n 20; }
    done
    return 1
  fi
}

status=0
pids=()
for t in "${targets[@]}"; do
  run_one "$t" &
  pids+=($!)
  if [ ${#pids[@]} -ge "$jobs" ]; then
    wait "${pids[0]}" || status=1
    pids=("${pids[@]:1}")
  fi
done
for p in "${pids[@]}"; do
  wait "$p" || status=1
done
exit $status
