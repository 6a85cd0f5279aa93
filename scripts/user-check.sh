#!/usr/bin/env bash
# For CI, as root, on a machine where the packages are present: the project
# as a user who is not root finds it, in a copy of the tree in their home.
# - ./run.sh and ./test.sh --mpi openmpi (the suite against Open MPI, which
#   the CI runs as root only under the sanitizers; MPICH's, as root, the
#   README's command in a fresh system) install nothing and ask for no
#   password, and the only tests the suite skips for want of root are the
#   Slurm ones, all of them (those for the other MPI's build skip as they
#   do for root);
# - cmake --install into a prefix of theirs writes a modulefile: after
#   `module use PREFIX/share/modulefiles` and `module load orrery`, the
#   programs and the man page are found, and a 2-rank job of the installed
#   orrery_cluster runs with LD_LIBRARY_PATH unset.
set -euo pipefail
. "$(dirname "$0")/common.sh"
[ "$(id -u)" -eq 0 ] || { echo "user-check: run as root, which makes the user" >&2; exit 1; }
# Everything present beforehand, as the user cannot install.
orrery_setup "${ORRERY_TEST_PACKAGES[@]}" lmod man-db
orrery_setup_openmpi
orrery_ci_user
user=$ORRERY_USER home=$ORRERY_USER_HOME
# The copy, the prefix and the logs are a work folder of the run's own in
# the user's home, named by its owner (orrery_workdir), so that two runs on
# one machine keep apart; it goes at the end, however it comes, and one a
# killed run left goes with the next.
work=$(TMPDIR=$home orrery_workdir)
orrery_at_exit 'rm -rf "$work"'
chmod 0755 "$work"
tree=$work/orrery prefix=$work/prefix
orrery_copy_tree "$tree"
mkdir "$prefix"
chown -R "$user:" "$tree" "$prefix"

echo "user-check: ./run.sh as $user"
orrery_as_user bash -c 'cd "$1" && ./run.sh' _ "$tree" >"$work/run.log" 2>&1 ||
  { tail -n 30 "$work/run.log" >&2; echo "user-check: ./run.sh failed" >&2; exit 1; }
echo "user-check: ./test.sh --mpi openmpi as $user"
status=0
orrery_as_user bash -c 'cd "$1" && ./test.sh --mpi openmpi' _ "$tree" >"$work/test.log" 2>&1 || status=$?
grep -E 'tests passed|tests failed' "$work/test.log" || true
if [ "$status" -ne 0 ]; then
  # Each failed test's own output, from its result line to its summary.
  sed -n '/\*\*\*Failed\|\*\*\*Timeout/,/FAILED TEST/p' "$work/test.log" >&2
  tail -n 20 "$work/test.log" >&2
  echo "user-check: ./test.sh failed" >&2
  exit 1
fi
if grep -q '^orrery: installing' "$work/run.log" "$work/test.log"; then
  echo "user-check: a command tried to install as $user" >&2
  exit 1
fi

# The skipped list at the end of test.sh: those for want of root must be
# exactly the Slurm tests that this build runs.
skipped=$(sed -n '/^test: skipped/,$p' "$work/test.log" | sed -n 's/^  //p')
forRoot=$(grep ': slurmd runs as root only' <<<"$skipped" | sed 's/: .*//' | sort || true)
# Another user's files in a shared folder, which root alone can make, are
# the one other reason to skip: the summary's case and the picture's.
neighbour=$(grep -c ": another user's files in a shared folder need root to make$" <<<"$skipped" || true)
[ "$neighbour" -eq 2 ] || { echo "user-check: the shared folder's cases skipped $neighbour times, not twice" >&2; exit 1; }
others=$(grep -v ': slurmd runs as root only' <<<"$skipped" | grep -v ': for the [a-z]* build$' |
  grep -v ": another user's files in a shared folder need root to make$" || true)
[ -z "$others" ] || { echo "user-check: skipped for another reason:" >&2; echo "$others" >&2; exit 1; }
forBuild=$(grep ': for the [a-z]* build$' <<<"$skipped" | sed 's/: .*//' | sort || true)
slurm=$(cd "$tree/build-openmpi" && ctest -N -L slurm | sed -n 's/^ *Test *#[0-9]*: //p' | sed 's/ *# GetParam.*//' | sort)
expected=$(comm -23 <(echo "$slurm") <(echo "$forBuild"))
if [ "$forRoot" != "$expected" ]; then
  echo "user-check: skipped for want of root:" >&2; echo "$forRoot" >&2
  echo "user-check: but the Slurm tests of this build are:" >&2; echo "$expected" >&2
  exit 1
fi
echo "user-check: skipped for want of root, and nothing else: $(wc -l <<<"$forRoot") Slurm tests"

# A package missing, with neither root nor sudo: the one line to run as root.
if ! command -v sudo >/dev/null; then
  said=$(orrery_as_user bash -c '. "$1/scripts/common.sh"; orrery_install orrery-no-such-package' _ "$tree" 2>&1) &&
    { echo "user-check: a missing package did not stop the command" >&2; exit 1; }
  grep -qx 'orrery: packages are missing; as root, run:  apt-get install orrery-no-such-package' <<<"$said" ||
    { echo "user-check: a missing package said: $said" >&2; exit 1; }
  echo "user-check: a missing package stops the command with the apt-get line"
fi

echo "user-check: installed into a prefix, through the modulefile"
launcher=$(ORRERY_BUILD=$tree/build-run orrery_cached ORRERY_MPI_LAUNCHER)
orrery_as_user bash --noprofile --norc -euo pipefail -c '
  tree=$2 prefix=$3
  cmake --install "$tree/build-run" --prefix "$prefix" >/dev/null
  . /usr/share/lmod/lmod/init/bash
  module use "$prefix/share/modulefiles"
  module load orrery
  [ "$(command -v orrery_cluster)" = "$prefix/bin/orrery_cluster" ]
  orrery_summary --version
  man -w orrery_cluster
  module help orrery 2>&1 | grep "orrery_cluster   the viewer as an MPI job; built with"
  module help orrery 2>&1 | grep "orrery_batch     runs either viewer unattended"
  unset LD_LIBRARY_PATH
  ldd "$prefix/bin/orrery_cluster" | grep -E "libmpi|libmpich"
  "$tree/scripts/ranks-check.sh" "$prefix/bin" "$1"
' _ "$launcher" "$tree" "$prefix"
echo "user-check: ok"
