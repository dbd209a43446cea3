#!/usr/bin/env bash
# kestrin.exe under 64-bit Wine builds examples/full into the same bytes as the Linux kestrin, with
# the same stubs, from relative and from drive-letter paths, also onto its own last output; its
# list and verify of the result say what the Linux ones say; its extract writes the same files;
# --sign runs through cmd.exe; and it needs no DLL beside it.
#   builds_like_linux.sh KESTRIN_EXE LINUX_KESTRIN STUBS_DIR SOURCE_DIR WINE_DIR
set -euo pipefail
exe=$(realpath -m "$1") kestrin=$(realpath -m "$2") stubs=$(realpath -m "$3") src=$(realpath -m "$4")
winedir=$(realpath -m "$5")
fail() { echo "builds_like_linux: $*" >&2; exit 1; }
mkdir -p "$winedir"
[ -f "$exe" ] || fail "$exe is missing: run scripts/build (it runs scripts/build-windows)"
for s in setup.exe uninst.exe; do [ -f "$stubs/$s" ] || fail "$stubs/$s is missing: run scripts/build"; done

# Only system DLLs: the C and C++ runtimes are linked in.
x86_64-w64-mingw32-objdump -p "$exe" >"$winedir/imports.txt" 2>&1 || fail "objdump cannot read $exe"
grep -q 'PE32+' "$winedir/imports.txt" || fail "$exe is not a 64-bit program"
dlls=$(sed -n 's/^\tDLL Name: //p' "$winedir/imports.txt" | tr 'A-Z' 'a-z' | sort | tr '\n' ' ')
for dll in $dlls; do
  case "$dll" in kernel32.dll | msvcrt.dll) ;; *) fail "$exe imports $dll, which Windows does not ship" ;; esac
done

# The 64-bit loader itself where it is at hand: Debian's `wine` always starts the 32-bit one, which hands
# a 64-bit program on, and so needs a kernel that runs 32-bit programs (some virtual machines do not).
wine=wine
if [ -x /usr/lib/wine/wine64 ]; then
  wine=/usr/lib/wine/wine64
  export WINELOADER=$wine
fi

# A 64-bit prefix of its own, made once (a quarter of a minute) and kept for later runs.
export WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d"
export HOME="$winedir/home" WINEPREFIX="$winedir/prefix"
mkdir -p "$HOME"
exec 9>"$winedir/lock"
flock 9
if [ ! -f "$WINEPREFIX/system.reg" ] || [ ! -f "$winedir/prefix.done" ]; then
  rm -rf "$WINEPREFIX"
  "$wine" wineboot -i >"$winedir/boot.log" 2>&1 || { cat "$winedir/boot.log"; fail "wineboot failed"; }
  wineserver -w
  touch "$winedir/prefix.done"
fi

work=$(mktemp -d "$winedir/work.XXXXXX")
cleanup() { wineserver -k 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
cp -a "$src/examples/full" "$work/full"   # -a: the file times are part of the setup file
cp "$stubs/setup.exe" "$stubs/uninst.exe" "$work/"

"$kestrin" build "$work/full/setup.toml" -o "$work/linux.exe" --stub "$work/setup.exe" \
  --uninstaller-stub "$work/uninst.exe" --quiet || fail "the Linux build failed"

# Wine's output goes to files, never through a pipe (its services would hold the pipe open).
run() { # LOG ARGS...
  local log=$1
  shift
  local rc=0
  "$wine" "$exe" "$@" >"$log" 2>&1 || rc=$?
  return $rc
}
(cd "$work/full" && run "$work/build1.log" build setup.toml -o ../windows.exe --stub ../setup.exe \
  --uninstaller-stub ../uninst.exe --quiet) || { cat "$work/build1.log"; fail "kestrin.exe build failed"; }
cmp "$work/linux.exe" "$work/windows.exe" || fail "kestrin.exe wrote other bytes than the Linux kestrin"
# Again onto the same name: the new setup file replaces the old one, as on Linux.
(cd "$work/full" && run "$work/build1b.log" build setup.toml -o ../windows.exe --stub ../setup.exe \
  --uninstaller-stub ../uninst.exe --quiet) || { cat "$work/build1b.log"; fail "kestrin.exe build onto its last output failed"; }
cmp "$work/linux.exe" "$work/windows.exe" || fail "kestrin.exe rebuilt other bytes"

# The same with drive-letter paths, the project's own output name (dist\ made on the way).
wpath() { echo "Z:${1//\//\\}"; }
run "$work/build2.log" build "$(wpath "$work/full/setup.toml")" --stub "$(wpath "$work/setup.exe")" \
  --uninstaller-stub "$(wpath "$work/uninst.exe")" --quiet || { cat "$work/build2.log"; fail "kestrin.exe build (Z:) failed"; }
cmp "$work/linux.exe" "$work/full/dist/full-setup.exe" || fail "kestrin.exe (drive-letter paths) wrote other bytes"

# --sign runs its command through cmd.exe: one that reads the file keeps the bytes, one that fails
# fails the build with its status and leaves no setup file.
run "$work/sign1.log" build "$(wpath "$work/full/setup.toml")" -o "$(wpath "$work/signed.exe")" --stub \
  "$(wpath "$work/setup.exe")" --uninstaller-stub "$(wpath "$work/uninst.exe")" --quiet --sign "type {file} >nul" ||
  { cat "$work/sign1.log"; fail "kestrin.exe build --sign failed"; }
cmp "$work/linux.exe" "$work/signed.exe" || fail "kestrin.exe --sign with a reading command changed the bytes"
if run "$work/sign2.log" build "$(wpath "$work/full/setup.toml")" -o "$(wpath "$work/unsigned.exe")" --stub \
  "$(wpath "$work/setup.exe")" --uninstaller-stub "$(wpath "$work/uninst.exe")" --quiet --sign "type {file} >nul & exit 3"; then
  fail "kestrin.exe build succeeded although the signing command exited with 3"
fi
grep -q 'exited with status 3' "$work/sign2.log" || { cat "$work/sign2.log"; fail "the failed signing is not named"; }
[ ! -e "$work/unsigned.exe" ] || fail "a failed signing left $work/unsigned.exe"

for command in list verify; do
  (cd "$work" && run "$work/$command.win" "$command" windows.exe --json) ||
    { cat "$work/$command.win"; fail "kestrin.exe $command failed"; }
  (cd "$work" && "$kestrin" "$command" windows.exe --json >"$work/$command.linux") || fail "kestrin $command failed"
  tr -d '\r' <"$work/$command.win" | cmp -s - "$work/$command.linux" ||
    { diff <(tr -d '\r' <"$work/$command.win") "$work/$command.linux" | head -20; fail "kestrin.exe $command differs"; }
done
grep -q '"uninstall.exe"' "$work/list.linux" || fail "the listing names no uninstall.exe"
(cd "$work" && run "$work/extract.win" extract windows.exe -o x-win) || { cat "$work/extract.win"; fail "kestrin.exe extract failed"; }
(cd "$work" && "$kestrin" extract windows.exe -o x-linux >/dev/null) || fail "kestrin extract failed"
diff -r "$work/x-win" "$work/x-linux" >"$work/extract.diff" || { cat "$work/extract.diff"; fail "kestrin.exe extracted other files"; }
echo "builds_like_linux: kestrin.exe wrote the same $(stat -c %s "$work/windows.exe") bytes; list, verify and extract agree"
