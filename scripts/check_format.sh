#!/usr/bin/env bash
# Checks, in seconds, that every C++ file of src/, tests/, bench/ and fuzz/
# is formatted as the committed .clang-format says. Names the files that are
# not and exits non-zero; `clang-format -i FILE` formats one.
set -euo pipefail
cd "$(dirname "$0")/.."
format=$(command -v clang-format || command -v clang-format-14) ||
  { echo "clang-format is missing: bash scripts/deps.sh installs it" >&2; exit 1; }
# clang-format reports each line that differs (and fails); only the file
# names are kept.
status=0
report=$(find src tests bench fuzz -type f \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' \) -print0 |
  xargs -0 -n 16 -P"$(nproc)" "$format" --dry-run --Werror 2>&1) || status=$?
unformatted=$(sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' <<<"$report" |
  sort -u)
if [ -n "$unformatted" ]; then
  echo "Not formatted as .clang-format says ($(echo "$unformatted" | wc -l) files):"
  echo "$unformatted"
  exit 1
fi
# A failure that names no file (a broken .clang-format, say) is shown whole.
if [ "$status" -ne 0 ]; then
  echo "$report"
  exit 1
fi
echo "format: every C++ file of src/, tests/, bench/ and fuzz/ is formatted"
