# Shared by the project's commands: their own options, installing what is
# missing, building. Sourced, not run.

ORRERY_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# What building the programs and the X harness, running the viewer on a
# private X server and plotting its timing lines (gnuplot) need, by names
# that Debian 12 and 13 both have. MPICH is the default MPI.
ORRERY_PACKAGES=(
  build-essential cmake pkgconf nlohmann-json3-dev
  libglut-dev libgl1-mesa-dri libgl-dev
  mpich libmpich-dev
  xvfb xauth libx11-dev libxtst-dev libxres-dev libpng-dev
  imagemagick fonts-dejavu-core gnuplot-nox
)
# What the test suite needs besides: the test libraries, the tools of the
# trace, package and docs tests, Slurm for the tests under it, and the
# desktops the viewers are tried on (a window manager, a Wayland compositor
# with its Xwayland).
ORRERY_TEST_PACKAGES=(
  libgtest-dev libgmock-dev libxcomposite-dev apitrace python3 strace time ministat
  debhelper dpkg-dev man-db groff-base desktop-file-utils appstream
  slurm-wlm munge
  openbox weston xwayland mutter dbus-daemon
)
# What the sanitizer run adds: libc's symbols. Without them a leak's stack
# shows libc's own frames by address alone, and the suppression that names
# one (__vasprintf_internal, a string Open MPI keeps) cannot match it.
ORRERY_SANITIZE_PACKAGES=(libc6-dbg)
# Open MPI, for a build against it and for the suite's mismatch test.
ORRERY_OPENMPI_PACKAGES=(openmpi-bin libopenmpi-dev mpi-default-dev)
# Debian's own checks of a release, for CI (scripts/release-check.sh), and
# git, which builds the release before it from the tree's history.
ORRERY_RELEASE_PACKAGES=(lintian blhc devscripts autopkgtest git)
# Debian's alternatives that an install of Open MPI takes over.
ORRERY_MPI_ALTERNATIVES=(mpi mpirun mpi-x86_64-linux-gnu)

# The commands' own options, one row each: the option as its usage shows
# it, the commands that take it, and its help. --help prints a command's
# rows and ends before anything is installed or built.
ORRERY_OPTION_ROWS=(
  $'--mpi auto|mpich|openmpi\trun test bench soak\tthe MPI that orrery_cluster is built with: auto (the default) takes the environment\'s (MPI_HOME, else MPI_CXX_COMPILER, else the first mpicxx on PATH); mpich and openmpi take Debian\'s by their exact names'
  $'--ranks N\trun\trun orrery_cluster as a job of N ranks instead of orrery_single'
  $'--sanitize\ttest soak\tbuild with AddressSanitizer and UndefinedBehaviorSanitizer and run the suite under them'
  $'--help\trun test bench soak\tprint this help and end, before anything is installed or built'
)
# What each command does, and where what follows its options goes.
declare -A ORRERY_COMMAND_ROWS=(
  [run]=$'the viewer\tthe program (orrery_single, or each rank\'s orrery_cluster), such as -display :1'
  [test]=$'the test suite\tctest (-R Single runs the single viewer\'s tests)'
  [bench]=$'the benchmark\torrery_bench (--rounds N, --frames N, --memory-frames N, --startups N)'
  [soak]=$'the long soak\tctest'
)

# The usage of COMMAND (run, test, bench, soak), made from the rows.
orrery_usage() {
  local row name takes what
  IFS=$'\t' read -r what takes <<<"${ORRERY_COMMAND_ROWS[$1]}"
  echo "usage: ./$1.sh [OPTION...] [ARGUMENT...]"
  echo "Installs what is missing, builds, and runs $what."
  echo "What follows the options goes to $takes."
  echo
  echo "Options:"
  for row in "${ORRERY_OPTION_ROWS[@]}"; do
    IFS=$'\t' read -r name takes what <<<"$row"
    [[ " $takes " == *" $1 "* ]] || continue
    printf '  %s\n      %s\n' "$name" "$what"
  done
}

# The commands' own options, taken off the front of "$@" by the command
# COMMAND; what follows stays in ORRERY_ARGS for the tool behind it.
#   orrery_options COMMAND "$@"
ORRERY_MPI=auto
ORRERY_RANKS=
ORRERY_SANITIZE=
ORRERY_ARGS=()
orrery_options() {
  local command=$1
  shift
  while [ $# -gt 0 ]; do
    case $1 in
      --help) orrery_usage "$command"; exit 0 ;;
      --mpi) [ $# -ge 2 ] || { echo "orrery: --mpi needs auto, mpich or openmpi" >&2; return 2; }
             ORRERY_MPI=$2; shift 2 ;;
      --mpi=*) ORRERY_MPI=${1#--mpi=}; shift ;;
      --ranks) [ $# -ge 2 ] || { echo "orrery: --ranks needs a number" >&2; return 2; }
               ORRERY_RANKS=$2; shift 2 ;;
      --ranks=*) ORRERY_RANKS=${1#--ranks=}; shift ;;
      --sanitize) ORRERY_SANITIZE=1; shift ;;
      --) shift; break ;;
      *) break ;;
    esac
  done
  case $ORRERY_MPI in auto|mpich|openmpi) ;; *) echo "orrery: --mpi is auto, mpich or openmpi, not '$ORRERY_MPI'" >&2; return 2 ;; esac
  if [ -n "$ORRERY_RANKS" ] && ! [[ $ORRERY_RANKS =~ ^[1-9][0-9]*$ ]]; then
    echo "orrery: --ranks needs a positive number, not '$ORRERY_RANKS'" >&2
    return 2
  fi
  ORRERY_ARGS=("$@")
}

# Sets ORRERY_BUILD, the build folder of a command's purpose, so that no
# command changes another's cached options: the test suite's (test) is
# build/, what the README's "Building by hand" steps make; the viewer's run
# (run) and the benchmark (bench), built without the tests, have their own.
# An MPI named by --mpi, and the sanitizers, add a suffix.
orrery_folder() {
  local name=build
  case $1 in
    test) ;;
    run | bench) name+=-$1 ;;
    *) echo "orrery: no build folder for '$1'" >&2; return 2 ;;
  esac
  [ "$ORRERY_MPI" = auto ] || name+=-$ORRERY_MPI
  [ -n "$ORRERY_SANITIZE" ] && name+=-sanitize
  ORRERY_BUILD=${ORRERY_BUILD:-$ORRERY_ROOT/$name}
}

# The centre of the viewer's window as it opens (900 x 600), as "X+Y": the
# scripts' own copy, as the tests keep theirs.
ORRERY_WINDOW_CENTRE=450+300

# Starts a private X server, the kit's (xdrive serve), and adds its pid to
# ORRERY_SERVERS and its display (":N") to ORRERY_DISPLAYS. It ends when its
# pid is signalled.
#   orrery_serve XDRIVE [WIDTHxHEIGHT]
ORRERY_SERVERS=() ORRERY_DISPLAYS=()
orrery_serve() {
  local fd display
  exec {fd}< <(exec "$1" serve ${2:+"$2"})
  ORRERY_SERVERS+=($!)
  read -r -t 60 display <&"$fd" || { echo "orrery: the virtual X server did not start" >&2; return 1; }
  exec {fd}<&-
  ORRERY_DISPLAYS+=("$display")
}

# The command that starts an MPI job with LAUNCHER, whose lines are
# labelled with their rank, into ORRERY_LAUNCHER, as the launchers' table
# has it, which orrery_batch tells (--print-launch): with Open MPI, the
# options it needs to run more ranks than cores, and as root.
#   orrery_launcher ORRERY_BATCH LAUNCHER
orrery_launcher() {
  local words
  words=$("$1" --print-launch "$2") || { echo "orrery: no launcher the table knows: $2" >&2; return 1; }
  mapfile -t ORRERY_LAUNCHER <<<"$words"
}

# CI's user who is not root, made when missing: into ORRERY_USER and
# ORRERY_USER_HOME. Root only.
orrery_ci_user() {
  ORRERY_USER=orrery-ci
  id -u "$ORRERY_USER" >/dev/null 2>&1 || useradd --create-home --shell /bin/bash "$ORRERY_USER"
  ORRERY_USER_HOME=$(getent passwd "$ORRERY_USER" | cut -d: -f6)
}

# Runs a command as that user, in a clean environment as a login would
# give, with no terminal to ask on, from the user's home: the caller's
# folder (root's, 0700) may be one the user cannot enter, and a launcher
# starts its ranks in the folder it was started from. Of the caller's
# environment only its compiler cache is kept (CI's, a store that every
# user may write), so that the user's builds compile as the caller's do.
orrery_as_user() {
  local v cache=()
  for v in CCACHE_DIR CCACHE_BASEDIR CCACHE_NOHASHDIR CCACHE_MAXSIZE CCACHE_UMASK \
    CMAKE_C_COMPILER_LAUNCHER CMAKE_CXX_COMPILER_LAUNCHER; do
    [ -z "${!v:-}" ] || cache+=("$v=${!v}")
  done
  (cd "$ORRERY_USER_HOME" &&
    runuser -u "$ORRERY_USER" -- env -i HOME="$ORRERY_USER_HOME" USER="$ORRERY_USER" LANG=C.UTF-8 \
      PATH=/usr/local/bin:/usr/bin:/bin "${cache[@]}" "$@" </dev/null)
}

# A value from the build's cache, such as ORRERY_MPI_LAUNCHER.
orrery_cached() {
  sed -n "s/^$1:[A-Z]*=//p" "$ORRERY_BUILD/CMakeCache.txt"
}

orrery_missing_packages() {
  local p missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  echo "${missing[@]}"
}

# Runs a command and its arguments as root: directly, through sudo, or not
# at all (then it prints the command and fails).
orrery_as_root() {
  if [ "$(id -u)" -eq 0 ]; then
    "$@"
  elif command -v sudo >/dev/null 2>&1; then
    sudo "$@"
  else
    echo "orrery: as root, run:  $*" >&2
    return 1
  fi
}

# The alternatives' current choices, one "name mode value" per line.
orrery_alternatives() {
  local a
  for a in "${ORRERY_MPI_ALTERNATIVES[@]}"; do
    update-alternatives --query "$a" 2>/dev/null |
      awk -v a="$a" '/^Status:/{s=$2} /^Value:/{v=$2} END{if (v != "") print a, s, v}'
  done
}

# Runs one of these functions while no other of the project's commands
# installs: apt takes no turns of its own (a second apt-get fails on its
# lock), and an install of Open MPI moves the alternatives that another
# would read. Commands run side by side (CI does) take turns on dpkg's
# folder itself (flock), which every user can open and no run has to make
# or remove; apt's own locks are files inside it. The function runs in a
# shell of its own that does not hold the lock (-o), so that no daemon an
# install starts keeps it; within the turn, a nested call runs at once.
orrery_in_turn() {
  if [ -n "${ORRERY_IN_TURN-}" ]; then
    "$@"
    return
  fi
  ORRERY_IN_TURN=1 flock -o /var/lib/dpkg bash -c '. "$0" && "$@"' "$ORRERY_ROOT/scripts/common.sh" "$@"
}

# Installs the missing packages among the project's own and any given, then
# Open MPI's when --mpi openmpi asked for them.
orrery_setup() {
  orrery_install "${ORRERY_PACKAGES[@]}" "$@" || return 1
  [ "$ORRERY_MPI" = openmpi ] || return 0
  orrery_setup_openmpi
}

# Installs Open MPI when it is missing. It comes alone, after the rest,
# because its install moves Debian's plain mpiexec, mpirun and mpicxx; they
# are put back as they were, MPICH's when it came first.
orrery_setup_openmpi() {
  [ -n "$(orrery_missing_packages "${ORRERY_OPENMPI_PACKAGES[@]}")" ] || return 0
  orrery_in_turn orrery_install_openmpi
}
orrery_install_openmpi() {
  [ -n "$(orrery_missing_packages "${ORRERY_OPENMPI_PACKAGES[@]}")" ] || return 0
  local before
  before=$(orrery_alternatives)
  orrery_install "${ORRERY_OPENMPI_PACKAGES[@]}" || return 1
  orrery_restore_alternatives "$before"
}

# Installs those of the given packages that are missing. apt's setting
# goes through sudo as an argument of env, which sudo keeps.
orrery_install() {
  [ -n "$(orrery_missing_packages "$@")" ] || return 0
  orrery_in_turn orrery_install_missing "$@"
}
orrery_install_missing() {
  local missing
  missing=$(orrery_missing_packages "$@")
  [ -z "$missing" ] && return 0
  if [ "$(id -u)" -ne 0 ] && ! command -v sudo >/dev/null 2>&1; then
    echo "orrery: packages are missing; as root, run:  apt-get install $missing" >&2
    return 1
  fi
  echo "orrery: installing $missing" >&2
  # shellcheck disable=SC2086 # one word per package
  orrery_as_root apt-get update &&
    orrery_as_root env DEBIAN_FRONTEND=noninteractive \
      apt-get install -y --no-install-recommends $missing
}

# Puts the MPI alternatives back to the choices in $1 (from
# orrery_alternatives), saying so for each one that had moved. One that was
# automatic stays on its old choice by hand: Open MPI's higher priority
# would win the automatic choice.
orrery_restore_alternatives() {
  local name mode value now
  while read -r name mode value; do
    [ -n "$name" ] || continue
    now=$(update-alternatives --query "$name" 2>/dev/null | awk '/^Value:/{print $2}')
    [ "$now" = "$value" ] && continue
    echo "orrery: the install moved Debian's '$name' alternative to $now; set back to $value" >&2
    orrery_as_root update-alternatives --set "$name" "$value" >/dev/null || return 1
  done <<<"$1"
}

# Copies the source tree into $1 (made empty beforehand): the files git
# tracks or would track, or without git everything but the build folders.
orrery_copy_tree() {
  mkdir -p "$1"
  if git -C "$ORRERY_ROOT" rev-parse --git-dir >/dev/null 2>&1; then
    (cd "$ORRERY_ROOT" && git ls-files -z --cached --others --exclude-standard) |
      (cd "$ORRERY_ROOT" && tar --null -T - -cf -) | tar -xf - -C "$1"
  else
    tar -C "$ORRERY_ROOT" --exclude='./build*' --exclude=./out --exclude=./results -cf - . |
      tar -xf - -C "$1"
  fi
}

# A private folder for a script's work, under TMPDIR (or /tmp), named by
# its owner: this host and PID namespace, the script's pid and its start
# time. The script removes it at its end (orrery_at_exit); one that a
# script killed outright left (SIGKILL, a stop that did not wait) is
# removed by the next script of this user's that makes one, once its owner
# has gone. Echoes its path.
#   work=$(orrery_workdir)
orrery_workdir() {
  local base=${TMPDIR:-/tmp} mark d rest pid start
  base=${base%/}
  mark=$(printf '%s %s' "$(uname -n)" "$(readlink /proc/self/ns/pid)" | cksum | cut -d' ' -f1)
  for d in "$base/orrery-work-$mark".*.*-??????; do
    [ -d "$d" ] && [ -O "$d" ] && [ ! -L "$d" ] || continue
    rest=${d##*/orrery-work-"$mark".}
    pid=${rest%%.*} start=${rest#*.}
    start=${start%-*}
    [[ $pid =~ ^[0-9]+$ && $start =~ ^[0-9]+$ ]] || continue
    [ "$(orrery_start_time "$pid")" = "$start" ] && continue
    rm -rf -- "$d"
  done
  mktemp -d "$base/orrery-work-$mark.$$.$(orrery_start_time $$)-XXXXXX"
}

# A process's start time, in clock ticks since boot (/proc/PID/stat's 22nd
# field, counted after the command's name, which may hold spaces); "" when
# there is no such process.
orrery_start_time() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
  stat=${stat##*) }
  set -- $stat
  echo "${20}"
}

# Runs the shell command CLEANUP when the script ends, however it ends: at
# its end, on an error, or on a signal (INT, TERM, HUP), which would
# otherwise end bash without its EXIT trap, as CI's stop and a launcher's
# do. CLEANUP runs to its end, whatever signals come meanwhile (a stop
# signals every process below it, the script's own children too).
#   orrery_at_exit CLEANUP
orrery_at_exit() {
  # shellcheck disable=SC2064 # CLEANUP is the caller's, expanded when it runs
  trap "trap '' INT TERM HUP; $1" EXIT
  trap 'exit 130' INT TERM HUP
}

# With a compiler cache that takes paths relative to a base folder (CI's
# ccache, CCACHE_BASEDIR), the base becomes the root of the tree built,
# $1: the tree's own paths are then relative, the same in any copy of it
# wherever it is, and the system's absolute, the same at any depth. With
# / as the base, /usr/include's headers were named by a path that climbs
# as deep as the build, and copies at other depths never shared a file.
orrery_ccache_base() {
  [ -z "${CCACHE_BASEDIR:-}" ] || export CCACHE_BASEDIR=$1
}

# Configures and builds into $ORRERY_BUILD; extra arguments go to cmake.
orrery_build() {
  orrery_ccache_base "$ORRERY_ROOT"
  local flags=(-DCMAKE_BUILD_TYPE=Release "-DORRERY_MPI=$ORRERY_MPI")
  if [ -n "$ORRERY_SANITIZE" ]; then
    # -fno-sanitize-recover: undefined behaviour ends the process instead of
    # scrolling past. GCC 12 reports false maybe-uninitialized warnings in
    # the standard library under the sanitizers. -Og: the instrumented test
    # files are most of this build, and under the sanitizers GCC's -O1 takes
    # three times -O0's time on the heaviest (batch_test.cpp: 25 s, -Og 12,
    # -O0 8.5; the whole build 230, 162 and 154 core-s), while the suite runs
    # in about -O1's time at -Og (at -O0 the summary's statistics take three
    # times as long); the warnings that only the optimizers' analysis gives
    # are the Release builds' to give. -g1: the line tables that the
    # reports' stacks need, built in three quarters of the time of full
    # debugging information.
    flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DORRERY_MPI=$ORRERY_MPI"
      "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-Og -g1 -DNDEBUG"
      "-DCMAKE_CXX_FLAGS=-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -Wno-maybe-uninitialized"
      "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address,undefined")
  fi
  # Of configure's own lines, the project's (the MPI it chose, what it left
  # out) are shown; warnings and errors come on standard error.
  cmake -S "$ORRERY_ROOT" -B "$ORRERY_BUILD" "${flags[@]}" "$@" | sed -n '/^-- orrery/p' || return 1
  cmake --build "$ORRERY_BUILD" -j "$(nproc)"
}

# The tests that skipped in the last ctest run of the build folder $1, one
# "  NAME: REASON" line each, from gtest's "file:line: Skipped" and the
# message under it.
orrery_skipped() {
  local log=$1/Testing/Temporary/LastTest.log
  [ -f "$log" ] || return 0
  awk '
    / Testing: / { name = $0; sub(/^[0-9]+\/[0-9]+ Testing: /, "", name); sub(/ +# GetParam.*/, "", name); next }
    /: Skipped$/ { reading = 1; why = ""; next }
    reading && /^\[  SKIPPED \]/ { sub(/ +$/, "", why); print "  " name ": " why; reading = 0; next }
    reading { why = why (why == "" ? "" : " ") $0 }
  ' "$log"
}
