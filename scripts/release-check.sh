#!/usr/bin/env bash
# A release as Debian would check it, for CI: the source and binary packages
# built by dpkg-buildpackage from a copy of the tree, lintian at its
# strictest on all of them, blhc on the build log, hardening-check on every
# program; then the packages installed with apt-get, both MPI flavours
# side by side, orrery's dependency closure searched for MPI and Xvfb, the
# programs run from /usr/bin, a job of 3 with each flavour through the
# orrery_cluster alternative switched to it, and the packages' own tests
# (autopkgtest, its plain runner). Root only: it installs. The machine is
# left as found: the packages that were not installed before are purged,
# and Debian's MPI alternatives are put back.
#   scripts/release-check.sh XDRIVE
set -euo pipefail
. "$(dirname "$0")/common.sh"
xdrive=$1
orrery_setup "${ORRERY_TEST_PACKAGES[@]}" "${ORRERY_RELEASE_PACKAGES[@]}"
orrery_setup_openmpi
packages=(orrery orrery-batch orrery-mpich orrery-openmpi)
work=$(mktemp -d)
alternatives=$(orrery_alternatives)
installed=()
for p in "${packages[@]}"; do
  [ -n "$(orrery_missing_packages "$p")" ] || installed+=("$p")
done
leave() {
  local p purge=()
  for p in "${packages[@]}"; do
    [[ " ${installed[*]-} " == *" $p "* ]] || [ -n "$(orrery_missing_packages "$p")" ] || purge+=("$p")
  done
  [ ${#purge[@]} -eq 0 ] || orrery_in_turn orrery_as_root env DEBIAN_FRONTEND=noninteractive apt-get purge -y "${purge[@]}" >/dev/null
  orrery_restore_alternatives "$alternatives"
  rm -rf "$work"
}
orrery_at_exit leave
orrery_copy_tree "$work/src"
orrery_ccache_base "$work/src"
# One job at a time (-J1): blhc reads each compile line after its make
# progress line, and parallel jobs interleave them.
(cd "$work/src" && dpkg-buildpackage -us -uc -J1) >"$work/build.log" 2>&1 ||
  { tail -n 40 "$work/build.log" >&2; echo "release: dpkg-buildpackage failed" >&2; exit 1; }

debs=()
for p in "${packages[@]}"; do debs+=("$(ls "$work/${p}_"*_*.deb)"); done
mkdir "$work/root"
for deb in "${debs[@]}"; do dpkg-deb -x "$deb" "$work/root"; done

# Tags let through by name, each only on the release whose tools raise it.
suppress=()
# The packages follow policy 4.7.2, as Debian 13's lintian asks; Debian
# 12's lintian knows policy up to 4.6.2 and calls it newer than it knows.
standards=$(sed -n 's/^Standards-Version: *//p' "$ORRERY_ROOT/debian/control")
grep -qF "debian-policy ($standards." /usr/share/lintian/data/debian-policy/releases.json ||
  suppress+=(newer-standards-version)
# AppStream 1.0 asks for a homepage, which the project does not have yet;
# lintian runs its validator with no way to let that one tag through. So
# the validator runs here on the packages' tree, with that tag alone let
# through, and lintian's summary of it is suppressed.
version=$(appstreamcli --version | sed -n 's/^AppStream version: *//p')
if [ "${version%%.*}" -ge 1 ] 2>/dev/null; then
  echo "release: appstreamcli validate-tree"
  appstreamcli validate-tree --no-net --explain --override=url-homepage-missing=info "$work/root"
  suppress+=(appstream-metadata-validation-failed)
fi

echo "release: lintian${suppress[*]:+ (let through: ${suppress[*]})}"
lintian -I --pedantic --fail-on error,warning,info,pedantic \
  ${suppress[@]:+--suppress-tags "$(IFS=,; echo "${suppress[*]}")"} "$work"/orrery_*.changes
echo "release: blhc"
blhc "$work/build.log"
branch=
case $(hardening-check --help 2>&1) in *--nobranchprotection*) branch=--nobranchprotection ;; esac
for prog in "$work"/root/usr/bin/*; do
  echo "release: hardening-check $(basename "$prog")"
  # Debian 12 has no control-flow protection for any program, and a program
  # without arrays on its stack gets no canary. Debian 13's hardening-check
  # also looks for branch protection, which the programs lack for the same
  # reason as control-flow protection (it is that, for amd64).
  hardening-check --nocfprotection --nostackprotector ${branch:+"$branch"} "$prog"
done

echo "release: installing ${packages[*]}"
orrery_in_turn orrery_as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y --reinstall "${debs[@]}" >/dev/null
# The MPIs are already installed here, so an install alone would show
# nothing: what orrery would pull in, Recommends included, is searched
# instead.
closure=$(apt-cache depends --recurse --no-suggests --no-conflicts --no-breaks --no-replaces \
  --no-enhances orrery | grep -v '^ ' | sort -u)
if grep -Ei '^xvfb$|mpich|openmpi|libmpi|mpi-default|libpmix' <<<"$closure"; then
  echo "release: orrery's dependency closure holds an MPI or Xvfb (above)" >&2
  exit 1
fi
echo "release: orrery's dependency closure ($(wc -l <<<"$closure") packages) holds no MPI and no Xvfb"
"$ORRERY_ROOT/scripts/smoke.sh" /usr/bin "$xdrive" "$(command -v mpiexec.mpich)" /usr/bin/orrery_cluster.mpich \
  "$(command -v mpirun.openmpi)" /usr/bin/orrery_cluster.openmpi

# The alternative, switched to each flavour, runs a job of 3 with that
# flavour's launcher; then back to its automatic choice.
for flavour in mpich openmpi; do
  echo "release: orrery_cluster -> orrery_cluster.$flavour, a job of 3"
  orrery_as_root update-alternatives --set orrery_cluster "/usr/bin/orrery_cluster.$flavour" >/dev/null
  mkdir "$work/job-$flavour"
  AUTOPKGTEST_TMP=$work/job-$flavour JOB_RANKS=3 "$work/src/debian/tests/job" "$flavour" orrery_cluster
done
orrery_as_root update-alternatives --auto orrery_cluster >/dev/null

# The packages' own tests, as Debian's CI runs them, on this machine. It
# installs their dependencies with apt, so it takes the install's turn.
echo "release: autopkgtest"
orrery_in_turn orrery_as_root autopkgtest --output-dir "$work/autopkgtest" "${debs[@]}" "$work/src" -- null
echo "release: ok"
