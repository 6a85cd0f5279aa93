#!/usr/bin/env bash
# Installs what is missing (gnuplot and ministat too), builds, and runs the
# benchmark on virtual X servers: frame times of orrery_single,
# orrery_cluster with 1, 2 and 4 ranks and the renderer's floor, taking
# turns; then how a job's start grows with its ranks (1 to 32) against MPI's
# own floor; then orrery_summary beside ministat on 5 M timing lines. Writes
# results/bench.md, results/frametimes.png, results/startup.png and
# results/summary.md. Takes several minutes; nothing else should load the
# machine meanwhile. Extra arguments go to orrery_bench (--rounds N,
# --frames N, --memory-frames N, --startups N).
set -euo pipefail
. "$(dirname "$0")/scripts/common.sh"
orrery_options bench "$@"
orrery_folder bench
orrery_setup gnuplot-nox ministat
orrery_build -DORRERY_TESTS=OFF
results=$ORRERY_ROOT/results
mkdir -p "$results"
"$ORRERY_BUILD/bench/orrery_bench" "$results" ${ORRERY_ARGS[@]+"${ORRERY_ARGS[@]}"}
(cd "$results" && gnuplot "$ORRERY_ROOT/bench/frametimes.gp" && gnuplot "$ORRERY_ROOT/bench/startup.gp")
"$ORRERY_BUILD/bench/orrery_summary_bench" "$results"
echo "bench: table  $results/bench.md"
echo "bench: plots  $results/frametimes.png $results/startup.png"
echo "bench: orrery_summary beside ministat  $results/summary.md"
