#!/usr/bin/env bash
# A job of 2 ranks of BINDIR/orrery_cluster, each on a private virtual X
# server of its own: both windows must open, rank 0 must draw and rank 1
# not, and the job must end with status 0 once both windows are closed.
#   scripts/two-ranks.sh BINDIR XDRIVE MPIEXEC
set -euo pipefail
[ $# -eq 3 ] || { echo "usage: scripts/two-ranks.sh BINDIR XDRIVE MPIEXEC" >&2; exit 2; }
bindir=$1 xdrive=$2 mpiexec=$3
work=$(mktemp -d)
. "$(dirname "$0")/common.sh"
job=
cleanup() {
  local p
  for p in $job ${ORRERY_SERVERS[@]+"${ORRERY_SERVERS[@]}"}; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
for r in 0 1; do orrery_serve "$xdrive"; done
displays=("${ORRERY_DISPLAYS[@]}")
# Each rank picks its display by the rank its launcher gives it.
pick='r=${PMI_RANK:-${OMPI_COMM_WORLD_RANK:-0}}; prog=$1; shift
eval "d=\${$((r + 1))}"; exec "$prog" -display "$d"'
launcher=("$mpiexec")
case $("$mpiexec" --version 2>&1) in
  *"Open MPI"* | *OpenRTE*) launcher+=(--oversubscribe); [ "$(id -u)" -ne 0 ] || launcher+=(--allow-run-as-root) ;;
esac
"${launcher[@]}" -n 2 /bin/sh -c "$pick" sh "$bindir/orrery_cluster" "${displays[@]}" >"$work/out.txt" 2>&1 &
job=$!
for r in 0 1; do
  DISPLAY=${displays[$r]} "$xdrive" wait 60 >/dev/null || { cat "$work/out.txt" >&2; echo "two-ranks: no window of rank $r" >&2; exit 1; }
done
DISPLAY=${displays[0]} "$xdrive" key f
# Rank 0 draws once it has handled the key; rank 1 never does. Up to a
# minute for the pictures to differ.
drew=
for ((i = 0; i < 300; i++)); do
  for r in 0 1; do DISPLAY=${displays[$r]} "$xdrive" shot "$work/rank-$r.png"; done
  cmp -s "$work/rank-0.png" "$work/rank-1.png" || { drew=1; break; }
  sleep 0.2
done
if [ -z "$drew" ]; then
  echo "two-ranks: rank 0's window shows what rank 1's does: it did not draw" >&2
  exit 1
fi
for r in 0 1; do DISPLAY=${displays[$r]} "$xdrive" close; done
status=0
wait "$job" || status=$?
job=
[ "$status" -eq 0 ] || { cat "$work/out.txt" >&2; echo "two-ranks: the job ended with status $status" >&2; exit 1; }
echo "two-ranks: both windows opened, rank 0 drew, the job ended 0"
