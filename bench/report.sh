#!/usr/bin/env bash
# Runs every benchmark of bench/ on a Release build and prints one table of
# the figures each compares, their ratio and its goal, with the machine they
# ran on. The benchmarks' own output goes to a log whose path is printed.
#
# Usage: bench/report.sh [quick|full]
#   quick: one run of each comparison, short HTTP rounds (a few minutes);
#   full:  three repetitions, medians, longer HTTP rounds.
#
# http_bench.sh starts the program on port 8900 and nginx on 8901; it stops
# at once if anything else listens on 8900.
set -euo pipefail

mode=${1:-quick}
case "$mode" in
  quick) repetitions=1 http_seconds=2 http_rounds=3 ;;
  full) repetitions=3 http_seconds=5 http_rounds=5 ;;
  *)
    echo "usage: $0 [quick|full]" >&2
    exit 2
    ;;
esac

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-bench
programs=(ingest_http_bench score_all_http_bench score_pass_bench scoring_scale_bench
  dashboard_reads_bench health_latency_bench headline_bench)

log=$(mktemp "${TMPDIR:-/tmp}/morvi-bench-report.XXXXXX")
export CCACHE_BASEDIR=$root
echo "building $build" >&2
if ! { cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DMORVI_BUILD_BENCH=ON &&
  cmake --build "$build" -j"${JOBS:-4}" --target morvi-core "${programs[@]}"; } >"$log" 2>&1; then
  tail -20 "$log" >&2
  exit 1
fi
load_at_start=$(cut -d' ' -f1-3 /proc/loadavg)
started=$(date -u '+%Y-%m-%d %H:%M UTC')

# Runs one benchmark, its output to the log, and shows its progress; a
# benchmark that fails leaves its rows out of the table.
run() {
  echo "running $*" >&2
  { echo "== $*"; "$@"; } >>"$log" 2>&1 || echo "failed: $* (see $log)" >&2
}

repeat=()
[ "$repetitions" -gt 1 ] && repeat=(--benchmark_repetitions="$repetitions")
# Only the comparisons; the split of the route's time is left to a full run.
ingest_filter=()
[ "$mode" = quick ] && ingest_filter=(--benchmark_filter='BM_HttpIngest_(New|Resight)|BM_BareUpsert')

run "$build/bench/ingest_http_bench" "${ingest_filter[@]}" "${repeat[@]}"
run "$build/bench/score_all_http_bench" "${repeat[@]}"
run "$build/bench/score_pass_bench" "${repeat[@]}"
run "$build/bench/scoring_scale_bench"
run "$build/bench/dashboard_reads_bench"
run "$build/bench/health_latency_bench"
run "$build/bench/headline_bench"
run "$root/bench/http_bench.sh" "$build/morvi-core" "$http_seconds" "$http_rounds"

load_at_end=$(cut -d' ' -f1-3 /proc/loadavg)
cpu=$(awk -F': *' '/^model name/ {print $2; exit}' /proc/cpuinfo)

echo
echo "Machine: $cpu, $(nproc) cores, kernel $(uname -r)"
echo "Run: $started, mode $mode, load average $load_at_start at start, $load_at_end at end"
echo
awk -F'\t' '
  function met(ratio, goal,   parts) {
    if (split(goal, parts, " ") != 2) return "-"
    if (parts[1] == "<=") return ratio <= parts[2] + 0 ? "met" : "missed"
    if (parts[1] == "<") return ratio < parts[2] + 0 ? "met" : "missed"
    if (parts[1] == ">=") return ratio >= parts[2] + 0 ? "met" : "missed"
    return "-"
  }
  BEGIN {
    format = "| %s | %s | %s | %s | %s |\n"
    printf format, "case", "measured", "ratio", "goal", "verdict"
    printf format, "---", "---", "---", "---", "---"
  }
  $1 == "@result" {
    name = $2
    gsub(/\|/, "\\|", name)  # a pipe in a case would end its cell
    printf format, name, $3, $4, $5, met($4 + 0, $5)
  }
' "$log"
echo
echo "Full output: $log"
