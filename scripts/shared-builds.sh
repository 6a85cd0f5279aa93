#!/usr/bin/env bash
# For CI: compiles, once and before the steps that need it, what several of
# its steps compile alike, so that they find it in the compiler cache
# (ccache, CCACHE_DIR and the compiler launcher set by the caller). Steps
# that start side by side compile the same file at the same time, and both
# miss; after this they hit. Each build here is one that some step makes
# the same way, with the same flags:
# - in folders of their own, removed afterwards: the suite's build against
#   MPICH (a fresh Debian 12's, the build options'), against Open MPI (the
#   user check's, ./test.sh --mpi openmpi in the user's copy), the
#   viewer's build of ./run.sh and ./bench.sh with each MPI, the sanitizer
#   build against Open MPI (a machine whose MPI is Open MPI), and the Debian
#   packages (the package test's, the release check's).
# The host's compiler is a fresh Debian 12's, so that its systems, given the
# same store (fresh.sh's ORRERY_FRESH_CCACHE), find these too.
set -euo pipefail
. "$(dirname "$0")/common.sh"
orrery_setup "${ORRERY_TEST_PACKAGES[@]}" "${ORRERY_SANITIZE_PACKAGES[@]}"
orrery_setup_openmpi
# The folders of its own are in the tree, beside build/, so that the paths
# the compiler is given, taken relative to where it compiles, are those of
# the steps' builds.
work=$(mktemp -d "$ORRERY_ROOT/build-shared.XXXXXX")
orrery_at_exit 'rm -rf "$work" "$work"-*'

# One build: its name, what test.sh's or run.sh's options make of it, and
# cmake's options.
#   shared_build NAME FOLDER MPI SANITIZE CMAKE-OPTIONS...
shared_build() {
  local name=$1 start=$SECONDS
  # shellcheck disable=SC2034 # read by orrery_build
  ORRERY_BUILD=$2 ORRERY_MPI=$3 ORRERY_SANITIZE=$4
  shift 4
  orrery_build "$@" >"$work/$name.log" 2>&1 ||
    { tail -n 30 "$work/$name.log" >&2; echo "shared-builds: $name failed" >&2; return 1; }
  echo "shared-builds: $name ($((SECONDS - start)) s)"
}
suite=(-DORRERY_TESTS=ON -DORRERY_WERROR=ON)
# What the fresh systems compile first comes first: they start beside this
# and compile once their installs are done (./run.sh's build, then the
# suite's).
for mpi in mpich openmpi; do
  shared_build "the viewer's run, $mpi" "$work-run-$mpi" "$mpi" "" -DORRERY_TESTS=OFF
done
shared_build "the suite, MPICH" "$work-test" mpich "" "${suite[@]}"
shared_build "the suite, sanitizers, Open MPI" "$work-test-sanitize" openmpi 1 "${suite[@]}"
shared_build "the suite, Open MPI" "$work-test-openmpi" openmpi "" "${suite[@]}"
rm -rf "$work"-*

start=$SECONDS
orrery_copy_tree "$work/src"
orrery_ccache_base "$work/src"
(cd "$work/src" && dpkg-buildpackage -b -us -uc) >"$work/package.log" 2>&1 ||
  { tail -n 30 "$work/package.log" >&2; echo "shared-builds: the packages failed" >&2; exit 1; }
echo "shared-builds: the packages ($((SECONDS - start)) s)"
