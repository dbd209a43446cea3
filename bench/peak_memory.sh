#!/usr/bin/env bash
# Peak memory of `kestrin build` for one large file, built with compression "auto" and "zlib"; prints the
# wall time and the peak resident size (/usr/bin/time) of each, and the peak as a multiple of the file size.
# CONTENT is "mixed" (text-like lines and, every fourth MiB, noise) or "noise" (incompressible). Files from
# 64 MiB are streamed (KESTRIN_STREAM_THRESHOLD, in bytes, moves that line), so their peak no longer grows
# with the file; give an older kestrin as KESTRIN to compare.
#   bench/peak_memory.sh [KESTRIN] [MIB] [CONTENT]     (default build/bin/kestrin, 128 MiB, mixed)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
kestrin=${1:-$root/build/bin/kestrin}
mib=${2:-128}
content=${3:-mixed}
stub=${KESTRIN_STUB:-$root/build/stubs/setup.exe}
# The file lives on disk, not in /dev/shm: a file of a GiB in memory would crowd out what is measured.
work=$(mktemp -d "${TMPDIR:-/tmp}/kestrin-peak-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/f"
python3 - "$work/f/big.bin" "$mib" "$content" <<'PY'
import sys, random
path, mib, content = sys.argv[1], int(sys.argv[2]), sys.argv[3]
rng = random.Random(7)
lines = [(b"".join(b"item %d value %d\n" % (i, rng.randrange(1000)) for i in range(60000)) * 2)[: 1 << 20]
         for _ in range(8)]
with open(path, "wb") as f:
    for block in range(mib):
        if content == "noise" or block % 4 == 3:
            f.write(rng.randbytes(1 << 20))
        else:
            f.write(lines[block % 8][block % 997:] + lines[(block + 1) % 8][: block % 997])
PY
for method in auto zlib; do
  cat >"$work/$method.toml" <<TOML
[setup]
name = "Peak"
version = "1"
compression = "$method"
[[part]]
uninstaller = false
[[part.files]]
source = "f/big.bin"
TOML
  /usr/bin/time -f "%e %M" -o "$work/time" "$kestrin" build -q --stub "$stub" -o "$work/$method.exe" "$work/$method.toml"
  read -r seconds kib <"$work/time"
  out=$(stat -c %s "$work/$method.exe")
  awk -v m="$method" -v s="$seconds" -v k="$kib" -v mib="$mib" -v c="$content" -v o="$out" \
    'BEGIN { printf "%-5s %d MiB %-5s file: %7.2f s, peak %5d MiB (%.2f x the file), setup %d MiB\n", m, mib, c, s, k / 1024, k / 1024 / mib, o / 1048576 }'
  rm -f "$work/$method.exe"
done
