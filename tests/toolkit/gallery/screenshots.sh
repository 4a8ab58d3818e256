#!/usr/bin/env bash
# Shows each toolkit piece under a virtual X display and saves a screenshot of the
# screen, to look at by eye: tests/toolkit/gallery/screenshots.sh build/tests/toolkit_gallery OUTDIR
# Needs the Debian packages xvfb and imagemagick.
set -euo pipefail
gallery=${1:?usage: screenshots.sh GALLERY_PROGRAM OUTDIR}
out=${2:?usage: screenshots.sh GALLERY_PROGRAM OUTDIR}
command -v Xvfb >/dev/null || { echo "Xvfb is missing: apt-get install xvfb" >&2; exit 1; }
command -v import >/dev/null || { echo "import is missing: apt-get install imagemagick" >&2; exit 1; }
mkdir -p "$out"
display=:$((90 + RANDOM % 9))
Xvfb "$display" -screen 0 1280x800x24 >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true' EXIT
sleep 1
for piece in progress input table; do
  DISPLAY=$display "$gallery" "$piece" >/dev/null 2>&1 &
  pid=$!
  sleep 2.5
  DISPLAY=$display import -window root "$out/$piece.png"
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  echo "$out/$piece.png"
done
