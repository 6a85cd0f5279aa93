#!/usr/bin/env bash
# Puts the ranks' screenshots side by side, rank 0 leftmost, each in a thin
# grey border with the caption "rank R" under it, on white: so that the
# black pane of an undrawn rank reads as a pane of its own. ImageMagick's
# montage (6 in Debian 12, 7 in Debian 13) draws it, in DejaVu Sans. The
# captions, left to right, are also the picture's comment (a PNG text
# chunk, "rank 0 | rank 1 | ..."), which a program reads without reading
# the drawn letters. The picture is written beside OUT under a temporary
# name and renamed once whole.
#   scripts/panes.sh OUT.png PANE.png...
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: scripts/panes.sh OUT.png PANE.png..." >&2; exit 2; }
out=$1
shift
font=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
[ -f "$font" ] || { echo "panes: no font at $font (Debian's fonts-dejavu-core)" >&2; exit 1; }
args=() captions=()
rank=0
for pane in "$@"; do
  caption="rank $rank"
  args+=(-label "$caption" "$pane")
  captions+=("$caption")
  rank=$((rank + 1))
done
comment=$(printf ' | %s' "${captions[@]}")
comment=${comment# | }
dir=$(dirname "$out")
montaged=$(mktemp "$dir/.panes.XXXXXX")
commented=$(mktemp "$dir/.panes.XXXXXX")
trap 'rm -f "$montaged" "$commented"' EXIT
montage "${args[@]}" -font "$font" -pointsize 24 -tile "$#x1" -geometry +8+8 \
  -border 2 -bordercolor '#808080' -background white "png:$montaged"
convert "png:$montaged" -set comment "$comment" "png:$commented"
chmod "$(printf '%o' $((0666 & ~$(umask))))" "$commented"
mv -f "$commented" "$out"
