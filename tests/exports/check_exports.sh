#!/usr/bin/env bash
# Compares the symbols a shared library defines in its dynamic symbol table
# with the expected list. readelf reads ELF files of any architecture, so the
# cross builds are checked on the build machine.
# usage: check_exports.sh LIBRARY EXPECTED_LIST POINTER_BYTES
set -euo pipefail
library=$1 expected=$2 pointer_bytes=$3

if [ "$pointer_bytes" = 4 ]; then ulong=m; else ulong=j; fi

list=$(grep -v '^#' "$expected" | sed "s/{ULONG}/$ulong/g")
want=$(echo "$list" | grep -v '^MAYBE ' | sort)
maybe=$(echo "$list" | sed -n 's/^MAYBE //p')
# Defined, non-local symbols only: those another object can bind to. The
# binding is column 5, the name column 8.
have=$(readelf -W --dyn-syms "$library" |
       awk '$1 ~ /^[0-9]+:$/ && $7 != "UND" && $5 != "LOCAL" && $8 != "" { sub(/@.*/, "", $8); print $5, $8 }' | sort)

# Symbols the list allows but does not require count only where present.
for symbol in $(echo "$maybe" | tr ' ' '|'); do
    symbol=${symbol//|/ }
    if echo "$have" | grep -qxF "$symbol"; then want=$(printf '%s\n%s' "$want" "$symbol" | sort); fi
done

if [ "$want" != "$have" ]; then
    echo "exported symbols of $library differ from $expected:"
    diff <(echo "$want") <(echo "$have") | sed 's/^</missing: /; s/^>/unexpected:/' | grep -E '^(missing|unexpected)'
    exit 1
fi
echo "$(echo "$have" | wc -l) exported symbols, as expected"
