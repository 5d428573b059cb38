#!/usr/bin/env bash
# Installs what is missing, builds the program and runs it (under Xvfb when
# there is no display).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
"$root/scripts/deps.sh"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target velloom_client
if [[ -n "${DISPLAY:-}" || -n "${WAYLAND_DISPLAY:-}" ]]; then
  exec ./build/src/velloom-client "$@"
else
  exec xvfb-run -a -s "-screen 0 1920x1080x24" ./build/src/velloom-client "$@"
fi
