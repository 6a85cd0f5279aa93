#!/usr/bin/env bash
# Installs what is missing (gnuplot too), builds, and runs the frame-time
# benchmark on virtual X servers: orrery_single, orrery_cluster with 1, 2
# and 4 ranks and the renderer's floor, taking turns. Writes results/bench.md
# and results/frametimes.png. Takes a few minutes; nothing else should load
# the machine meanwhile. Extra arguments go to orrery_bench (--rounds N,
# --frames N, --memory-frames N).
set -euo pipefail
. "$(dirname "$0")/scripts/common.sh"
orrery_setup gnuplot-nox
orrery_build -DORRERY_TESTS=OFF
results=$ORRERY_ROOT/results
mkdir -p "$results"
"$ORRERY_BUILD/bench/orrery_bench" "$results" "$@"
(cd "$results" && gnuplot frametimes.gp)
echo "bench: table  $results/bench.md"
echo "bench: plot   $results/frametimes.png"
