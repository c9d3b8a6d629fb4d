#!/usr/bin/env bash
# Renders the application icon's PNG sizes from its SVG (needs rsvg-convert, Debian package
# librsvg2-bin). The PNGs are committed, so building never needs this.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
icons="$here/data/icons"
for size in 16 22 24 32 48 64 128 256; do
  rsvg-convert --width "$size" --height "$size" --output "$icons/org.lumerest.Lumerest-$size.png" \
    "$icons/org.lumerest.Lumerest.svg"
done
