#!/usr/bin/env bash
# A release as Debian would check it, for CI: the source and binary packages
# built by dpkg-buildpackage from a copy of the tree, lintian at its
# strictest on all of them, blhc on the build log, hardening-check on every
# program; then the release before (built from the tree as it was released)
# installed and upgraded to this one with apt-get, both MPI flavours side
# by side, the orrery_cluster alternative shown after each step; orrery's
# dependency closure searched for MPI and Xvfb, the
# programs run from /usr/bin, a job of 3 with each flavour through the
# orrery_cluster alternative switched to it, and the packages' own tests
# (autopkgtest, its plain runner); at last the packages purged, and the
# alternative gone with them. Root only: it installs. The machine is left
# as found: the packages that were not installed before are purged, and
# Debian's MPI alternatives are put back.
#   scripts/release-check.sh XDRIVE
set -euo pipefail
. "$(dirname "$0")/common.sh"
xdrive=$1
orrery_setup "${ORRERY_TEST_PACKAGES[@]}" "${ORRERY_RELEASE_PACKAGES[@]}"
orrery_setup_openmpi
packages=(orrery orrery-summary orrery-batch orrery-mpich orrery-openmpi orrery-cluster)
work=$(orrery_workdir)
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

# The release before this one: the tree at the commit before the
# changelog's newest entry, whose packages are built here alike.
newest=$(dpkg-parsechangelog -l "$ORRERY_ROOT/debian/changelog" -S Version)
before=$(dpkg-parsechangelog -l "$ORRERY_ROOT/debian/changelog" -o 1 -c 1 -S Version)
added=$(git -C "$ORRERY_ROOT" log -n 1 --format=%H -F -S "orrery ($newest)" -- debian/changelog)
[ -n "$added" ] || { echo "release: no commit adds $newest to the changelog (a shallow clone?)" >&2; exit 1; }
mkdir -p "$work/before/src"
git -C "$ORRERY_ROOT" archive "$added^" | tar -x -C "$work/before/src"
[ "$(dpkg-parsechangelog -l "$work/before/src/debian/changelog" -S Version)" = "$before" ] ||
  { echo "release: the tree before $added is not $before" >&2; exit 1; }
echo "release: building $before, to upgrade from"
orrery_ccache_base "$work/before/src"
# Its packages are only installed and replaced: unoptimised they install
# and upgrade alike, and build in three quarters of the time.
(cd "$work/before/src" && DEB_BUILD_OPTIONS=noopt dpkg-buildpackage -b -us -uc) >"$work/before/build.log" 2>&1 ||
  { tail -n 40 "$work/before/build.log" >&2; echo "release: dpkg-buildpackage of $before failed" >&2; exit 1; }
orrery_ccache_base "$work/src"
mkdir "$work/root"
for deb in "${debs[@]}"; do dpkg-deb -x "$deb" "$work/root"; done

# Tags let through by name, each only on the release whose tools raise it;
# the others are overridden in debian/, each with its reason.
suppress=()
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

# The alternative after each step: its choices, and which is taken.
alternative() {
  echo "release: orrery_cluster after $1:"
  update-alternatives --display orrery_cluster | sed 's/^/  /'
  [ "$(update-alternatives --query orrery_cluster | sed -n 's/^Value: //p')" = /usr/bin/orrery_cluster.openmpi ] ||
    { echo "release: after $1, orrery_cluster is not Open MPI's build" >&2; exit 1; }
}
echo "release: installing $before"
orrery_in_turn orrery_as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y --allow-downgrades \
  "$work"/before/orrery_*.deb "$work"/before/orrery-{batch,mpich,openmpi}_*.deb >/dev/null
alternative "installing $before"
echo "release: upgrading to $newest: ${packages[*]}"
orrery_in_turn orrery_as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y "${debs[@]}" >/dev/null
alternative "upgrading to $newest"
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
alternative "autopkgtest"

# Purged, unless some were here before the check, which leaves them.
if [ ${#installed[@]} -eq 0 ]; then
  echo "release: purging ${packages[*]}"
  orrery_in_turn orrery_as_root env DEBIAN_FRONTEND=noninteractive apt-get purge -y "${packages[@]}" >/dev/null
  if update-alternatives --query orrery_cluster >/dev/null 2>&1; then
    echo "release: the purge left the orrery_cluster alternative:" >&2
    update-alternatives --display orrery_cluster >&2
    exit 1
  fi
  echo "release: orrery_cluster after purging: no such alternative"
else
  echo "release: ${installed[*]} were installed before; not purged"
fi
echo "release: ok"
