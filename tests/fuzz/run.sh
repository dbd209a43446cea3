#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, ASan, UBSan) in build/fuzz, makes the seed corpora and fuzzes
# for SECONDS (default 60) in all: LoadArchive for half of it, then the uninstaller's log reader and the
# payload extraction (payload bytes against the size their item declares) for a quarter each. Any crash, leak, UB report, timeout or out-of-memory fails the script and names the
# reproducer. Past findings in tests/fuzz/regressions/ join the LoadArchive corpus on every run, those in
# tests/fuzz/uninstall-regressions/ the log reader's.
# Usage: tests/fuzz/run.sh [SECONDS]
set -euo pipefail

seconds=${1:-60}
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=$root/build/fuzz
fuzzer=$build/tests/fuzz/load_archive_fuzzer
log_fuzzer=$build/tests/fuzz/uninstall_log_fuzzer
extract_fuzzer=$build/tests/fuzz/extract_payload_fuzzer
log_seconds=$((seconds / 4 > 0 ? seconds / 4 : 1))
extract_seconds=$log_seconds
archive_seconds=$((seconds - log_seconds - extract_seconds > 0 ? seconds - log_seconds - extract_seconds : 1))

if [[ ! -f $build/build.ninja ]]; then
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKESTRIN_FUZZ=ON -DKESTRIN_TESTS=OFF
fi
ninja -C "$build" load_archive_fuzzer make_corpus uninstall_log_fuzzer make_uninstall_corpus extract_payload_fuzzer \
  make_extract_corpus

rm -rf "$build/corpus" "$build/uninstall-corpus" "$build/extract-corpus"
"$build/tests/fuzz/make_corpus" "$build/corpus"
"$build/tests/fuzz/make_uninstall_corpus" "$build/uninstall-corpus"
"$build/tests/fuzz/make_extract_corpus" "$build/extract-corpus"
mkdir -p "$build/work" "$build/uninstall-work" "$build/extract-work" "$build/artifacts"
dirs=("$build/work" "$build/corpus")
if compgen -G "$root/tests/fuzz/regressions/*" >/dev/null; then dirs+=("$root/tests/fuzz/regressions"); fi
log_dirs=("$build/uninstall-work" "$build/uninstall-corpus")
if compgen -G "$root/tests/fuzz/uninstall-regressions/*" >/dev/null; then
  log_dirs+=("$root/tests/fuzz/uninstall-regressions")
fi

# The fuzzer writes each input to a file here; tmpfs keeps that off the disk.
scratch_root=/dev/shm
[[ -d $scratch_root && -w $scratch_root ]] || scratch_root=${TMPDIR:-/tmp}
scratch=$(mktemp -d "$scratch_root/kestrin-fuzz.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
export KESTRIN_FUZZ_TMPDIR=$scratch
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:symbolize=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:symbolize=1
# report FUZZER LOG STATUS WORK: the figures, and exit 1 on a finding.
report() {
  local fuzzer=$1 log=$2 status=$3 work=$4
  grep -E '^#[0-9]+[[:space:]]+DONE|^Done [0-9]+ runs|^stat::' "$log" || true
  echo "corpus: $(find "$work" -type f | wc -l) inputs in $work; log: $log"
  if [[ $status -ne 0 ]] || grep -qE 'ERROR: (Address|Leak|UndefinedBehavior)Sanitizer|runtime error:' "$log"; then
    grep -E 'ERROR: |runtime error:|SUMMARY: ' "$log" | head -5 || true
    reproducer=$(sed -n 's/.*Test unit written to \(.*\)$/\1/p' "$log" | tail -1)
    echo "FUZZER FINDING (exit status $status); reproducer: ${reproducer:-none written, see $log}"
    [[ -n $reproducer ]] && echo "re-run: $fuzzer $reproducer"
    exit 1
  fi
}

log=$build/fuzz.log
status=0
"$fuzzer" -max_total_time="$archive_seconds" -rss_limit_mb=2048 -max_len=65536 -timeout=10 -print_final_stats=1 \
  -dict="$root/tests/fuzz/load_archive.dict" -artifact_prefix="$build/artifacts/" "${dirs[@]}" \
  >"$log" 2>&1 || status=$?
echo "LoadArchive ($archive_seconds s):"
report "$fuzzer" "$log" "$status" "$build/work"

log=$build/uninstall-fuzz.log
status=0
"$log_fuzzer" -max_total_time="$log_seconds" -rss_limit_mb=2048 -max_len=65536 -timeout=10 -print_final_stats=1 \
  -dict="$root/tests/fuzz/uninstall_log.dict" -artifact_prefix="$build/artifacts/uninstall-" "${log_dirs[@]}" \
  >"$log" 2>&1 || status=$?
echo "uninstall log reader ($log_seconds s):"
report "$log_fuzzer" "$log" "$status" "$build/uninstall-work"

log=$build/extract-fuzz.log
status=0
"$extract_fuzzer" -max_total_time="$extract_seconds" -rss_limit_mb=2048 -max_len=1048576 -timeout=10 \
  -print_final_stats=1 -artifact_prefix="$build/artifacts/extract-" "$build/extract-work" "$build/extract-corpus" \
  >"$log" 2>&1 || status=$?
echo "payload extraction ($extract_seconds s):"
report "$extract_fuzzer" "$log" "$status" "$build/extract-work"
