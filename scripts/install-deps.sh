#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
# Installs the Debian packages a task needs, only those that are missing.
#   install-deps.sh build          compilers, CMake, GoogleTest
#   install-deps.sh test           build plus clang and every program a test runs: the
#                                  peer tools (tshark; dumpcap, editcap, mergecap and
#                                  text2pcap from wireshark-common; tcpdump; libpcap,
#                                  linked, and loaded by the recorder to compile filter
#                                  expressions; scapy), xxd, iproute2 and strace for
#                                  the recorder's tests, and gzip, xz, zstd and bzip2,
#                                  whose files the printer names
#   install-deps.sh PACKAGE ...    any further packages, by name; PACKAGE:ARCH (musl-dev:armhf)
#                                  is another architecture's, through multiarch: that
#                                  architecture is added to dpkg's first where missing
# Groups and package names can be mixed.
set -eu

wanted=""
for arg in "$@"; do
  case "$arg" in
    build) wanted="$wanted cmake make g++ gcc googletest libgtest-dev" ;;
    test) wanted="$wanted cmake make g++ gcc googletest libgtest-dev clang libclang-rt-14-dev
                 tshark wireshark-common tcpdump libpcap0.8 libpcap-dev python3 python3-scapy
                 xxd iproute2 strace gzip xz-utils zstd bzip2" ;;
    *) wanted="$wanted $arg" ;;
  esac
done

missing=""
for package in $wanted; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    case " $missing " in *" $package "*) ;; *) missing="$missing $package" ;; esac
  fi
done
[ -z "$missing" ] && exit 0

echo "installing:$missing"
if [ "$(id -u)" -eq 0 ]; then
  sudo=""
elif command -v sudo >/dev/null 2>&1; then
  sudo="sudo"
else
  echo "missing packages:$missing (run as root, or install them)" >&2
  exit 1
fi
# Other architectures' packages: dpkg must know the architecture before
# apt-get update fetches its package lists.
for package in $missing; do
  arch=${package##*:}
  [ "$arch" != "$package" ] || continue
  if [ "$arch" != "$(dpkg --print-architecture)" ] && ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
    echo "adding the architecture $arch"
    $sudo dpkg --add-architecture "$arch"
  fi
done
export DEBIAN_FRONTEND=noninteractive
# Stages may run side by side: wait for another install to finish rather
# than fail on the package manager's lock.
lock="-o DPkg::Lock::Timeout=900"
# shellcheck disable=SC2086
$sudo apt-get $lock update -qq
# shellcheck disable=SC2086
$sudo apt-get $lock install -y -qq --no-install-recommends $missing >/dev/null
