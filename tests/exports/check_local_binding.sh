#!/usr/bin/env bash
# Checks that no dynamic relocation of a shared library names one of the
# symbols it exports, functions and data alike (virtual tables, type
# information): every call from inside the library, direct, through the PLT
# or through a virtual table, and every address it takes of its own data,
# then reaches the library's own definition, whatever another object loaded
# before it exports under the same name. readelf reads ELF files of any
# architecture.
# usage: check_local_binding.sh LIBRARY
set -euo pipefail
library=$1

# Defined, non-local symbols of the dynamic symbol table, of any type: type
# is column 4, binding column 5, section column 7, name column 8.
exported=$(readelf -W --dyn-syms "$library" |
           awk '$1 ~ /^[0-9]+:$/ && $7 != "UND" && $5 != "LOCAL" && $8 != "" { sub(/@.*/, "", $8); print $4, $8 }' |
           sort -u)
for type in FUNC OBJECT; do
    echo "$exported" | grep -q "^$type " || { echo "$library exports no $type symbols"; exit 1; }
done

# Every relocation that names a symbol: the type is column 3 and the name
# column 5 on x86-64, i686 and PowerPC alike.
relocated=$(readelf -W -r "$library" |
            awk '$1 ~ /^[0-9a-f]+$/ && NF >= 5 { sub(/@.*/, "", $5); print $3, $5 }' | sort -u)

offending=$(echo "$relocated" |
            awk 'NR == FNR { exported[$2] = 1; next } ($2 in exported)' <(echo "$exported") -)
if [ -n "$offending" ]; then
    echo "relocations of $library name its own exported symbols:"
    echo "$offending"
    exit 1
fi
echo "$(echo "$exported" | grep -c '^FUNC ') exported functions and $(echo "$exported" | grep -c '^OBJECT ') exported" \
     "data symbols, none reached through a relocation"
