#!/usr/bin/env bash
# Makes sure the Debian packages the build (deps.sh build), the build and
# the tests (deps.sh test), the ARM64 cross-build and its tests (deps.sh
# arm64) or the web page (deps.sh web) need are installed; several groups
# may be named at once. As root it installs what is missing; otherwise it
# prints the one apt-get line that would, and fails.
set -u
build_pkgs=(cmake g++ make pkg-config libx11-dev libxext-dev libpng-dev libchafa-dev libglib2.0-dev
  libncurses-dev)
test_pkgs=(libgtest-dev libgmock-dev libbenchmark-dev clang xvfb xdotool x11-apps x11-utils libxtst-dev
  nlohmann-json3-dev tmux)
# libFuzzer and clang's sanitizer runtimes, which clang only recommends.
test_pkgs+=(libclang-rt-14-dev)
# The terminal in real terminal emulators on Xvfb: xterm (with sixels as a
# VT340), mlterm, kitty on Mesa's software OpenGL, ImageMagick's import to
# shoot the display and pyte to read the recorded screen back as text.
test_pkgs+=(xterm mlterm kitty libgl1-mesa-dri imagemagick python3-pyte bsdutils)
# The Windows build and its tests: the cross compiler, GoogleTest's sources
# for it, Wine, and setxkbmap with the layouts for the keyboard tests.
test_pkgs+=(g++-mingw-w64-x86-64-posix googletest wine wine64 x11-xkb-utils xkb-data)
# Packaging (scripts/package.sh) and its tests: CPack's dpkg-shlibdeps,
# lintian, the desktop entry's and the AppStream file's validators, the
# manual page's renderer, the Windows zip, and strace to see what the
# installed program opens.
test_pkgs+=(dpkg-dev lintian desktop-file-utils appstream man-db groff-base zip unzip strace)
# The ARM64 build and its tests: the cross compiler, qemu-user to run what
# it builds, the arm64 packages of the libraries the program and its tests
# link, which multiarch installs beside the native ones once dpkg knows the
# architecture, and the native programs and headers the tests use.
arm64_libs=(libx11-dev libxext-dev libpng-dev libchafa-dev libglib2.0-dev libncurses-dev libgtest-dev
  libgmock-dev libbenchmark-dev libxtst-dev)
arm64_pkgs=(g++-aarch64-linux-gnu qemu-user "${arm64_libs[@]/%/:arm64}" xvfb xdotool x11-apps x11-utils
  x11-xkb-utils xkb-data tmux nlohmann-json3-dev)

# The web page (deps.sh web, and its tests): Emscripten, Node.js with npm
# (Node.js's own packages may bring npm with them), Chromium and Firefox ESR.
web_pkgs=(emscripten nodejs chromium firefox-esr)
command -v npm >/dev/null || web_pkgs+=(npm)

pkgs=("${build_pkgs[@]}")
add_arm64=0 # 1: dpkg must learn the arm64 architecture first
for group in "${@:-build}"; do
  case "$group" in
  build) ;;
  test) pkgs+=("${test_pkgs[@]}" "${web_pkgs[@]}") ;;
  web) pkgs+=("${web_pkgs[@]}") ;;
  arm64)
    pkgs+=("${arm64_pkgs[@]}")
    dpkg --print-foreign-architectures | grep -qx arm64 || add_arm64=1
    ;;
  *)
    echo "usage: $0 [build|test|arm64|web]..." >&2
    exit 2
    ;;
  esac
done

missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
mapfile -t missing < <(printf '%s\n' "${missing[@]}" | awk 'NF && !seen[$0]++')
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  if [ $add_arm64 -eq 1 ]; then
    echo "adding the arm64 architecture to dpkg" >&2
    dpkg --add-architecture arm64 || exit 1
  fi
  echo "installing: ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq >&2 && apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2 && exit 0
  echo "apt-get could not install: ${missing[*]}" >&2
  exit 1
fi
echo "missing packages; run as root:" >&2
[ $add_arm64 -eq 0 ] || printf 'sudo dpkg --add-architecture arm64 && sudo apt-get update && '
echo "sudo apt-get install -y --no-install-recommends ${missing[*]}"
exit 1
