#!/usr/bin/env bash
# Build time and output size of `kestrin build` against a peer installer builder (NSIS's makensis, used
# only as a peer) on the corpora of bench/lib.sh (the same work folder as the other peer benchmarks, so they
# share the corpora):
#   kestrin zlib    compression = "zlib", level "max", all cores
#   kestrin auto    compression = "auto" (the smaller of zlib and bzip2 per file), level "max"
#   nsis zlib       SetCompressor zlib (non-solid)
#   nsis bzip2      SetCompressor bzip2 (non-solid)
# Each build is timed with hyperfine (the output removed before each run); the table gives the mean times,
# the ratio makensis zlib / kestrin, the output sizes and each size against makensis zlib.
#
#   bench/build_vs_peer.sh [--runs N] [--corpus mixed|small|all] [--work DIR] [--kestrin PATH]
#
# Environment: KESTRIN_STUB (default build/stubs/setup.exe). kestrin defaults to a Release build in
# build/host-release-tools/bin (built when missing).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
runs=5
which_corpus=all
work=${TMPDIR:-/tmp}/kestrin-peer-bench
kestrin=
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift 2 ;;
    --corpus) which_corpus=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --kestrin) kestrin=$2; shift 2 ;;
    -h|--help) awk 'NR > 1 && /^#/ {sub(/^# ?/, ""); print; next} NR > 1 {exit}' "$0"; exit 0 ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
  esac
done
case "$which_corpus" in mixed) corpora=(mixed) ;; small) corpora=(small) ;; all) corpora=(mixed small) ;;
  *) echo "--corpus must be mixed, small or all" >&2; exit 2 ;; esac

for tool in makensis hyperfine python3; do
  command -v "$tool" >/dev/null ||
    { echo "missing: $tool (Debian: apt-get install nsis hyperfine python3)" >&2; exit 1; }
done
stub=${KESTRIN_STUB:-$root/build/stubs/setup.exe}
[ -f "$stub" ] || { echo "no setup stub at $stub (build the target with scripts/build)" >&2; exit 1; }
if [ -z "$kestrin" ]; then
  kestrin=$root/build/host-release-tools/bin/kestrin
  if [ ! -x "$kestrin" ]; then
    echo "building kestrin (Release) in build/host-release-tools..."
    cmake -S "$root" -B "$root/build/host-release-tools" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DKESTRIN_TESTS=OFF >/dev/null
    ninja -C "$root/build/host-release-tools" kestrin >/dev/null
  fi
fi
[ -x "$kestrin" ] || { echo "no kestrin at $kestrin" >&2; exit 1; }

. "$root/bench/lib.sh"
mkdir -p "$work/builds"
for c in "${corpora[@]}"; do bench_corpus "$c" >/dev/null; done

# ---- Projects ------------------------------------------------------------------------------------------
for c in "${corpora[@]}"; do
  out=$work/builds/$c
  mkdir -p "$out"
  for method in zlib auto; do
    cat >"$out/kestrin-$method.toml" <<TOML
[setup]
name = "Peer Bench"
version = "1"
output = "$out/kestrin-$method.exe"
compression = "$method"
level = "max"
silent = true

[[part]]
folder = '#Program Files#\\Peer'
uninstaller = false

[[part.files]]
source = "$(corpus_dir "$c")/**"
TOML
  done
  for method in zlib bzip2; do
    cat >"$out/nsis-$method.nsi" <<NSI
Unicode true
Name "Peer Bench"
OutFile "$out/nsis-$method.exe"
SetCompressor $method
SilentInstall silent
RequestExecutionLevel admin
InstallDir "\$PROGRAMFILES\\Peer"
Section
  SetOutPath "\$INSTDIR"
  File /r "$(corpus_dir "$c")/*"
SectionEnd
NSI
  done
done

# ---- Timing --------------------------------------------------------------------------------------------
# time_build NAME OUTPUT COMMAND -> $work/result-build-NAME.json
time_build() {
  local name=$1 output=$2 cmd=$3
  hyperfine --runs "$runs" --warmup 1 --prepare "rm -f '$output'" --export-json "$work/result-build-$name.json" \
    --style basic --command-name "$name" "$cmd >'$logs/build-$name.log' 2>&1" >"$logs/hyperfine-build-$name.log" 2>&1 ||
    { echo "the build $name failed:" >&2; cat "$logs/build-$name.log" >&2; return 1; }
  [ -s "$output" ] || { echo "the build $name wrote no $output" >&2; return 1; }
}

for c in "${corpora[@]}"; do
  out=$work/builds/$c
  echo "timing the $c builds ($runs runs each)..."
  for method in zlib auto; do
    time_build "kestrin-$method-$c" "$out/kestrin-$method.exe" \
      "'$kestrin' build -q --stub '$stub' '$out/kestrin-$method.toml'"
    "$kestrin" verify "$out/kestrin-$method.exe" >"$logs/verify-$method-$c.log" 2>&1 ||
      { echo "kestrin verify failed on $out/kestrin-$method.exe" >&2; cat "$logs/verify-$method-$c.log" >&2; exit 1; }
  done
  for method in zlib bzip2; do
    time_build "nsis-$method-$c" "$out/nsis-$method.exe" "makensis -V2 '$out/nsis-$method.nsi'"
  done
done

# ---- Table ---------------------------------------------------------------------------------------------
python3 - "$work" "${corpora[@]}" <<'PY'
import json, os, sys
work, corpora = sys.argv[1], sys.argv[2:]
def result(name):
    with open(os.path.join(work, "result-build-%s.json" % name)) as f:
        r = json.load(f)["results"][0]
    return r["mean"], r["stddev"] or 0.0
def size(c, name):
    return os.path.getsize(os.path.join(work, "builds", c, name + ".exe"))
print()
print("| corpus | builder | time (s) | makensis zlib / this | size (bytes) | size / makensis zlib |")
print("|---|---|---:|---:|---:|---:|")
for c in corpora:
    base_t, _ = result("nsis-zlib-" + c)
    base_s = size(c, "nsis-zlib")
    for name, label in (("kestrin-zlib", "kestrin zlib"), ("kestrin-auto", "kestrin auto"),
                        ("nsis-zlib", "makensis zlib"), ("nsis-bzip2", "makensis bzip2")):
        t, sd = result(name + "-" + c)
        s = size(c, name)
        print("| %s | %s | %.3f ± %.3f | %.2fx | %d | %.3f |" % (c, label, t, sd, base_t / t, s, s / base_s))
    kz, ka = size(c, "kestrin-zlib"), size(c, "kestrin-auto")
    nz, nb = size(c, "nsis-zlib"), size(c, "nsis-bzip2")
    print("|  | checks | zlib %s 8x faster | | zlib %s 0.96x makensis zlib; auto %s makensis bzip2 | |" % (
        "at least" if base_t / result("kestrin-zlib-" + c)[0] >= 8 else "NOT", "within" if kz <= 0.96 * nz else "NOT within",
        "no larger than" if ka <= nb else "LARGER than"))
PY
