#!/usr/bin/env bash
# Builds Kolvar-6R into build/run/kolvar6r and starts it. Arguments go to the
# program (for example --zoom 2, or --headless --script FILE). Once built,
# build/run/kolvar6r starts it again without building.
set -eu
cd "$(dirname "$0")/.."
scripts/deps.sh build
echo "start.sh: building build/run/kolvar6r (the first build takes a minute or two)..." >&2
cmake -S . -B build/run -DCMAKE_BUILD_TYPE=Release -DKOLVAR_TESTS=OFF -DKOLVAR_BENCH=OFF >/dev/null
cmake --build build/run -j"$(nproc)" --target kolvar6r >/dev/null
echo "start.sh: starting build/run/kolvar6r $* (next time run build/run/kolvar6r directly)" >&2
exec build/run/kolvar6r "$@"
