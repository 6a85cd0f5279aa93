#!/usr/bin/env bash
# Reads the picture that `./run.sh --ranks N` wrote, as scripts/panes.sh
# lays it out (a pane per rank, rank 0 leftmost, each in a 2-pixel border
# with 8 pixels around it), and checks each pane: rank 0's shows the scene
# (at least 0.4% of its pixels clearly blue: the sphere is small; the red
# one is not asked for, as it may be passing behind the blue one when the
# shot is taken), every other rank's is black. The ranks' own screenshots,
# which were joined into it, give the number of panes and their size; what
# is checked is the picture. ImageMagick reads it.
#   scripts/picture-check.sh PICTURE.png RANK0.png RANK1.png...
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: scripts/picture-check.sh PICTURE.png RANK0.png..." >&2; exit 2; }
picture=$1
shift
ranks=$#
read -r w h < <(identify -format '%w %h\n' "$1")
border=2 gap=8
tile=$((w + 2 * border + 2 * gap))
# Of pane R: the fraction of its pixels for which EXPRESSION holds, or,
# with no EXPRESSION, its brightest value (0 to 1).
measure() {
  local crop=("$picture" -crop "${w}x${h}+$(($1 * tile + gap + border))+$((gap + border))" +repage)
  if [ $# -eq 2 ]; then
    convert "${crop[@]}" -fx "$2" -format '%[fx:mean]' info:
  else
    convert "${crop[@]}" -format '%[fx:maxima]' info:
  fi
}
status=0
for ((r = 0; r < ranks; r++)); do
  if [ "$r" -eq 0 ]; then
    blue=$(measure 0 'b > 0.4 && r < 0.25 && g < 0.25')
    red=$(measure 0 'r > 0.4 && g < 0.25 && b < 0.25')
    ok=$(awk -v b="$blue" 'BEGIN { print (b > 0.004) ? 1 : 0 }')
    what="the scene (blue $blue, red $red)"
  else
    brightest=$(measure "$r")
    ok=$(awk -v m="$brightest" 'BEGIN { print (m == 0) ? 1 : 0 }')
    what="black (brightest $brightest)"
  fi
  if [ "$ok" = 1 ]; then
    echo "picture: rank $r's pane is $what"
  else
    echo "picture: rank $r's pane is not $what" >&2
    status=1
  fi
done
exit "$status"
