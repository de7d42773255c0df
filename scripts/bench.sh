#!/usr/bin/env bash
# Builds the benchmarks and runs them, three repetitions of each, every
# figure the median of its repetitions; the ratios against their floors are
# printed at the end, and the limits missed are named. Extra arguments go
# to Google Benchmark (a later --benchmark_repetitions wins). Then the
# Windows program's benchmarks, cross-built and run under Wine in a fresh
# Wine prefix on a private Xvfb, print theirs. The status is 1 when a ratio
# missed its limit on either.
set -eu
cd "$(dirname "$0")/.."
scripts/deps.sh test
cmake --preset release >/dev/null
cmake --build --preset release -j"$(nproc)" --target kbench
status=0
build/release/kbench --benchmark_repetitions=3 "$@" || status=1
echo
echo "== the Windows program under Wine"
cmake --preset win64 >/dev/null
cmake --build --preset win64 -j"$(nproc)" --target kbench_win32
scripts/wine-run.sh build/win64/kbench_win32.exe || status=1
exit $status
