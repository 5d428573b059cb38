#!/usr/bin/env bash
# Checks C and C++ files against the repository's .clang-format and lists
# every file whose formatting deviates, with the number of places that would
# change; exits 1 when any file deviates, 2 when a file cannot be checked.
#   scripts/check-format.sh            every C/C++ file tracked by git
#   scripts/check-format.sh FILE...    the files named
# CLANG_FORMAT names the clang-format program (default: clang-format).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
clang_format="${CLANG_FORMAT:-clang-format}"
style="$root/.clang-format"

if ! command -v "$clang_format" >/dev/null 2>&1; then
  echo "check-format: $clang_format not found (Debian package clang-format)" >&2
  exit 2
fi

files=()
if (($#)); then
  files=("$@")
else
  cd "$root"
  if ! git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    echo "check-format: $root is not a git work tree; name the files to check" >&2
    exit 2
  fi
  mapfile -t files < <(git ls-files -- '*.c' '*.cc' '*.cpp' '*.cxx' '*.h' '*.hh' '*.hpp')
fi

for f in "${files[@]}"; do
  if [[ ! -f "$f" ]]; then
    echo "check-format: $f: no such file" >&2
    exit 2
  fi
done
((${#files[@]})) || { echo "check-format: no files to check"; exit 0; }

# One clang-format run over all files: --dry-run reports each deviation as
# "<file>:<line>:<column>: warning: code should be clang-formatted".
report="$(mktemp)"
trap 'rm -f "$report"' EXIT
rc=0
"$clang_format" --dry-run --style="file:$style" "${files[@]}" >"$report" 2>&1 || rc=$?
if ((rc)); then
  echo "check-format: $clang_format failed:" >&2
  cat "$report" >&2
  exit 2
fi
deviations="$(sed -n 's/^\(.*\):[0-9]*:[0-9]*: warning: code should be clang-formatted.*$/\1/p' "$report" |
  sort | uniq -c)"
if [[ -n "$deviations" ]]; then
  while read -r count file; do
    echo "$file: $count places differ from .clang-format"
  done <<<"$deviations"
  echo "check-format: $(wc -l <<<"$deviations") of ${#files[@]} files deviate from .clang-format" \
    "(fix with: clang-format -i --style=file:.clang-format FILE...)"
  exit 1
fi
echo "check-format: ${#files[@]} files match .clang-format"
