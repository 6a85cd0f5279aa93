#!/usr/bin/env bash
# For CI, as root: a machine whose MPI is Open MPI, as Debian's default MPI
# (mpi-default-dev) makes it, or as a machine that had Open MPI before
# orrery came: Debian's alternatives point at Open MPI, and no command
# names an MPI. In a copy of the tree, so that no build folder of the other
# runs is reused:
# - ./run.sh as a user who is not root, and ./run.sh --ranks 3;
# - ./test.sh --sanitize, the suite on this build under the sanitizers (all
#   of it but the trace test, which the Open MPI build's own suite,
#   ./test.sh --mpi openmpi, runs: CI runs that beside this, and the suite
#   is not run a second time here);
# - a short ./bench.sh.
# The alternatives are put back as they were, whatever happens. They are
# the machine's own: CI runs this in a fresh Debian of its own (fresh.sh),
# beside the steps that read the host's.
set -euo pipefail
. "$(dirname "$0")/common.sh"
[ "$(id -u)" -eq 0 ] || { echo "openmpi-default: run as root, which moves the alternatives" >&2; exit 1; }
orrery_setup "${ORRERY_TEST_PACKAGES[@]}" gnuplot-nox
orrery_setup_openmpi
orrery_ci_user
user=$ORRERY_USER home=$ORRERY_USER_HOME
before=$(orrery_alternatives)
work=$(orrery_workdir)
orrery_at_exit 'orrery_restore_alternatives "$before"; rm -rf "$work" "$home/orrery-openmpi"'

for a in "${ORRERY_MPI_ALTERNATIVES[@]}"; do
  choice=$(update-alternatives --list "$a" | grep -m1 openmpi) ||
    { echo "openmpi-default: no Open MPI choice for '$a'" >&2; exit 1; }
  update-alternatives --set "$a" "$choice" >/dev/null
done
case $(mpicxx --showme:version 2>&1) in
  *"Open MPI"*) echo "openmpi-default: mpicxx is Open MPI's" ;;
  *) echo "openmpi-default: mpicxx is not Open MPI's" >&2; exit 1 ;;
esac

echo "openmpi-default: ./run.sh as $user"
rm -rf "$home/orrery-openmpi"
orrery_copy_tree "$home/orrery-openmpi"
chown -R "$user:" "$home/orrery-openmpi"
orrery_as_user bash -c 'cd ~/orrery-openmpi && ./run.sh' >"$work/user-run.log" 2>&1 ||
  { tail -n 30 "$work/user-run.log" >&2; echo "openmpi-default: ./run.sh as $user failed" >&2; exit 1; }
grep -q "orrery_cluster is built with Open MPI" "$work/user-run.log" ||
  { grep -- '-- orrery' "$work/user-run.log" >&2; echo "openmpi-default: the build did not take Open MPI" >&2; exit 1; }

orrery_copy_tree "$work/orrery"
cd "$work/orrery"
echo "openmpi-default: ./run.sh --ranks 3"
./run.sh --ranks 3
echo "openmpi-default: ./test.sh --sanitize"
./test.sh --sanitize
echo "openmpi-default: a short ./bench.sh"
./bench.sh --rounds 1 --frames 200 --memory-frames 200 --startups 1 >"$work/bench.log" 2>&1 ||
  { tail -n 30 "$work/bench.log" >&2; echo "openmpi-default: ./bench.sh failed" >&2; exit 1; }
echo "openmpi-default: ok"
