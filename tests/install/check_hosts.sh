#!/usr/bin/env bash
# Hosts built from installed files alone, as their developers build them: one
# in C with `pkg-config --cflags qoramacos`, one in C++ with
# find_package(QoraMacOS). Each loads the installed plug-in and writes both
# formats; qoraconv info and ffprobe read what they wrote.
# Status 77 when a check could not run here (never in CI, where it fails).
# usage: check_hosts.sh QORACONV WORKDIR
#   (PKG_CONFIG_PATH and CMAKE_PREFIX_PATH lead to a tree installed elsewhere
#   than the system's)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
qoraconv=$1 work=$2
mkdir -p "$work"
# Built away from the source tree, so nothing but the installed files is found.
cp -r "$here/host.c" "$here/cmake-host" "$work/"

fail() { echo "FAILED: $*" >&2; exit 1; }
skipped=

# reads_back DIR: the two files a host wrote hold its second of stereo audio.
reads_back() {
    local dir=$1 info
    for extension in caf sd2; do
        info=$("$qoraconv" info "$dir/host.$extension") || fail "qoraconv info $dir/host.$extension"
        grep -q "frames:    44100" <<<"$info" || fail "$dir/host.$extension: $info"
        grep -q "channels:  2" <<<"$info" || fail "$dir/host.$extension: $info"
    done
    if command -v ffprobe >/dev/null; then
        [ "$(ffprobe -v error -show_entries stream=codec_name,channels -of csv=p=0 "$dir/host.caf")" = "adpcm_ima_qt,2" ] ||
            fail "ffprobe does not read $dir/host.caf as stereo IMA 4:1"
    else
        # In CI every check runs; elsewhere the skip is reported at the end.
        case ${CI:-} in '' | false | 0) skipped="ffprobe is missing: the hosts' CAF files are not read by it" ;;
                        *) fail "ffprobe is missing (CI is set)" ;; esac
    fi
}

plugin=$(pkg-config --variable=plugin qoramacos)
[ -f "$plugin" ] || fail "pkg-config's plugin variable names no file: '$plugin'"
# shellcheck disable=SC2046  # the flags are words
${CC:-cc} -Wall -Wextra -Werror $(pkg-config --cflags qoramacos) -DQORA_PLUGIN="\"$plugin\"" \
    "$work/host.c" -o "$work/pc-host" -ldl -lm || fail "the pkg-config host does not build"
mkdir -p "$work/pc-out"
"$work/pc-host" "$work/pc-out" >/dev/null || fail "the pkg-config host"
reads_back "$work/pc-out"
echo "pkg-config host: $plugin, both formats written and read back"

cmake -S "$work/cmake-host" -B "$work/cmake-host/build" >/dev/null || fail "find_package(QoraMacOS)"
cmake --build "$work/cmake-host/build" >/dev/null || fail "the find_package host does not build"
mkdir -p "$work/cmake-out"
"$work/cmake-host/build/cmake-host" "$work/cmake-out" >/dev/null || fail "the find_package host"
reads_back "$work/cmake-out"
echo "find_package host: both formats written and read back"
# A check that could not run makes the whole a skip (77), with its reason in
# the line the run's summary reads.
if [ -n "$skipped" ]; then
    echo "cannot run here: $skipped"
    exit 77
fi
