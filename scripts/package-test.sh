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
work=$(mktemp -d)
orrery_at_exit 'rm -rf "$work"'

orrery_copy_tree "$work/src"
orrery_ccache_base "$work/src"
if ! (cd "$work/src" && dpkg-buildpackage -b -us -uc) >"$work/build.log" 2>&1; then
  tail -n 40 "$work/build.log" >&2
  echo "package-test: dpkg-buildpackage failed" >&2
  exit 1
fi
fail() { echo "package-test: $*" >&2; exit 1; }
declare -A deb
for p in orrery orrery-batch orrery-mpich orrery-openmpi; do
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

# orrery: exactly what its programs link, and no more: neither a library
# the tools are built with (nlohmann-json, header-only), nor what only
# orrery_batch links (XTest, XRes, libpng), nor Xvfb or an MPI.
[ "$(names "$(field orrery Depends)")" = "libc6 libgcc-s1 libglut3.12 libglx0 libgomp1 libopengl0 libstdc++6 libx11-6 " ] ||
  fail "orrery's Depends changed: $(field orrery Depends)"
has orrery Suggests orrery-batch orrery-mpich orrery-openmpi gnuplot-nox
# What installing orrery would pull in, Recommends included, from the
# archive's own dependencies of what it names.
closure=$(apt-cache depends --recurse --no-suggests --no-conflicts --no-breaks --no-replaces \
  --no-enhances $(names "$(field orrery Depends), $(field orrery Recommends)") | grep -v '^ ' | sort -u) ||
  fail "apt-cache could not follow orrery's dependencies (apt-get update?)"
if grep -Ex 'xvfb|.*mpich.*|.*openmpi.*|libmpi.*|mpi-default.*|libpmix.*' <<<"$closure"; then
  fail "orrery's dependency closure holds the packages above"
fi

# orrery-batch: the X server it starts, and what moved to it from orrery.
has orrery-batch Depends xvfb libxtst6 libxres1 libpng16-16
for f in Breaks Replaces; do
  [ "$(field orrery-batch "$f")" = "orrery (<< 1.2.0)" ] || fail "orrery-batch's $f: $(field orrery-batch "$f")"
done

# A flavour per MPI: its launcher and its library, never the other's, and
# no X server; the alternative ranked as the MPIs rank their own.
priority() {
  dpkg-deb --ctrl-tarfile "${deb[$1]}" | tar -xOf - ./postinst |
    sed -n "s|^[[:space:]]*/usr/bin/orrery_cluster\.${1#orrery-} \([0-9]*\).*|\1|p"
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
expect orrery usr/bin/orrery_single usr/bin/orrery_summary \
  usr/share/man/man1/orrery_single.1.gz usr/share/man/man1/orrery_summary.1.gz \
  usr/share/applications/org.example.orrery.desktop \
  usr/share/metainfo/org.example.orrery.metainfo.xml \
  usr/share/icons/hicolor/scalable/apps/org.example.orrery.svg \
  usr/share/icons/hicolor/48x48/apps/org.example.orrery.png \
  usr/share/doc/orrery/copyright usr/share/doc/orrery/summary.md.gz
expect orrery-batch usr/bin/orrery_batch usr/share/man/man1/orrery_batch.1.gz \
  usr/share/doc/orrery-batch/examples/slurm-job.sh usr/share/doc/orrery-batch/cluster.md.gz
for f in mpich openmpi; do
  expect "orrery-$f" "usr/bin/orrery_cluster.$f" "usr/share/man/man1/orrery_cluster.$f.1.gz"
done
# grep reads it all: under pipefail, a grep -q that stops at the first match
# can end the writer with SIGPIPE, and the pipe then fails.
if dpkg-deb -c "${deb[orrery]}" | grep 'orrery_cluster\|orrery_batch' >/dev/null; then
  fail "orrery holds orrery_cluster or orrery_batch"
fi
# The batch script the docs show, as the man page names it.
dpkg-deb -x "${deb[orrery-batch]}" "$work/batch"
cmp -s "$work/batch/usr/share/doc/orrery-batch/examples/slurm-job.sh" "$ORRERY_ROOT/docs/slurm-job.sh" ||
  fail "the installed slurm-job.sh is not docs/slurm-job.sh"

for p in "${!deb[@]}"; do dpkg-deb -x "${deb[$p]}" "$work/root"; done
bin=$work/root/usr/bin
"$here/smoke.sh" "$bin" "$xdrive" "$mpiexec" "$bin/orrery_cluster.mpich" "$mpirun" "$bin/orrery_cluster.openmpi"
if [ -n "$keep" ]; then
  mkdir -p "$keep"
  cp "$work"/*.deb "$work/build.log" "$keep"/
fi
echo "package-test: ${!deb[*]} ok"
