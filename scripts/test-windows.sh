#!/usr/bin/env bash
# The Windows leg: cross-builds the tree with mingw-w64 (cmake/mingw-w64.cmake)
# and runs its tests under Wine, all under one X display (the folder dialog
# needs one, and a Wine session started without a display cannot open
# windows later).
#
# Wine gets a fresh prefix in a scratch folder with a scratch HOME whose
# Downloads and Documents exist before the prefix is made (the prefix's
# known folders link to them), a persistent wineserver for the whole run
# and pinned language settings (the system's error texts follow them).
#
# Environment: VELLOOM_WINDOWS_BUILD_DIR (default build-windows),
# VELLOOM_WINDOWS_BUILD_TYPE (default: none, no optimisation and no debug
# information, which builds fastest), VELLOOM_JOBS (parallel build and test
# jobs, default: the number of processors).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

if [[ -z "${DISPLAY:-}" ]]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"
fi

start=$SECONDS
build="${VELLOOM_WINDOWS_BUILD_DIR:-$root/build-windows}"
jobs="${VELLOOM_JOBS:-$(nproc)}"

scratch="$(mktemp -d "${TMPDIR:-/tmp}/velloom-wine.XXXXXX")"
export HOME="$scratch/home"
export WINEPREFIX="$scratch/prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="  # no prompts to install .NET or HTML support
export LC_ALL=C.UTF-8
export LANG=C.UTF-8
mkdir -p "$HOME/Downloads" "$HOME/Documents"

cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$scratch"
}
trap cleanup EXIT

echo "== wine prefix"
mkdir -p "$WINEPREFIX"
wineserver -p
wineboot -i >"$scratch/wineboot.log" 2>&1 || { cat "$scratch/wineboot.log"; exit 1; }
echo "prefix ready after $((SECONDS - start)) s"

echo "== windows cross build"
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
  -DCMAKE_BUILD_TYPE="${VELLOOM_WINDOWS_BUILD_TYPE:-}" -DVELLOOM_TESTS=ON -DVELLOOM_BENCH=OFF >/dev/null
cmake --build "$build" -j "$jobs"
echo "built after $((SECONDS - start)) s"

echo "== windows tests under wine"
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 600
echo "windows leg passed after $((SECONDS - start)) s"
