#!/usr/bin/env bash
# The build options say what they need, for CI:
# - ORRERY_CLUSTER=OFF configures, builds, and passes the tests it keeps;
# - ORRERY_CLUSTER=ON without the chosen MPI fails at configure time;
# - ORRERY_CLUSTER=auto without it leaves the cluster out, and says what.
# "Without it" is made by pointing the MPI lookups at paths that do not exist.
set -euo pipefail
. "$(dirname "$0")/common.sh"
orrery_setup "${ORRERY_TEST_PACKAGES[@]}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
nompi=(-DORRERY_MPI_WRAPPER=/nonexistent/mpicxx -DORRERY_MPI_LAUNCHER=/nonexistent/mpiexec)

echo "options: ORRERY_CLUSTER=OFF"
cmake -S "$ORRERY_ROOT" -B "$work/off" -DORRERY_CLUSTER=OFF -DORRERY_WERROR=ON >"$work/off.log"
grep -q "orrery_cluster is not built" "$work/off.log" || { echo "options: no message of what is left out" >&2; exit 1; }
cmake --build "$work/off" -j "$(nproc)" >/dev/null
[ ! -e "$work/off/cluster/orrery_cluster" ] || { echo "options: orrery_cluster was built" >&2; exit 1; }
(cd "$work/off" && ctest -j "$(nproc)" --output-on-failure -LE soak)

echo "options: ORRERY_CLUSTER=ON without MPI"
if cmake -S "$ORRERY_ROOT" -B "$work/on" -DORRERY_CLUSTER=ON "${nompi[@]}" >"$work/on.log" 2>&1; then
  echo "options: ORRERY_CLUSTER=ON without MPI configured" >&2
  exit 1
fi
grep -q "ORRERY_CLUSTER=ON, but" "$work/on.log" || { cat "$work/on.log" >&2; exit 1; }

echo "options: ORRERY_CLUSTER=auto without MPI"
cmake -S "$ORRERY_ROOT" -B "$work/auto" "${nompi[@]}" >"$work/auto.log"
grep -q "orrery_cluster is not built" "$work/auto.log" || { cat "$work/auto.log" >&2; exit 1; }
echo "options: ok"
