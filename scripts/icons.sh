#!/usr/bin/env bash
# Remakes the program's icon, packaging/icons/kolvar6r-N.png for the hicolor
# sizes, from a frame the system paints itself: a headless run of
# packaging/icons/cube.txt shoots the cube's window; netpbm cuts the cube
# out of its black background, which becomes transparent, and scales it.
# The PNGs are committed, so that building and packaging need neither a run
# of the program nor netpbm (the cross-built program cannot run in its own
# build, and the frame depends on the time of the shot).
set -eu
cd "$(dirname "$0")/.."
for t in pngtopam pnmcrop pnmpad ppmcolormask pamscale pnmtopng; do
  command -v $t >/dev/null || {
    echo "icons.sh: $t is missing; run as root: apt-get install -y --no-install-recommends netpbm" >&2
    exit 1
  }
done
out=build/icons
mkdir -p "$out"
scripts/start.sh --headless --script packaging/icons/cube.txt
pngtopam "$out/cube.png" | pnmcrop -black >"$out/cube.ppm"
read -r w h < <(pamfile "$out/cube.ppm" | sed 's/.* \([0-9]*\) by \([0-9]*\).*/\1 \2/')
# A square with a margin of 1/16 of its side, the cube in the middle.
side=$(((w > h ? w : h) * 17 / 16))
pnmpad -black -width="$side" -height="$side" -halign=0.5 -valign=0.5 "$out/cube.ppm" >"$out/square.ppm"
ppmcolormask -color=black "$out/square.ppm" >"$out/alpha.pbm"
for n in 16 32 48 64 128 256; do
  pamscale -width="$n" -height="$n" "$out/square.ppm" >"$out/rgb-$n.ppm"
  pamscale -quiet -width="$n" -height="$n" "$out/alpha.pbm" >"$out/alpha-$n.pgm"
  pnmtopng -compression=9 -alpha="$out/alpha-$n.pgm" "$out/rgb-$n.ppm" >"packaging/icons/kolvar6r-$n.png"
done
echo "icons.sh: packaging/icons/kolvar6r-{16,32,48,64,128,256}.png written" >&2
