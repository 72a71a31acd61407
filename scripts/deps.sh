#!/usr/bin/env bash
# Installs the Debian packages the build needs, skipping the ones present.
set -euo pipefail
packages=(
  cmake g++ make pkg-config ccache ca-certificates
  libboost1.81-dev libboost-json1.81-dev libboost-url1.81-dev
  libsqlite3-dev libpcre2-dev libtbb-dev zlib1g-dev libspdlog-dev libfmt-dev
  libcurl4-openssl-dev libssl-dev openssl libicu-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  python3  # tests: a connection to the store from another process
  media-types  # the table of media types compiled into the file services
  sqlite3 gzip  # benchmarks: the command-line tools the service is compared with
  clang-14 libclang-rt-14-dev  # fuzz targets: libFuzzer and the sanitizers' runtimes
  clang-format clang-tidy  # CI: formatting and static checks (run-clang-tidy comes with clang-tidy)
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
