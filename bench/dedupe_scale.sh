#!/usr/bin/env bash
# Identical-file detection at scale: N files of one size (all different, the worst case for detection by
# size), built with zlib at the fast level so compression stays small beside the detection. Prints the
# build's wall time and its peak memory for each N.
# Usage: bench/dedupe_scale.sh [KESTRIN] [N...]   (default build/bin/kestrin, N = 1000 10000)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
kestrin=${1:-$root/build/bin/kestrin}
shift || true
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(1000 10000)
stub=${KESTRIN_STUB:-$root/build/stubs/setup.exe}
work=$(mktemp -d /dev/shm/kestrin-dedupe-XXXXXX 2>/dev/null || mktemp -d)
trap 'rm -rf "$work"' EXIT
for n in "${counts[@]}"; do
  dir=$work/p$n
  mkdir -p "$dir/f"
  python3 - "$dir/f" "$n" <<'PY'
import sys, os
d, n = sys.argv[1], int(sys.argv[2])
for i in range(n):
    with open(os.path.join(d, "%06d.bin" % i), "wb") as f:
        f.write(b"%016d" % i)
PY
  cat >"$dir/setup.toml" <<TOML
[setup]
name = "Dedupe"
version = "1"
compression = "zlib"
level = "fast"
[[part]]
uninstaller = false
[[part.files]]
source = "f/*"
TOML
  /usr/bin/time -f "%e %M" -o "$work/time" "$kestrin" build -q --stub "$stub" -o "$dir/setup.exe" "$dir/setup.toml"
  read -r seconds kib <"$work/time"
  printf '%7d files of one size: %6.2f s, peak %d KiB\n' "$n" "$seconds" "$kib"
done
