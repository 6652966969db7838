#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
# The release tarball, as a recipe (Buildroot, OpenWrt, Yocto, Debian) takes
# it:
#  1. scripts/make-release.sh makes it from HEAD twice, a second apart, into
#     two directories: the same bytes, and a .sha256 file sha256sum -c takes;
#  2. it holds only the commit's tracked files, under tinypcapng-VERSION/,
#     every one with the commit's time, nothing of a build tree (even with
#     one in the working directory), and git get-tar-commit-id names HEAD;
#  3. extracted where there is no .git, with a git on PATH that fails and
#     records every call, it configures, builds, installs and runs the
#     library's own tests (not the programs', interop or robustness ones);
#     tinypcapng-capture --version and pkg-config state the version, and
#     nothing called git;
#  4. CPack refuses to make a source package (the tarball replaces it).
set -eu
cd "$(dirname "$0")/../.."
./scripts/install-deps.sh build pkg-config xxd
jobs=${TINYPCAPNG_JOBS:-$(nproc 2>/dev/null || echo 2)}
source_dir=$(pwd)
if ! git rev-parse --verify --quiet HEAD >/dev/null 2>&1; then
  [ "${CI:-}" = true ] && { echo "FAIL: the release stage needs a git checkout" >&2; exit 1; }
  echo "skipped: not a git checkout (a release tarball is made from one)"
  exit 0
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/tinypcapng-release.XXXXXX")
stray=$source_dir/build/release-stray
trap 'rm -rf "$work" "$stray"' EXIT
trap 'exit 1' INT TERM

fail() { echo "FAIL: $*" >&2; exit 1; }

echo "== the tarball, twice"
# A build tree in the working directory, as a developer's checkout has one:
# none of it may get in.
mkdir -p "$stray/CMakeFiles"
echo "CMAKE_PROJECT_VERSION:STATIC=0" >"$stray/CMakeCache.txt"
: >"$stray/libtinypcapng.so.1.0.0"
scripts/make-release.sh -o "$work/first" HEAD 2>/dev/null >"$work/first.out"
sleep 1
scripts/make-release.sh -o "$work/second" 2>/dev/null >"$work/second.out"
tarball=$(sed -n 1p "$work/first.out")
name=$(basename "$tarball" .tar.gz)
version=${name#tinypcapng-}
[ "$tarball" = "$work/first/$name.tar.gz" ] || fail "make-release.sh wrote $tarball"
echo "$name" | grep -Eqx 'tinypcapng-[0-9]+\.[0-9]+\.[0-9]+' || fail "the tarball is named $name"
cmp "$tarball" "$work/second/$name.tar.gz" || fail "two runs give different tarballs"
(cd "$work/first" && sha256sum -c --quiet "$name.tar.gz.sha256") || fail "$name.tar.gz.sha256 does not check"
[ "$(cat "$work/first/$name.tar.gz.sha256")" = "$(cat "$work/second/$name.tar.gz.sha256")" ] ||
  fail "two runs give different .sha256 files"
echo "$(wc -c <"$tarball") bytes, $(cut -d' ' -f1 "$work/first/$name.tar.gz.sha256")"

echo "== what it holds"
gzip -t "$tarball" || fail "$name.tar.gz is no gzip file"
[ "$(gzip -dc "$tarball" | git get-tar-commit-id)" = "$(git rev-parse HEAD)" ] ||
  fail "the tarball is not of HEAD"
tar -tzf "$tarball" >"$work/entries"
! grep -v "^$name/" "$work/entries" || fail "entries outside $name/"
! grep -E '(^|/)(CMakeCache\.txt|CMakeFiles/|build/|\.git/?$)|\.so(\.[0-9]+)*$|\.(o|a)$' "$work/entries" ||
  fail "the tarball holds files of a build tree or of git"
git ls-tree -r --name-only HEAD | sort >"$work/tracked"
grep -v '/$' "$work/entries" | sed "s|^$name/||" | sort >"$work/files"
extra=$(comm -13 "$work/tracked" "$work/files")
[ -z "$extra" ] || fail "the tarball holds files HEAD does not track: $extra"
for kept in CMakeLists.txt include/tinypcapng.h tests/CMakeLists.txt packaging/debian/changelog LICENSE; do
  grep -qx "$kept" "$work/files" || fail "the tarball lacks $kept"
done
times=$(tar --utc --full-time -tvzf "$tarball" | awk '{ print $4 " " $5 }' | sort -u)
[ "$times" = "$(TZ=UTC git log -1 --format=%cd --date=format-local:'%Y-%m-%d %H:%M:%S' HEAD)" ] ||
  fail "the entries' times are not the commit's: $times"
echo "$(wc -l <"$work/files") files, all tracked, all of the commit's time"

echo "== built from the tarball, without git"
mkdir "$work/no-git" "$work/unpacked"
cat >"$work/no-git/git" <<EOF
#!/bin/sh
echo "git \$*" >>"$work/git-calls"
exit 127
EOF
chmod +x "$work/no-git/git"
tar -xzf "$tarball" -C "$work/unpacked"
unpacked=$work/unpacked/$name
[ ! -e "$unpacked/.git" ] || fail "the tarball holds .git"
(
  cd "$unpacked"
  export PATH="$work/no-git:$PATH"
  # Nothing above it is a repository either.
  export GIT_CEILING_DIRECTORIES="$work"
  cmake -S . -B "$work/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTINYPCAPNG_WARNINGS_AS_ERRORS=ON \
    -DCMAKE_INSTALL_PREFIX=/usr >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; exit 1; }
  cmake --build "$work/build" -j "$jobs" >"$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }
  # The library's tests: all but the programs', the peer tools' and the long
  # robustness and fuzz replay runs.
  ctest --test-dir "$work/build" -j "$jobs" --output-on-failure -LE 'programs|interop|robustness|fuzz|target-files' \
    >"$work/ctest.log" 2>&1 || { cat "$work/ctest.log"; exit 1; }
  DESTDIR=$work/staged cmake --install "$work/build" >/dev/null
) || fail "the tarball does not build and pass its library tests"
grep 'tests passed' "$work/ctest.log"
[ ! -e "$work/git-calls" ] || fail "building from the tarball called $(cat "$work/git-calls")"
said=$("$work/build/programs/tinypcapng-capture" --version 2>&1) || fail "tinypcapng-capture --version failed"
[ "$said" = "tinypcapng-capture $version" ] || fail "tinypcapng-capture --version says '$said', not $version"
pc=$(find "$work/staged" -name tinypcapng.pc)
[ -n "$pc" ] || fail "no tinypcapng.pc installed"
[ "$(PKG_CONFIG_PATH=$(dirname "$pc") pkg-config --modversion tinypcapng)" = "$version" ] ||
  fail "pkg-config gives version $(PKG_CONFIG_PATH=$(dirname "$pc") pkg-config --modversion tinypcapng)"
echo "$said; pkg-config $version; no call of git"

echo "== no source package from CPack"
(cd "$work/build" && cpack --config CPackSourceConfig.cmake >"$work/cpack-source.log" 2>&1) &&
  fail "cpack --config CPackSourceConfig.cmake made a source package"
grep -q 'scripts/make-release.sh' "$work/cpack-source.log" || { cat "$work/cpack-source.log"; fail "cpack's refusal does not name scripts/make-release.sh"; }
! ls "$work/build"/*.tar.* "$work/build"/_CPack_Packages 2>/dev/null || fail "cpack left a source package"
echo "release checks passed"
