#!/usr/bin/env bash
# The build options say what they need, for CI:
# - ORRERY_CLUSTER=OFF configures, builds, and passes the tests it keeps;
# - ORRERY_CLUSTER=ON without the chosen MPI fails at configure time;
# - ORRERY_CLUSTER=auto without it leaves the cluster out, and says what;
# - a plain configure inside an Lmod module that offers the other MPI by
#   its plain names builds against that MPI, and runs its jobs with it.
# "Without it" is made by pointing the MPI lookups at paths that do not exist.
set -euo pipefail
. "$(dirname "$0")/common.sh"
orrery_setup "${ORRERY_TEST_PACKAGES[@]}" lmod
orrery_setup_openmpi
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

echo "options: an MPI from a module (Lmod)"
# The MPI that Debian's plain mpicxx does not point at now, as a cluster's
# module would offer it: plain-named mpicxx and mpiexec in a folder that
# its modulefile puts first on PATH.
case $(readlink -f "$(command -v mpicxx)") in
  *openmpi*) other=mpich wrapper=mpicxx.mpich launcher=mpiexec.mpich lib=libmpich ;;
  *) other=openmpi wrapper=mpicxx.openmpi launcher=mpiexec.openmpi lib='libmpi\.' ;;
esac
mkdir -p "$work/mpi/bin" "$work/modules/mpi"
ln -s "$(command -v "$wrapper")" "$work/mpi/bin/mpicxx"
ln -s "$(command -v "$launcher")" "$work/mpi/bin/mpiexec"
cat >"$work/modules/mpi/$other.lua" <<MODULE
whatis("The $other MPI, by its plain names")
prepend_path("PATH", "$work/mpi/bin")
MODULE
# module comes from Lmod's own init, in a shell without the user's start-up
# files; what follows is what a cluster user types.
bash --noprofile --norc -euo pipefail -c '
  . /usr/share/lmod/lmod/init/bash
  module use "$1/modules"
  module load "mpi/$2"
  cmake -S "$3" -B "$1/module" -DORRERY_WERROR=ON >"$1/module.log"
  cmake --build "$1/module" -j "$(nproc)" >/dev/null
  cd "$1/module" && ctest --output-on-failure -R "Counts/Ranks.OnlyRankZeroDrawsAndInputStaysWithItsRank/3"
' _ "$work" "$other" "$ORRERY_ROOT"
grep -q "orrery_cluster is built with .*: $work/mpi/bin/mpicxx, launched by $work/mpi/bin/mpiexec" "$work/module.log" ||
  { cat "$work/module.log" >&2; echo "options: the module's MPI was not the one chosen" >&2; exit 1; }
ldd "$work/module/cluster/orrery_cluster" | grep -q "$lib" ||
  { ldd "$work/module/cluster/orrery_cluster" >&2; echo "options: orrery_cluster is not linked with the module's $other" >&2; exit 1; }
echo "options: $(grep -o 'orrery_cluster is built with [^:]*' "$work/module.log") from the module; a job of 3 drew on rank 0 alone"
echo "options: ok"
