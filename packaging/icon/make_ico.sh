#!/bin/sh
# Regenerates flightmode.ico from the SVGs beside it (Debian: librsvg2-bin, icoutils):
#   packaging/icon/make_ico.sh
# flightmode-16.svg is the 16 px image drawn on its pixel grid; flightmode.svg gives 32, 48
# and 256 px. The 256 px image is stored as PNG, as Windows Vista and later expect.
# The .ico is committed, so a build needs neither tool.
set -eu
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
rsvg-convert -w 16 -h 16 flightmode-16.svg -o "$tmp/16.png"
for size in 32 48 256; do
  rsvg-convert -w $size -h $size flightmode.svg -o "$tmp/$size.png"
done
icotool -c -o flightmode.ico "$tmp/16.png" "$tmp/32.png" "$tmp/48.png" -r "$tmp/256.png"
icotool -l flightmode.ico
