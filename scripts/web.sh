#!/usr/bin/env bash
# Builds the web page into build/web/ (the program as WebAssembly and the
# page around it, a folder any static web host can serve as it is) and
# serves it on http://127.0.0.1:8000/ (another port as the first argument)
# until Ctrl+C. The server is Python's standard library
# (scripts/web_serve.py); it sends the two headers that make the page
# cross-origin isolated, which the page's threads need:
#   Cross-Origin-Opener-Policy: same-origin
#   Cross-Origin-Embedder-Policy: require-corp
# With --build-only it builds and ends.
set -eu
cd "$(dirname "$0")/.."
scripts/deps.sh web
export NODE_PATH=/usr/share/nodejs # Emscripten's optimiser needs Debian's acorn
cmake --preset web >/dev/null
cmake --build --preset web -j"$(( $(nproc) < 6 ? $(nproc) : 6 ))"
[ "${1:-}" = --build-only ] && exit 0
exec python3 scripts/web_serve.py build/web "${1:-8000}"
