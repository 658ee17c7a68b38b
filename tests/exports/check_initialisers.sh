#!/usr/bin/env bash
# Checks that loading a shared library runs nothing of its own: its
# .init_array is no larger than that of a plain library built by the same
# toolchain, and nothing links in the compiler runtime's processor probe,
# which registers an initialiser. readelf reads ELF files of any
# architecture, so the cross builds are checked on the build machine.
# usage: check_initialisers.sh LIBRARY PLAIN_LIBRARY
set -euo pipefail
library=$1 plain=$2

init_array_bytes() {  # the section's size, 0 where there is none
    local size
    size=$(readelf -W -S "$1" | sed -n 's/.*\] \.init_array  *[A-Z_]*  *[0-9a-f]*  *[0-9a-f]*  *\([0-9a-f]*\) .*/\1/p')
    echo $((16#${size:-0}))
}

status=0
have=$(init_array_bytes "$library") want=$(init_array_bytes "$plain")
if [ "$have" -gt "$want" ]; then
    echo "$library: .init_array holds $have bytes, a plain library's $want"
    status=1
fi
probe=$(readelf -W -s -r "$library" | grep -oE '__cpu_(indicator_init|model|features2?)' | sort -u || true)
if [ -n "$probe" ]; then
    echo "$library refers to the processor probe:" $probe
    status=1
fi
[ "$status" = 0 ] && echo ".init_array of $have bytes, as a plain library's; no processor probe"
exit "$status"
