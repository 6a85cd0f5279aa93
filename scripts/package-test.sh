#!/usr/bin/env bash
# Builds the Debian packages the way Debian does (dpkg-buildpackage) from a
# temporary copy of the tree, so that no obj-*/ or ../*.deb is left behind;
# checks what each depends on and holds; unpacks them and runs the programs
# from them, each MPI flavour with its own launcher.
#   scripts/package-test.sh XDRIVE MPIEXEC_MPICH MPIRUN_OPENMPI [OUTDIR]
# With OUTDIR, the .deb files and the build log are copied there.
set -euo pipefail
xdrive=$1 mpiexec=$2 mpirun=$3 keep=${4:-}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"
work=$(orrery_workdir)
orrery_at_exit 'rm -rf "$work"'

orrery_copy_tree "$work/src"
orrery_ccache_base "$work/src"
(cd "$work/src" && find . -type f | sort) >"$work/before"
if ! (cd "$work/src" && dpkg-buildpackage -b -us -uc) >"$work/build.log" 2>&1; then
  tail -n 40 "$work/build.log" >&2
  echo "package-test: dpkg-buildpackage failed" >&2
  exit 1
fi
fail() { echo "package-test: $*" >&2; exit 1; }
# What the build left in the tree, git ignores: git status stays clean
# after a package build in a clone.
(cd "$work/src" && find . -type f | sort) | comm -13 "$work/before" - | sed 's|^\./||' >"$work/made"
[ -s "$work/made" ] || fail "the package build left nothing in the tree; is this test reading the right one?"
while git -C "$ORRERY_ROOT" rev-parse --git-dir >/dev/null 2>&1 && read -r path; do
  git -C "$ORRERY_ROOT" check-ignore -q --no-index "$path" || fail "the package build leaves $path, which git does not ignore"
done <"$work/made"
declare -A deb
for p in orrery orrery-summary orrery-batch orrery-mpich orrery-openmpi orrery-cluster; do
  deb[$p]=$(ls "$work/${p}_"*_*.deb)
done
field() { dpkg-deb -f "${deb[$1]}" "$2"; }
# A relation field's package names, one word each, sorted; Debian 13 names
# libraries for its 64-bit time ABI (t64), which is left off.
names() { tr ',|' '\n\n' <<<"$1" | sed -E 's/^ *//; s/ *\(.*//; s/t64$//' | grep -v '^$' | sort | tr '\n' ' '; }
has() {
  local p=$1 f=$2 want
  shift 2
  for want in "$@"; do
    case " $(names "$(field "$p" "$f")")" in *" $want "*) ;; *) fail "$p's $f lacks $want: $(field "$p" "$f")" ;; esac
  done
}

# orrery: exactly what its programs link, and orrery-summary, which held
# orrery_summary before; neither a library the tools are built with
# (nlohmann-json, header-only), nor what only orrery_batch links (XTest,
# XRes, libpng), nor Xvfb or an MPI.
[ "$(names "$(field orrery Depends)")" = "libc6 libglut3.12 libglx0 libgomp1 libopengl0 libstdc++6 libx11-6 orrery-summary " ] ||
  fail "orrery's Depends changed: $(field orrery Depends)"
has orrery Suggests orrery-batch orrery-cluster
# orrery-summary, for a login node or a CI job: the C++ runtime alone, no
# GL, GLUT, OpenMP, X or MPI; gnuplot for its plots recommended; taking
# orrery_summary over from the orrery before it.
[ "$(names "$(field orrery-summary Depends)")" = "libc6 libgcc-s1 libstdc++6 " ] ||
  fail "orrery-summary's Depends changed: $(field orrery-summary Depends)"
has orrery-summary Recommends gnuplot-nox
for f in Breaks Replaces; do
  [ "$(field orrery-summary "$f")" = "orrery (<< 1.4.0)" ] || fail "orrery-summary's $f: $(field orrery-summary "$f")"
done
# What installing orrery would pull in, Recommends included, from the
# archive's own dependencies of what it names.
closure=$(apt-cache depends --recurse --no-suggests --no-conflicts --no-breaks --no-replaces \
  --no-enhances $(names "$(field orrery Depends), $(field orrery Recommends)") | grep -v '^ ' | sort -u) ||
  fail "apt-cache could not follow orrery's dependencies (apt-get update?)"
if grep -Ex 'xvfb|.*mpich.*|.*openmpi.*|libmpi.*|mpi-default.*|libpmix.*' <<<"$closure"; then
  fail "orrery's dependency closure holds the packages above"
fi

# And orrery-summary's, without its Recommends: nothing of GL, GLUT,
# OpenMP, X or MPI.
closure=$(apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks --no-replaces \
  --no-enhances $(names "$(field orrery-summary Depends)") | grep -v '^ ' | sort -u) ||
  fail "apt-cache could not follow orrery-summary's dependencies (apt-get update?)"
if grep -Ex 'libgl.*|libglu.*|.*glut.*|libopengl.*|libgomp.*|libx11.*|xvfb|.*mpich.*|.*openmpi.*|libmpi.*|libpmix.*' <<<"$closure"; then
  fail "orrery-summary's dependency closure holds the packages above"
fi

# orrery-batch: the X server it starts, and what moved to it from orrery;
# a program whose interface is the same on every architecture.
has orrery-batch Depends xvfb libxtst6 libxres1 libpng16-16
[ "$(field orrery-batch Multi-Arch)" = foreign ] || fail "orrery-batch is not Multi-Arch: foreign"
for f in Breaks Replaces; do
  [ "$(field orrery-batch "$f")" = "orrery (<< 1.2.0)" ] || fail "orrery-batch's $f: $(field orrery-batch "$f")"
done

# A flavour per MPI: its launcher and its library, never the other's, and
# no X server; the alternative ranked as the MPIs rank their own.
priority() {
  dpkg-deb --ctrl-tarfile "${deb[$1]}" | tar -xOf - ./postinst |
    sed -n "s|.*update-alternatives --install /usr/bin/orrery_cluster orrery_cluster /usr/bin/orrery_cluster\.${1#orrery-} \([0-9]*\) .*|\1|p"
}
has orrery-mpich Depends mpich libmpich12
has orrery-openmpi Depends openmpi-bin
names "$(field orrery-openmpi Depends)" | grep -q ' libopenmpi' || fail "orrery-openmpi does not link Open MPI: $(field orrery-openmpi Depends)"
for f in mpich:openmpi openmpi:mpich; do
  p=orrery-${f%:*} other=${f#*:}
  if names "$(field "$p" Depends)" | tr ' ' '\n' | grep -E "$other|^xvfb$"; then
    fail "$p depends on another MPI or an X server (above): $(field "$p" Depends)"
  fi
  has "$p" Breaks orrery
  has "$p" Replaces orrery
  [ -n "$(priority "$p")" ] || fail "$p's postinst installs no orrery_cluster alternative"
done
has orrery-openmpi Breaks orrery-mpich
# The alternative is debhelper's: installed again when an upgrade, a
# deconfigure or a removal is undone, removed on the package's removal
# alone, with the man page as its slave; no maintainer script of the
# project's own.
for f in mpich openmpi; do
  p=orrery-$f
  scripts=$(dpkg-deb --ctrl-tarfile "${deb[$p]}" | tar -xOf - ./postinst)
  grep -q 'abort-upgrade' <<<"$scripts" || fail "$p's postinst does not handle abort-upgrade: $scripts"
  grep -qF -- "--slave /usr/share/man/man1/orrery_cluster.1.gz orrery_cluster.1.gz /usr/share/man/man1/orrery_cluster.$f.1.gz" <<<"$scripts" ||
    fail "$p's alternative has no slave link for the man page: $scripts"
  prerm=$(dpkg-deb --ctrl-tarfile "${deb[$p]}" | tar -xOf - ./prerm)
  if grep -q deconfigure <<<"$prerm"; then fail "$p's prerm removes the alternative on deconfigure: $prerm"; fi
  [ "$(grep -c 'update-alternatives' <<<"$scripts$prerm")" -eq 2 ] ||
    fail "$p's maintainer scripts are not debhelper's alone: $scripts $prerm"
done
# Open MPI's flavour only where Debian builds Open MPI, and its
# build-dependencies likewise: the source builds everywhere else with
# MPICH's alone. The list is mpi-defaults' (Debian 13).
openmpi_arches='amd64 arm64 ppc64el riscv64 s390x'
control=$ORRERY_ROOT/debian/control
[ "$(awk '/^Package: orrery-openmpi$/{p=1} p && /^Architecture:/{sub(/^Architecture: */, ""); print; exit}' "$control")" = "$openmpi_arches" ] ||
  fail "orrery-openmpi's Architecture in debian/control is not $openmpi_arches"
for b in libopenmpi-dev openmpi-bin; do
  grep -qxF " $b [$openmpi_arches] <!pkg.orrery.noopenmpi>," "$control" ||
    fail "the build-dependency on $b is not restricted to [$openmpi_arches]"
done
# orrery-cluster: the flavour of the default MPI, as mpi-default-dev names
# it for this architecture.
grep -q "^ mpi-default-dev <!pkg.orrery.noopenmpi>,$" "$control" ||
  fail "debian/control does not build-depend on mpi-default-dev"
default_mpi=$(sed -n 's/^ARCH_DEFAULT_MPI_IMPL=//p' /usr/share/mpi-default-dev/debian_defaults)
[ -n "$default_mpi" ] || fail "mpi-default-dev names no default MPI"
[ "$(names "$(field orrery-cluster Depends)")" = "orrery-$default_mpi " ] ||
  fail "orrery-cluster's Depends, for the default MPI $default_mpi: $(field orrery-cluster Depends)"
[ "$(priority orrery-openmpi)" -gt "$(priority orrery-mpich)" ] ||
  fail "Open MPI's build ranks $(priority orrery-openmpi), not above MPICH's $(priority orrery-mpich)"

expect() {
  local p=$1 contents path
  shift
  contents=$(dpkg-deb -c "${deb[$p]}" | awk '{print $6}')
  for path in "$@"; do
    grep -qx "\./$path" <<<"$contents" || fail "$p lacks $path"
  done
  # Nothing of another package's.
  for path in usr/bin/orrery_cluster usr/share/man/man1/orrery_cluster.1.gz; do
    if grep -qx "\./$path" <<<"$contents"; then fail "$p holds $path, which the alternative makes"; fi
  done
}
expect orrery usr/bin/orrery_single \
  usr/share/man/man1/orrery_single.1.gz \
  usr/share/applications/org.example.orrery.desktop \
  usr/share/metainfo/org.example.orrery.metainfo.xml \
  usr/share/icons/hicolor/scalable/apps/org.example.orrery.svg \
  usr/share/icons/hicolor/48x48/apps/org.example.orrery.png \
  usr/share/doc/orrery/copyright usr/share/doc/orrery/README.md
expect orrery-summary usr/bin/orrery_summary usr/share/man/man1/orrery_summary.1.gz \
  usr/share/doc/orrery-summary/copyright usr/share/doc/orrery-summary/summary.md \
  usr/share/doc/orrery-summary/timing.svg usr/share/doc/orrery-summary/cluster-timing.svg
expect orrery-batch usr/bin/orrery_batch usr/share/man/man1/orrery_batch.1.gz \
  usr/share/doc/orrery-batch/examples/slurm-job.sh usr/share/doc/orrery-batch/cluster.md \
  usr/share/doc/orrery-batch/cluster.png
for f in mpich openmpi; do
  expect "orrery-$f" "usr/bin/orrery_cluster.$f" "usr/share/man/man1/orrery_cluster.$f.1.gz"
done
# grep reads it all: under pipefail, a grep -q that stops at the first match
# can end the writer with SIGPIPE, and the pipe then fails.
if dpkg-deb -c "${deb[orrery]}" | grep 'orrery_cluster\|orrery_batch\|orrery_summary' >/dev/null; then
  fail "orrery holds orrery_cluster, orrery_batch or orrery_summary"
fi
# The batch script the docs show, as the man page names it.
dpkg-deb -x "${deb[orrery-batch]}" "$work/batch"
cmp -s "$work/batch/usr/share/doc/orrery-batch/examples/slurm-job.sh" "$ORRERY_ROOT/docs/slurm-job.sh" ||
  fail "the installed slurm-job.sh is not docs/slurm-job.sh"

for p in "${!deb[@]}"; do dpkg-deb -x "${deb[$p]}" "$work/root"; done
# Every relative link of the installed Markdown docs leads to a file that
# is installed where it leads.
for doc in "$work"/root/usr/share/doc/*/*.md; do
  while IFS= read -r target; do
    target=${target%%#*}
    case $target in '' | *:*) continue ;; esac
    [ -e "$(dirname "$doc")/$target" ] || fail "${doc#"$work/root"} links to $target, which is not installed there"
  done < <(grep -oE '\]\([^)[:space:]]+\)' "$doc" | sed -E 's/^\]\((.*)\)$/\1/')
done
bin=$work/root/usr/bin
"$here/smoke.sh" "$bin" "$xdrive" "$mpiexec" "$bin/orrery_cluster.mpich" "$mpirun" "$bin/orrery_cluster.openmpi"
if [ -n "$keep" ]; then
  mkdir -p "$keep"
  cp "$work"/*.deb "$work/build.log" "$keep"/
fi
echo "package-test: ${!deb[*]} ok"
