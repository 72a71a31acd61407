#!/usr/bin/env bash
# Requests per second of morvi-core against nginx on the same machine, with
# wrk, keep-alive and 8 connections:
#   - GET /api/health vs nginx returning a fixed JSON answer of the same size
#   - a 20 KB static file from the base folder vs nginx serving the same file
# each plain and with Accept-Encoding gzip (nginx: gzip level 1, from 32 bytes).
# Besides its table it prints one "@result" line per case for bench/report.sh.
# Given a second build (an earlier commit, say), the same run also measures
# it, in the same alternating rounds, and prints its figures beside.
# Usage: bench/http_bench.sh [path/to/morvi-core] [seconds per run] [rounds]
#        [path/to/baseline/morvi-core]
set -euo pipefail
binary=${1:-build-bench/morvi-core}
seconds=${2:-10}
baseline=${4:-}
command -v wrk >/dev/null && command -v nginx >/dev/null || {
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq wrk nginx-light
}

work=$(mktemp -d)
trap 'kill $morvi_pid 2>/dev/null || true; nginx -c "$work/nginx.conf" -s stop 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$work/base/data"
head -c 15000 /dev/urandom | base64 -w 76 | head -c 20480 >"$work/base/static20k.txt"
echo '<html>dashboard</html>' >"$work/base/dashboard.html"

# Measure only what this script started: nothing else may hold the port.
if curl -s -o /dev/null http://127.0.0.1:8900/; then
  echo "http_bench.sh: port 8900 is taken by another program" >&2
  exit 1
fi
morvi_pid=
start_morvi() {
  MORVI_DATA_DIR="$work/base/data" MORVI_BASE_DIR="$work/base" SPDLOG_LEVEL=off "$1" &
  morvi_pid=$!
  for _ in $(seq 100); do curl -sf http://127.0.0.1:8900/api/health >/dev/null && break; sleep 0.1; done
  kill -0 "$morvi_pid"
}
stop_morvi() {
  kill "$morvi_pid"
  wait "$morvi_pid" 2>/dev/null || true
}
start_morvi "$binary"
health=$(curl -sf http://127.0.0.1:8900/api/health)

cat >"$work/nginx.conf" <<CONF
worker_processes auto;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  gzip on;
  gzip_comp_level 1;
  gzip_min_length 32;
  gzip_types application/json text/plain;
  keepalive_requests 100000000;
  server {
    listen 127.0.0.1:8901;
    root $work/base;
    location = /api/health { default_type application/json; return 200 '$health'; }
  }
}
CONF
nginx -c "$work/nginx.conf"
sleep 0.5

rps() { wrk -t4 -c8 -d"${seconds}s" "${@:2}" "$1" | awk '/Requests\/sec/ {print $2}'; }
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

# Alternating rounds, medians: the machine's own noise hits every server
# alike. Only one program can hold port 8900: a baseline is started after
# the program in each round, and the program again for the next.
rounds=${3:-3}
cases=("/api/health plain" "/api/health gzip" "/static20k.txt plain" "/static20k.txt gzip")
declare -A ours theirs before
measure_cases() {  # $1: the array to add the program's figures to
  local -n into=$1
  for c in "${cases[@]}"; do
    read -r path encoding <<<"$c"
    extra=()
    [ "$encoding" = gzip ] && extra=(-H "Accept-Encoding: gzip")
    into[$c]+=" $(rps "http://127.0.0.1:8900$path" "${extra[@]}")"
    if [ "$1" = ours ]; then
      theirs[$c]+=" $(rps "http://127.0.0.1:8901$path" "${extra[@]}")"
    fi
  done
}
for round in $(seq "$rounds"); do
  if [ "$round" -gt 1 ]; then start_morvi "$binary"; fi
  measure_cases ours
  stop_morvi
  if [ -n "$baseline" ]; then
    start_morvi "$baseline"
    measure_cases before
    stop_morvi
  fi
done

if [ -n "$baseline" ]; then
  printf '%-22s %12s %12s %8s %12s %8s\n' case morvi-core nginx ratio baseline "/ base"
else
  printf '%-22s %12s %12s %8s\n' case morvi-core nginx ratio
fi
for c in "${cases[@]}"; do
  read -r path encoding <<<"$c"
  # shellcheck disable=SC2086
  a=$(median ${ours[$c]}) b=$(median ${theirs[$c]})
  ratio=$(echo "$a / $b" | bc -l)
  if [ -n "$baseline" ]; then
    # shellcheck disable=SC2086
    base=$(median ${before[$c]})
    printf '%-22s %12.0f %12.0f %8.2f %12.0f %8.2f\n' "$path $encoding" "$a" "$b" "$ratio" "$base" \
      "$(echo "$a / $base" | bc -l)"
  else
    printf '%-22s %12.0f %12.0f %8.2f\n' "$path $encoding" "$a" "$b" "$ratio"
  fi
  # The line bench/report.sh collects (see bench/support/result_line.hpp).
  printf '@result\tGET %s, %s: morvi-core / nginx\t%.0f / %.0f req/s\t%.2f\t>= 1.00\n' \
    "$path" "$encoding" "$a" "$b" "$ratio"
done
