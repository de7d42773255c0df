#!/usr/bin/env bash
# Builds Kolvar-6R and starts it. Arguments go to the program
# (for example --headless --script FILE).
set -eu
cd "$(dirname "$0")/.."
scripts/deps.sh build
cmake -S . -B build/run -DCMAKE_BUILD_TYPE=Release -DKOLVAR_TESTS=OFF -DKOLVAR_BENCH=OFF >/dev/null
cmake --build build/run -j"$(nproc)" --target kolvar6r >/dev/null
exec build/run/kolvar6r "$@"
