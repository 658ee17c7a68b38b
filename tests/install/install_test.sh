#!/usr/bin/env bash
# `cmake --install` of a build: with DESTDIR and a prefix every file lands in
# its GNU directory and nothing else is installed; the staged tree, moved,
# still runs (qoraconv finds the plug-in relative to itself, also through a
# symbolic link); installed under a prefix, hosts build against it with
# pkg-config and with find_package.
# usage: install_test.sh BUILD_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")
[ -n "$libdir" ] || fail "no CMAKE_INSTALL_LIBDIR in $build/CMakeCache.txt"

DESTDIR="$work/stage" cmake --install "$build" --prefix /opt/qora >/dev/null
expected="./opt/qora/bin/qoraconv
./opt/qora/include/QoraMacOS.h
./opt/qora/$libdir/cmake/QoraMacOS/QoraMacOSConfig.cmake
./opt/qora/$libdir/cmake/QoraMacOS/QoraMacOSConfigVersion.cmake
./opt/qora/$libdir/pkgconfig/qoramacos.pc
./opt/qora/$libdir/qoramacos/libQoraMacOS.so
./opt/qora/share/bash-completion/completions/qoraconv
./opt/qora/share/doc/qoramacos/copyright
./opt/qora/share/man/man1/qoraconv.1.gz"
installed=$(cd "$work/stage" && find . -type f -o -type l | LC_ALL=C sort)
[ "$installed" = "$(LC_ALL=C sort <<<"$expected")" ] ||
    fail "installed files differ from the expected ones:$(diff <(LC_ALL=C sort <<<"$expected") <(echo "$installed"))"
grep -qx "prefix=/opt/qora" "$work/stage/opt/qora/$libdir/pkgconfig/qoramacos.pc" ||
    fail "qoramacos.pc does not say prefix=/opt/qora"
gzip -t "$work/stage/opt/qora/share/man/man1/qoraconv.1.gz" || fail "the manual page is not gzip"
[ "$(stat -c %a "$work/stage/opt/qora/$libdir/qoramacos/libQoraMacOS.so")" = 644 ] ||
    fail "the plug-in should be installed without execute bits"
echo "DESTDIR install: the expected files, and only those"

mv "$work/stage/opt/qora" "$work/moved"
out=$("$work/moved/bin/qoraconv" list) || fail "the moved qoraconv cannot list: $out"
grep -q "'sd2f' .sd2" <<<"$out" || fail "the moved qoraconv lists no SD2: $out"
mkdir -p "$work/path" "$work/demo"
ln -s "$work/moved/bin/qoraconv" "$work/path/qoraconv"
PATH="$work/path:$PATH" qoraconv demo "$work/demo" >/dev/null 2>&1 || fail "qoraconv through a link cannot write the demo"
[ -s "$work/demo/demo.caf" ] && [ -s "$work/demo/demo.sd2" ] || fail "the demo files are missing"
echo "moved tree: qoraconv finds its plug-in"

cmake --install "$build" --prefix "$work/prefix" >/dev/null
PKG_CONFIG_PATH="$work/prefix/$libdir/pkgconfig" CMAKE_PREFIX_PATH="$work/prefix" \
    bash "$here/check_hosts.sh" "$work/prefix/bin/qoraconv" "$work/hosts"
