#!/usr/bin/env bash
# Remakes the pictures of the README's tour (docs/tour/*.png) with a
# headless run of docs/tour/tour.txt: builds the program as start.sh does,
# then plays the script, whose shots write the pictures.
set -eu
cd "$(dirname "$0")/.."
exec scripts/start.sh --headless --script docs/tour/tour.txt
