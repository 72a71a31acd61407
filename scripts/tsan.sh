#!/usr/bin/env bash
# Builds the tests under ThreadSanitizer (build-tsan/) and runs them, all but
# the suites that reach the scorer's parallel pass (see `excluded`).
set -euo pipefail
cd "$(dirname "$0")/.."
# Lets ccache reuse objects across clones of the repository.
export CCACHE_BASEDIR="$PWD"
jobs=$(nproc)

# The first report fails the test; a lock-order report shows where both
# locks were taken.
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
# report should show.
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" \
  -DMORVI_SANITIZE=thread >/dev/null
"${runner[@]}" cmake --build build-tsan -j"$jobs" --target morvi_tests morvi_program_tests morvi-core

# Debian's oneTBB is built without the sanitizer: it sees the task objects
# that the library's headers build and hand between worker threads, but not
# the synchronisation inside the library, and reports races that are not
# there. These suites run the scorer's tbb::parallel_for.
excluded='(^|/)(ScoreAllAds|ScoreRoutes)\.'
"${runner[@]}" ctest --test-dir build-tsan -j"$jobs" -E "$excluded" --output-on-failure --timeout 600
