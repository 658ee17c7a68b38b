#!/usr/bin/env bash
# Checks that no dynamic relocation of a shared library resolves one of the
# functions it exports: every call (direct, through the PLT, or through a
# virtual table) from inside the library then reaches the library's own
# definition, whatever another object loaded before it exports under the
# same name. readelf reads ELF files of any architecture.
# usage: check_local_binding.sh LIBRARY
set -euo pipefail
library=$1

# Defined, non-local functions of the dynamic symbol table: type is column 4,
# binding column 5, section column 7, name column 8.
exported=$(readelf -W --dyn-syms "$library" |
           awk '$1 ~ /^[0-9]+:$/ && $4 == "FUNC" && $7 != "UND" && $5 != "LOCAL" { sub(/@.*/, "", $8); print $8 }' |
           sort -u)
[ -n "$exported" ] || { echo "$library exports no functions"; exit 1; }

# Every relocation that names a symbol: the name is column 5 on x86-64,
# i686 and PowerPC alike.
relocated=$(readelf -W -r "$library" |
            awk '$1 ~ /^[0-9a-f]+$/ && NF >= 5 { sub(/@.*/, "", $5); print $3, $5 }' | sort -u)

offending=$(echo "$relocated" | awk 'NR == FNR { exported[$1] = 1; next } ($2 in exported)' <(echo "$exported") -)
if [ -n "$offending" ]; then
    echo "relocations of $library resolve its own exported functions:"
    echo "$offending"
    exit 1
fi
echo "$(echo "$exported" | wc -l) exported functions, none reached through a relocation"
