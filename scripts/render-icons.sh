#!/usr/bin/env bash
# Renders the application icon's PNG sizes from its SVG sources into packaging/icons/hicolor.
# The PNGs are committed, so a build needs no renderer; run this after changing an SVG.
# 16 and 24 pixels have artwork of their own, drawn on their pixel grid.
set -euo pipefail
icons=$(cd "$(dirname "$0")/../packaging/icons" && pwd)
id=org.narvelo.Narvelo
for size in 16 24 32 48 64 128 256; do
  source=$icons/hicolor/scalable/apps/$id.svg
  if [ -f "$icons/$id-$size.svg" ]; then source=$icons/$id-$size.svg; fi
  mkdir -p "$icons/hicolor/${size}x${size}/apps"
  rsvg-convert --width "$size" --height "$size" "$source" -o "$icons/hicolor/${size}x${size}/apps/$id.png"
done
