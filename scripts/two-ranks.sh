#!/usr/bin/env bash
# A job of 2 ranks of BINDIR/orrery_cluster under MPIEXEC, each rank run by
# BINDIR/orrery_batch on a private virtual X server of its own: both must
# draw their first frame, rank 0's picture must show the scene and rank 1's
# not, and the job must end with status 0 once both windows are closed.
#   scripts/two-ranks.sh BINDIR MPIEXEC
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: scripts/two-ranks.sh BINDIR MPIEXEC" >&2; exit 2; }
bindir=$1 mpiexec=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/common.sh"
orrery_launcher "$mpiexec"
status=0
"${ORRERY_LAUNCHER[@]}" -n 2 "$bindir/orrery_batch" --frames 1 --shot "$work" -- \
  "$bindir/orrery_cluster" >"$work/out.txt" 2>&1 || status=$?
[ "$status" -eq 0 ] || { cat "$work/out.txt" >&2; echo "two-ranks: the job ended with status $status" >&2; exit 1; }
for r in 0 1; do
  [ -s "$work/rank-$r.png" ] || { cat "$work/out.txt" >&2; echo "two-ranks: no picture of rank $r" >&2; exit 1; }
done
# Only rank 0 draws: its window holds the blue sphere, rank 1's stays black.
blue() { convert "$1" -crop 1x1+450+300 -depth 8 txt:- | grep -qiE '#[0-9a-f]{4}[89a-f][0-9a-f]\b'; }
blue "$work/rank-0.png" || { echo "two-ranks: rank 0's window does not show the scene" >&2; exit 1; }
if blue "$work/rank-1.png"; then echo "two-ranks: rank 1's window shows the scene" >&2; exit 1; fi
echo "two-ranks: both ranks drew their first frame, only rank 0's shows the scene, the job ended 0"
