#!/usr/bin/env bash
# Build time of one project with two kestrin binaries, alternated run by run so that a shared machine's load
# falls on both alike: mean wall and user seconds of each, and the ratio B/A.
#   bench/build_ab.sh KESTRIN_A KESTRIN_B PROJECT [RUNS]     (default 6 runs each; KESTRIN_STUB for the stub)
# The mixed corpus of bench/build_vs_peer.sh is a good PROJECT: /tmp/kestrin-peer-bench/builds/mixed/kestrin-zlib.toml
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
a=$1 b=$2 project=$3 runs=${4:-6}
stub=${KESTRIN_STUB:-$root/build/stubs/setup.exe}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
for ((i = 0; i < runs; ++i)); do
  for side in a b; do
    bin=$a; [ $side = b ] && bin=$b
    /usr/bin/time -f "%e %U" -a -o "$out/$side" "$bin" build -q --stub "$stub" -o "$out/setup-$side.exe" "$project"
  done
done
cmp -s "$out/setup-a.exe" "$out/setup-b.exe" && same=identical || same=DIFFERENT
awk -v same=$same 'FNR == 1 { f++ } { wall[f] += $1; user[f] += $2; n[f]++ }
  END { printf "A: %.2f s wall, %.2f s user\nB: %.2f s wall, %.2f s user\nB/A: %.3f wall, %.3f user; outputs %s\n",
        wall[1]/n[1], user[1]/n[1], wall[2]/n[2], user[2]/n[2], (wall[2]/n[2])/(wall[1]/n[1]), (user[2]/n[2])/(user[1]/n[1]), same }' \
  "$out/a" "$out/b"
