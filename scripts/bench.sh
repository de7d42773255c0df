#!/usr/bin/env bash
# Builds the benchmarks and runs them, three repetitions of each, every
# figure the median of its repetitions; the ratios against their floors are
# printed at the end, and the limits missed are named. Extra arguments go
# to Google Benchmark (a later --benchmark_repetitions wins). Then the
# Windows program's benchmarks, cross-built and run under Wine in a fresh
# Wine prefix on a private Xvfb, print theirs; then the web page's, in
# headless Chromium. A stage that cannot run (no Wine, a build that fails,
# no browser) is reported as MISSED with its reason, and the run goes on to
# its end. The status is 1 when a figure missed its limit or a stage could
# not run.
set -u
cd "$(dirname "$0")/.."
jobs=$(( $(nproc) < 8 ? $(nproc) : 8 )) # other builds share the machine
status=0
missed() {
  echo "MISSED: $*"
  status=1
}
scripts/deps.sh test || missed "scripts/deps.sh test failed: the tools below may be missing"

if cmake --preset release >/dev/null && cmake --build --preset release -j"$jobs" --target kbench; then
  build/release/kbench --benchmark_repetitions=3 "$@" || status=1
else
  missed "the native benchmarks: the release build of kbench failed"
fi

echo
echo "== the Windows program under Wine"
if ! command -v wine >/dev/null; then
  missed "the Windows program's figures: Wine is not installed (scripts/deps.sh test)"
elif ! { cmake --preset win64 >/dev/null && cmake --build --preset win64 -j"$jobs" --target kbench_win32; }; then
  missed "the Windows program's figures: the win64 build of kbench_win32 failed"
else
  out=$(mktemp)
  scripts/wine-run.sh build/win64/kbench_win32.exe | tee "$out"
  wine_status=${PIPESTATUS[0]}
  if ! grep -q '^ratios' "$out"; then
    missed "the Windows program's figures: kbench_win32.exe did not run under Wine (status $wine_status)"
  elif [ "$wine_status" -ne 0 ]; then
    status=1
  fi
  rm -f "$out"
fi

# The web page in Debian's headless Chromium: its own figures, against the
# release program where they compare with it.
echo
echo "== the web page in headless Chromium"
if ! scripts/web.sh --build-only; then
  missed "the page's figures: the web build failed"
elif ! cmake --build --preset web -j"$(( jobs < 6 ? jobs : 6 ))" --target kweb_bench; then
  missed "the page's figures: the web build of kweb_bench failed"
elif ! (cd tests/web && npm ci --no-audit --no-fund --loglevel=error); then
  missed "the page's figures: puppeteer-core could not be installed (npm ci in tests/web)"
else
  node bench/web/kweb_bench.mjs build/web-cmake/bench-site || status=1
fi
exit $status
