#!/usr/bin/env bash
# The cost of the system-integration steps in a silent install of examples/full under Wine: the example as
# it stands against the same files with every item's integration cleared (no shortcuts, no desktop
# shortcuts, no self-registration, no launch items, no screen saver, the font as a plain file). Each
# install runs in a fresh copy of one template prefix with a persistent wineserver; the table gives both
# times, the difference, and the difference per integration item (shortcut, registration, font, launch
# item, screen saver each count as one).
#
#   bench/integration_cost.sh [--runs N] [--work DIR]
#
# Needs build/bin/kestrin, build/stubs/setup.exe and uninst.exe (scripts/build), wine and python3;
# hyperfine when present.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
runs=5
work=${TMPDIR:-/tmp}/kestrin-integration-bench
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    -h|--help) awk 'NR > 1 && /^#/ {sub(/^# ?/, ""); print; next} NR > 1 {exit}' "$0"; exit 0 ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
  esac
done
for tool in wine wineserver python3; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done
kestrin=$root/build/bin/kestrin
[ -x "$kestrin" ] && [ -f "$root/build/stubs/setup.exe" ] || "$root/scripts/build"

rm -rf "$work/projects"
mkdir -p "$work"/{projects,logs,home}
logs=$work/logs

# The two projects: silent, and a copy with the integration keys taken out.
cp -r "$root/examples/full" "$work/projects/with"
cp -r "$root/examples/full" "$work/projects/without"
python3 - "$work/projects" <<'PY'
import re, sys
base = sys.argv[1]
for name in ("with", "without"):
    path = f"{base}/{name}/setup.toml"
    text = open(path).read().replace("\nsilent = false", "\nsilent = true")
    if name == "without":
        keys = ("shortcut", "desktop_shortcut", "self_register", "launch", "screen_saver", "uninstaller_shortcut")
        lines = [l for l in text.split("\n") if not any(re.match(rf"\s*{k}\s*=", l) for k in keys)]
        text = "\n".join(lines).replace('target_folder = "fonts"', 'target_folder = "install"')
    open(path, "w").write(text)
PY
# Integration items of the example: counted from the project, so the figure follows the example.
items=$(python3 - "$work/projects/with/setup.toml" <<'PY'
import re, sys
text = open(sys.argv[1]).read().split("\n[[part]]")[1]  # the start part only
n = 0
for key in ("shortcut", "desktop_shortcut", "self_register", "launch", "screen_saver", "uninstaller_shortcut"):
    n += len(re.findall(rf"(?m)^\s*{key}\s*=", text))
n += text.count('target_folder = "fonts"')
print(n)
PY
)
for name in with without; do
  "$kestrin" build "$work/projects/$name/setup.toml" -o "$work/projects/$name/setup.exe" >"$logs/build-$name.log"
done

export WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="winemenubuilder.exe=d" HOME=$work/home
wine_dir=$work/wine
[ -d /dev/shm ] && [ "$(df --output=avail -k /dev/shm | tail -1)" -gt 2000000 ] && wine_dir=/dev/shm/kestrin-integration-bench
template=$wine_dir/template
run_prefix=$wine_dir/run
if [ ! -f "$template/.kestrin-ready" ]; then
  rm -rf "$template"; mkdir -p "$wine_dir"
  WINEPREFIX=$template wine wineboot -i >"$logs/template.log" 2>&1
  WINEPREFIX=$template wineserver -w
  touch "$template/.kestrin-ready"
fi
fresh=$work/fresh-prefix.sh
cat >"$fresh" <<SH
#!/usr/bin/env bash
export WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="winemenubuilder.exe=d" HOME="$work/home" WINEPREFIX="$run_prefix"
[ -d "$run_prefix" ] && { wineserver -k >/dev/null 2>&1 || true; wineserver -w >/dev/null 2>&1 || true; }
rm -rf "$run_prefix"; cp -a "$template" "$run_prefix"
wineserver -p >/dev/null 2>&1
wine cmd /c exit >/dev/null 2>&1
SH
chmod +x "$fresh"
trap 'WINEPREFIX=$run_prefix wineserver -k >/dev/null 2>&1 || true' EXIT

declare -A mean
for name in with without; do
  run="cd '$work/projects/$name' && WINEPREFIX='$run_prefix' wine setup.exe >'$logs/run-$name.log' 2>&1"
  if command -v hyperfine >/dev/null; then
    hyperfine --runs "$runs" --prepare "$fresh" --export-json "$work/$name.json" --style basic "$run" \
      >"$logs/hyperfine-$name.log" 2>&1
    mean[$name]=$(python3 -c "import json;print(json.load(open('$work/$name.json'))['results'][0]['mean'])")
  else
    total=0
    for _ in $(seq "$runs"); do
      "$fresh"; s=$(date +%s.%N); bash -c "$run"; e=$(date +%s.%N)
      total=$(python3 -c "print($total + $e - $s)")
    done
    mean[$name]=$(python3 -c "print($total / $runs)")
  fi
done
python3 - "${mean[with]}" "${mean[without]}" "$items" <<'PY'
import sys
w, wo, n = float(sys.argv[1]), float(sys.argv[2]), int(sys.argv[3])
print(f"{'install':<34}{'mean s':>10}")
print(f"{'examples/full (integration on)':<34}{w:>10.3f}")
print(f"{'same files, integration cleared':<34}{wo:>10.3f}")
print(f"difference {w - wo:.3f} s over {n} integration items: {1000 * (w - wo) / n:.0f} ms per item; ratio {w / wo:.2f}")
PY
