#!/usr/bin/env bash
# Builds the benchmarks and runs them; the ratios against their floors are
# printed at the end. Extra arguments go to Google Benchmark.
set -eu
cd "$(dirname "$0")/.."
scripts/deps.sh test
cmake --preset release >/dev/null
cmake --build --preset release -j"$(nproc)" --target kbench
exec build/release/kbench "$@"
