#!/usr/bin/env bash
# Installs what is missing, builds, and runs the viewer.
#
#   ./run.sh [--mpi auto|mpich|openmpi] [--ranks N] [--help] [PROGRAM ARGUMENTS...]
#
# Without --ranks it runs orrery_single; with --ranks N, orrery_cluster as a
# job of N ranks under the launcher of the chosen MPI (by default the
# environment's).
#
# With a display (DISPLAY set) the windows open there and the run lasts
# until they are closed; the ranks' windows lie on top of one another at
# (10, 10). Without one, every process runs under orrery_batch, on a private
# virtual X server of its own: the viewer (rank 0) is set turning for a few
# seconds, then the screenshots, the timing lines and their plot are saved
# under out/ and the run ends by itself.
set -euo pipefail
. "$(dirname "$0")/scripts/common.sh"

out=$ORRERY_ROOT/out

# On the user's display: the program runs until its windows are closed.
run_on_display() {
  [ -z "$ORRERY_RANKS" ] && exec "$single" "$@"
  exec "${ORRERY_LAUNCHER[@]}" -n "$ORRERY_RANKS" "$cluster" "$@"
}

# orrery_single on a private X server, turning for a few seconds.
run_single_headless() {
  echo "orrery: no display, so the viewer runs on a private virtual X server"
  "$batch" --seconds 3 --shot "$out" -- "$single" "$@" >"$out/timing.txt"
  echo "orrery: $(wc -l <"$out/timing.txt") redraws; the first and the last timing lines:"
  head -n 3 "$out/timing.txt"
  echo "..."
  tail -n 3 "$out/timing.txt"
  "$summary" --plot "$out/timing.svg" "$out/timing.txt" >/dev/null
  echo "orrery: screenshot  $out/orrery.png"
  echo "orrery: timing      $out/timing.txt"
  echo "orrery: plot        $out/timing.svg"
}

# orrery_cluster as $ORRERY_RANKS ranks, each on a private X server of its
# own, rank 0 turning for a few seconds.
run_cluster_headless() {
  local ranks=$ORRERY_RANKS r status=0 shots panes=()
  shots=$(mktemp -d "$out/shots.XXXXXX")
  echo "orrery: no display, so the $ranks ranks run on private virtual X servers, one each"
  "${ORRERY_LAUNCHER[@]}" -n "$ranks" "$batch" --rank0-only --seconds 3 --shot "$shots" -- \
    "$cluster" "$@" >"$out/cluster-timing.txt" || status=$?
  [ "$status" -eq 0 ] || { rm -rf "$shots"; echo "orrery: the job ended with status $status" >&2; exit "$status"; }
  for ((r = 0; r < ranks; r++)); do
    mv "$shots/rank-$r.png" "$out/cluster-rank-$r.png"
    panes+=("$out/cluster-rank-$r.png")
  done
  rm -rf "$shots"
  "$ORRERY_ROOT/scripts/panes.sh" "$out/cluster.png" "${panes[@]}"
  "$summary" --plot "$out/cluster-timing.svg" "$out/cluster-timing.txt"
  echo "orrery: every rank side by side, rank 0 leftmost  $out/cluster.png"
  echo "orrery: each rank alone                           $out/cluster-rank-R.png"
  echo "orrery: timing lines, labelled by rank            $out/cluster-timing.txt"
  echo "orrery: their plot                                $out/cluster-timing.svg"
}

main() {
  # 1. The command's options, and its own build folder.
  orrery_options run "$@"
  orrery_folder run
  set -- ${ORRERY_ARGS[@]+"${ORRERY_ARGS[@]}"}
  # 2. What the viewer's run needs, installed where missing; the build.
  orrery_setup
  orrery_build -DORRERY_TESTS=OFF
  single=$ORRERY_BUILD/single/orrery_single
  cluster=$ORRERY_BUILD/cluster/orrery_cluster
  batch=$ORRERY_BUILD/batch/orrery_batch
  summary=$ORRERY_BUILD/summary/orrery_summary
  if [ -n "$ORRERY_RANKS" ]; then
    orrery_launcher "$ORRERY_BUILD/batch/orrery_batch" "$(orrery_cached ORRERY_MPI_LAUNCHER)"
    # The launcher's hardware discovery (hwloc) would open every display
    # from :0 to :9 on its way, and end with one that closes meanwhile: it
    # is kept off them as orrery_cluster keeps its ranks, unless the user
    # chose hwloc's components.
    export HWLOC_COMPONENTS=${HWLOC_COMPONENTS-$(orrery_cached ORRERY_HWLOC_COMPONENTS)}
  fi
  # 3. The run: on the user's display, or on private ones.
  [ -n "${DISPLAY:-}" ] && run_on_display "$@"
  mkdir -p "$out"
  if [ -z "$ORRERY_RANKS" ]; then
    run_single_headless "$@"
  else
    run_cluster_headless "$@"
  fi
}

main "$@"
