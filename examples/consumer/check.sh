#!/bin/sh
# Installs the library from an existing build into a temporary prefix, builds
# the example against it through CMake and through pkg-config, and checks
# what both print on the bundled database.
#   examples/consumer/check.sh BUILD_DIR
set -eu
build=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" >/dev/null
cp "$here/../demo_db.fa" "$work/db.fa"
expected='>lambda_b FRAGMENT 5060 -> 5001
GCGGTACCGGAGGATGGCAGCGTGATTTCACGGTCGAGCGTCAGCGTCCGGGTCTGGCTG
60 letters, 12000 long'

cmake -S "$here" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/cmake" >/dev/null
got=$("$work/cmake/consumer" "$work/db.fa" lambda_b 5060 5001)
[ "$got" = "$expected" ] || { printf 'CMake consumer printed:\n%s\n' "$got" >&2; exit 1; }

pcdir=$(dirname "$(find "$work/prefix" -name seqtools.pc)")
PKG_CONFIG_PATH=$pcdir make -s -C "$here" OUT="$work/consumer-pc" >/dev/null
got=$(LD_LIBRARY_PATH="$pcdir/.." "$work/consumer-pc" "$work/db.fa" lambda_b 5060 5001)
[ "$got" = "$expected" ] || { printf 'pkg-config consumer printed:\n%s\n' "$got" >&2; exit 1; }
echo "consumer: built and ran through CMake and pkg-config"
