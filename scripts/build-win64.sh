#!/usr/bin/env bash
# Cross-builds the Windows program, build/win64/kolvar6r.exe: one static
# 64-bit executable that needs no DLL beside it.
set -eu
cd "$(dirname "$0")/.."
scripts/deps.sh test
cmake --preset win64 >/dev/null
cmake --build --preset win64 -j"$(nproc)" --target kolvar6r
echo "built build/win64/kolvar6r.exe"
