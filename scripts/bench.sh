#!/usr/bin/env bash
# Installs what is missing, makes a Release build of the benchmarks in its
# own folder (build-bench), runs every benchmark once (the whole-program ones
# under Xvfb when there is no display) and prints one table at the end: each
# figure, its baseline from the same run, the ratio, the goal and whether the
# goal was met. Figures move with the machine's load; the ratios much less.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
"$root/scripts/deps.sh"
jobs="${VELLOOM_JOBS:-$(nproc)}"
build=build-bench

benchmarks=(
  bench/base64/bench_base64
  bench/encoding/bench_encoding
  bench/url/bench_url
  bench/page_files/bench_page_files
  bench/http/bench_http
  bench/shell/bench_native_commands
  bench/shell/bench_startup
  bench/shell/bench_bridge
  bench/shell/bench_idle_memory
)
# Benchmarks that open windows.
needs_display=" bench_startup bench_bridge bench_idle_memory "

echo "== release build of the benchmarks ($build)"
# The HTTP benchmark uses the tests' TLS server, so the tests are configured
# (not built).
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELLOOM_BENCH=ON -DVELLOOM_TESTS=ON >/dev/null
targets=()
for b in "${benchmarks[@]}"; do targets+=("$(basename "$b")"); done
cmake --build "$build" -j "$jobs" --target "${targets[@]}"

run_under_display() {
  if [[ -n "${DISPLAY:-}" ]]; then "$@"; else xvfb-run -a -s "-screen 0 1920x1080x24" "$@"; fi
}

log="$(mktemp)"
trap 'rm -f "$log"' EXIT
failed=()
for b in "${benchmarks[@]}"; do
  name="$(basename "$b")"
  echo
  echo "== $name"
  status=0
  if [[ "$needs_display" == *" $name "* ]]; then
    run_under_display "$build/$b" 2>&1 | tee -a "$log" || status=$?
  else
    "$build/$b" 2>&1 | tee -a "$log" || status=$?
  fi
  ((status == 0)) || failed+=("$name")
done

echo
echo "== figures (ratio = figure / baseline; each goal is an upper bound on the ratio)"
# A figure line may follow a console reporter's colour codes on the same line.
grep -ao $'@figure\t.*' "$log" | cut -f2- | python3 -c '
import sys
head = ("figure", "value", "baseline", "baseline value", "ratio", "goal", "")
rows = [head] + [tuple(line.rstrip("\n").split("\t")) for line in sys.stdin]
width = [max(len(r[i]) for r in rows) for i in range(len(head))]
for n, r in enumerate(rows):
    print("  ".join(c.ljust(width[i]) if i in (0, 2) else c.rjust(width[i]) for i, c in enumerate(r)).rstrip())
    if n == 0:
        print("  ".join("-" * w for w in width))
missed = sum(1 for r in rows[1:] if r[-1] == "MISSED")
print("\n%d figures, %d goals missed" % (len(rows) - 1, missed))
'
if ((${#failed[@]})); then
  echo "benchmarks that failed: ${failed[*]}"
  exit 1
fi
