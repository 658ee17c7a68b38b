#!/usr/bin/env bash
# qoraconv's manual page and bash completion: the page renders without
# warnings, every command and option that `qoraconv --help` names is in both,
# and the completion offers what each position takes.
# usage: qoraconv_docs_test.sh QORACONV SOURCE_DIR
set -uo pipefail
qoraconv=$1
source=$(realpath "$2")
manpage=$source/tools/qoraconv.1
completion=$source/tools/qoraconv.bash-completion
passed=0 failed=0
check() {  # check NAME CONDITION...
    local name=$1; shift
    if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAILED: $name"; fi
}

# The page as a reader sees it; groff's warnings would be lost there.
warnings=$(LC_ALL=C.UTF-8 groff -man -Tutf8 -ww -z "$manpage" 2>&1)
check "the manual page renders without warnings${warnings:+: $warnings}" test -z "$warnings"
page=$(LC_ALL=C.UTF-8 groff -man -Tutf8 -rLL=200n -P-cbou "$manpage" 2>/dev/null)
check "the manual page renders" test -n "$page"
# An option written with "-" rather than "\-" may be set as a hyphen, which
# cannot be copied into a shell.
no_plain_dashes() { ! grep -nE '(^|[[:space:]"(|[])-+[[:alpha:]]' "$manpage"; }
check "every dash of an option is a minus" no_plain_dashes
for section in NAME SYNOPSIS DESCRIPTION COMMANDS OPTIONS "EXIT STATUS" FILES EXAMPLES; do
    check "the page has $section" grep -qx "$section" <<<"$page"
done

usage=$("$qoraconv" --help)
options=$(grep -oE -- '(^|[^[:alnum:]-])--?[[:alpha:]][[:alpha:]-]*' <<<"$usage" | sed 's/^[^-]*//' | sort -u)
commands=$(grep -E '(^|[[:space:]])qoraconv[[:space:]]' <<<"$usage" | sed -e 's/\[[^]]*\]//g' -e 's/.*qoraconv//' |
    awk '{ for (i = 1; i <= NF; i++) if ($i ~ /^[a-z]+$/) { print $i; break } }' | sort -u)
check "the usage names options" test "$(wc -w <<<"$options")" -ge 8
check "the usage names commands" test "$(wc -w <<<"$commands")" -ge 4
# Each is the tag of a paragraph of its own under COMMANDS or OPTIONS.
tags=$(awk '/^COMMANDS$/, /^EXIT STATUS$/' <<<"$page" | grep -E '^ {7}[^ ]')
for word in $options $commands; do
    check "the manual page describes $word" grep -qE -- "^ {7}([^ ]+, )*$word([ ,]|$)" <<<"$tags"
    check "the completion has $word" grep -qE -- "(^|[ \"])$word([ \")]|$)" "$completion"
done

# The completion as bash-completion runs it, in a directory of known files.
if [ -f /usr/share/bash-completion/bash_completion ]; then
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    mkdir "$work/sub"
    touch "$work/a.wav" "$work/b.CAF" "$work/c.sd2" "$work/notes.txt" "$work/plug.so" "$work/-take.wav"
    # complete LINE: what the completion offers at the end of LINE, sorted,
    # on one line; words are split as readline splits them ("=" apart).
    complete_line() {
        (cd "$work" && bash --norc --noprofile -c '
            source /usr/share/bash-completion/bash_completion
            source "$1"
            COMP_LINE=$2 COMP_POINT=${#2}
            read -ra COMP_WORDS <<<"${2//=/ = }"
            [[ $2 == *" " ]] && COMP_WORDS+=("")
            COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
            _qoraconv qoraconv "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
            printf "%s\n" "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd " "' _ "$completion" "$1")
    }
    while IFS='|' read -r line expected; do
        [ -z "$line" ] && continue
        got=$(complete_line "$line")
        check "completion of '$line': '$got', not '$expected'" test "$got" = "$expected"
    done <<'CASES'
qoraconv |convert demo help info list
qoraconv co|convert
qoraconv convert --fo|--format
qoraconv convert --format |aiff au caf flac mp3 null ogg opus sd2 w64 wav
qoraconv convert -f |aiff au caf flac mp3 null ogg opus sd2 w64 wav
qoraconv demo -f |caf sd2
qoraconv convert a.wav -c |1 2
qoraconv convert a.wav --rate 4|44100 48000
qoraconv convert --no-d|--no-dither
qoraconv demo --format |caf sd2
qoraconv convert --format=s|sd2
qoraconv convert -j4 --no|--no-clobber --no-dither
qoraconv convert a.wav --verb|--verbose
qoraconv --plugin plug.so convert --format caf |-take.wav a.wav b.CAF c.sd2 sub
qoraconv convert a.wav -o |-take.wav a.wav b.CAF c.sd2 notes.txt plug.so sub
qoraconv convert a.wav -d |sub
qoraconv convert -- -|-take.wav
qoraconv info |-take.wav a.wav b.CAF c.sd2 sub
qoraconv info --j|--json
qoraconv demo |sub
qoraconv --plugin |plug.so sub
qoraconv list --j|--json
qoraconv convert a.wav --bi|--bits
qoraconv convert a.wav -b |16 24 32 8 float
qoraconv convert a.wav --bits=|16 24 32 8 float
qoraconv help |convert demo info list
qoraconv --v|--version
CASES
else
    # Without bash-completion the completion cannot be run: a failure in CI,
    # where every case must run.
    echo "cannot run here: the completion cases (bash-completion is missing)"
    case ${CI:-} in
        '' | false | 0) skipped=1 ;;
        *) failed=$((failed + 1)) ;;
    esac
fi

echo "$passed passed, $failed failed"
test "$failed" -eq 0 || exit 1
[ -z "${skipped:-}" ] || exit 77
