#!/usr/bin/env bash
# Builds Kolvar-6R and runs the whole test suite three times: optimised as
# users build it, under AddressSanitizer and UndefinedBehaviorSanitizer, and
# under ThreadSanitizer; then cross-builds the Windows program and runs its
# suites and end-to-end tests under Wine, once; then builds the web page and
# tests it in headless Chromium, once; then fuzzes every outside
# input (shell lines, key words, scripts) for about a minute. A sanitizer
# report fails its test.
set -eu
cd "$(dirname "$0")/.."
scripts/deps.sh test
jobs=$(nproc)
for preset in release asan tsan; do
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j"$jobs"
  ctest --preset "$preset" -j"$jobs" -LE wine
done
# The Windows program, once: its suites cross-built and run under Wine, then
# the end-to-end tests of kolvar6r.exe under Wine (built with release).
echo "== win64"
cmake --preset win64 >/dev/null
cmake --build --preset win64 -j"$jobs"
ctest --preset win64 -j"$jobs"
ctest --preset release -j"$jobs" -L wine
# The web page, once: built with Emscripten and tested in Debian's headless
# Chromium through puppeteer-core (tests/web, its packages from npm by the
# lockfile), against the release program's headless frames.
echo "== web"
scripts/web.sh --build-only
(cd tests/web && npm ci --no-audit --no-fund --loglevel=error && node --test --test-concurrency=1 kweb_*.test.mjs)
echo "== fuzz"
scripts/fuzz.sh
