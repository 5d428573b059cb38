#!/usr/bin/env bash
# Installs what is missing, builds and runs every test:
#   1. the release build with all unit and end-to-end tests (under Xvfb),
#   2. an AddressSanitizer + UndefinedBehaviorSanitizer build of the unit tests,
#   3. the libFuzzer targets, each for a short run (clang),
#   4. the Windows cross build under Wine (skip with VELLOOM_SKIP_WINDOWS=1).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
jobs="$(nproc)"
windows=1
[[ "${VELLOOM_SKIP_WINDOWS:-0}" == "1" || ! -f cmake/mingw-w64.cmake ]] && windows=0
if ((windows)); then "$root/scripts/deps.sh" --windows; else "$root/scripts/deps.sh"; fi

run_under_display() {
  if [[ -n "${DISPLAY:-}" ]]; then "$@"; else xvfb-run -a -s "-screen 0 1920x1080x24" "$@"; fi
}

echo "== release build and tests"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELLOOM_TESTS=ON >/dev/null
cmake --build build -j "$jobs"
run_under_display ctest --test-dir build --output-on-failure -j "$jobs" --timeout 600

echo "== sanitizer build, unit tests"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELLOOM_SANITIZE=ON -DVELLOOM_BENCH=OFF >/dev/null
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
  run_under_display ctest --test-dir build-asan --output-on-failure -j "$jobs" -LE e2e --timeout 600

echo "== fuzz targets"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVELLOOM_FUZZ=ON -DVELLOOM_TESTS=OFF -DVELLOOM_BENCH=OFF >/dev/null
cmake --build build-fuzz -j "$jobs"
fuzz_seconds="${VELLOOM_FUZZ_SECONDS:-10}"
shopt -s nullglob
for f in build-fuzz/fuzz/*/fuzz_*; do
  [[ -x "$f" && -f "$f" ]] || continue
  echo "fuzzing $(basename "$f") for ${fuzz_seconds}s"
  corpus="$(mktemp -d)"
  "$f" -max_total_time="$fuzz_seconds" -rss_limit_mb=4096 "$corpus" 2>"$corpus.log" || { tail -50 "$corpus.log"; exit 1; }
  rm -rf "$corpus" "$corpus.log"
done

if ((windows)); then
  echo "== windows cross build under wine"
  "$root/scripts/test-windows.sh"
fi
echo "all test legs passed"
