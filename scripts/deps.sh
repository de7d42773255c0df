#!/usr/bin/env bash
# Makes sure the Debian packages the build (deps.sh build), the build and
# the tests (deps.sh test) or the web page (deps.sh web) need are
# installed. As root it installs what is missing; otherwise it prints the
# one apt-get line that would, and fails.
set -u
build_pkgs=(cmake g++ make pkg-config libx11-dev libxext-dev libpng-dev libchafa-dev libglib2.0-dev
  libncurses-dev)
test_pkgs=(libgtest-dev libgmock-dev libbenchmark-dev clang xvfb xdotool x11-apps x11-utils libxtst-dev
  nlohmann-json3-dev tmux)
# libFuzzer and clang's sanitizer runtimes, which clang only recommends.
test_pkgs+=(libclang-rt-14-dev)
# The Windows build and its tests: the cross compiler, GoogleTest's sources
# for it, Wine, and setxkbmap with the layouts for the keyboard tests.
test_pkgs+=(g++-mingw-w64-x86-64-posix googletest wine wine64 x11-xkb-utils xkb-data)

# The web page (deps.sh web, and its tests): Emscripten, Node.js with npm
# (Node.js's own packages may bring npm with them) and Chromium.
web_pkgs=(emscripten nodejs chromium)
command -v npm >/dev/null || web_pkgs+=(npm)

pkgs=("${build_pkgs[@]}")
[ "${1:-build}" = test ] && pkgs+=("${test_pkgs[@]}" "${web_pkgs[@]}")
[ "${1:-build}" = web ] && pkgs=("${web_pkgs[@]}")

missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  echo "installing: ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq >&2 && apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2 && exit 0
  echo "apt-get could not install: ${missing[*]}" >&2
  exit 1
fi
echo "missing packages; run as root:" >&2
echo "sudo apt-get install -y --no-install-recommends ${missing[*]}"
exit 1
