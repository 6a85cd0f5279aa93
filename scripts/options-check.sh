#!/usr/bin/env bash
# The build options say what they need, for CI:
# - ORRERY_CLUSTER=OFF configures and builds, and the test programs whose
#   cases it changes (label cluster_cases) pass without the cluster; the
#   others compile the same with it or without, and every suite runs them;
# - ORRERY_CLUSTER=ON without the chosen MPI fails at configure time;
# - ORRERY_CLUSTER=auto without it leaves the cluster out, and says what;
# - BUILD_TESTING=OFF configures and builds without GoogleTest; with the
#   tests on, its absence is an error that names the package, and a missing
#   apitrace skips the trace test with its reason (a failure under
#   ORRERY_STRICT=1);
# - a plain configure inside an Lmod module that offers the other MPI by
#   its plain names builds against that MPI, and runs its jobs with it;
# - vendor MPIs, simulated from Debian's MPICH: a wrapper and launcher by
#   the plain names whose library names a vendor (known or not), and a C++
#   compiler that is itself the wrapper with no mpicxx anywhere; each
#   configures, says what it found, is taken as its family (Intel's as
#   MPICH's, not Open MPI's), names its launcher when another MPI's starts
#   it, builds, and runs a job of 3.
# "Without it" is made by pointing the MPI lookups at paths that do not exist.
set -euo pipefail
. "$(dirname "$0")/common.sh"
orrery_setup "${ORRERY_TEST_PACKAGES[@]}" lmod
orrery_setup_openmpi
work=$(orrery_workdir)
# The builds are in the tree, beside build/, so that a compiler cache finds
# there what the suite's builds compiled the same way: the paths it is given
# are the tree's own, relative to its root.
tree=$(mktemp -d "$ORRERY_ROOT/build-options.XXXXXX")
orrery_at_exit 'rm -rf "$work" "$tree" "$tree"-*'
orrery_ccache_base "$ORRERY_ROOT"
nompi=(-DORRERY_MPI_WRAPPER=/nonexistent/mpicxx -DORRERY_MPI_LAUNCHER=/nonexistent/mpiexec)

echo "options: ORRERY_CLUSTER=OFF"
cmake -S "$ORRERY_ROOT" -B "$tree-off" -DORRERY_CLUSTER=OFF -DORRERY_WERROR=ON >"$work/off.log"
grep -q "orrery_cluster is not built" "$work/off.log" || { echo "options: no message of what is left out" >&2; exit 1; }
cmake --build "$tree-off" -j "$(nproc)" >/dev/null
[ ! -e "$tree-off/cluster/orrery_cluster" ] || { echo "options: orrery_cluster was built" >&2; exit 1; }
(cd "$tree-off" && ctest -j "$(nproc)" --output-on-failure --no-tests=error -L cluster_cases)

echo "options: ORRERY_CLUSTER=ON without MPI"
if cmake -S "$ORRERY_ROOT" -B "$work/on" -DORRERY_CLUSTER=ON "${nompi[@]}" >"$work/on.log" 2>&1; then
  echo "options: ORRERY_CLUSTER=ON without MPI configured" >&2
  exit 1
fi
grep -q "ORRERY_CLUSTER=ON, but" "$work/on.log" || { cat "$work/on.log" >&2; exit 1; }

echo "options: ORRERY_CLUSTER=auto without MPI"
cmake -S "$ORRERY_ROOT" -B "$work/auto" "${nompi[@]}" >"$work/auto.log"
grep -q "orrery_cluster is not built" "$work/auto.log" || { cat "$work/auto.log" >&2; exit 1; }

echo "options: BUILD_TESTING=OFF without GoogleTest"
nogtest=(-DCMAKE_DISABLE_FIND_PACKAGE_GTest=TRUE)
cmake -S "$ORRERY_ROOT" -B "$tree-notest" -DBUILD_TESTING=OFF "${nogtest[@]}" >"$work/notest.log"
cmake --build "$tree-notest" -j "$(nproc)" >/dev/null
[ ! -e "$tree-notest/tests" ] || { echo "options: BUILD_TESTING=OFF configured the tests" >&2; exit 1; }
echo "options: the tests without GoogleTest"
if cmake -S "$ORRERY_ROOT" -B "$work/nogtest" "${nogtest[@]}" >"$work/nogtest.log" 2>&1; then
  echo "options: the tests configured without GoogleTest" >&2
  exit 1
fi
grep -q "the tests need GoogleTest (Debian's libgtest-dev" "$work/nogtest.log" || { cat "$work/nogtest.log" >&2; exit 1; }
echo "options: the tests without apitrace"
cmake -S "$ORRERY_ROOT" -B "$tree-notrace" -DAPITRACE_PATH=/nonexistent/apitrace >"$work/notrace.log"
cmake --build "$tree-notrace" -j "$(nproc)" --target trace_test >/dev/null
out=$(ORRERY_STRICT= "$tree-notrace/tests/trace_test" 2>&1) ||
  { echo "$out" >&2; echo "options: the trace test did not skip without apitrace" >&2; exit 1; }
grep -q 'apitrace was not found' <<<"$out" && grep -q '^\[  SKIPPED \]' <<<"$out" ||
  { echo "$out" >&2; echo "options: the trace test's skip names no reason" >&2; exit 1; }
if ORRERY_STRICT=1 "$tree-notrace/tests/trace_test" >/dev/null 2>&1; then
  echo "options: under ORRERY_STRICT=1 the trace test's skip passed" >&2
  exit 1
fi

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
  cmake -S "$3" -B "$4" -DORRERY_WERROR=ON >"$1/module.log"
  cmake --build "$4" -j "$(nproc)" --target cluster_test >/dev/null
  cd "$4" && ctest --output-on-failure --no-tests=error -R "^Counts/Ranks[.]OnlyRankZeroDrawsAndInputStaysWithItsRank/[a-z]+3 "
' _ "$work" "$other" "$ORRERY_ROOT" "$tree-module"
grep -q "orrery_cluster is built with .*: $work/mpi/bin/mpicxx, launched by $work/mpi/bin/mpiexec" "$work/module.log" ||
  { cat "$work/module.log" >&2; echo "options: the module's MPI was not the one chosen" >&2; exit 1; }
# grep reads it all: under pipefail, a grep -q that stops at the first match
# can end the writer with SIGPIPE, and the pipe then fails.
ldd "$tree-module/cluster/orrery_cluster" | grep "$lib" >/dev/null ||
  { ldd "$tree-module/cluster/orrery_cluster" >&2; echo "options: orrery_cluster is not linked with the module's $other" >&2; exit 1; }
echo "options: $(grep -o 'orrery_cluster is built with [^:]*' "$work/module.log") from the module; a job of 3 drew on rank 0 alone"
# A vendor's MPI, made from Debian's MPICH: a library linked before MPICH's
# answers MPI_Get_library_version with the vendor's own words.
#   vendor_mpi DIR LIBRARY-TEXT
vendor_mpi() {
  local dir=$1
  mkdir -p "$dir/bin"
  printf '#include <string.h>\nint MPI_Get_library_version(char *v, int *n) { strcpy(v, "%s"); *n = (int)strlen(v); return 0; }\n' \
    "$2" >"$dir/vendor.c"
  gcc -shared -fPIC -o "$dir/libvendor.so" "$dir/vendor.c"
  cat >"$dir/wrapper" <<WRAPPER
#!/bin/sh
# Links the vendor's answer first, when it links at all.
case " \$* " in *" -c "* | *" -E "* | *" -show"* | *" -compile-info"* | *" -link-info"*) exec mpicxx.mpich "\$@" ;; esac
exec mpicxx.mpich "\$@" -L$dir -Wl,-rpath,$dir -Wl,--no-as-needed -lvendor
WRAPPER
  chmod +x "$dir/wrapper"
}

# The vendor cases, one row each: name, the library's words, its launcher's
# --version (none: no launcher of its own), how it is found, what
# configuring must say, the launcher its job runs under, the family it is
# taken as, and the launcher its mismatch line names.
#   plain    mpicxx and mpiexec first on PATH
#   compiler the C++ compiler is the wrapper; no mpicxx where CMake looks
vendors=(
  "intel|Intel(R) MPI Library 2021.10 for Linux* OS|Intel(R) MPI Library for Linux* OS, Version 2021.10 Build 20230619|plain|orrery_cluster is built with Intel\(R\) MPI Library 2021.10 for Linux\* OS: |own|mpich|use MPICH's mpiexec"
  "unknown|Acme MPI 3.1 (built for the cluster)|acme-run 3.1|plain|orrery: the launcher check could not confirm that .* belongs to Acme MPI 3.1|own|unknown|use that MPI's mpiexec"
  "cray|MPI VERSION    : CRAY MPICH version 8.1.25.17 (ANL base 3.4a2)||compiler|orrery_cluster is built with MPI VERSION    : CRAY MPICH version 8.1.25.17 .*launched by .*/srun|mpiexec.mpich|mpich|use MPICH's srun"
)
for row in "${vendors[@]}"; do
  IFS='|' read -r name text version how says runs family hint <<<"$row"
  echo "options: a vendor MPI: $name ($how)"
  dir=$work/vendor-$name
  vendor_mpi "$dir" "$text"
  flags=(-DORRERY_TESTS=OFF -DORRERY_HARNESS=OFF -DORRERY_WERROR=ON)
  if [ "$how" = plain ]; then
    ln -s ../wrapper "$dir/bin/mpicxx"
    printf '#!/bin/sh\n[ "$1" = --version ] && { echo "%s"; exit 0; }\nexec mpiexec.mpich "$@"\n' "$version" >"$dir/bin/mpiexec"
    chmod +x "$dir/bin/mpiexec"
    path=$dir/bin:$PATH
  else
    # Cray's programming environment: CC compiles MPI programs as they are,
    # and srun is the launcher. CMake looks in none of the system's folders
    # for programs, so that Debian's own mpicxx is not found there.
    ln -s ../wrapper "$dir/bin/CC"
    ln -s "$(command -v srun)" "$dir/bin/srun"
    path=$dir/bin:$PATH
    # The build tools it then cannot find there are named.
    flags+=(-DCMAKE_CXX_COMPILER="$dir/bin/CC" "-DCMAKE_IGNORE_PATH=/usr/local/bin;/usr/bin;/bin")
    for tool in MAKE_PROGRAM:make AR:ar RANLIB:ranlib LINKER:ld NM:nm OBJCOPY:objcopy OBJDUMP:objdump STRIP:strip; do
      flags+=("-DCMAKE_${tool%%:*}=$(command -v "${tool#*:}")")
    done
  fi
  PATH=$path cmake -S "$ORRERY_ROOT" -B "$tree-vendor-$name" "${flags[@]}" >"$dir/configure.log" 2>&1 ||
    { cat "$dir/configure.log" >&2; echo "options: $name did not configure" >&2; exit 1; }
  grep -E -- "$says" "$dir/configure.log" >/dev/null ||
    { grep -- '-- orrery' "$dir/configure.log" >&2; echo "options: $name's configure did not say: $says" >&2; exit 1; }
  grep -- '-- orrery' "$dir/configure.log" | sed "s/^/options: $name: /"
  # Taken as its family, with the launcher beside its wrapper when it has one.
  grep -qx "ORRERY_MPI_FAMILY:INTERNAL=$family" "$tree-vendor-$name/CMakeCache.txt" ||
    { grep ORRERY_MPI_FAMILY "$tree-vendor-$name/CMakeCache.txt" >&2; echo "options: $name was not taken as $family" >&2; exit 1; }
  if [ "$runs" = own ]; then
    grep -qx "ORRERY_MPI_LAUNCHER:FILEPATH=$dir/bin/mpiexec" "$tree-vendor-$name/CMakeCache.txt" ||
      { grep ORRERY_MPI_LAUNCHER "$tree-vendor-$name/CMakeCache.txt" >&2; echo "options: $name's launcher is not its own" >&2; exit 1; }
  fi
  PATH=$path cmake --build "$tree-vendor-$name" -j "$(nproc)" >"$dir/build.log" 2>&1 ||
    { tail -n 30 "$dir/build.log" >&2; echo "options: $name did not build" >&2; exit 1; }
  cmake --install "$tree-vendor-$name" --prefix "$dir/prefix" >/dev/null
  # Started as one of two by another MPI's launcher, it names its own.
  mismatch=$(env -u DISPLAY OMPI_COMM_WORLD_SIZE=2 "$dir/prefix/bin/orrery_cluster" 2>&1 || true)
  grep -qF "launcher does not match the MPI library this program was built with ($hint)" <<<"$mismatch" ||
    { echo "$mismatch" >&2; echo "options: $name's mismatch line does not say: $hint" >&2; exit 1; }
  launcher=mpiexec.mpich
  [ "$runs" = own ] && launcher=$dir/bin/mpiexec
  "$ORRERY_ROOT/scripts/ranks-check.sh" "$dir/prefix/bin" "$launcher" 3
done
echo "options: ok"
