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

out=$ORRERY_ROOT/out
viewers=()

# The launcher of the MPI the build found, with the option that labels each
# line with its rank, into $launcher.
find_launcher() {
  if [ "$(orrery_cached ORRERY_MPI_FAMILY)" = openmpi ]; then
    launcher=("$(orrery_cached ORRERY_MPI_LAUNCHER)" --tag-output --oversubscribe)
    [ "$(id -u)" -eq 0 ] && launcher+=(--allow-run-as-root)
  else
    launcher=("$(orrery_cached ORRERY_MPI_LAUNCHER)" -l)
  fi
}

# Ends what this run started, the viewers before their X servers.
cleanup() {
  local p
  for p in ${viewers[@]+"${viewers[@]}"} ${ORRERY_SERVERS[@]+"${ORRERY_SERVERS[@]}"}; do
    kill "$p" 2>/dev/null || true
  done
  wait 2>/dev/null || true
}

# On the user's display: the program runs until its windows are closed.
run_on_display() {
  [ -z "$ORRERY_RANKS" ] && exec "$single" "$@"
  exec "${launcher[@]}" -n "$ORRERY_RANKS" "$cluster" "$@"
}

# orrery_single on a private X server, turning for a few seconds.
run_single_headless() {
  orrery_serve "$xdrive" || exit 1
  export DISPLAY=${ORRERY_DISPLAYS[0]}
  echo "orrery: no display, so the viewer runs on the virtual X server $DISPLAY"
  "$single" "$@" >"$out/timing.txt" &
  viewers+=($!)
  "$xdrive" wait 30 >/dev/null
  "$xdrive" press 1 # left button: keep turning forward
  sleep 3
  "$xdrive" shot "$out/orrery.png"
  "$xdrive" close
  wait "${viewers[0]}"
  viewers=()
  echo "orrery: $(wc -l <"$out/timing.txt") redraws; the first and the last timing lines:"
  head -n 3 "$out/timing.txt"
  echo "..."
  tail -n 3 "$out/timing.txt"
  echo "orrery: screenshot  $out/orrery.png"
  echo "orrery: timing      $out/timing.txt"
}

# orrery_cluster as $ORRERY_RANKS ranks, each on a private X server of its
# own, rank 0 turning for a few seconds.
run_cluster_headless() {
  local ranks=$ORRERY_RANKS r status=0 shots=()
  for ((r = 0; r < ranks; r++)); do orrery_serve "$xdrive" || exit 1; done
  echo "orrery: no display, so the $ranks ranks run on virtual X servers ${ORRERY_DISPLAYS[*]}, one each"
  # Each rank gets its own display through GLUT's -display argument, picked
  # by a shell from the list by the rank the launcher gives it (PMI_RANK for
  # MPICH, OMPI_COMM_WORLD_RANK for Open MPI). One program line for every
  # rank, not the launcher's "A : B" form, on which Open MPI 5.0.7's mpirun
  # crashes.
  local pick='r=${PMI_RANK:-${OMPI_COMM_WORLD_RANK:-0}}; prog=$1; n=$2; shift 2
eval "d=\${$((r + 1))}"; shift "$n"; exec "$prog" -display "$d" "$@"'
  "${launcher[@]}" -n "$ranks" /bin/sh -c "$pick" sh "$cluster" "$ranks" "${ORRERY_DISPLAYS[@]}" "$@" \
    >"$out/cluster-timing.txt" &
  viewers+=($!)
  for ((r = 0; r < ranks; r++)); do DISPLAY=${ORRERY_DISPLAYS[$r]} "$xdrive" wait 60 >/dev/null; done
  DISPLAY=${ORRERY_DISPLAYS[0]} "$xdrive" press 1 # rank 0 turning forward
  sleep 3
  for ((r = 0; r < ranks; r++)); do
    DISPLAY=${ORRERY_DISPLAYS[$r]} "$xdrive" shot "$out/cluster-rank-$r.png"
    shots+=("$out/cluster-rank-$r.png")
  done
  "$ORRERY_ROOT/scripts/panes.sh" "$out/cluster.png" "${shots[@]}"
  for ((r = 0; r < ranks; r++)); do DISPLAY=${ORRERY_DISPLAYS[$r]} "$xdrive" close; done
  wait "${viewers[0]}" || status=$?
  viewers=()
  [ "$status" -eq 0 ] || { echo "orrery: the job ended with status $status" >&2; exit "$status"; }
  "$summary" "$out/cluster-timing.txt"
  echo "orrery: every rank side by side, rank 0 leftmost  $out/cluster.png"
  echo "orrery: each rank alone                           $out/cluster-rank-R.png"
  echo "orrery: timing lines, labelled by rank            $out/cluster-timing.txt"
}

main() {
  # 1. The command's options, and its own build folder.
  orrery_options "$@"
  orrery_folder run
  set -- ${ORRERY_ARGS[@]+"${ORRERY_ARGS[@]}"}
  # 2. What the viewer's run needs, installed where missing; the build.
  orrery_setup
  orrery_build -DORRERY_TESTS=OFF
  single=$ORRERY_BUILD/single/orrery_single
  cluster=$ORRERY_BUILD/cluster/orrery_cluster
  xdrive=$ORRERY_BUILD/xkit/xdrive
  summary=$ORRERY_BUILD/tools/orrery_summary
  find_launcher
  # 3. The run: on the user's display, or on private ones.
  [ -n "${DISPLAY:-}" ] && run_on_display "$@"
  mkdir -p "$out"
  trap cleanup EXIT
  if [ -z "$ORRERY_RANKS" ]; then
    run_single_headless "$@"
  else
    run_cluster_headless "$@"
  fi
}

main "$@"
