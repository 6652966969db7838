#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
# Makes the source tarball of a release from a commit:
#
#   scripts/make-release.sh [-o DIR] [COMMIT]
#
# writes DIR/tinypcapng-VERSION.tar.gz and DIR/tinypcapng-VERSION.tar.gz.sha256
# (sha256sum's format) and prints their paths. COMMIT defaults to HEAD (for a
# release, its tag, e.g. v0.2.0), DIR to build/release; VERSION is what the
# commit's include/tinypcapng.h states.
#
# The tarball holds the commit's tracked files alone, under
# tinypcapng-VERSION/, less those .gitattributes marks export-ignore; nothing
# of the working tree, so no build directory, edit or stray file can get in.
# Its bytes depend on the commit alone: git archive gives every entry the
# commit's time, root as owner and fixed modes (tar.umask pinned here, it is
# a setting of the user's), and gzip -n leaves out a name and time stamp. The
# same commit so gives the same bytes on every run with the same git and
# gzip. docs/releasing.md tells how a release is cut.
set -eu
usage() {
  echo "usage: $0 [-o DIR] [COMMIT]" >&2
  exit 64
}
out=""
while getopts o: option; do
  case "$option" in
    o) out=$OPTARG ;;
    *) usage ;;
  esac
done
shift $((OPTIND - 1))
[ $# -le 1 ] || usage
revision=${1:-HEAD}

cd "$(dirname "$0")/.."
source_dir=$(pwd)
# A commit, not a tree: git archive takes the commit's time for the entries
# (of a bare tree it would take the present time).
commit=$(git rev-parse --verify --quiet "$revision^{commit}") || {
  echo "$0: $revision names no commit" >&2
  exit 1
}
version=$(git show "$commit:include/tinypcapng.h" |
  sed -n 's/^#define TINYPCAPNG_VERSION_\(MAJOR\|MINOR\|PATCH\) \([0-9]*\)$/\2/p' | tr '\n' . | sed 's/\.$//')
echo "$version" | grep -Eqx '[0-9]+\.[0-9]+\.[0-9]+' || {
  echo "$0: include/tinypcapng.h of $revision states no version (read '$version')" >&2
  exit 1
}
# The tag of the release, where it exists, must be of this commit.
if tagged=$(git rev-parse --verify --quiet "refs/tags/v$version^{commit}") && [ "$tagged" != "$commit" ]; then
  echo "$0: $revision is not v$version (${tagged}) but states version $version" >&2
  exit 1
fi

out=${out:-$source_dir/build/release}
mkdir -p "$out"
out=$(cd "$out" && pwd)
name=tinypcapng-$version
tarball=$out/$name.tar.gz
partial=$(mktemp "$out/.$name.tar.gz.XXXXXX")
trap 'rm -f "$partial"' EXIT
git -c tar.umask=0022 archive --format=tar --prefix="$name/" "$commit" | gzip -9n >"$partial"
chmod 644 "$partial"
mv "$partial" "$tarball"
(cd "$out" && sha256sum "$name.tar.gz" >"$name.tar.gz.sha256")
[ -n "$(git tag --points-at "$commit" "v$version")" ] ||
  echo "note: $commit is not tagged v$version; this is a tarball of an untagged commit" >&2
echo "$tarball"
echo "$tarball.sha256"
