#!/usr/bin/env bash
# Installs what is missing, checks formatting (scripts/check_format.sh), builds
# everything with warnings as errors and runs every test: once in a normal
# build, with clang-tidy over src/ (scripts/tidy.sh), once under
# AddressSanitizer and UndefinedBehaviorSanitizer, then under ThreadSanitizer
# (scripts/tsan.sh); ends with a short run of every fuzz target (fuzz/run.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
# Lets ccache reuse objects across clones of the repository.
export CCACHE_BASEDIR="$PWD"
bash scripts/deps.sh
bash scripts/check_format.sh
jobs=$(nproc)
# Every build below, the ones of tsan.sh and fuzz/run.sh too, fails on a warning.
export MORVI_WERROR=ON

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORVI_WERROR=ON >/dev/null
cmake --build build -j"$jobs"
ctest --test-dir build -j"$jobs" --output-on-failure --timeout 300
bash scripts/tidy.sh

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DMORVI_SANITIZE=address,undefined \
  -DMORVI_WERROR=ON >/dev/null
cmake --build build-asan -j"$jobs"
ctest --test-dir build-asan -j"$jobs" --output-on-failure --timeout 600

bash scripts/tsan.sh
# A few seconds of every fuzz target (clang build in build-fuzz).
bash fuzz/run.sh 5
