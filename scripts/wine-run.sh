#!/usr/bin/env bash
# Runs one Windows program under Wine as a fresh Windows machine would: in a
# Wine prefix of its own in a temporary folder, made with wineboot, with
# Wine's own diagnostics off (WINEDEBUG=-all; KOLVAR_WINEDEBUG=+key, say, to
# look into a run) and, unless KOLVAR_WINE_DISPLAY
# is "keep" (the caller gives DISPLAY), on a private Xvfb of its own. The
# prefix's processes are ended (wineserver -k) and the folder removed however
# the run ends. The program's standard streams are the caller's; the exit
# status is the program's.
#   scripts/wine-run.sh PROGRAM.exe [ARGS...]
# With KOLVAR_WINE_CASES=I/N the program is a GoogleTest program whose cases
# each run in a process of their own (as ctest runs them on Linux), all in
# the one prefix: the I-th of every N cases (I from 0), or all with 0/1.
# Each case is judged by its GoogleTest XML report (--gtest_output): it
# passed when the report counts one test, no failure and no error. Wine's
# exit status is not: under load a case that printed its pass has ended
# with a non-zero status, which can only have come from Wine's own end of
# the process (its shutdown through wineserver), after GoogleTest had
# written its verdict; such a status is printed, not counted.
set -u
[ $# -ge 1 ] || { echo "usage: $0 PROGRAM.exe [ARGS...]" >&2; exit 2; }
command -v wine >/dev/null || { echo "wine-run: wine is missing (scripts/deps.sh test)" >&2; exit 2; }

prog=$(realpath "$1") && shift || exit 2
export WINEDEBUG=${KOLVAR_WINEDEBUG:--all} WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
WINEPREFIX=$(mktemp -d /tmp/kolvar-wine.XXXXXX)
export WINEPREFIX
xvfb=
cleanup() {
  wineserver -k 2>/dev/null
  wineserver -w 2>/dev/null
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT
trap 'exit 143' TERM INT HUP

if [ "${KOLVAR_WINE_DISPLAY:-}" != keep ]; then
  # Xvfb writes its display number to the descriptor once it takes clients.
  fifo="$WINEPREFIX/displayfd"
  mkfifo "$fifo"
  Xvfb -displayfd 3 -nolisten tcp -noreset -screen 0 1280x1024x24 3>"$fifo" >/dev/null 2>&1 &
  xvfb=$!
  read -r -t 20 num <"$fifo" || { echo "wine-run: Xvfb did not start" >&2; exit 2; }
  export DISPLAY=":$num"
fi

wine wineboot -i >/dev/null 2>&1
[ -z "${KOLVAR_WINE_CASES:-}" ] && { wine "$prog" "$@"; exit; }

shard=${KOLVAR_WINE_CASES%/*} shards=${KOLVAR_WINE_CASES#*/}
# --gtest_list_tests prints "Suite." lines, then "  Case" lines (with a
# "  # GetParam() = ..." note for parameterised cases).
mapfile -t cases < <(wine "$prog" --gtest_list_tests | tr -d '\r' | awk '
  /^[^ ]/ { suite = $1; next }
  /^  / { print suite $1 }')
[ ${#cases[@]} -gt 0 ] || { echo "wine-run: $prog lists no test cases" >&2; exit 1; }
# The reports go to the prefix's folder, which Wine's drive Z: (the Unix
# root) names for the program.
reports="$WINEPREFIX/reports"
mkdir -p "$reports"
reports_win="Z:${reports//\//\\}"

# The report holds `tests="1"`, `failures="0"` and `errors="0"` in its
# <testsuites> element.
passed() {
  local head
  head=$(grep -m1 '<testsuites ' "$1" 2>/dev/null) || return 1
  [[ $head == *' tests="1" '* && $head == *' failures="0" '* && $head == *' errors="0" '* ]]
}

# A case whose run left no report at all never ran: under load Wine can
# fail to start a process. It is run once more; a report that says the
# case failed is never run again.
run_case() {
  out=$(wine "$prog" "$@" --gtest_filter="${cases[$i]}" --gtest_output="xml:$reports_win\\$i.xml" 2>&1)
  status=$?
}

failed=() n=0
for i in "${!cases[@]}"; do
  [ $((i % shards)) -eq "$shard" ] || continue
  n=$((n + 1))
  run_case "$@"
  if [ ! -e "$reports/$i.xml" ]; then
    echo "wine-run: ${cases[$i]} left no report (status $status); run again"
    run_case "$@"
  fi
  if passed "$reports/$i.xml"; then
    echo "[  wine ok ] ${cases[$i]}"
    [ "$status" -eq 0 ] || echo "wine-run: ${cases[$i]} passed; Wine ended it with status $status"
  else
    echo "$out"
    failed+=("${cases[$i]}")
  fi
done
echo "== $n cases, ${#failed[@]} failed${failed:+: ${failed[*]}}"
[ ${#failed[@]} -eq 0 ]
