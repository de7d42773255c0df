#!/usr/bin/env bash
# Makes the packages of Kolvar-6R with CPack, named with the project's
# version, in dist/: the Debian package kolvar6r_<version>_amd64.deb (its
# dependencies found by dpkg-shlibdeps) and the Windows zip
# kolvar6r-<version>-win64.zip (kolvar6r.exe and a read-me). Each is built
# in a tree of its own, build/package and build/package-win64, without the
# tests and benchmarks, optimised (Release).
set -eu
cd "$(dirname "$0")/.."
scripts/deps.sh test
# CMake's own variable bounds the build jobs, as it does for cmake --build.
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
mkdir -p dist
dist=$PWD/dist
pack() {
  local dir=$1
  shift
  cmake -S . -B "$dir" --no-warn-unused-cli -DCMAKE_BUILD_TYPE=Release -DKOLVAR_TESTS=OFF \
    -DKOLVAR_BENCH=OFF "$@" >/dev/null
  cmake --build "$dir" -j"$jobs" >/dev/null
  (cd "$dir" && cpack -D CPACK_OUTPUT_FILE_PREFIX="$dist" >cpack.log 2>&1) ||
    { cat "$dir/cpack.log" >&2; echo "package.sh: cpack failed in $dir" >&2; exit 1; }
}
# The Debian package is built hardened, with the flags Debian's own packages
# get from dpkg-buildflags (the project's optimisation comes after them).
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
pack build/package -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)"
pack build/package-win64 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
v=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/package/CMakeCache.txt)
echo "package.sh: dist/kolvar6r_${v}_amd64.deb dist/kolvar6r-${v}-win64.zip" >&2
