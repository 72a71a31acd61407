#!/usr/bin/env bash
# Runs clang-tidy with the committed .clang-tidy over every file of src/, in
# parallel, from the compile commands of a clang build tree (build-tidy/,
# configured here; nothing is compiled). Any finding fails the run.
#
#   scripts/tidy.sh            # the whole of src/
#   scripts/tidy.sh src/db/    # only the files whose path matches
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-tidy
run_tidy=$(command -v run-clang-tidy || command -v run-clang-tidy-14) ||
  { echo "run-clang-tidy is missing: bash scripts/deps.sh installs it" >&2; exit 1; }
tidy=$(command -v clang-tidy || command -v clang-tidy-14)
cxx=$(command -v clang++-14 || command -v clang++)

# The commands clang would compile with, so that clang-tidy parses exactly
# what the fuzz build compiles, with the same warnings.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DMORVI_BUILD_TESTS=OFF >/dev/null

# run-clang-tidy colours its output and prints each file's command and a
# count of the warnings it hid in other headers; only the findings are kept.
# Its exit status is the run's.
"$run_tidy" -clang-tidy-binary "$tidy" -p "$build" -j"$(nproc)" -quiet \
  "$PWD/${1:-src/}" 2>&1 | sed 's/\x1b\[[0-9;]*m//g' |
  { grep -v -e '^[^ ]*clang-tidy[^ ]* ' -e '^[0-9]* warnings\? generated\.$' || true; }
