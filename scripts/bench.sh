#!/usr/bin/env bash
# Builds the benchmarks and runs them, three repetitions of each, every
# figure the median of its repetitions; the ratios against their floors are
# printed at the end, and the limits missed are named. Extra arguments go
# to Google Benchmark (a later --benchmark_repetitions wins). Then the
# Windows program's benchmarks, cross-built and run under Wine in a fresh
# Wine prefix on a private Xvfb, print theirs; then the web page's, in
# headless Chromium. The status is 1 when a figure missed its limit on any.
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
# The web page in Debian's headless Chromium: its own figures, against the
# release program where they compare with it.
echo
echo "== the web page in headless Chromium"
scripts/web.sh --build-only
cmake --build --preset web -j"$(( $(nproc) < 6 ? $(nproc) : 6 ))" --target kweb_bench
(cd tests/web && npm ci --no-audit --no-fund --loglevel=error)
node bench/web/kweb_bench.mjs build/web-cmake/bench-site || status=1
exit $status
