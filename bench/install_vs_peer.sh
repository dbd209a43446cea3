#!/usr/bin/env bash
# Silent install time of our setup file against a peer installer (NSIS, zlib, non-solid) for the same
# files, each run under Wine in a fresh copy of one template prefix. Two corpora, made deterministically:
#   mixed  about 100 MB in 2,000 files in nested folders: text, random-ish binary, repetitive data
#   small  10,000 small files
# For each corpus and installer: build the setup file, time the silent install (hyperfine when present,
# else a loop), check that the installed tree equals the corpus (file count and a checksum of the tree),
# and print a table with both times, the ratio kestrin/NSIS and the setup file sizes.
#
#   bench/install_vs_peer.sh [--runs N] [--corpus mixed|small|all] [--work DIR] [--wine-dir DIR] [--compare peer|rollback]
#
# --compare rollback times our setup file against the same one with rollback on (the run-options record
# that builder-made files carry), in the same run, instead of against the peer: the cost of rollback.
#
# The Wine prefixes go to /dev/shm when it has room (tmpfs: no writeback of the prefix copy into the timed
# run, and far less noise from other work on the disk), else below the work folder.
# Environment: MAKE_BENCH_SETUP (the bench tool; default build/host/bench/make_bench_setup),
# KESTRIN_STUB (default build/stubs/setup.exe). Both are built with scripts/build when missing.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
runs=3
which_corpus=all
work=${TMPDIR:-/tmp}/kestrin-peer-bench
wine_dir=
compare=peer
while [ $# -gt 0 ]; do
  case "$1" in
    --compare) compare=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --corpus) which_corpus=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --wine-dir) wine_dir=$2; shift 2 ;;
    -h|--help) awk 'NR > 1 && /^#/ {sub(/^# ?/, ""); print; next} NR > 1 {exit}' "$0"; exit 0 ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
  esac
done
case "$which_corpus" in mixed) corpora=(mixed) ;; small) corpora=(small) ;; all) corpora=(mixed small) ;;
  *) echo "--corpus must be mixed, small or all" >&2; exit 2 ;; esac

case "$compare" in peer) second=nsis ;; rollback) second=kestrin-rollback ;;
  *) echo "--compare must be peer or rollback" >&2; exit 2 ;; esac
tools=(wine wineserver python3)
[ "$compare" = peer ] && tools+=(makensis)
for tool in "${tools[@]}"; do
  command -v "$tool" >/dev/null ||
    { echo "missing: $tool (Debian: apt-get install wine wine32 nsis python3)" >&2; exit 1; }
done

bench_tool=${MAKE_BENCH_SETUP:-$root/build/host/bench/make_bench_setup}
stub=${KESTRIN_STUB:-$root/build/stubs/setup.exe}
if [ ! -x "$bench_tool" ] || [ ! -f "$stub" ]; then
  echo "building the stub and the bench tool (scripts/build)..."
  "$root/scripts/build"
fi
[ -x "$bench_tool" ] || { echo "no bench tool at $bench_tool" >&2; exit 1; }
[ -f "$stub" ] || { echo "no stub at $stub" >&2; exit 1; }

. "$root/bench/lib.sh"
mkdir -p "$work/setups"
for c in "${corpora[@]}"; do bench_corpus "$c" >/dev/null; done

# ---- Setup files -------------------------------------------------------------------------------------
for c in "${corpora[@]}"; do
  out=$work/setups/$c
  mkdir -p "$out"
  echo "building the $c setup files..."
  "$bench_tool" "$stub" "$(corpus_dir "$c")" "$out/setup.exe" >"$logs/build-kestrin-$c.log" 2>&1 ||
    { cat "$logs/build-kestrin-$c.log"; exit 1; }
  if [ "$compare" = rollback ]; then
    "$bench_tool" "$stub" "$(corpus_dir "$c")" "$out/setup-rollback.exe" --rollback \
      >"$logs/build-kestrin-rollback-$c.log" 2>&1 || { cat "$logs/build-kestrin-rollback-$c.log"; exit 1; }
    continue
  fi
  cat >"$out/peer.nsi" <<NSI
Unicode true
Name "Peer Bench"
OutFile "$out/peer.exe"
SetCompressor zlib
SilentInstall silent
RequestExecutionLevel admin
InstallDir "\$PROGRAMFILES\\Peer"
Section
  SetOutPath "\$INSTDIR"
  File /r "$(corpus_dir "$c")/*"
SectionEnd
NSI
  makensis -V2 "$out/peer.nsi" >"$logs/build-nsis-$c.log" 2>&1 || { cat "$logs/build-nsis-$c.log"; exit 1; }
done

# ---- Wine --------------------------------------------------------------------------------------------
wine_init kestrin-peer-bench
fresh=$(fresh_prefix_script)

# time_install NAME SETUPDIR COMMAND -> writes $work/result-NAME.json (mean, stddev in seconds)
time_install() {
  local name=$1 dir=$2 cmd=$3
  local run="cd '$dir' && WINEPREFIX='$run_prefix' $cmd >'$logs/run-$name.log' 2>&1"
  if command -v hyperfine >/dev/null; then
    hyperfine --runs "$runs" --prepare "$fresh" --export-json "$work/result-$name.json" --style basic \
      --command-name "$name" "$run" >"$logs/hyperfine-$name.log" 2>&1 || return 1
  else
    local times=()
    for ((i = 0; i < runs; i++)); do
      "$fresh"
      local t0 t1
      t0=$(date +%s%N)
      sh -c "$run" || return 1
      t1=$(date +%s%N)
      times+=("$(( (t1 - t0) / 1000 ))")
    done
    python3 - "$work/result-$name.json" "${times[@]}" <<'PY'
import json, statistics, sys
t = [int(x) / 1e6 for x in sys.argv[2:]]
json.dump({"results": [{"mean": statistics.mean(t), "stddev": statistics.stdev(t) if len(t) > 1 else 0.0,
                        "times": t}]}, open(sys.argv[1], "w"))
PY
  fi
}

# ---- Runs --------------------------------------------------------------------------------------------
# With --compare rollback the two setup files take turns, run by run, so that the drift of a busy machine
# falls on both alike; the figures are then medians.
if [ "$compare" = rollback ]; then
  for c in "${corpora[@]}"; do
    out=$work/setups/$c
    read -r want_count _ want_sum < <(tree_sum "$(corpus_dir "$c")")
    : >"$work/times-$c.tsv"
    for ((i = 0; i < runs; i++)); do
      for installer in kestrin kestrin-rollback; do
        setup=setup.exe
        [ "$installer" = kestrin-rollback ] && setup=setup-rollback.exe
        "$fresh"
        t0=$(date +%s%N)
        (cd "$out" && WINEPREFIX=$run_prefix wine "$setup" >"$logs/run-$installer-$c.log" 2>&1) ||
          { echo "$installer-$c: the install failed (see $logs/run-$installer-$c.log)"; exit 1; }
        t1=$(date +%s%N)
        read -r got_count _ got_sum < <(tree_sum "$run_prefix/drive_c/Program Files/Kestrin Bench")
        [ "$got_count" = "$want_count" ] && [ "$got_sum" = "$want_sum" ] ||
          { echo "$installer-$c: installed tree differs ($got_count files, want $want_count)"; exit 1; }
        stop_wine
        printf '%s\t%s\n' "$installer" "$(( (t1 - t0) / 1000 ))" >>"$work/times-$c.tsv"
      done
    done
  done
  python3 - "$work" "$runs" "${corpora[@]}" <<'PY'
import statistics, sys
work, runs, corpora = sys.argv[1], sys.argv[2], sys.argv[3:]
print()
print("Silent install under Wine without and with rollback, %s runs each, taking turns (median, min, max s)" % runs)
print("%-7s | %24s | %24s | %16s" % ("corpus", "kestrin", "rollback", "rollback/kestrin"))
for c in corpora:
    t = {"kestrin": [], "kestrin-rollback": []}
    for line in open("%s/times-%s.tsv" % (work, c)):
        name, us = line.split()
        t[name].append(int(us) / 1e6)
    fmt = lambda v: "%.3f (%.3f-%.3f)" % (statistics.median(v), min(v), max(v))
    ratio = statistics.median(t["kestrin-rollback"]) / statistics.median(t["kestrin"])
    print("%-7s | %24s | %24s | %16.3f" % (c, fmt(t["kestrin"]), fmt(t["kestrin-rollback"]), ratio))
PY
  exit 0
fi

summary=$work/summary.tsv
: >"$summary"
for c in "${corpora[@]}"; do
  out=$work/setups/$c
  read -r want_count corpus_bytes want_sum < <(tree_sum "$(corpus_dir "$c")")
  for installer in kestrin $second; do
    name=$installer-$c
    if [ "$installer" = kestrin ]; then
      setup=$out/setup.exe; cmd="wine setup.exe"; target="Program Files/Kestrin Bench"
    elif [ "$installer" = kestrin-rollback ]; then
      setup=$out/setup-rollback.exe; cmd="wine setup-rollback.exe"; target="Program Files/Kestrin Bench"
    else
      setup=$out/peer.exe; cmd="wine peer.exe /S"; target="Program Files/Peer"
    fi
    echo "timing $name ($runs runs)..."
    status=ok
    rm -f "$work/result-$name.json"
    time_install "$name" "$out" "$cmd" || status="run failed (see $logs/hyperfine-$name.log, $logs/run-$name.log)"
    installed=$run_prefix/drive_c/$target
    if [ "$status" = ok ]; then
      if [ -d "$installed" ]; then
        read -r got_count _ got_sum < <(tree_sum "$installed")
      else
        got_count=0; got_sum=-
      fi
      [ "$got_count" = "$want_count" ] && [ "$got_sum" = "$want_sum" ] ||
        status="installed tree differs: $got_count files (want $want_count)"
    fi
    stop_wine
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$c" "$installer" "$want_count" "$corpus_bytes" \
      "$(stat -c %s "$setup")" "$work/result-$name.json" "$status" >>"$summary"
  done
done

python3 - "$summary" "$runs" "$second" <<'PY'
import json, os, sys
second = sys.argv[3]
label = {"nsis": "NSIS", "kestrin-rollback": "rollback"}[second]
rows = [line.rstrip("\n").split("\t") for line in open(sys.argv[1])]
def timing(path, status):
    if status != "ok" or not os.path.exists(path):
        return None
    r = json.load(open(path))["results"][0]
    return r["mean"], r["stddev"] or 0.0
table = {}
for corpus, installer, count, size, setup, result, status in rows:
    table.setdefault(corpus, {"count": count, "size": size})[installer] = (int(setup), timing(result, status), status)
print()
print("Silent install under Wine, %s runs each, fresh prefix per run (mean +- sd)" % sys.argv[2])
head = "%-7s %7s %9s | %12s %13s | %16s %16s | %16s"
print(head % ("corpus", "files", "MB", "kestrin size", label + " size", "kestrin s", label + " s", label + "/kestrin" if second != "nsis" else "kestrin/NSIS"))
for corpus, t in table.items():
    k, n = t.get("kestrin"), t.get(second)
    fmt = lambda x: ("%.3f +- %.3f" % x[1]) if x and x[1] else "failed"
    if k and n and k[1] and n[1]:
        ratio = "%.3f" % ((n[1][0] / k[1][0]) if second != "nsis" else (k[1][0] / n[1][0]))
    else:
        ratio = "-"
    print(head % (corpus, t["count"], "%.1f" % (int(t["size"]) / 1e6), k[0] if k else "-", n[0] if n else "-",
                  fmt(k), fmt(n), ratio))
for corpus, t in table.items():
    for installer in ("kestrin", second):
        if installer in t and t[installer][2] != "ok":
            print("%s/%s: %s" % (corpus, installer, t[installer][2]))
PY
