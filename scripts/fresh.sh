#!/usr/bin/env bash
# Runs a command in a fresh minimal Debian, as a new user's machine would
# be: debootstrap's minbase of SUITE, its archive (main, updates, security)
# from this machine's mirror, root, no display, and a clean clone of this
# project's committed tree.
#
#   scripts/fresh.sh SUITE COMMAND      e.g. scripts/fresh.sh trixie './test.sh'
#
# The base is built once per machine and kept (in $ORRERY_FRESH_CACHE,
# /var/cache/orrery-fresh by default); each call works in a new copy of it,
# which is removed afterwards. Needs root.
#
# With ORRERY_FRESH_CCACHE=DIR (CI), the system's compiles go through
# ccache, installed in it before the command, with DIR, a store of this
# machine's, as its store: builds alike in several systems of one release
# compile once. What the command installs and finds is its own as before: a
# header it lacks is still missing, as ccache runs the compiler's
# preprocessor in the system.
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: scripts/fresh.sh SUITE COMMAND" >&2; exit 2; }
suite=$1 command=$2
[[ $suite =~ ^[a-z]+$ ]] || { echo "fresh: '$suite' is not a Debian suite name" >&2; exit 2; }
[ "$(id -u)" -eq 0 ] || { echo "fresh: needs root (debootstrap, chroot, mount)" >&2; exit 1; }
. "$(dirname "$0")/common.sh"
root=$ORRERY_ROOT
cache=${ORRERY_FRESH_CACHE:-/var/cache/orrery-fresh}

# This machine's configured mirrors, for Debian and for its security
# archive: the first URI of each, from deb822 sources or a sources.list.
mirrors() {
  local files=() f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] && files+=("$f")
  done
  [ ${#files[@]} -gt 0 ] || return 0
  awk '
    /^[ \t]*#/ { next }
    /^deb[ \t]/ { for (i = 2; i <= NF; i++) if ($i ~ /^[a-z]+:\/\//) { print $i; next } }
    /^URIs:/ { print $2 }
  ' "${files[@]}"
}
archive=$(mirrors | grep -v -- '-security' | head -n 1)
security=$(mirrors | grep -m1 -- '-security/\?$' || true)
archive=${archive:-http://deb.debian.org/debian}
security=${security:-${archive%/debian*}/debian-security}
archive=${archive%/} security=${security%/}

# What this script itself runs: debootstrap, and git for the clone,
# installed as the project's commands install, taking turns with them.
need=()
command -v debootstrap >/dev/null || need+=(debootstrap)
command -v git >/dev/null || need+=(git ca-certificates)
if [ ${#need[@]} -gt 0 ]; then
  orrery_install "${need[@]}" >/dev/null || { echo "fresh: could not install ${need[*]}" >&2; exit 1; }
fi

# Calls may run at once (CI runs its fresh systems side by side): the
# build of a base takes turns on the cache's folder (flock).
base=$cache/$suite
mkdir -p "$cache"
exec {lock}<"$cache"
flock "$lock"
if [ ! -e "$base/.complete" ]; then
  echo "fresh: building the $suite base from $archive (once per machine)" >&2
  rm -rf "$base.partial"
  debootstrap --variant=minbase "$suite" "$base.partial" "$archive" >"$cache/$suite.log" 2>&1 ||
    { tail -n 20 "$cache/$suite.log" >&2; echo "fresh: debootstrap of $suite failed" >&2; exit 1; }
  rm -rf "$base"
  mv "$base.partial" "$base"
  touch "$base/.complete"
fi
exec {lock}<&-

work=$(mktemp -d "$cache/$suite-run.XXXXXX")
sysroot=$work/root
mounts=()
# Every process whose root is the copy: what the command started, and what
# it left running.
inside() {
  local p r
  for p in /proc/[0-9]*; do
    r=$(readlink "$p/root" 2>/dev/null) || continue
    [ "$r" != "$sysroot" ] || echo "${p#/proc/}"
  done
}
cleanup() {
  local i pids
  # To its end, whatever signals come meanwhile: a stop signals every
  # process below it, this script too, perhaps more than once.
  trap '' INT TERM HUP
  pids=$(inside) || true
  # shellcheck disable=SC2086 # one word per pid
  [ -z "$pids" ] || kill -KILL $pids 2>/dev/null || true
  for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
    umount -R "${mounts[$i]}" 2>/dev/null || umount -lR "${mounts[$i]}" 2>/dev/null || true
  done
  # Never remove a tree that still has anything of this machine mounted in it.
  # grep reads it all: under pipefail, a grep -q that stops at the first match
  # can end the writer with SIGPIPE, and the pipe then fails.
  if findmnt -rno TARGET | grep "^$sysroot/" >/dev/null; then
    echo "fresh: $sysroot still has mounts; left in place" >&2
  else
    rm -rf "$work"
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

cp -a "$base" "$sysroot"
rm -f "$sysroot/.complete"
cat >"$sysroot/etc/apt/sources.list" <<EOF
deb $archive $suite main
deb $archive $suite-updates main
deb $security $suite-security main
EOF
cp /etc/hosts /etc/resolv.conf "$sysroot/etc/"
git clone -q "$root" "$sysroot/root/orrery"

ccache_env=()
if [ -n "${ORRERY_FRESH_CCACHE:-}" ]; then
  mkdir -p "$ORRERY_FRESH_CCACHE" "$sysroot/var/cache/orrery-ccache"
  ccache_env=(CCACHE_DIR=/var/cache/orrery-ccache CCACHE_BASEDIR=/root/orrery CCACHE_NOHASHDIR=1 CCACHE_MAXSIZE=10G
    CCACHE_UMASK=000 CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

# The mounts are private copies: unmounting them never reaches the host's.
# The system's root is a mount of its own, as an installed system's is, so
# that a test can make a mount namespace of its own there (unshare --mount
# makes every mount from / down private, and a / that is no mount point
# cannot be made so).
mount --bind "$sysroot" "$sysroot" && mounts+=("$sysroot") && mount --make-private "$sysroot"
mount -t proc proc "$sysroot/proc" && mounts+=("$sysroot/proc")
mount --rbind /sys "$sysroot/sys" && mounts+=("$sysroot/sys") && mount --make-rslave "$sysroot/sys"
mount --bind /dev "$sysroot/dev" && mounts+=("$sysroot/dev") && mount --make-private "$sysroot/dev"
mount --bind /dev/pts "$sysroot/dev/pts" && mounts+=("$sysroot/dev/pts") && mount --make-private "$sysroot/dev/pts"
# Shared memory of its own, open to every user as on an installed system:
# MPI's shared-memory transports need it, for users who are not root too.
mount -t tmpfs -o mode=1777,nosuid,nodev shm "$sysroot/dev/shm" && mounts+=("$sysroot/dev/shm")
if [ ${#ccache_env[@]} -gt 0 ]; then
  mount --bind "$ORRERY_FRESH_CCACHE" "$sysroot/var/cache/orrery-ccache" &&
    mounts+=("$sysroot/var/cache/orrery-ccache") && mount --make-private "$sysroot/var/cache/orrery-ccache"
  chroot "$sysroot" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive \
    bash -c 'apt-get update -qq && apt-get install -y -qq --no-install-recommends ccache' >/dev/null ||
    { echo "fresh: could not install ccache" >&2; exit 1; }
fi

echo "fresh: $suite: $command" >&2
status=0
# In the background, so that a signal reaches this script's trap at once
# (bash runs traps only between commands) and cleanup ends what runs inside.
chroot "$sysroot" /usr/bin/env -i HOME=/root TERM="${TERM:-dumb}" LANG=C.UTF-8 \
  PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "${ccache_env[@]}" \
  bash -c "cd /root/orrery && $command" &
wait $! || status=$?
echo "fresh: $suite: ended with status $status" >&2
exit "$status"
