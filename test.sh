#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors, and runs the
# test suite. Each test starts a virtual X server of its own, so no display
# is needed and the user's display is never touched.
#
#   ./test.sh [--mpi auto|mpich|openmpi] [--sanitize] [--help] [CTEST ARGUMENTS...]
#
# --mpi openmpi builds orrery_cluster against Open MPI (in build-openmpi/);
# --sanitize builds with AddressSanitizer and UndefinedBehaviorSanitizer
# (in build-sanitize/) and runs the suite under them. What follows goes to
# ctest.
set -euo pipefail
. "$(dirname "$0")/scripts/common.sh"
orrery_options test "$@"
orrery_folder test
orrery_setup "${ORRERY_TEST_PACKAGES[@]}" ${ORRERY_SANITIZE:+"${ORRERY_SANITIZE_PACKAGES[@]}"}
# Open MPI as well, whatever the build: the mismatch test starts an MPICH
# build under Open MPI's launcher, and the other way round.
orrery_setup_openmpi
orrery_build -DORRERY_TESTS=ON -DORRERY_WERROR=ON
cd "$ORRERY_BUILD"
skip=soak
if [ -n "$ORRERY_SANITIZE" ]; then
  # apitrace's preload cannot come before the sanitizer runtime, and the
  # package test runs what the package build made, not this build.
  skip='soak|trace|package'
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
  export LSAN_OPTIONS=suppressions=$ORRERY_ROOT/harness/sanitizers/lsan.supp:print_suppressions=0
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  multiarch=$(gcc -print-multiarch)
  # The sanitizer's runtime first; Mesa's renderer, which the GL loads and
  # unloads, and a dlclose that does nothing, so that MPI's plugins too are
  # still there to be named when the leaks are reported.
  export ORRERY_TEST_PRELOAD="$(gcc -print-file-name=libasan.so):/usr/lib/$multiarch/dri/swrast_dri.so:$ORRERY_BUILD/harness/liborrery_keep_loaded.so"
fi
status=0
ctest -j "$(nproc)" --output-on-failure -LE "$skip" "${ORRERY_ARGS[@]}" || status=$?
skipped=$(orrery_skipped "$ORRERY_BUILD")
if [ -n "$skipped" ]; then
  echo "test: skipped, with the reason each gave:"
  echo "$skipped"
fi
exit "$status"
