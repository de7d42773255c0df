#!/usr/bin/env bash
# Builds Kolvar-6R and runs the whole test suite three times: optimised as
# users build it, under AddressSanitizer and UndefinedBehaviorSanitizer, and
# under ThreadSanitizer, then fuzzes every outside input (shell lines, key
# words, scripts) for about a minute. A sanitizer report fails its test.
set -eu
cd "$(dirname "$0")/.."
scripts/deps.sh test
jobs=$(nproc)
for preset in release asan tsan; do
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j"$jobs"
  ctest --preset "$preset" -j"$jobs"
done
echo "== fuzz"
scripts/fuzz.sh
