#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
# The README's two commands and CI on a new machine: a fresh Debian 12 root
# made with mmdebstrap (the "important" packages, plus git, ca-certificates
# and sudo, as a new machine has them), the current commit cloned into it,
# and there, each as root with a bare environment:
#   demo   ./scripts/demo.sh, then
#   test   ./scripts/test.sh, in the same root and clone (a newcomer's order)
#   ci     CI=true bash .ci/run, in a root of its own, so that it starts with
#          nothing installed, as CI on a new machine does
# Prints each one's status and wall time; a failure also prints the end of
# its log. Not part of CI: it installs some 320 packages twice and runs the
# suite twice. Run it before stopping whenever a test, a stage or a
# dependency changed.
#   scripts/fresh-machine.sh [--keep] [--plain-chroot] [demo] [test] [ci]
# With no command names, all three. --keep leaves the roots and the logs
# (otherwise only the logs stay). The roots go under $TMPDIR (or /tmp), never
# inside the repository. TINYPCAPNG_JOBS, when set, is passed on.
#
# Each command runs in a mount namespace of its own (private, so that
# nothing mounted there reaches this machine's, and all of it is gone when
# the command ends), chrooted into the root with /proc, /sys and /dev
# mounted and a tmpfs on /run, as on a booted machine. The root is also
# bind-mounted onto itself, so that / is a mount point there as on a
# machine: `ip netns exec` (the recorder benchmark) marks / a slave mount and
# fails where it is not. --plain-chroot leaves that out, for the tests that
# must work in a plain chroot too. The network is this machine's: apt
# reaches Debian's mirror from the root.
set -eu
cd "$(dirname "$0")/.."
repo=$(pwd)

keep=false
plain=false
commands=""
for arg in "$@"; do
  case "$arg" in
    --keep) keep=true ;;
    --plain-chroot) plain=true ;;
    demo | test | ci) commands="$commands $arg" ;;
    *) echo "usage: $0 [--keep] [--plain-chroot] [demo] [test] [ci]" >&2; exit 2 ;;
  esac
done
[ -n "$commands" ] || commands="demo test ci"

[ "$(id -u)" -eq 0 ] || { echo "$0: needs root (mmdebstrap, mounts, chroot)" >&2; exit 1; }
./scripts/install-deps.sh mmdebstrap

commit=$(git rev-parse HEAD)
if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
  echo "note: uncommitted changes are left out; the fresh machine gets commit $commit"
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/tinypcapng-fresh.XXXXXX")
case "$(readlink -f "$work")/" in
  "$repo"/*) echo "$0: $work is inside the repository; set TMPDIR elsewhere" >&2; rm -rf "$work"; exit 1 ;;
esac
echo "fresh machine: commit $commit, in $work"

# The packages installed in root $1 (a directory, or the tar of one): how
# many, and their installed size.
packages() {
  if [ -d "$1" ]; then status=$1/var/lib/dpkg/status; else
    status=$work/status; tar -xOf "$1" ./var/lib/dpkg/status >"$status"; fi
  awk '/^Status: install ok installed/ { ok = 1 } /^Installed-Size:/ { size = $2 }
       /^$/ { if (ok) { n++; kb += size } ok = 0; size = 0 }
       END { if (ok) { n++; kb += size } printf "%d packages, %d MB installed\n", n, kb / 1024 }' "$status"
}

# One bootstrap, unpacked for each root.
base=$work/base.tar
start=$(date +%s)
mmdebstrap --quiet --variant=important --include=git,ca-certificates,sudo bookworm "$base" \
  "deb http://deb.debian.org/debian bookworm main" \
  "deb http://deb.debian.org/debian bookworm-updates main" \
  "deb http://deb.debian.org/debian-security bookworm-security main" >"$work/mmdebstrap.log" 2>&1 ||
  { tail -n 30 "$work/mmdebstrap.log"; exit 1; }
echo "root made in $(($(date +%s) - start)) s: $(packages "$base")"

# A root with the commit cloned into /root/tinypcapng: $1.
make_root() {
  mkdir "$1"
  tar -C "$1" -xf "$base"
  git clone -q --no-hardlinks "$repo" "$1/root/tinypcapng"
  git -C "$1/root/tinypcapng" checkout -q --detach "$commit"
}

# Runs the shell command $2 as root in root $1, from the clone.
in_root() {
  # shellcheck disable=SC2016
  unshare --mount --propagation private --fork sh -eu -c '
    root=$1 plain=$2 command=$3
    if [ "$plain" = false ]; then mount --bind "$root" "$root"; fi
    mount -t proc proc "$root/proc"
    mount -t sysfs sysfs "$root/sys"
    mount --rbind /dev "$root/dev"
    mount -t tmpfs -o mode=0755,nosuid,nodev tmpfs "$root/run"
    exec chroot "$root" /usr/bin/env -i HOME=/root TERM=dumb \
      PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
      ${TINYPCAPNG_JOBS:+TINYPCAPNG_JOBS=$TINYPCAPNG_JOBS} \
      sh -c "cd /root/tinypcapng && $command" </dev/null' sh "$1" "$plain" "$2"
}

results=""
failed=0
# Runs command $2 (a name) as $3 in root $1; its output goes to a log.
run() {
  log=$work/$2.log
  echo "== $2: $3"
  start=$(date +%s)
  if in_root "$1" "$3" >"$log" 2>&1; then status=0; else status=$?; fi
  seconds=$(($(date +%s) - start))
  line=$(printf '%-5s %-26s status %s, %d min %02d s' "$2" "$3" "$status" $((seconds / 60)) $((seconds % 60)))
  echo "$line"
  results="$results$line
"
  if [ "$status" -ne 0 ]; then
    failed=1
    tail -n 40 "$log"
  fi
}

case "$commands" in *demo* | *test*)
  make_root "$work/newcomer"
  case "$commands" in *demo*) run "$work/newcomer" demo ./scripts/demo.sh ;; esac
  case "$commands" in *test*) run "$work/newcomer" test ./scripts/test.sh ;; esac
  echo "   the newcomer's root then has $(packages "$work/newcomer")"
  ;;
esac
case "$commands" in *ci*)
  make_root "$work/ci"
  run "$work/ci" ci "CI=true bash .ci/run"
  echo "   the CI root then has $(packages "$work/ci")"
  ;;
esac

echo "== fresh machine, commit $commit"
printf '%s' "$results"
if [ "$keep" = true ]; then
  echo "kept: the roots and logs in $work"
else
  for root in "$work/newcomer" "$work/ci"; do
    [ -d "$root" ] && rm -rf --one-file-system "$root"
  done
  rm -f "$base"
  echo "logs: $work"
fi
exit "$failed"
