# Shared parts of the peer benchmarks, sourced by bench/*.sh and bench/compare:
#   bench_corpus NAME      the corpus folder $work/corpus/NAME, made once (mixed, small, big)
#   tree_sum DIR           "count bytes checksum" of a tree
#   wine_init              Wine environment, template prefix, cleanup trap
#   fresh_prefix [CPU]     a fresh copy of the template with a warm persistent wineserver (pinned to CPU)
#   stop_wine              ends the run prefix's wineserver
# The caller sets root and work first; logs go to $work/logs. The corpus sizes can be made smaller for a
# quick run: BENCH_SMALL_FILES (10000), BENCH_MIXED_FILES (2000), BENCH_MIXED_MB (100), BENCH_BIG_MB (100).
# Another size makes another folder (NAME-COUNTxMB), so a quick run never replaces the full corpora.

: "${root:?}" "${work:?}"
logs=$work/logs
mkdir -p "$work"/{corpus,logs,home}

bench_small_files=${BENCH_SMALL_FILES:-10000}
bench_mixed_files=${BENCH_MIXED_FILES:-2000}
bench_mixed_mb=${BENCH_MIXED_MB:-100}
bench_big_mb=${BENCH_BIG_MB:-100}

# ---- Corpora -------------------------------------------------------------------------------------------
generator=$work/make_corpus.py
cat >"$generator" <<'PY'
import os, random, sys

VERSION = "1"
WORDS = ("install folder the setup archive payload record value registry shortcut program files windows error "
         "return static const uint32_t if for while struct data update version library system user table "
         "index offset buffer length stream module driver service config release build").split()

def text(rng, n, tag):
    out, size = [], 0
    line = "# %s\n" % tag
    while size < n:
        out.append(line)
        size += len(line)
        line = " ".join(rng.choice(WORDS) for _ in range(rng.randint(4, 14))) + "\n"
    return "".join(out).encode()[:n]

def binary(rng, n):
    # Noise with tables and padding in between, as code and resources look.
    data = bytearray(rng.randbytes(n))
    for page in range(0, n, 4096):
        kind = rng.randrange(4)
        if kind == 0:
            data[page:page + 4096] = bytes(min(4096, n - page))
        elif kind == 1:
            base = rng.randrange(1 << 20)
            table = b"".join((base + 16 * i).to_bytes(4, "little") for i in range(1024))
            data[page:page + 4096] = table[:min(4096, n - page)]
    return bytes(data)

def repetitive(rng, n):
    unit = rng.randbytes(rng.randint(16, 200))
    data = bytearray((unit * (n // len(unit) + 1))[:n])
    for _ in range(n // 65536 + 1):
        at = rng.randrange(max(1, n))
        data[at:at + 8] = rng.randbytes(min(8, n - at))
    return bytes(data)

def folder(rng, depth_max):
    parts = ["dir%02d" % rng.randrange(12)]
    for _ in range(rng.randrange(depth_max)):
        parts.append("sub%02d" % rng.randrange(8))
    return os.path.join(*parts)

def write(root, rel, data):
    path = os.path.join(root, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)

def mixed(root, count=2000, mb=100):
    rng = random.Random(20261218)
    total = mb * 1000 * 1000
    weights = [rng.lognormvariate(0, 1.6) for _ in range(count)]
    scale = total / sum(weights)
    for i, w in enumerate(weights):
        n = max(1, int(w * scale))
        kind = i % 20
        if kind < 8:
            rel, data = "file%04d.txt" % i, text(rng, n, "mixed %d" % i)
        elif kind < 15:
            rel, data = "file%04d.bin" % i, binary(rng, n)
        else:
            rel, data = "file%04d.dat" % i, repetitive(rng, n)
        write(root, os.path.join(folder(rng, 4), rel), data)

def small(root, count=10000):
    rng = random.Random(10000)
    for i in range(count):
        n = rng.randint(50, 4096)
        if i % 3 == 2:
            rel, data = "item%05d.bin" % i, binary(rng, n)
        else:
            rel, data = "item%05d.txt" % i, text(rng, n, "small %d" % i)
        write(root, os.path.join(folder(rng, 2), rel), data)

def big(root, mb=100):
    # One file of the mixed kinds in 1 MiB blocks: text, binary, repetitive, one in eight noise.
    rng = random.Random(100)
    with open(os.path.join(root, "big.bin"), "wb") as f:
        left = mb * 1000 * 1000
        block = 0
        while left:
            n = min(left, 1 << 20)
            kind = block % 8
            if kind == 7:
                data = rng.randbytes(n)
            elif kind % 3 == 0:
                data = text(rng, n, "big %d" % block)
            elif kind % 3 == 1:
                data = binary(rng, n)
            else:
                data = repetitive(rng, n)
            f.write(data)
            left -= n
            block += 1

kind, root = sys.argv[1], sys.argv[2]
args = [int(a) for a in sys.argv[3:]]
{"mixed": mixed, "small": small, "big": big}[kind](root, *args)
PY

# The folder of a corpus at the sizes asked for; the full sizes keep the plain names.
corpus_dir() {
  case "$1" in
    small) [ "$bench_small_files" = 10000 ] && echo "$work/corpus/small" || echo "$work/corpus/small-$bench_small_files" ;;
    mixed) [ "$bench_mixed_files/$bench_mixed_mb" = 2000/100 ] && echo "$work/corpus/mixed" ||
             echo "$work/corpus/mixed-${bench_mixed_files}x$bench_mixed_mb" ;;
    big) [ "$bench_big_mb" = 100 ] && echo "$work/corpus/big" || echo "$work/corpus/big-$bench_big_mb" ;;
    *) echo "unknown corpus $1" >&2; return 1 ;;
  esac
}

# Makes the corpus when its folder is not complete (a stamp file says it is); prints its folder.
bench_corpus() {
  local name=$1 dir args
  dir=$(corpus_dir "$name") || return 1
  case "$name" in
    small) args=("$bench_small_files") ;;
    mixed) args=("$bench_mixed_files" "$bench_mixed_mb") ;;
    big) args=("$bench_big_mb") ;;
  esac
  if [ "$(cat "$dir.stamp" 2>/dev/null)" != v1 ]; then
    echo "making the $name corpus in $dir..." >&2
    rm -rf "$dir" "$dir.stamp"
    mkdir -p "$dir"
    python3 "$generator" "$name" "$dir" "${args[@]}" || return 1
    echo v1 >"$dir.stamp"
  fi
  echo "$dir"
}

# "count bytes checksum" of a tree: every file's relative path and content, in name order.
tree_sum() {
  python3 - "$1" <<'PY'
import hashlib, os, sys
root = sys.argv[1]
entries, size = [], 0
for d, _, files in os.walk(root):
    for f in files:
        p = os.path.join(d, f)
        with open(p, "rb") as fh:
            data = fh.read()
        size += len(data)
        entries.append((os.path.relpath(p, root).replace(os.sep, "/"), hashlib.sha256(data).hexdigest()))
entries.sort()
h = hashlib.sha256("".join("%s\0%s\n" % e for e in entries).encode())
print(len(entries), size, h.hexdigest())
PY
}

# ---- Wine ----------------------------------------------------------------------------------------------
# wine_init [NAME]: the prefixes go to /dev/shm/NAME-wine when it has room (tmpfs: no writeback of the
# prefix copy into the timed run, far less noise from other work on the disk), else below the work folder;
# wine_dir set beforehand wins. Sets template and run_prefix and a trap that ends the run's wineserver.
wine_init() {
  local name=${1:-kestrin-peer-bench}
  for tool in wine wineserver python3; do
    command -v "$tool" >/dev/null || { echo "missing: $tool (Debian: apt-get install wine wine32 python3)" >&2; exit 1; }
  done
  "$root/scripts/i386-check" || { echo "no Wine comparison can run on this machine" >&2; exit 1; }
  export WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="winemenubuilder.exe=d" HOME=$work/home
  unset DISPLAY WAYLAND_DISPLAY
  if [ -z "${wine_dir:-}" ]; then
    local shm_free
    shm_free=$(df -Pk /dev/shm 2>/dev/null | awk 'NR == 2 {print $4}')
    if [ "${shm_free:-0}" -gt $((3 * 1024 * 1024)) ]; then wine_dir=/dev/shm/$name-wine; else wine_dir=$work/wine; fi
  fi
  wine_on_tmpfs=$([ "$(stat -f -c %T "$(dirname "$wine_dir")")" = tmpfs ] && echo 1 || echo 0)
  template=$wine_dir/template
  run_prefix=$wine_dir/run
  if [ ! -f "$template/.kestrin-ready" ]; then
    echo "making the template Wine prefix in $wine_dir..."
    rm -rf "$template"
    mkdir -p "$wine_dir"
    WINEPREFIX=$template wine wineboot -i >"$logs/template.log" 2>&1
    WINEPREFIX=$template wineserver -w
    touch "$template/.kestrin-ready"
  fi
  trap wine_cleanup EXIT
}

stop_wine() { [ -d "$run_prefix" ] && WINEPREFIX=$run_prefix wineserver -k >/dev/null 2>&1 || true; }

# The last run's prefix goes; the template stays for the next call, unless it would hold 600 MB of memory.
wine_cleanup() {
  stop_wine
  [ -d "$run_prefix" ] && { WINEPREFIX=$run_prefix wineserver -w >/dev/null 2>&1 || true; }
  rm -rf "$run_prefix"
  [ "$wine_on_tmpfs" = 1 ] && rm -rf "$wine_dir"
  return 0
}

# A fresh copy of the template with its own persistent wineserver, warmed up by one trivial process so
# that the timed run does not pay for the start of the session. With a CPU number the wineserver and
# every process it starts (the warm-up's services included) run on that CPU only.
fresh_prefix() {
  local pin=()
  [ -n "${1:-}" ] && pin=(taskset -c "$1")
  stop_wine
  [ -d "$run_prefix" ] && { WINEPREFIX=$run_prefix wineserver -w >>"$logs/prepare.log" 2>&1 || true; }
  rm -rf "$run_prefix"
  cp -a "$template" "$run_prefix"
  sync -f "$run_prefix"  # the copy is on disk before the clock starts (nothing to do on tmpfs)
  WINEPREFIX=$run_prefix "${pin[@]}" wineserver -p >>"$logs/prepare.log" 2>&1
  WINEPREFIX=$run_prefix "${pin[@]}" wine cmd /c exit >>"$logs/prepare.log" 2>&1
}

# The same as a script, for hyperfine's --prepare.
fresh_prefix_script() {
  local script=$work/fresh-prefix.sh
  cat >"$script" <<SH
#!/usr/bin/env bash
root="$root" work="$work" wine_dir="$wine_dir"
. "$root/bench/lib.sh"
export WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="winemenubuilder.exe=d" HOME="$work/home"
unset DISPLAY WAYLAND_DISPLAY
template="$template" run_prefix="$run_prefix"
fresh_prefix
SH
  chmod +x "$script"
  echo "$script"
}

# ---- Uninstall pairs -----------------------------------------------------------------------------------
# make_uninstall_pair STUB CORPUS OUT: in OUT, kestrin-uninst.exe (the uninstaller stub followed by a log
# that lists every file of the corpus, as the finishing step writes it) and peer-setup.exe (an NSIS setup,
# zlib, silent, whose uninstaller deletes every file and folder by name, then itself and its folder: Delete
# and RMDir per entry, no RMDir /r).
make_uninstall_pair() {
  local stub=$1 corpus=$2 out=$3
  mkdir -p "$out"
  python3 - "$stub" "$corpus" "$out/kestrin-uninst.exe" <<'PY'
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

  python3 - "$corpus" "$out/peer.nsi" "$out/peer-setup.exe" <<'PY'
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
  makensis -V2 "$out/peer.nsi" >"$logs/build-uninstall-nsis-$(basename "$corpus").log" 2>&1 ||
    { cat "$logs/build-uninstall-nsis-$(basename "$corpus").log" >&2; return 1; }
}

# Milliseconds from the start of "uninst.exe /S" in folder until the folder is gone; 1 when it stays.
time_uninstall() {
  local name=$1 folder=$2 host
  host=$run_prefix/drive_c/${folder#C:\\}
  host=${host//\\//}
  local t0 t1 status=0 pin=()
  [ -n "${3:-}" ] && pin=(taskset -c "$3")
  t0=$(date +%s%N)
  WINEPREFIX=$run_prefix "${pin[@]}" wine "$folder\\uninst.exe" /S >>"$logs/run-uninstall-$name.log" 2>&1 || status=$?
  while [ -d "$host" ] && [ $(( ($(date +%s%N) - t0) / 1000000000 )) -lt 300 ]; do sleep 0.02; done
  t1=$(date +%s%N)
  if [ -d "$host" ]; then
    echo "$name: $folder is still there (exit status $status)" >&2
    return 1
  fi
  [ "${name%%-*}" = kestrin ] && [ "$status" -ne 0 ] && { echo "kestrin: exit status $status" >&2; return 1; }
  echo $(( (t1 - t0) / 1000000 ))
}

