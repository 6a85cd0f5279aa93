#!/usr/bin/env bash
# Installs what is missing, builds, and runs the viewer.
#
#   ./run.sh [--mpi mpich|openmpi] [--ranks N] [PROGRAM ARGUMENTS...]
#
# Without --ranks it runs orrery_single; with --ranks N, orrery_cluster as a
# job of N ranks under the launcher of the chosen MPI (MPICH's by default).
#
# With a display (DISPLAY set) the windows open there and the run lasts
# until they are closed; the ranks' windows lie on top of one another at
# (10, 10). Without one, everything runs on private virtual X servers, one
# per rank: the viewer (rank 0) is set turning for a few seconds, then the
# screenshots and the timing lines are saved under out/ and the run ends by
# itself.
set -euo pipefail
. "$(dirname "$0")/scripts/common.sh"
orrery_options "$@"
orrery_folder run
set -- ${ORRERY_ARGS[@]+"${ORRERY_ARGS[@]}"}
orrery_setup
orrery_build -DORRERY_TESTS=OFF

single=$ORRERY_BUILD/single/orrery_single
cluster=$ORRERY_BUILD/cluster/orrery_cluster
xdrive=$ORRERY_BUILD/xkit/xdrive
summary=$ORRERY_BUILD/tools/orrery_summary
out=$ORRERY_ROOT/out

# The launcher of the MPI the build found, with the option that labels each
# line with its rank.
if [ "$(orrery_cached ORRERY_MPI_FAMILY)" = openmpi ]; then
  launcher=("$(orrery_cached ORRERY_MPI_LAUNCHER)" --tag-output --oversubscribe)
  [ "$(id -u)" -eq 0 ] && launcher+=(--allow-run-as-root)
else
  launcher=("$(orrery_cached ORRERY_MPI_LAUNCHER)" -l)
fi

if [ -n "${DISPLAY:-}" ]; then
  [ -z "$ORRERY_RANKS" ] && exec "$single" "$@"
  exec "${launcher[@]}" -n "$ORRERY_RANKS" "$cluster" "$@"
fi

mkdir -p "$out"
servers=() pids=() displays=()
cleanup() {
  local p
  for p in "${pids[@]}" "${servers[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT

# Starts a private Xvfb and adds its display to $displays.
start_server() {
  local fd number
  exec {fd}< <(exec Xvfb -displayfd 1 -screen 0 1280x800x24 -nolisten tcp 2>/dev/null)
  servers+=($!)
  read -r -t 30 number <&"$fd" || { echo "orrery: the virtual X server did not start" >&2; exit 1; }
  displays+=(":$number")
}

if [ -z "$ORRERY_RANKS" ]; then
  start_server
  export DISPLAY=${displays[0]}
  echo "orrery: no display, so the viewer runs on the virtual X server $DISPLAY"
  "$single" "$@" >"$out/timing.txt" &
  pids+=($!)
  "$xdrive" wait 30 >/dev/null
  "$xdrive" press 1 # left button: keep turning forward
  sleep 3
  "$xdrive" shot "$out/orrery.png"
  "$xdrive" close
  wait "${pids[0]}"
  pids=()
  echo "orrery: $(wc -l <"$out/timing.txt") redraws; the first and the last timing lines:"
  head -n 3 "$out/timing.txt"
  echo "..."
  tail -n 3 "$out/timing.txt"
  echo "orrery: screenshot  $out/orrery.png"
  echo "orrery: timing      $out/timing.txt"
  exit 0
fi

ranks=$ORRERY_RANKS
for ((r = 0; r < ranks; r++)); do start_server; done
echo "orrery: no display, so the $ranks ranks run on virtual X servers ${displays[*]}, one each"
# Each rank gets its own display through GLUT's -display argument, picked
# by a shell from the list by the rank the launcher gives it (PMI_RANK for
# MPICH, OMPI_COMM_WORLD_RANK for Open MPI). One program line for every
# rank, not the launcher's "A : B" form, on which Open MPI 5.0.7's mpirun
# crashes.
pick='r=${PMI_RANK:-${OMPI_COMM_WORLD_RANK:-0}}; prog=$1; n=$2; shift 2
eval "d=\${$((r + 1))}"; shift "$n"; exec "$prog" -display "$d" "$@"'
job=(-n "$ranks" /bin/sh -c "$pick" sh "$cluster" "$ranks" "${displays[@]}" "$@")
"${launcher[@]}" "${job[@]}" >"$out/cluster-timing.txt" &
pids+=($!)
for ((r = 0; r < ranks; r++)); do DISPLAY=${displays[$r]} "$xdrive" wait 60 >/dev/null; done
DISPLAY=${displays[0]} "$xdrive" press 1 # rank 0 turning forward
sleep 3
shots=()
for ((r = 0; r < ranks; r++)); do
  DISPLAY=${displays[$r]} "$xdrive" shot "$out/cluster-rank-$r.png"
  shots+=("$out/cluster-rank-$r.png")
done
"$ORRERY_ROOT/scripts/panes.sh" "$out/cluster.png" "${shots[@]}"
for ((r = 0; r < ranks; r++)); do DISPLAY=${displays[$r]} "$xdrive" close; done
status=0
wait "${pids[0]}" || status=$?
pids=()
[ "$status" -eq 0 ] || { echo "orrery: the job ended with status $status" >&2; exit "$status"; }
"$summary" "$out/cluster-timing.txt"
echo "orrery: every rank side by side, rank 0 leftmost  $out/cluster.png"
echo "orrery: each rank alone                           $out/cluster-rank-R.png"
echo "orrery: timing lines, labelled by rank            $out/cluster-timing.txt"
