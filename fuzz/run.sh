#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, ASan and UBSan) in build-fuzz
# and runs every target at once, each on a fresh copy of its seed corpus, for
# the given number of seconds (default 10). Exits non-zero when any target
# finds a fault, naming the input that reproduces it.
#
#   fuzz/run.sh                    # 10 seconds a target
#   fuzz/run.sh 600                # a long run: 10 minutes a target
#   fuzz/run.sh 60 static_paths    # only the targets named
#
# MORVI_WERROR=ON in the environment fails the build on a warning (CI).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-10}
targets=(json_records query_records static_paths request_framing)
if [ $# -gt 1 ]; then targets=("${@:2}"); fi
build=build-fuzz
runs=$build/fuzz-runs

# Lets ccache reuse objects across clones of the repository.
export CCACHE_BASEDIR="$PWD"
source scripts/stages.sh
cxx=$(command -v clang++-14 || command -v clang++)
# -g1 (line tables): a report's frames name their function, file and line.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
  -DMORVI_BUILD_TESTS=OFF -DMORVI_BUILD_FUZZ=ON -DMORVI_WERROR="${MORVI_WERROR:-OFF}" >/dev/null
stage "fuzz build" cmake --build "$build" -j"$(nproc)" --target morvi_fuzz

# The server target's connections end on the server's threads after the
# answer is read, so per-input leak checks would see work in flight (and cost
# a scan of memory each time); leaks are still checked when it exits.
declare -A extra=([request_framing]=-detect_leaks=0)

# Runs every target at once and reports each; fails when any target does.
run_targets() {
  local pids=() failed=0 passed=0 i target dir status runs_done coverage reproducers file
  for target in "${targets[@]}"; do
    dir=$runs/$target
    rm -rf "$dir" && mkdir -p "$dir/artifacts" && cp -r "fuzz/corpus/$target" "$dir/corpus" ||
      return
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
      "$build/fuzz/${target}_fuzz" "$dir/corpus" -dict="fuzz/$target.dict" \
      -max_total_time="$seconds" -timeout=25 -rss_limit_mb=3072 -max_len=16384 \
      -print_final_stats=1 -artifact_prefix="$dir/artifacts/" ${extra[$target]:-} >"$dir/log" 2>&1 &
    pids+=($!)
  done

  for i in "${!targets[@]}"; do
    target=${targets[$i]}
    dir=$runs/$target
    status=0
    wait "${pids[$i]}" || status=$?
    runs_done=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$dir/log" | grep -o '[0-9]*$' || true)
    coverage=$(grep -o 'cov: [0-9]* ft: [0-9]*' "$dir/log" | tail -1 || true)
    echo "fuzz $target: ${runs_done:-?} runs, ${coverage:-no coverage line}, exit $status"
    reproducers=$(find "$dir/artifacts" -type f)
    if [ "$status" -ne 0 ] || [ -n "$reproducers" ]; then
      failed=$((failed + 1))
      tail -n 40 "$dir/log"
      for file in $reproducers; do
        echo "fuzz $target: reproduce with $build/fuzz/${target}_fuzz $file"
      done
    else
      passed=$((passed + 1))
    fi
  done
  echo "fuzz: $passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}
stage "fuzz run" run_targets
