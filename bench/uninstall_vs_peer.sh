#!/usr/bin/env bash
# Silent uninstall time of our uninst.exe against a peer uninstaller (NSIS) for the same installed files,
# each run under Wine in a fresh copy of one template prefix. The corpus is install_vs_peer.sh's "mixed"
# one (about 100 MB in 2,000 files in nested folders), taken from the same work folder, or made with that
# script's own generator when it is not there yet.
#   kestrin  the corpus copied into "C:\Program Files\Kestrin Uninstall Bench", with uninst.exe (the target
#            build's stub followed by a log that lists every file, as the finishing step writes it)
#   NSIS     installed by an NSIS setup (zlib, silent) whose uninstaller deletes every file and folder by
#            name, then itself and its folder (Delete and RMDir per entry, no RMDir /r)
# Both uninstallers hand the last step to a copy in the temporary folder and return at once, so a run is
# timed from the start of "uninst.exe /S" until the install folder is gone. After each run the folder's
# absence is checked, and our exit code.
#
#   bench/uninstall_vs_peer.sh [--runs N] [--work DIR] [--wine-dir DIR]
#
# Environment: KESTRIN_UNINSTALLER (default build/stubs/uninst.exe, made by the target build).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
runs=5
work=${TMPDIR:-/tmp}/kestrin-peer-bench
wine_dir=
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --wine-dir) wine_dir=$2; shift 2 ;;
    -h|--help) awk 'NR > 1 && /^#/ {sub(/^# ?/, ""); print; next} NR > 1 {exit}' "$0"; exit 0 ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
  esac
done

for tool in wine wineserver makensis python3; do
  command -v "$tool" >/dev/null || { echo "missing: $tool (Debian: apt-get install wine wine32 nsis python3)" >&2; exit 1; }
done
stub=${KESTRIN_UNINSTALLER:-$root/build/stubs/uninst.exe}
[ -f "$stub" ] || { echo "no uninstaller at $stub: build the target (ninja -C build/target uninst)" >&2; exit 1; }

bench=$work/uninstall
logs=$bench/logs
mkdir -p "$bench" "$logs" "$work/home"

# ---- Corpus: install_vs_peer.sh's, made by its generator when missing ---------------------------------
corpus=$work/corpus/mixed
if [ "$(cat "$corpus.stamp" 2>/dev/null)" != "v1" ]; then
  generator=$bench/make_corpus.py
  sed -n "/^cat >\"\$generator\" <<'PY'$/,/^PY$/p" "$root/bench/install_vs_peer.sh" | sed '1d;$d' >"$generator"
  [ -s "$generator" ] || { echo "cannot take the corpus generator from bench/install_vs_peer.sh" >&2; exit 1; }
  echo "making the mixed corpus..."
  rm -rf "$corpus" "$corpus.stamp"
  mkdir -p "$corpus"
  python3 "$generator" mixed "$corpus"
  echo v1 >"$corpus.stamp"
fi

# ---- Our uninstaller: the stub and a log of every file -------------------------------------------------
python3 - "$stub" "$corpus" "$bench/kestrin-uninst.exe" <<'PY'
import os, struct, sys
stub, corpus, out = sys.argv[1:]
def counted(s):
    b = s.encode("cp1252")
    return struct.pack("<H", len(b)) + b
def record(tag, payload, flags=0):
    return struct.pack("<HHI", tag, flags, len(payload)) + payload
texts = ["Kestrin Uninstall Bench", "Remove?", "Removed.", "&Yes", "Yes to &All", "&No", "No to A&ll",
         "Out of memory.", "Invalid uninstall information.", "%s is write-protected. Remove it?",
         "%s is no longer used. Remove it?", "Removing files...", "Removing shortcuts...",
         "Removing folders...", "Removing registry entries..."]
log = record(0x1234, struct.pack("<HH", 1, len(texts)) + b"".join(counted(t) for t in texts))
entries = []
for d, _, files in sorted(os.walk(corpus)):
    rel = os.path.relpath(d, corpus)
    directory = "." if rel == "." else ".\\" + rel.replace(os.sep, "\\")
    for f in sorted(files):
        entries.append(counted(directory) + counted(f) + b"\0")
log += record(0x1235, struct.pack("<I", len(entries)) + b"".join(entries))
key = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kestrin Uninstall Bench"
log += record(0x123A, struct.pack("<III", 2, 0, 0))
log += record(0x1237, struct.pack("<I", 1) + struct.pack("<I", 0x80000002) + counted(key))
log += record(0x7F7F, b"", 2)
with open(out, "wb") as f:
    f.write(open(stub, "rb").read() + log)
print("kestrin uninstaller: %d entries, %d bytes of log" % (len(entries), len(log)))
PY

# ---- The peer: an NSIS setup whose uninstaller lists every file and folder ----------------------------
python3 - "$corpus" "$bench/peer.nsi" "$bench/peer-setup.exe" <<'PY'
import os, sys
corpus, nsi, out = sys.argv[1:]
files, dirs = [], []
for d, _, names in os.walk(corpus):
    rel = os.path.relpath(d, corpus)
    if rel != ".":
        dirs.append(rel.replace(os.sep, "\\"))
    for n in names:
        files.append(n if rel == "." else rel.replace(os.sep, "\\") + "\\" + n)
dirs.sort(key=lambda p: -p.count("\\"))
with open(nsi, "w") as f:
    f.write('Unicode true\nName "Peer Uninstall Bench"\nOutFile "%s"\nSetCompressor zlib\n' % out)
    f.write('SilentInstall silent\nSilentUnInstall silent\nRequestExecutionLevel admin\n')
    f.write('InstallDir "$PROGRAMFILES\\Peer Uninstall Bench"\n')
    f.write('Section\n  SetOutPath "$INSTDIR"\n  File /r "%s/*"\n  WriteUninstaller "$INSTDIR\\uninst.exe"\nSectionEnd\n'
            % corpus)
    f.write('Section "Uninstall"\n')
    for p in files:
        f.write('  Delete "$INSTDIR\\%s"\n' % p)
    for d in dirs:
        f.write('  RMDir "$INSTDIR\\%s"\n' % d)
    f.write('  Delete "$INSTDIR\\uninst.exe"\n  RMDir "$INSTDIR"\nSectionEnd\n')
PY
makensis -V2 "$bench/peer.nsi" >"$logs/build-nsis.log" 2>&1 || { cat "$logs/build-nsis.log"; exit 1; }

# ---- Wine ----------------------------------------------------------------------------------------------
export WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="winemenubuilder.exe=d" HOME=$work/home
unset DISPLAY WAYLAND_DISPLAY
if [ -z "$wine_dir" ]; then
  shm_free=$(df -Pk /dev/shm 2>/dev/null | awk 'NR == 2 {print $4}')
  if [ "${shm_free:-0}" -gt $((3 * 1024 * 1024)) ]; then
    wine_dir=/dev/shm/kestrin-uninstall-bench-wine
  else
    wine_dir=$bench/wine
  fi
fi
template=$wine_dir/template
prefix=$wine_dir/run
if [ ! -f "$template/.kestrin-ready" ]; then
  echo "making the template Wine prefix in $wine_dir..."
  rm -rf "$template"
  mkdir -p "$wine_dir"
  WINEPREFIX=$template wine wineboot -i >"$logs/template.log" 2>&1
  WINEPREFIX=$template wineserver -w
  touch "$template/.kestrin-ready"
fi
stop_wine() { [ -d "$prefix" ] && WINEPREFIX=$prefix wineserver -k >/dev/null 2>&1 || true; }
# The template stays for the next call, unless it would hold 600 MB of memory.
wine_on_tmpfs=$([ "$(stat -f -c %T "$(dirname "$wine_dir")")" = tmpfs ] && echo 1 || echo 0)
cleanup() {
  stop_wine
  [ -d "$prefix" ] && { WINEPREFIX=$prefix wineserver -w >/dev/null 2>&1 || true; }
  rm -rf "$prefix"
  [ "$wine_on_tmpfs" = 1 ] && rm -rf "$wine_dir"
  return 0
}
trap cleanup EXIT

# A fresh prefix with its own persistent wineserver, warmed up by one trivial process.
fresh() {
  stop_wine
  [ -d "$prefix" ] && { WINEPREFIX=$prefix wineserver -w >/dev/null 2>&1 || true; }
  rm -rf "$prefix"
  cp -a "$template" "$prefix"
  WINEPREFIX=$prefix wineserver -p >>"$logs/prepare.log" 2>&1
  WINEPREFIX=$prefix wine cmd /c exit >>"$logs/prepare.log" 2>&1
}

# Milliseconds from the start of "uninst.exe /S" in folder until the folder is gone; 1 when it stays.
time_uninstall() {
  local name=$1 folder=$2 host
  host=$prefix/drive_c/${folder#C:\\}
  host=${host//\\//}
  local t0 t1 status=0
  t0=$(date +%s%N)
  WINEPREFIX=$prefix wine "$folder\\uninst.exe" /S >>"$logs/run-$name.log" 2>&1 || status=$?
  while [ -d "$host" ] && [ $(( ($(date +%s%N) - t0) / 1000000000 )) -lt 300 ]; do sleep 0.02; done
  t1=$(date +%s%N)
  if [ -d "$host" ]; then
    echo "$name: $folder is still there (exit status $status)" >&2
    return 1
  fi
  [ "$name" = kestrin ] && [ "$status" -ne 0 ] && { echo "kestrin: exit status $status" >&2; return 1; }
  echo $(( (t1 - t0) / 1000000 ))
}

results=$bench/results.tsv
: >"$results"
for ((i = 1; i <= runs; i++)); do
  fresh
  ours="C:\\Program Files\\Kestrin Uninstall Bench"
  target="$prefix/drive_c/Program Files/Kestrin Uninstall Bench"
  cp -a "$corpus" "$target"
  cp "$bench/kestrin-uninst.exe" "$target/uninst.exe"
  sync -f "$target"
  ms=$(time_uninstall kestrin "$ours")
  printf 'kestrin\t%s\n' "$ms" >>"$results"

  fresh
  WINEPREFIX=$prefix wine "$bench/peer-setup.exe" >>"$logs/install-nsis.log" 2>&1
  peer="C:\\Program Files\\Peer Uninstall Bench"
  [ -f "$prefix/drive_c/Program Files/Peer Uninstall Bench/uninst.exe" ] || { echo "the NSIS setup installed nothing" >&2; exit 1; }
  sync -f "$prefix/drive_c/Program Files/Peer Uninstall Bench"
  ms=$(time_uninstall nsis "$peer")
  printf 'nsis\t%s\n' "$ms" >>"$results"
  echo "run $i: $(tail -2 "$results" | tr '\n' ' ')"
done

python3 - "$results" "$runs" "$(find "$corpus" -type f | wc -l)" <<'PY'
import statistics, sys
rows = [l.split("\t") for l in open(sys.argv[1]).read().split("\n") if l]
t = {}
for name, ms in rows:
    t.setdefault(name, []).append(int(ms) / 1000)
def fmt(v):
    return "%.3f +- %.3f" % (statistics.mean(v), statistics.stdev(v) if len(v) > 1 else 0.0)
print()
print("Silent uninstall under Wine of %s files, %s runs each, fresh prefix per run (seconds, mean +- sd)"
      % (sys.argv[3], sys.argv[2]))
print("%-18s %-18s %-18s %s" % ("", "kestrin", "NSIS", "kestrin/NSIS"))
print("%-18s %-18s %-18s %.2f" % ("until folder gone", fmt(t["kestrin"]), fmt(t["nsis"]),
                                   statistics.mean(t["kestrin"]) / statistics.mean(t["nsis"])))
PY
