#!/usr/bin/env bash
# Installs the Debian packages listed in scripts/packages.txt that are missing.
# Pass --windows to add the cross toolchain and Wine for the Windows leg.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
mapfile -t pkgs < <(grep -v '^\s*#' "$here/packages.txt" | sed '/^\s*$/d')
if [[ "${1:-}" == "--windows" ]]; then
  mapfile -t -O "${#pkgs[@]}" pkgs < <(grep -v '^\s*#' "$here/packages-windows.txt" | sed '/^\s*$/d')
fi
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  sudo_cmd=""
  [[ $(id -u) -ne 0 ]] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
