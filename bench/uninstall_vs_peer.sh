#!/usr/bin/env bash
# Silent uninstall time of our uninst.exe against a peer uninstaller (NSIS) for the same installed files,
# each run under Wine in a fresh copy of one template prefix. The corpora are those of bench/lib.sh
# ("mixed": about 100 MB in 2,000 files in nested folders; "small": 10,000 small files), shared with the
# other peer benchmarks through the same work folder.
#   kestrin  the corpus copied into "C:\Program Files\Kestrin Uninstall Bench", with uninst.exe (the target
#            build's stub followed by a log that lists every file, as the finishing step writes it)
#   NSIS     installed by an NSIS setup (zlib, silent) whose uninstaller deletes every file and folder by
#            name, then itself and its folder (Delete and RMDir per entry, no RMDir /r)
# Both uninstallers hand the last step to a copy in the temporary folder and return at once, so a run is
# timed from the start of "uninst.exe /S" until the install folder is gone. After each run the folder's
# absence is checked, and our exit code.
#
#   bench/uninstall_vs_peer.sh [--runs N] [--corpus mixed|small|all] [--work DIR] [--wine-dir DIR]
#
# Environment: KESTRIN_UNINSTALLER (default build/stubs/uninst.exe, made by the target build).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
runs=5
which_corpus=mixed
work=${TMPDIR:-/tmp}/kestrin-peer-bench
wine_dir=
while [ $# -gt 0 ]; do
  case "$1" in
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

command -v makensis >/dev/null || { echo "missing: makensis (Debian: apt-get install nsis)" >&2; exit 1; }
stub=${KESTRIN_UNINSTALLER:-$root/build/stubs/uninst.exe}
[ -f "$stub" ] || { echo "no uninstaller at $stub: build the target (ninja -C build/target uninst)" >&2; exit 1; }

. "$root/bench/lib.sh"
bench=$work/uninstall
for c in "${corpora[@]}"; do
  make_uninstall_pair "$stub" "$(bench_corpus "$c")" "$bench/$c"
done
wine_init kestrin-uninstall-bench

# Both folders installed in a fresh prefix: ours copied, the peer's by its setup.
place_kestrin() {
  local target="$run_prefix/drive_c/Program Files/Kestrin Uninstall Bench"
  cp -a "$1" "$target"
  cp "$2/kestrin-uninst.exe" "$target/uninst.exe"
  sync -f "$target"
}
place_nsis() {
  WINEPREFIX=$run_prefix wine "$1/peer-setup.exe" >>"$logs/install-uninstall-nsis.log" 2>&1
  [ -f "$run_prefix/drive_c/Program Files/Peer Uninstall Bench/uninst.exe" ] ||
    { echo "the NSIS setup installed nothing" >&2; exit 1; }
  sync -f "$run_prefix/drive_c/Program Files/Peer Uninstall Bench"
}

results=$bench/results.tsv
: >"$results"
ours="C:\\Program Files\\Kestrin Uninstall Bench"
peer="C:\\Program Files\\Peer Uninstall Bench"
for ((i = 1; i <= runs; i++)); do
  for c in "${corpora[@]}"; do
    fresh_prefix
    place_kestrin "$(corpus_dir "$c")" "$bench/$c"
    ms=$(time_uninstall "kestrin-$c" "$ours") || exit 1
    printf '%s\tkestrin\t%s\n' "$c" "$ms" >>"$results"
    fresh_prefix
    place_nsis "$bench/$c"
    ms=$(time_uninstall "nsis-$c" "$peer") || exit 1
    printf '%s\tnsis\t%s\n' "$c" "$ms" >>"$results"
    echo "run $i, $c: $(tail -2 "$results" | cut -f2- | tr '\n\t' '  ')"
  done
done

python3 - "$results" "$runs" <<'PY'
import statistics, sys
t = {}
for line in open(sys.argv[1]):
    corpus, name, ms = line.split()
    t.setdefault(corpus, {}).setdefault(name, []).append(int(ms) / 1000)
def fmt(v):
    return "%.3f +- %.3f" % (statistics.mean(v), statistics.stdev(v) if len(v) > 1 else 0.0)
print()
print("Silent uninstall under Wine until the folder is gone, %s runs each, fresh prefix per run (s, mean +- sd)"
      % sys.argv[2])
print("%-8s %-18s %-18s %s" % ("corpus", "kestrin", "NSIS", "kestrin/NSIS"))
for corpus, r in t.items():
    print("%-8s %-18s %-18s %.2f" % (corpus, fmt(r["kestrin"]), fmt(r["nsis"]),
                                     statistics.mean(r["kestrin"]) / statistics.mean(r["nsis"])))
PY
