#!/usr/bin/env bash
# Builds the web page into build/web/ (the program as WebAssembly and the
# page around it, a folder any static web host can serve as it is) and
# serves it on http://127.0.0.1:8000/ (another port as the first argument)
# until Ctrl+C. The server is Python's standard library
# (scripts/web_serve.py); it sends the two headers that make the page
# cross-origin isolated, which the page's threads need:
#   Cross-Origin-Opener-Policy: same-origin
#   Cross-Origin-Embedder-Policy: require-corp
# (A server that sends none will do as well: the page then adds them itself
# with its own service worker and reloads once.)
# With --build-only it builds and ends. With --dist [DIR] it builds, copies
# the folder to DIR (build/web-dist by default) for a static host, and
# prints each file's size as served plainly and compressed (gzip -9).
set -eu
cd "$(dirname "$0")/.."
scripts/deps.sh web
export NODE_PATH=/usr/share/nodejs # Emscripten's optimiser needs Debian's acorn
cmake --preset web >/dev/null
cmake --build --preset web -j"$(( $(nproc) < 6 ? $(nproc) : 6 ))"
[ "${1:-}" = --build-only ] && exit 0
if [ "${1:-}" = --dist ]; then
  dist="${2:-build/web-dist}"
  rm -rf "$dist"
  mkdir -p "$dist"
  cp -rp build/web/. "$dist"/
  total=0 total_gz=0
  while read -r f; do
    n=$(stat -c %s "$dist/$f") gz=$(gzip -9c "$dist/$f" | wc -c)
    total=$((total + n)) total_gz=$((total_gz + gz))
    printf '%-28s %8d bytes, %8d gzipped\n' "$f" "$n" "$gz"
  done < <(cd "$dist" && find . -type f -printf '%P\n' | sort)
  printf '%-28s %8d bytes, %8d gzipped\n' total "$total" "$total_gz"
  echo "the page's folder for a static host: $dist"
  exit 0
fi
exec python3 scripts/web_serve.py build/web "${1:-8000}"
