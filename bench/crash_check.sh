#!/usr/bin/env bash
# Kills a silent install of the small corpus (kill -9) at random moments and checks that every file
# under a target name is complete: what a crash may leave is temporary files, never a partial target.
#   bench/crash_check.sh [--runs N] [--work DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=${TMPDIR:-/tmp}/kestrin-peer-bench
runs=8
. "$root/bench/options.sh" "$@"
bench_tool=${MAKE_BENCH_SETUP:-$root/build/host/bench/make_bench_setup}
stub=${KESTRIN_STUB:-$root/build/stubs/setup.exe}
[ -x "$bench_tool" ] && [ -f "$stub" ] || "$root/scripts/build"
. "$root/bench/lib.sh"
corpus=$(bench_corpus small)
mkdir -p "$work/crash"
"$bench_tool" "$stub" "$corpus" "$work/crash/setup.exe" >"$logs/crash-make.log" 2>&1
wine_init kestrin-peer-bench
failed=0
for ((i = 0; i < runs; i++)); do
  fresh_prefix
  delay=$(python3 -c "import random; print('%.2f' % random.uniform(0.1, 0.8))")
  (cd "$work/crash" && WINEPREFIX=$run_prefix exec wine setup.exe >/dev/null 2>&1) &
  sleep "$delay"
  pkill -9 -f 'setup.exe' || true
  { wait; } 2>/dev/null || true
  stop_wine
  result=$(python3 - "$run_prefix/drive_c/Program Files/Kestrin Bench" "$corpus" <<'PY'
import os, sys
target, corpus = sys.argv[1:]
complete = partial = temps = 0
for d, _, files in os.walk(target):
    for f in files:
        p = os.path.join(d, f)
        if ".$$" in p:
            temps += 1
            continue
        want = os.path.join(corpus, os.path.relpath(p, target))
        if os.path.exists(want) and open(p, "rb").read() == open(want, "rb").read():
            complete += 1
        else:
            partial += 1
print(complete, partial, temps)
PY
)
  read -r complete partial temps <<<"$result"
  echo "run $((i + 1)): killed after ${delay} s: $complete complete files, $partial partial, $temps temporary"
  [ "$partial" = 0 ] || failed=1
done
[ "$failed" = 0 ] && echo "no partial file under a target name" || { echo "a partial file was found"; exit 1; }
