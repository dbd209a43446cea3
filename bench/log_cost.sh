#!/usr/bin/env bash
# The cost of the run log: the silent install of the many-small corpus of bench/install_vs_peer.sh
# (10,000 files of 50 to 4,096 bytes) without and with /LOG, in one session of this script, the two
# kinds interleaved run by run (plain, logged, plain, logged, ...) so that the drift of a busy machine
# falls on both alike. Each run installs into a fresh copy of one template Wine prefix with a warm
# persistent wineserver, as install_vs_peer.sh does; only the install itself is timed. After each run
# the installed tree is compared with the corpus, and a logged run's log must hold one line per file.
# Prints the median and mean of each kind, of the wall time and of the setup process's CPU time (which
# hardly moves with the load of a shared machine), and the ratios of the medians, logged / plain (goal:
# <= 1.05).
#
#   bench/log_cost.sh [--runs N] [--work DIR]
#
# Environment: MAKE_BENCH_SETUP (default build/host/bench/make_bench_setup), KESTRIN_STUB (default
# build/stubs/setup.exe); both are built with scripts/build when missing.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
runs=5
work=${TMPDIR:-/tmp}/kestrin-peer-bench
. "$root/bench/options.sh" "$@"
for tool in wine wineserver python3; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done

bench_tool=${MAKE_BENCH_SETUP:-$root/build/host/bench/make_bench_setup}
stub=${KESTRIN_STUB:-$root/build/stubs/setup.exe}
if [ ! -x "$bench_tool" ] || [ ! -f "$stub" ]; then
  echo "building the stub and the bench tool (scripts/build)..."
  "$root/scripts/build"
fi

# The corpora of the peer benchmarks (bench/lib.sh), so both always agree.
# shellcheck source=bench/lib.sh
source "$root/bench/lib.sh"
mkdir -p "$work/setups"
corpus=$(bench_corpus small)
want=$(cd "$corpus" && find . -type f | wc -l)
want_sum=$(cd "$corpus" && find . -type f -print0 | sort -z | xargs -0 sha256sum | sha256sum | cut -d' ' -f1)

out=$work/setups/log-cost
mkdir -p "$out"
"$bench_tool" "$stub" "$corpus" "$out/setup.exe" >"$logs/build-log-cost.log" 2>&1 ||
  { cat "$logs/build-log-cost.log"; exit 1; }

# ---- Wine --------------------------------------------------------------------------------------------
export WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="winemenubuilder.exe=d" HOME=$work/home
unset DISPLAY WAYLAND_DISPLAY
shm_free=$(df -Pk /dev/shm 2>/dev/null | awk 'NR == 2 {print $4}')
if [ "${shm_free:-0}" -gt $((3 * 1024 * 1024)) ]; then wine_dir=/dev/shm/kestrin-log-cost-wine; else wine_dir=$work/wine-log; fi
template=$wine_dir/template
run_prefix=$wine_dir/run
if [ ! -f "$template/.kestrin-ready" ]; then
  echo "making the template Wine prefix in $wine_dir..."
  rm -rf "$template"
  mkdir -p "$wine_dir"
  WINEPREFIX=$template wine wineboot -i >"$logs/log-cost-template.log" 2>&1
  WINEPREFIX=$template wineserver -w
  touch "$template/.kestrin-ready"
fi
stop_wine() { [ -d "$run_prefix" ] && WINEPREFIX=$run_prefix wineserver -k >/dev/null 2>&1 || true; }
cleanup() {
  stop_wine
  [ -d "$run_prefix" ] && { WINEPREFIX=$run_prefix wineserver -w >/dev/null 2>&1 || true; }
  rm -rf "$wine_dir"
}
trap cleanup EXIT

fresh() {
  export WINEPREFIX=$run_prefix
  if [ -d "$run_prefix" ]; then
    wineserver -k >>"$logs/log-cost-prepare.log" 2>&1 || true
    wineserver -w >>"$logs/log-cost-prepare.log" 2>&1 || true
  fi
  rm -rf "$run_prefix"
  cp -a "$template" "$run_prefix"
  sync -f "$run_prefix"
  wineserver -p >>"$logs/log-cost-prepare.log" 2>&1
  wine cmd /c exit >>"$logs/log-cost-prepare.log" 2>&1
}

# ---- Runs --------------------------------------------------------------------------------------------
times=$work/log-cost-times.tsv
: >"$times"
for ((i = 0; i < runs; i++)); do
  for kind in plain logged; do
    fresh
    args=()
    [ "$kind" = logged ] && args=("/LOG=C:\\setup.log")
    # Wall time, and the CPU time of the setup process itself (user + system, from the rusage of the
    # waited-for child): the second hardly moves when other work loads the machine.
    read -r wall cpu < <(cd "$out" && python3 - "${args[@]}" 3>"$logs/log-cost-run.log" <<'PY'
import os, resource, subprocess, sys, time
t0 = time.monotonic()
rc = subprocess.call(["wine", "setup.exe"] + sys.argv[1:], stdout=3, stderr=3)
wall = time.monotonic() - t0
r = resource.getrusage(resource.RUSAGE_CHILDREN)
if rc != 0:
    sys.exit("setup.exe exited with %d" % rc)
print("%d %d" % (wall * 1e6, (r.ru_utime + r.ru_stime) * 1e6))
PY
) || { echo "the $kind run failed" >&2; exit 1; }
    installed="$run_prefix/drive_c/Program Files/Kestrin Bench"
    got=$(cd "$installed" && find . -type f | wc -l)
    got_sum=$(cd "$installed" && find . -type f -print0 | sort -z | xargs -0 sha256sum | sha256sum | cut -d' ' -f1)
    [ "$got" = "$want" ] && [ "$got_sum" = "$want_sum" ] ||
      { echo "run $i ($kind): installed tree differs: $got files (want $want)" >&2; exit 1; }
    if [ "$kind" = logged ]; then
      lines=$(grep -c ': installed' "$run_prefix/drive_c/setup.log" || true)
      [ "$lines" = "$want" ] || { echo "run $i: the log has $lines item lines (want $want)" >&2; exit 1; }
      grep -q '^exit code: 0' "$run_prefix/drive_c/setup.log" || { echo "run $i: the log has no exit code" >&2; exit 1; }
    fi
    printf '%s\t%s\t%s\n' "$kind" "$wall" "$cpu" >>"$times"
    stop_wine
  done
done

python3 - "$times" "$want" <<'PY'
import statistics, sys
t = {("plain", 0): [], ("logged", 0): [], ("plain", 1): [], ("logged", 1): []}
for line in open(sys.argv[1]):
    kind, wall, cpu = line.split()
    t[(kind, 0)].append(int(wall) / 1e6)
    t[(kind, 1)].append(int(cpu) / 1e6)
n = len(t[("plain", 0)])
print("Silent install of %s small files under Wine, %d runs of each, interleaved" % (sys.argv[2], n))
for m, what in ((0, "wall"), (1, "cpu ")):
    for kind in ("plain", "logged"):
        v = t[(kind, m)]
        print("%s %-7s median %.3f s  mean %.3f s  min %.3f s  max %.3f s  (%s)" % (
            what, kind, statistics.median(v), statistics.mean(v), min(v), max(v), " ".join("%.3f" % x for x in v)))
    ratio = statistics.median(t[("logged", m)]) / statistics.median(t[("plain", m)])
    print("%s logged / plain (medians): %.3f  (goal <= 1.05: %s)" % (what, ratio, "met" if ratio <= 1.05 else "NOT met"))
PY
