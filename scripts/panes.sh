#!/usr/bin/env bash
# Puts the ranks' screenshots side by side, rank 0 leftmost, each in a thin
# grey border with the caption "rank R" under it, on white: so that the
# black pane of an undrawn rank reads as a pane of its own. ImageMagick's
# montage (6 in Debian 12, 7 in Debian 13) draws it, in DejaVu Sans.
#   scripts/panes.sh OUT.png PANE.png...
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: scripts/panes.sh OUT.png PANE.png..." >&2; exit 2; }
out=$1
shift
font=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
[ -f "$font" ] || { echo "panes: no font at $font (Debian's fonts-dejavu-core)" >&2; exit 1; }
args=()
rank=0
for pane in "$@"; do
  args+=(-label "rank $rank" "$pane")
  rank=$((rank + 1))
done
montage "${args[@]}" -font "$font" -pointsize 24 -tile "$#x1" -geometry +8+8 \
  -border 2 -bordercolor '#808080' -background white "$out"
