#!/usr/bin/env bash
# Installs what is missing, checks formatting (scripts/check_format.sh), builds
# everything with warnings as errors and runs every test: once in a normal
# build, with clang-tidy over src/ (scripts/tidy.sh), once under
# AddressSanitizer and UndefinedBehaviorSanitizer, then under ThreadSanitizer
# (scripts/tsan.sh); ends with a short run of every fuzz target (fuzz/run.sh).
# Each stage prints its wall and processor time as it ends, and all of them
# again at the end (scripts/stages.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
# Lets ccache reuse objects across clones of the repository.
export CCACHE_BASEDIR="$PWD"
source scripts/stages.sh
stage deps bash scripts/deps.sh
stage format bash scripts/check_format.sh
jobs=$(nproc)
# Every build below, the ones of tsan.sh and fuzz/run.sh too, fails on a warning.
export MORVI_WERROR=ON

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORVI_WERROR=ON >/dev/null
stage build cmake --build build -j"$jobs"
stage tests ctest --test-dir build -j"$jobs" --output-on-failure --timeout 300
stage tidy bash scripts/tidy.sh

# -g1 (line tables): a report's frames still name their function, file and
# line, for a good part less compile time than full debug information. Only
# the programs the tests run are built (not the stress program, which runs in
# the normal build alone).
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g1" \
  -DMORVI_SANITIZE=address,undefined -DMORVI_WERROR=ON >/dev/null
stage "asan build" cmake --build build-asan -j"$jobs" \
  --target morvi_tests morvi_program_tests morvi-core
stage "asan tests" ctest --test-dir build-asan -j"$jobs" --output-on-failure --timeout 600

bash scripts/tsan.sh
# A few seconds of every fuzz target (clang build in build-fuzz).
bash fuzz/run.sh 5
