#!/usr/bin/env bash
# The wizard's install against the silent install of the same setup file, side by side in one run:
# the small corpus (10,000 files of 50 to 4,096 bytes, the same corpus as install_vs_peer.sh makes)
# in one setup file written by make_bench_setup --wizard. Started plainly it installs silently;
# started with /V it shows the wizard's progress page (current file, percentage, bar), installs there
# and ends by itself. Both run under Wine on one Xvfb display, each in a fresh copy of one template
# prefix; runs alternate so that drift of the machine hits both alike. Goal: wizard/silent <= 1.15.
#
#   bench/wizard_vs_silent.sh [--runs N] [--work DIR]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
runs=5
work=${TMPDIR:-/tmp}/kestrin-wizard-bench
. "$root/bench/options.sh" "$@"
for tool in wine wineserver Xvfb python3; do
  command -v "$tool" >/dev/null || { echo "missing: $tool (scripts/bootstrap installs it)" >&2; exit 1; }
done
bench_tool=${MAKE_BENCH_SETUP:-$root/build/host/bench/make_bench_setup}
stub=${KESTRIN_STUB:-$root/build/stubs/setup.exe}
if [ ! -x "$bench_tool" ] || [ ! -f "$stub" ]; then
  echo "building the stub and the bench tool (scripts/build)..."
  "$root/scripts/build"
fi
# The small corpus of the peer benchmarks (bench/lib.sh).
# shellcheck source=bench/lib.sh
source "$root/bench/lib.sh"
corpus=$(bench_corpus small)
setup=$work/setup.exe
"$bench_tool" "$stub" "$corpus" "$setup" --wizard >"$logs/build.log" 2>&1 || { cat "$logs/build.log"; exit 1; }

# ---- Display and Wine ------------------------------------------------------------------------------
exec 4>"$work/display"
Xvfb -displayfd 4 -screen 0 1024x768x24 -nolisten tcp >"$logs/xvfb.log" 2>&1 &
xvfb=$!
exec 4>&-
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$work/display")"
export WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree,mshtml=" HOME=$work/home
shm_free=$(df -Pk /dev/shm 2>/dev/null | awk 'NR == 2 {print $4}')
wine_dir=$work/wine
[ "${shm_free:-0}" -gt $((3 * 1024 * 1024)) ] && wine_dir=/dev/shm/kestrin-wizard-bench-wine
template=$wine_dir/template
run_prefix=$wine_dir/run
if [ ! -f "$template/.kestrin-ready" ]; then
  echo "making the template Wine prefix in $wine_dir..."
  rm -rf "$template"
  mkdir -p "$wine_dir"
  WINEPREFIX=$template wine wineboot -i >"$logs/template.log" 2>&1
  WINEPREFIX=$template wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f \
    >>"$logs/template.log" 2>&1
  WINEPREFIX=$template wineserver -w
  cp /usr/share/wine/fonts/*.ttf "$template/drive_c/windows/Fonts/" 2>/dev/null || true
  touch "$template/.kestrin-ready"
fi
cleanup() {
  [ -d "$run_prefix" ] && { WINEPREFIX=$run_prefix wineserver -k >/dev/null 2>&1 || true; }
  rm -rf "$run_prefix"
  kill "$xvfb" 2>/dev/null || true
}
trap cleanup EXIT

fresh() {
  if [ -d "$run_prefix" ]; then
    WINEPREFIX=$run_prefix wineserver -k >>"$logs/prepare.log" 2>&1 || true
    WINEPREFIX=$run_prefix wineserver -w >>"$logs/prepare.log" 2>&1 || true
  fi
  rm -rf "$run_prefix"
  cp -a "$template" "$run_prefix"
  cp "$setup" "$run_prefix/drive_c/setup.exe"
  WINEPREFIX=$run_prefix wineserver -p >>"$logs/prepare.log" 2>&1
  WINEPREFIX=$run_prefix wine cmd /c exit >>"$logs/prepare.log" 2>&1
}

# time_run NAME ARGS... -> seconds on stdout; fails when the install is not complete
time_run() {
  local name=$1
  shift
  fresh
  local t0 t1 code
  t0=$(date +%s%N)
  set +e
  WINEPREFIX=$run_prefix timeout 600 wine 'C:\setup.exe' "$@" >"$logs/run-$name.log" 2>&1
  code=$?
  set -e
  t1=$(date +%s%N)
  local count
  count=$(find "$run_prefix/drive_c/Program Files/Kestrin Bench" -type f 2>/dev/null | wc -l)
  if [ "$code" != 0 ] || [ "$count" != 10000 ]; then
    echo "$name: exit code $code, $count files installed (want 10000)" >&2
    return 1
  fi
  python3 -c "print(($t1 - $t0) / 1e9)"
}

silent=()
wizard=()
for ((i = 1; i <= runs; i++)); do
  echo "run $i of $runs..."
  silent+=("$(time_run silent-$i)")
  wizard+=("$(time_run wizard-$i /V)")
done
python3 - "$runs" "$(stat -c %s "$setup")" "${silent[@]}" "${wizard[@]}" <<'PY'
import statistics, sys
runs, size = int(sys.argv[1]), int(sys.argv[2])
t = [float(x) for x in sys.argv[3:]]
s, w = t[:runs], t[runs:]
sd = lambda v: statistics.stdev(v) if len(v) > 1 else 0.0
print()
print("10,000 small files, one setup file (%d bytes), %d runs each under Wine, fresh prefix per run" % (size, runs))
row = "%-22s %8s %8s %8s   %s"
print(row % ("", "mean s", "sd", "min s", "runs"))
for name, v in (("silent install", s), ("wizard install (/V)", w)):
    print(row % (name, "%.3f" % statistics.mean(v), "%.3f" % sd(v), "%.3f" % min(v), " ".join("%.2f" % x for x in v)))
# On a shared machine the fastest runs are the least disturbed ones.
print("wizard/silent: %.3f by mean, %.3f by minimum (goal <= 1.15)" % (statistics.mean(w) / statistics.mean(s),
                                                                      min(w) / min(s)))
PY
