#!/bin/sh
# Installs the Debian packages a task needs, only those that are missing.
#   install-deps.sh build   compilers, CMake, GoogleTest
#   install-deps.sh test    build plus clang and the peer tools the tests use
set -eu

packages_build="cmake make g++ gcc googletest libgtest-dev"
packages_test="$packages_build clang libclang-rt-14-dev tshark libpcap-dev python3-scapy"

case "${1:-build}" in
  build) wanted=$packages_build ;;
  test) wanted=$packages_test ;;
  *) echo "usage: $0 build|test" >&2; exit 2 ;;
esac

missing=""
for package in $wanted; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $package"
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
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
# shellcheck disable=SC2086
$sudo apt-get install -y -qq --no-install-recommends $missing >/dev/null
