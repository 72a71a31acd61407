#!/usr/bin/env bash
# Installs what is missing, builds morvi-core and runs it on 127.0.0.1:8900.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DMORVI_BUILD_TESTS=OFF >/dev/null
cmake --build build-release -j"$(nproc)" --target morvi-core
exec ./build-release/morvi-core
