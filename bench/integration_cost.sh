#!/usr/bin/env bash
# The cost of the system-integration steps in a silent install of examples/full under Wine: the example as
# it stands against the same files with every item's integration cleared (no shortcuts, no desktop
# shortcuts, no self-registration, no launch items, no screen saver, the font as a plain file), and the
# example with one kind of step cleared at a time. Each install runs in a fresh copy of one template
# prefix with a persistent wineserver; the table gives the times and the cost per item of each kind
# (the difference to the example divided by that kind's items in the start part).
#
#   bench/integration_cost.sh [--runs N] [--work DIR]
#
# Needs build/bin/kestrin, build/stubs/setup.exe and uninst.exe (scripts/build), wine and python3;
# hyperfine when present.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
runs=5
work=${TMPDIR:-/tmp}/kestrin-integration-bench
. "$root/bench/options.sh" "$@"
for tool in wine wineserver python3; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done
kestrin=$root/build/bin/kestrin
[ -x "$kestrin" ] && [ -f "$root/build/stubs/setup.exe" ] || "$root/scripts/build"

rm -rf "$work/projects"
mkdir -p "$work"/{logs,home}
logs=$work/logs

# The projects: the example made silent ("with"), all integration cleared ("without"), and one per kind
# of step with only that kind cleared, so each kind's cost shows on its own.
kinds="shortcuts registration font launch saver"
python3 - "$root/examples/full" "$work/projects" $kinds <<'PY'
import re, shutil, sys
source, base, kinds = sys.argv[1], sys.argv[2], sys.argv[3:]
keys = {"shortcuts": ("shortcut", "desktop_shortcut", "uninstaller_shortcut"), "registration": ("self_register",),
        "font": (), "launch": ("launch",), "saver": ("screen_saver",)}
def clear(text, kind):
    drop = keys[kind]
    text = "\n".join(l for l in text.split("\n") if not any(re.match(rf"\s*{k}\s*=", l) for k in drop))
    return text.replace('target_folder = "fonts"', 'target_folder = "install"') if kind == "font" else text
text = open(f"{source}/setup.toml").read().replace("\nsilent = false", "\nsilent = true")
variants = {"with": text, "without": text}
for k in kinds:
    variants["without"] = clear(variants["without"], k)
    variants["no-" + k] = clear(text, k)
for name, t in variants.items():
    shutil.copytree(source, f"{base}/{name}")
    open(f"{base}/{name}/setup.toml", "w").write(t)
# Items of each kind in the start part, for the per-item figures.
part = text.split("\n[[part]]")[1]
counts = {k: sum(len(re.findall(rf"(?m)^\s*{key}\s*=", part)) for key in keys[k]) for k in kinds}
counts["font"] = part.count('target_folder = "fonts"')
open(f"{base}/counts.txt", "w").write(" ".join(f"{k}={counts[k]}" for k in kinds))
PY
names="with without"
for k in $kinds; do names="$names no-$k"; done
for name in $names; do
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
# The run's prefix goes at the end; the template too when it lies in memory (/dev/shm).
cleanup() {
  WINEPREFIX=$run_prefix wineserver -k >/dev/null 2>&1 || true
  WINEPREFIX=$run_prefix wineserver -w >/dev/null 2>&1 || true
  rm -rf "$run_prefix"
  case "$wine_dir" in /dev/shm/*) rm -rf "$wine_dir" ;; esac
}
trap cleanup EXIT

results=$work/results.txt
: >"$results"
for name in $names; do
  run="cd '$work/projects/$name' && WINEPREFIX='$run_prefix' wine setup.exe >'$logs/run-$name.log' 2>&1"
  if command -v hyperfine >/dev/null; then
    hyperfine --runs "$runs" --prepare "$fresh" --export-json "$work/$name.json" --style basic "$run" \
      >"$logs/hyperfine-$name.log" 2>&1
    mean=$(python3 -c "import json;r=json.load(open('$work/$name.json'))['results'][0];print(r['mean'],r['stddev'] or 0,r['min'])")
  else
    total=0
    for _ in $(seq "$runs"); do
      "$fresh"; s=$(date +%s.%N); bash -c "$run"; e=$(date +%s.%N)
      total=$(python3 -c "print($total + $e - $s)")
    done
    mean="$(python3 -c "print($total / $runs)") 0 0"
  fi
  echo "$name $mean" >>"$results"
done
python3 - "$results" "$(cat "$work/projects/counts.txt")" "$runs" <<'PY'
import sys
rows = dict((l.split()[0], [float(x) for x in l.split()[1:]]) for l in open(sys.argv[1]))
# The minimum of the runs: the machine is shared, and other work only ever adds time.
means = {k: v[2] if v[2] else v[0] for k, v in rows.items()}
counts = dict(kv.split("=") for kv in sys.argv[2].split())
w, wo = means["with"], means["without"]
print(f"silent install of examples/full under Wine, {sys.argv[3]} runs each, every run in a fresh prefix;")
print("per item: (example - case) / items of the kind, from the minimum times")
print(f"{'case':<36}{'min s':>9}{'mean s':>9}{'sd s':>7}{'items':>7}{'ms per item':>13}")
def row(label, key, n=None, per=None):
    mean, sd = rows[key][0], rows[key][1]
    tail = f"{n:>7}{per:>13.0f}" if n is not None else ""
    print(f"{label:<36}{means[key]:>9.3f}{mean:>9.3f}{sd:>7.3f}{tail}")
row("integration on (the example)", "with")
total = sum(map(int, counts.values()))
row("integration cleared", "without", total, 1000 * (w - wo) / max(1, total))
for k, n in counts.items():
    row("  only " + k + " cleared", "no-" + k, int(n), 1000 * (w - means["no-" + k]) / max(1, int(n)))
print(f"ratio on/cleared {w / wo:.2f}")
PY
