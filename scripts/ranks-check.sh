#!/usr/bin/env bash
# A job of N ranks (2 unless given) of BINDIR/orrery_cluster under MPIEXEC,
# each rank run by BINDIR/orrery_batch on a private virtual X server of its
# own: every rank must draw its first frame, rank 0's picture must show the
# scene and no other's, and the job must end with status 0 once every
# window is closed.
# BINDIR's orrery_batch says how the launchers' table runs MPIEXEC.
#   scripts/ranks-check.sh BINDIR MPIEXEC [N]
set -euo pipefail
[ $# -eq 2 ] || [ $# -eq 3 ] || { echo "usage: scripts/ranks-check.sh BINDIR MPIEXEC [N]" >&2; exit 2; }
bindir=$1 mpiexec=$2 ranks=${3:-2}
. "$(dirname "$0")/common.sh"
work=$(orrery_workdir)
trap 'rm -rf "$work"' EXIT
orrery_launcher "$bindir/orrery_batch" "$mpiexec"
status=0
"${ORRERY_LAUNCHER[@]}" -n "$ranks" "$bindir/orrery_batch" --frames 1 --shot "$work" -- \
  "$bindir/orrery_cluster" >"$work/out.txt" 2>&1 || status=$?
[ "$status" -eq 0 ] || { cat "$work/out.txt" >&2; echo "ranks-check: the job ended with status $status" >&2; exit 1; }
# Only rank 0 draws: its window holds the blue sphere, the others' stay black.
blue() { convert "$1" -crop "1x1+$ORRERY_WINDOW_CENTRE" -depth 8 txt:- | grep -qiE '#[0-9a-f]{4}[89a-f][0-9a-f]\b'; }
for ((r = 0; r < ranks; r++)); do
  [ -s "$work/rank-$r.png" ] || { cat "$work/out.txt" >&2; echo "ranks-check: no picture of rank $r" >&2; exit 1; }
  if blue "$work/rank-$r.png"; then drew=1; else drew=0; fi
  [ "$drew" -eq $((r == 0)) ] || { echo "ranks-check: rank $r's window $( ((drew)) && echo shows || echo lacks) the scene" >&2; exit 1; }
done
echo "ranks-check: $ranks ranks drew their first frame, only rank 0's shows the scene, the job ended 0"
