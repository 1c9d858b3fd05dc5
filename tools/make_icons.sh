#!/bin/sh
# Draws the program's mark (a white magnifier ring, with a handle, on a blue rounded square)
# and writes resources/logo.png (256 x 256) and resources/app.ico (16 to 256 pixels).
# Needs ImageMagick's convert. Run it again after changing the drawing and commit both files.
set -eu

here=$(cd "$(dirname "$0")/.." && pwd)
out="$here/resources"
convert_bin=/usr/bin/convert
[ -x "$convert_bin" ] || convert_bin=$(command -v convert) || {
  echo "make_icons: ImageMagick's convert is missing (apt-get install imagemagick)" >&2
  exit 1
}

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Drawn at 4 times the size and scaled down, for smooth edges.
"$convert_bin" -size 1024x1024 xc:none \
  -fill '#1d4f91' -draw 'roundrectangle 16,16 1007,1007 200,200' \
  -fill '#2a6fc9' -draw 'roundrectangle 16,16 1007,960 200,200' \
  -fill none -stroke '#ffffff' -strokewidth 92 -draw 'circle 452,452 452,212' \
  -fill '#9cc7f5' -stroke none -draw 'circle 452,452 452,392' \
  -stroke '#ffffff' -strokewidth 120 -draw 'line 640,640 800,800' \
  -fill '#ffffff' -stroke none -draw 'circle 800,800 800,740' \
  -resize 256x256 -depth 8 "$tmp/logo.png"

# No time stamps in the files, so that running the script again changes nothing.
"$convert_bin" "$tmp/logo.png" -strip -define png:exclude-chunks=date,time "PNG32:$out/logo.png"
"$convert_bin" "$tmp/logo.png" -strip -depth 8 -define icon:auto-resize=256,128,64,48,32,16 "$out/app.ico"
echo "written: $out/logo.png $out/app.ico"
