#!/usr/bin/env bash
# Installs what is missing, checks the formatting, builds and runs every test:
#   0. every C/C++ file against .clang-format (scripts/check-format.sh),
#   1. the release build with all unit and end-to-end tests (under Xvfb),
#   2. an AddressSanitizer + UndefinedBehaviorSanitizer build of the unit tests
#      (the checks of the build itself run once, in the release leg),
#   3. the libFuzzer targets, one at a time, each from its seed corpus for
#      VELLOOM_FUZZ_SECONDS (default 30) seconds (clang),
#   4. the Windows cross build under Wine (skip with VELLOOM_SKIP_WINDOWS=1).
# VELLOOM_JOBS sets the parallel build and test jobs (default: the number of
# processors).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
jobs="${VELLOOM_JOBS:-$(nproc)}"
windows=1
[[ "${VELLOOM_SKIP_WINDOWS:-0}" == "1" || ! -f cmake/mingw-w64.cmake ]] && windows=0
if ((windows)); then "$root/scripts/deps.sh" --windows; else "$root/scripts/deps.sh"; fi

run_under_display() {
  if [[ -n "${DISPLAY:-}" ]]; then "$@"; else xvfb-run -a -s "-screen 0 1920x1080x24" "$@"; fi
}

echo "== format check"
"$root/scripts/check-format.sh"

echo "== release build and tests"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELLOOM_TESTS=ON >/dev/null
cmake --build build -j "$jobs"
run_under_display ctest --test-dir build --output-on-failure -j "$jobs" --timeout 600

echo "== sanitizer build, unit tests"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELLOOM_SANITIZE=ON -DVELLOOM_BENCH=OFF >/dev/null
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
  run_under_display ctest --test-dir build-asan --output-on-failure -j "$jobs" -LE "e2e|tooling" --timeout 600

echo "== fuzz targets"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVELLOOM_FUZZ=ON -DVELLOOM_TESTS=OFF -DVELLOOM_BENCH=OFF >/dev/null
cmake --build build-fuzz -j "$jobs"
fuzz_seconds="${VELLOOM_FUZZ_SECONDS:-30}"
# Each target starts from a copy of its seed corpus (the tree's stays as it
# is); a crash, leak or sanitizer report fails the leg.
while IFS=$'\t' read -r fuzzer seeds; do
  name="$(basename "$fuzzer")"
  work="$(mktemp -d)"
  cp -R "$seeds/." "$work/"
  "$fuzzer" -max_total_time="$fuzz_seconds" -rss_limit_mb=4096 "$work" </dev/null 2>"$work.log" ||
    { tail -50 "$work.log"; exit 1; }
  echo "$name: ${fuzz_seconds}s from $(find "$seeds" -type f | wc -l) seeds," \
    "$(grep -o 'cov: [0-9]*' "$work.log" | tail -1)"
  rm -rf "$work" "$work.log"
done <build-fuzz/fuzz_targets.txt

if ((windows)); then
  echo "== windows cross build under wine"
  "$root/scripts/test-windows.sh"
fi
echo "all test legs passed"
