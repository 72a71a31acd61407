#!/usr/bin/env bash
# Builds the tests under ThreadSanitizer (build-tsan/) and runs them all.
# MORVI_WERROR=ON in the environment fails the build on a warning (CI).
set -euo pipefail
cd "$(dirname "$0")/.."
# Lets ccache reuse objects across clones of the repository.
export CCACHE_BASEDIR="$PWD"
source scripts/stages.sh
jobs=$(nproc)

# The first report fails the test; a lock-order report shows where both
# locks were taken. The suppressions, which concern only oneTBB (not
# instrumented), are compiled into the programs (tests/support/tsan_suppressions.cpp).
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"

# This ThreadSanitizer runtime cannot place its shadow memory where the kernel
# maps programs when mmap randomisation has more than 28 bits; without
# randomisation every mapping is where it expects. Test discovery runs the
# test binary at build time, so the build runs this way too.
runner=()
if (($(sysctl -n vm.mmap_rnd_bits 2>/dev/null || echo 0) > 28)); then
  runner=(setarch "$(uname -m)" -R)
fi

# -O1 keeps the instrumented tests quick without inlining away the frames a
# report should show; -g1 (line tables) names each frame's function, file and
# line, for a good part less compile time than full debug information.
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" \
  -DMORVI_SANITIZE=thread -DMORVI_WERROR="${MORVI_WERROR:-OFF}" >/dev/null
stage "tsan build" "${runner[@]}" cmake --build build-tsan -j"$jobs" \
  --target morvi_tests morvi_program_tests morvi-core

# oneTBB runs the scorer's parallel pass on the calling thread alone in this
# build (tests/support/serial_tbb_under_tsan.cpp), so the suites that score
# run too, everything around the pass included; only the pass's parallel body
# goes unchecked for races between its own tasks.
stage "tsan tests" "${runner[@]}" ctest --test-dir build-tsan -j"$jobs" --output-on-failure \
  --timeout 600
