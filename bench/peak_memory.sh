#!/usr/bin/env bash
# Peak memory of `kestrin build` for one large file: MiB of mixed content (text-like lines and noise),
# built with compression "auto" and "zlib"; prints the wall time and the peak resident size (/usr/bin/time)
# of each, and the peak as a multiple of the file size.
#   bench/peak_memory.sh [KESTRIN] [MIB]     (default build/bin/kestrin, 128 MiB)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
kestrin=${1:-$root/build/bin/kestrin}
mib=${2:-128}
stub=${KESTRIN_STUB:-$root/build/stubs/setup.exe}
work=$(mktemp -d /dev/shm/kestrin-peak-XXXXXX 2>/dev/null || mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/f"
python3 - "$work/f/big.bin" "$mib" <<'PY'
import os, sys, random
path, mib = sys.argv[1], int(sys.argv[2])
rng = random.Random(7)
with open(path, "wb") as f:
    for block in range(mib):
        if block % 4 == 3:
            f.write(rng.randbytes(1 << 20))
        else:
            line = b"".join(b"item %d value %d\n" % (i, rng.randrange(1000)) for i in range(60000))
            f.write((line * 2)[: 1 << 20])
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
  awk -v m="$method" -v s="$seconds" -v k="$kib" -v mib="$mib" \
    'BEGIN { printf "%-5s %d MiB file: %6.2f s, peak %d MiB (%.2f x the file)\n", m, mib, s, k / 1024, k / 1024 / mib }'
done
