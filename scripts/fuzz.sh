#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, the fuzz preset) and runs each on its
# seed corpus for a bounded time: SECONDS_EACH seconds a target, 20 unless
# given (scripts/fuzz.sh 600 runs ten minutes each). Fails on any crash,
# sanitizer report, broken invariant or hang; the input that caused it is
# kept in build/fuzz/findings/<target>/. New corpus entries go to
# build/fuzz/corpus/<target>/, never into the committed seeds.
set -eu
cd "$(dirname "$0")/.."
secs=${1:-20}
case "$secs" in '' | *[!0-9]*) echo "usage: scripts/fuzz.sh [SECONDS_EACH]" >&2; exit 2 ;; esac
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j8
out=build/fuzz
status=0 passed=0 failed=0
for t in shell keys script; do
  corpus=$out/corpus/$t findings=$out/findings/$t
  mkdir -p "$corpus" "$findings"
  echo "fuzz_$t: ${secs}s"
  # The outer bound stops a target that hangs where libFuzzer's own
  # -timeout cannot (a host thread that never answers).
  if ! timeout --kill-after=10 $((secs + 60)) "$out/fuzz/fuzz_$t" \
      -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$findings/" "$corpus" "fuzz/corpus/$t" >"$out/fuzz_$t.log" 2>&1; then
    echo "fuzz_$t FAILED; see $out/fuzz_$t.log and $findings/" >&2
    grep -E "invariant broken|ERROR|SUMMARY|ended the program" "$out/fuzz_$t.log" | head -5 >&2 || true
    status=1
    failed=$((failed + 1))
  else
    passed=$((passed + 1))
  fi
  grep -E "stat::number_of_executed_units|stat::average_exec_per_sec" "$out/fuzz_$t.log" || true
done
echo "fuzz: $passed passed, $failed failed"
exit $status
