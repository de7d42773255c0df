#!/usr/bin/env bash
# Builds Kolvar-6R and runs the whole test suite three times: optimised as
# users build it, under AddressSanitizer and UndefinedBehaviorSanitizer, and
# under ThreadSanitizer; then runs the terminal backend in real terminal
# emulators (xterm, mlterm, kitty on Xvfb), once; then cross-builds the Windows program and runs its
# suites and end-to-end tests under Wine, once; then cross-builds the ARM64
# Linux program and runs its suites under qemu-user, once; then builds the
# web page and tests it in headless Chromium, once; then installs and
# packages the program as users do; then fuzzes every outside input (shell
# lines, key words, scripts) for about a minute. A sanitizer report fails
# its test.
set -eu
cd "$(dirname "$0")/.."
scripts/deps.sh test arm64
jobs=$(nproc)
for preset in release asan tsan; do
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j"$jobs"
  ctest --preset "$preset" -j"$jobs" -LE wine
done
# The terminal in real terminal emulators, once: xterm with sixels, mlterm
# and kitty on a private Xvfb, driven with xdotool and shot with import
# (tests/system/kolvar6r_tty_real_test.py, about a minute and a half).
echo "== terminals"
/usr/bin/python3 tests/system/kolvar6r_tty_real_test.py build/release/kolvar6r
# The Windows program, once: its suites cross-built and run under Wine, then
# the end-to-end tests of kolvar6r.exe under Wine (built with release).
echo "== win64"
cmake --preset win64 >/dev/null
cmake --build --preset win64 -j"$jobs"
ctest --preset win64 -j"$jobs"
# One at a time: each runs a Wine and an X server of its own, and several
# at once starve the clicks and keys they time (a 400-step walk under
# Wine); about two minutes.
ctest --preset release -j1 -L wine
# The ARM64 Linux program, once: every suite of the release stage, the X11
# and terminal end-to-end tests included, cross-built and run under
# qemu-user (each test program, and the kolvar6r it starts). Left out there:
# two terminal tests that wait for mandel's whole picture three times (they
# skip themselves). The slowest left in, the Mandelbrot picture on X11, takes a minute and
# a half under the emulator, the stage about three minutes on six cores.
echo "== arm64"
cmake --preset arm64 >/dev/null
cmake --build --preset arm64 -j"$jobs"
ctest --preset arm64 -j"$jobs"
# The web page, once: built with Emscripten and tested in Debian's headless
# Chromium through puppeteer-core (tests/web, its packages from npm by the
# lockfile), against the release program's headless frames.
echo "== web"
scripts/web.sh --build-only
# The software x87 type's tests as the page's WebAssembly, in node's V8.
cmake --build --preset web -j"$(( jobs < 6 ? jobs : 6 ))" --target test_x87_web
node build/web-cmake/test_x87_web.js
(cd tests/web && npm ci --no-audit --no-fund --loglevel=error && node --test --test-concurrency=1 kweb_*.test.mjs)
# Installed as users install it: cmake --install, the Debian package and the
# Windows zip, checked with lintian, the validators, man and Wine.
echo "== package"
tests/package/package_test.sh
echo "== fuzz"
scripts/fuzz.sh
