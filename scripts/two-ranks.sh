#!/usr/bin/env bash
# A job of 2 ranks of BINDIR/orrery_cluster, each on a private virtual X
# server of its own: both windows must open, rank 0 must draw and rank 1
# not, and the job must end with status 0 once both windows are closed.
#   scripts/two-ranks.sh BINDIR XDRIVE MPIEXEC
set -euo pipefail
[ $# -eq 3 ] || { echo "usage: scripts/two-ranks.sh BINDIR XDRIVE MPIEXEC" >&2; exit 2; }
bindir=$1 xdrive=$2 mpiexec=$3
work=$(mktemp -d)
servers=() displays=() job=
cleanup() {
  local p
  for p in $job "${servers[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
for r in 0 1; do
  exec {fd}< <(exec Xvfb -displayfd 1 -screen 0 1280x800x24 -nolisten tcp 2>/dev/null)
  servers+=($!)
  read -r -t 30 number <&"$fd" || { echo "two-ranks: Xvfb did not start" >&2; exit 1; }
  displays+=(":$number")
done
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
for r in 0 1; do DISPLAY=${displays[$r]} "$xdrive" shot "$work/rank-$r.png"; done
if cmp -s "$work/rank-0.png" "$work/rank-1.png"; then
  echo "two-ranks: rank 0's window shows what rank 1's does: it did not draw" >&2
  exit 1
fi
for r in 0 1; do DISPLAY=${displays[$r]} "$xdrive" close; done
status=0
wait "$job" || status=$?
job=
[ "$status" -eq 0 ] || { cat "$work/out.txt" >&2; echo "two-ranks: the job ended with status $status" >&2; exit 1; }
echo "two-ranks: both windows opened, rank 0 drew, the job ended 0"
