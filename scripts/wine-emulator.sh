#!/usr/bin/env bash
# Runs one cross-built Windows program under Wine for ctest and for test
# discovery: "wine-emulator.sh program.exe args...". Wine's output goes to
# files first and is printed when the program has ended, with the CR of its
# CR LF line ends removed; the program's exit code is passed on. A
# persistent wineserver (wineserver -p) should be running in WINEPREFIX.
set -u
export WINEDEBUG="${WINEDEBUG:--all}"
wine_cmd="${VELLOOM_WINE:-wine}"
dir="$(mktemp -d "${TMPDIR:-/tmp}/wine-run.XXXXXX")"
trap 'rm -rf "$dir"' EXIT
"$wine_cmd" "$@" >"$dir/out" 2>"$dir/err" </dev/null
rc=$?
tr -d '\r' <"$dir/out"
tr -d '\r' <"$dir/err" >&2
exit "$rc"
