#!/usr/bin/env bash
# qoraconv end to end on small generated inputs: its output, exit codes and
# messages, the files it writes read back by other tools, the user's files
# kept safe, signals, and its own read-back of what the plug-in writes.
# usage: qoraconv_test.sh QORACONV REFERENCE_CAF_DECODE FAILING_WRITES_LIBRARY
set -uo pipefail
qoraconv=$(realpath "$1")
reference_decode=$(realpath "$2")
failing_writes=$(realpath "$3")
for tool in ffmpeg ffprobe sox soxi script timeout; do  # scripts/install-deps installs them
    command -v "$tool" >/dev/null || { echo "qoraconv_test.sh needs $tool"; exit 1; }
done
work=$(mktemp -d)
trap 'umount "$work/full" 2>/dev/null; chmod -R u+w "$work"; rm -rf "$work"' EXIT
cd "$work"
passed=0 failed=0

check() {  # check NAME CONDITION...
    local name=$1; shift
    if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAILED: $name"; fi
}
# A check that cannot run here: a failure in CI, where every one must run;
# elsewhere the suite ends as skipped (77), its reasons in the run's summary.
skipped=()
skip() {
    case ${CI:-} in
        '' | false | 0) skipped+=("$1"); echo "skipped: $1" ;;
        *) failed=$((failed + 1)); echo "FAILED (cannot run in CI): $1" ;;
    esac
}
contains() { grep -q -- "$2" <<<"$1"; }
lacks() { ! grep -q -- "$2" <<<"$1"; }
# The samples of any file ffmpeg reads, as raw 16-bit little-endian.
samples16() { ffmpeg -v error -i "$1" -f s16le -; }
frames_of() { "$qoraconv" info "$1" | awk '/^frames:/ {print $2}'; }
# RMS level in dB of a file sox reads (a raw one when a type is given).
rms_db() { sox "$@" -n stats 2>&1 | awk '/^RMS lev dB/ {print $4}'; }
within() { awk -v a="$1" -v b="$2" -v d="$3" 'BEGIN { x = a - b; exit !(x <= d && -x <= d) }'; }
# A finished output: info reads it whole, and its frame count is the one given.
complete() { local out; out=$("$qoraconv" info "$1" 2>/dev/null) && lacks "$out" "not completed" && contains "$out" "frames:    $2"; }

ffmpeg -v error -f lavfi -i "sine=frequency=440:duration=2" -ac 2 -c:a pcm_s16le in16.wav
ffmpeg -v error -f lavfi -i "sine=frequency=330:duration=1" -c:a pcm_s24le in24.wav
ffmpeg -v error -f lavfi -i "sine=frequency=550:duration=1" -c:a pcm_f32le float.wav
ffmpeg -v error -f lavfi -i "sine=frequency=660:duration=1" -c:a flac in.flac

# list, as a table and as JSON
out=$("$qoraconv" list)
check "list shows both formats" contains "$out" "'sd2f' .sd2"
check "list shows the version" contains "$out" "4,0,0,4"
out=$("$qoraconv" list --json)
if command -v python3 >/dev/null; then
    check "list --json is JSON" python3 -c "import json,sys; d=json.loads(sys.argv[1]); assert len(d['formats']) == 2" "$out"
else
    skip "list --json read as JSON (no python3)"
fi

# each format written and read back
"$qoraconv" convert in16.wav -o out.sd2 >/dev/null 2>&1
check "SD2 holds the input's samples, big-endian" \
    cmp -s out.sd2 <(ffmpeg -v error -i in16.wav -f s16be -)
out=$("$qoraconv" info out.sd2)
check "info reads the SD2 pair" contains "$out" "frames:    88200"
"$qoraconv" convert in16.wav -o out.caf >/dev/null 2>&1
check "ffmpeg reads the CAF" \
    test "$(ffprobe -v error -show_entries stream=codec_name,channels,sample_rate -of csv=p=0 out.caf)" = "adpcm_ima_qt,44100,2"
out=$("$qoraconv" info out.caf)
check "info gives the CAF's exact frame count" contains "$out" "frames:    88200"
check "info names the CAF's codec" contains "$out" "CAF, IMA 4:1 ADPCM"

# widths: integer PCM keeps its width, floating point becomes 24-bit
"$qoraconv" convert in24.wav float.wav in.flac --format sd2 -d . >/dev/null 2>&1
check "24-bit stays 24-bit" contains "$("$qoraconv" info in24.sd2)" "24-bit"
check "float becomes 24-bit" contains "$("$qoraconv" info float.sd2)" "24-bit"
check "16-bit FLAC stays 16-bit" contains "$("$qoraconv" info in.sd2)" "16-bit"

# floating point at its own level, not near silence: 32- and 64-bit WAV and
# float AIFF, through both formats, within 0.1 dB of the source
sox -n -r 44100 -b 32 -e floating-point -c 2 f32.wav synth 3 sine 440 gain -3
sox -n -r 44100 -b 64 -e floating-point -c 1 f64.wav synth 3 sine 440 gain -3
ffmpeg -v error -f lavfi -i "aevalsrc=0.7*sin(2*PI*440*t):s=44100:d=3" -c:a pcm_f32be f32.aiff
for input in f32.wav f64.wav f32.aiff; do
    base=${input%.*}-${input##*.}
    channels=$(soxi -c "$input")
    source=$(rms_db "$input")
    "$qoraconv" convert "$input" -o "$base.sd2" -q >/dev/null 2>&1
    check "$input to SD2 keeps its level" \
        within "$(rms_db -t raw -r 44100 -e signed -b 24 -B -c "$channels" "$base.sd2")" "$source" 0.1
    "$qoraconv" convert "$input" -o "$base.caf" -q >/dev/null 2>&1
    ffmpeg -v error -i "$base.caf" "$base-caf.wav"
    check "$input to CAF keeps its level" within "$(rms_db "$base-caf.wav")" "$source" 0.1
done
# overs beyond full scale are clipped, and the conversion says so
ffmpeg -v error -f lavfi -i "aevalsrc=1.5*sin(2*PI*440*t):s=44100:d=1" -c:a pcm_f32le over.wav
err=$("$qoraconv" convert over.wav -o over.sd2 2>&1 >/dev/null); status=$?
check "overs are converted" test $status -eq 0
check "overs are reported as clipped" contains "$err" "samples of 'over.wav' lay beyond full scale and were clipped"
check "overs saturate at full scale" \
    within "$(sox -t raw -r 44100 -e signed -b 24 -B -c 1 over.sd2 -n stats 2>&1 | awk '/^Pk lev dB/ {print $4}')" 0 0.01

# an input is never an output: by its own name, through links, or as the
# resource fork of an SD2 input; nothing is written and its bytes stay
sox -n -r 44100 -b 16 -c 1 song.caf synth 1 sine 300
ln -s song.caf song-link.caf
ln song.caf song-hard.caf
"$qoraconv" convert in16.wav -o pair.sd2 >/dev/null 2>&1
before=$(cat song.caf pair.sd2 ._pair.sd2 | md5sum)
while IFS='|' read -r name arguments; do
    # shellcheck disable=SC2086
    err=$("$qoraconv" convert $arguments 2>&1 >/dev/null); status=$?
    check "$name: refused" test $status -eq 1
    check "$name: the reason is given" contains "$err" "refusing to write"
done <<'EOF'
the input as its own output by --format|song.caf --format caf
the input as its own output by -o|song.caf -o song.caf
a symbolic link to the input|song-link.caf -o song.caf
a hard link to the input|song.caf -o song-hard.caf
the input as the output's target link|song.caf -o song-link.caf
an SD2 input's resource fork|pair.sd2 -o ._pair.sd2 --format sd2
an SD2 input as an SD2 output|pair.sd2 --format sd2
EOF
check "the inputs' bytes are unchanged" test "$(cat song.caf pair.sd2 ._pair.sd2 | md5sum)" = "$before"

# outputs that collide are refused before any is written, naming both inputs
mkdir collide
cp in16.wav in.wav
err=$("$qoraconv" convert in.wav in.flac -d collide --format sd2 -j 2 2>&1 >/dev/null); status=$?
check "two inputs to one output: refused" test $status -eq 1
check "two inputs to one output: both named" contains "$err" "'in.wav' and 'in.flac' would both be written to"
err=$("$qoraconv" convert in.wav in.flac -o collide/x.caf 2>&1 >/dev/null); status=$?
check "-o for two inputs: usage error" test $status -eq 2
err=$("$qoraconv" convert in16.wav in16.wav -d collide --format caf 2>&1 >/dev/null); status=$?
check "an input named twice: refused" test $status -eq 1
check "an input named twice: said" contains "$err" "'in16.wav' is named twice"
check "collisions write nothing" test -z "$(ls -A collide)"

# several inputs in parallel, relative paths made absolute
mkdir parallel
for i in 1 2 3 4 5 6; do cp in16.wav "parallel/in$i.wav"; done
"$qoraconv" convert parallel/*.wav --format caf -d parallel -j 3 >/dev/null 2>&1
check "parallel conversion exits 0" test $? -eq 0
check "parallel conversion writes every file" test "$(ls parallel/*.caf | wc -l)" -eq 6

# errors: a sentence naming the file and the reason, and a non-zero status
err=$("$qoraconv" convert missing.wav --format caf 2>&1 >/dev/null); status=$?
check "missing input fails" test $status -ne 0
check "missing input is named" contains "$err" "cannot read input 'missing.wav'"
echo "not audio" > junk.wav
err=$("$qoraconv" convert junk.wav --format caf 2>&1 >/dev/null); status=$?
check "unreadable input fails" test $status -ne 0
check "unreadable input is named" contains "$err" "cannot read input 'junk.wav'"
err=$("$qoraconv" convert in16.wav -o nowhere/out.caf 2>&1 >/dev/null); status=$?
check "missing output directory fails" test $status -ne 0
check "missing output directory is named" contains "$err" "output directory 'nowhere' does not exist"
# a working directory deeper than the system's limit for a path: said so,
# not that the directory does not exist
too_deep=$(printf 'q%.0s' $(seq 1 250))
err=$(for _ in $(seq 1 17); do mkdir "$too_deep" && cd "$too_deep" || exit 9; done
    cp "$work/in16.wav" . && "$qoraconv" convert in16.wav -o out.wav 2>&1 >/dev/null); status=$?
check "a working directory beyond the path limit: fails" test $status -eq 1
check "a working directory beyond the path limit: says why" contains "$err" "is longer than the system takes"
err=$("$qoraconv" convert in16.wav -o out.xyz 2>&1 >/dev/null); status=$?
check "unknown output extension fails" test $status -eq 2

# the true reason a file cannot be created, never a false one
long_name=$(printf 'n%.0s' $(seq 1 250))
deep=$(printf 'd%.0s' $(seq 1 250))/$(printf 'e%.0s' $(seq 1 250))
mkdir -p "$deep" dir-at-output/in16.caf readonly
mkfifo fifo.caf fifo.wav
ln -s fifo.caf link-to-fifo.caf
ln -s fifo.wav link-to-fifo.wav
cp in16.wav "$long_name.wav"
chmod a-w readonly
while IFS='|' read -r name arguments reason; do
    # shellcheck disable=SC2086
    err=$(timeout -k 2 20 "$qoraconv" convert $arguments 2>&1 >/dev/null); status=$?
    check "$name: fails" test $status -eq 1
    check "$name: says why" contains "$err" "$reason"
    check "$name: no false reason" lacks "$err" "unsupported"
done <<EOF
a path the plug-in cannot take|in16.wav -d $deep --format caf|the plug-in takes at most 511
an SD2 resource fork name too long|$long_name.wav --format sd2|'._$long_name.sd2' would be 256 bytes long
a directory at the output path|in16.wav -d dir-at-output --format caf|a directory stands at
a FIFO at the output path|in16.wav -o fifo.caf|'$work/fifo.caf' is not a regular file
a FIFO at a libsndfile output path|in16.wav -o fifo.wav|'$work/fifo.wav' is not a regular file
EOF
# an output name near the limit by a long extension (with --format), its
# SD2 fork within it too: the name is the user's to choose, and the working
# name beside it still fits
long_extension=$(printf 'x%.0s' $(seq 1 240))
for format in caf sd2 wav; do
    "$qoraconv" convert in16.wav --format $format -o "long.$long_extension" -q >/dev/null 2>&1; status=$?
    check "a name of 245 bytes by its extension ($format): converted" test $status -eq 0
    check "a name of 245 bytes by its extension ($format): whole" complete "long.$long_extension" 88200
    rm -f "long.$long_extension" "._long.$long_extension"
done
# root writes into any directory: as root, the check runs as nobody, where
# nobody can reach the build
as_user=()
if [ "$(id -u)" -eq 0 ]; then as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups); chmod 755 "$work"; fi
if "${as_user[@]}" "$qoraconv" list >/dev/null 2>&1; then
    err=$("${as_user[@]}" "$qoraconv" convert in16.wav -d readonly --format caf 2>&1 >/dev/null); status=$?
    check "a read-only directory: fails" test $status -eq 1
    check "a read-only directory: says why" contains "$err" "the directory '$work/readonly' is not writable"
    # a sticky directory, where only a file's owner may replace it
    mkdir sticky && chmod 1777 sticky
    for format in caf sd2 wav; do
        "$qoraconv" convert in16.wav -o "sticky/theirs.$format" -q >/dev/null 2>&1
        before=$(cat sticky/*theirs.$format | md5sum)
        err=$("${as_user[@]}" "$qoraconv" convert in16.wav -o "sticky/theirs.$format" 2>&1 >/dev/null); status=$?
        check "another user's file in a sticky directory ($format): fails" test $status -eq 1
        check "another user's file in a sticky directory ($format): says why" \
            contains "$err" "an existing file '$work/sticky/theirs.$format' cannot be replaced (Operation not permitted)"
        check "another user's file in a sticky directory ($format): no false reason" lacks "$err" "another program"
        check "another user's file in a sticky directory ($format): it stays" \
            test "$(cat sticky/*theirs.$format | md5sum)" = "$before"
    done
else
    skip "the read-only and sticky directories (no unprivileged user reaches $qoraconv)"
fi

ffmpeg -v error -f lavfi -i "sine=frequency=440:duration=20" -ac 2 -c:a pcm_s16le long.wav
# two programs writing the same output at once: whichever loses says so
# truly, and the file left behind is whole
for run in 1 2 3; do
    "$qoraconv" convert long.wav -o same.sd2 -q >/dev/null 2>same-1.err &
    "$qoraconv" convert long.wav -o same.sd2 -q >/dev/null 2>same-2.err
    wait
    err=$(cat same-1.err same-2.err)
    check "two programs on one output ($run): no false reason" lacks "$err" "does not write"
    [ -z "$err" ] || check "two programs on one output ($run): said" contains "$err" "another program"
    check "two programs on one output ($run): the file left is whole" complete same.sd2 $((20 * 44100))
done

# a write that hits the file-size limit: reported, and the partial output removed
for format in sd2 caf wav; do
    err=$( (ulimit -f 200; "$qoraconv" convert long.wav -o "limited.$format") 2>&1 >/dev/null); status=$?
    check "file-size limit on $format fails with 1" test $status -eq 1
    check "file-size limit on $format is reported" \
        contains "$err" "writing '$work/limited.$format' failed: the file-size limit was reached"
    check "file-size limit on $format leaves nothing" test -z "$(ls -A | grep -e limited -e '^\.qora')"
done

ffmpeg -v error -f lavfi -i "sine=frequency=440:duration=600" -ac 2 -c:a pcm_s16le long-a.wav
ln long-a.wav long-b.wav

# an input that holds the conversion open: a FIFO fed the head of long-a.wav
# and then kept open, so the output is begun and stays unfinished until the
# conversion is stopped
hold_input() {  # hold_input FIFO; the shell keeps descriptor 3 open on it
    rm -f "$1" && mkfifo "$1" && exec 3<>"$1"
    # write-only, so that it ends once the shell and the reader let go
    head -c 1000000 long-a.wav >"$1" 3>&- &
}
release_input() { exec 3>&-; }
# Until PID has begun its output in DIR: a working file of its own appears
# there, or the file at NAME is no longer the one it was (a writer that
# writes at the name itself). False when PID ended first.
await_output() {  # await_output PID DIR NAME
    local inode
    inode=$(stat -c "%i %s" "$2/$3" 2>/dev/null)
    until ls -A "$2" | grep -q '^\.qora-' || [ "$(stat -c "%i %s" "$2/$3" 2>/dev/null)" != "$inode" ]; do
        kill -0 "$1" 2>/dev/null || return 1
        sleep 0.01
    done
}
output_files() { if [ "$1" = sd2 ]; then echo "$2/$3.sd2 $2/._$3.sd2"; else echo "$2/$3.$1"; fi; }
ours_left() { ls -A "$1" | grep -e '^\.qora-' -e '^\._\.qora-'; }

# a signal removes only what this process made: an output that another
# program finished meanwhile under the same name stays
ffmpeg -v error -f lavfi -i "sine=frequency=440:duration=0.5" -ac 2 -c:a pcm_s16le short.wav
# an output under a name of the kind given to files in passing, which the
# next conversion there would clear away, is refused before anything is made
err=$("$qoraconv" convert short.wav -o ".qora-0123456789abcdef.wav" 2>&1 >/dev/null); status=$?
check "an output named as a file in passing: refused" test $status -eq 1
check "an output named as a file in passing: says why" contains "$err" "files in passing"
check "an output named as a file in passing: nothing made" test ! -e ".qora-0123456789abcdef.wav"

# a replaced output keeps the earlier file's mode, owner, group and extended
# attributes; another hard link keeps the earlier audio, and is named
for format in caf sd2 wav; do
    rm -rf kept && mkdir kept
    "$qoraconv" convert short.wav -o "kept/out.$format" -q >/dev/null 2>&1
    before=$(md5sum <"kept/out.$format")
    chmod 640 "kept/out.$format"
    ln "kept/out.$format" kept/other-link
    python3 -c 'import os, sys; os.setxattr(sys.argv[1], "user.origin", b"kept")' "kept/out.$format" 2>/dev/null
    xattr=$?
    owner=$(id -u):$(id -g)
    if [ "$(id -u)" -eq 0 ]; then chown 65534:65534 "kept/out.$format"; owner=65534:65534; fi
    err=$("$qoraconv" convert in16.wav -o "kept/out.$format" 2>&1 >/dev/null)
    check "a replaced $format output: its mode kept" test "$(stat -c %a "kept/out.$format")" = 640
    check "a replaced $format output: its owner and group kept" test "$(stat -c %u:%g "kept/out.$format")" = "$owner"
    if [ $xattr -eq 0 ]; then
        check "a replaced $format output: its extended attributes kept" \
            test "$(python3 -c 'import os, sys; print(os.getxattr(sys.argv[1], "user.origin").decode())' "kept/out.$format")" = kept
    else
        skip "a replaced $format output's extended attributes (the file system holds none)"
    fi
    check "a replaced $format output: the other link keeps the earlier audio" test "$(md5sum <kept/other-link)" = "$before"
    check "a replaced $format output: the other link is named" contains "$err" "other hard link, which keeps the earlier audio"
    check "a replaced $format output: the new audio at the name" complete "kept/out.$format" 88200
done

for format in caf sd2 wav; do
    rm -rf same && mkdir same
    hold_input held.wav
    "$qoraconv" convert held.wav -o "same/same-name.$format" -q >/dev/null 2>&1 &
    first=$!
    await_output $first same "same-name.$format"
    "$qoraconv" convert short.wav -o "same/same-name.$format" -q >/dev/null 2>&1
    second=$?
    kill -TERM $first; wait $first; first_status=$?
    release_input
    check "another's output under our name ($format): the other finishes" test $second -eq 0
    check "another's output under our name ($format): we stop with SIGTERM's status" test $first_status -eq 143
    if [ $format = wav ]; then
        check "another's output under our name ($format): it stays whole" test "$(soxi -s same/same-name.wav)" -eq 22050
    else
        check "another's output under our name ($format): it stays whole" complete "same/same-name.$format" 22050
    fi
    check "another's output under our name ($format): nothing of ours left" test -z "$(ours_left same)"
done

# stopped by a signal once a working file holds N bytes, N drawn from a
# generator whose seed is printed (QORACONV_TEST_SEED replays a run): every
# unfinished output removed, both files of an SD2 pair, and exactly the
# signal's status; what was finished stays whole. The held input keeps the
# conversion from ending first, however fast the machine.
seed=${QORACONV_TEST_SEED:-$(od -An -N2 -tu2 /dev/urandom | tr -d ' ')}
echo "the signal cases: seed $seed"
RANDOM=$seed
await_bytes() {  # await_bytes PID DIR N: false when PID ended first
    local size
    until size=$(stat -c %s "$2"/.qora-* 2>/dev/null | sort -n | tail -1) && [ "${size:-0}" -ge "$3" ]; do
        kill -0 "$1" 2>/dev/null || return 1
        sleep 0.01
    done
}
for run in 1 2 3 4 5 6 7 8; do
    signal=$([ $((run % 2)) -eq 0 ] && echo INT || echo TERM)
    expected=$([ "$signal" = INT ] && echo 130 || echo 143)
    # well within what the held head of long-a.wav (250000 frames) becomes
    # in whole reads: about 260 KB as IMA4, 980 KB as 16-bit PCM
    case $((run % 4)) in
        0) format=caf inputs=held.wav jobs=1 most=150000 ;;
        1) format=wav inputs=held.wav jobs=1 most=600000 ;;
        2) format=sd2 inputs="held.wav short.wav" jobs=2 most=600000 ;;
        3) format=caf inputs="held.wav short.wav" jobs=2 most=150000 ;;
    esac
    bytes=$(( (RANDOM * 32768 + RANDOM) % most + 1 ))
    name="SIG$signal at $bytes bytes ($format, -j $jobs)"
    rm -rf stopped && mkdir stopped
    hold_input held.wav
    # A background job of a script starts with SIGINT ignored, which qoraconv keeps.
    # shellcheck disable=SC2086
    env --default-signal=INT "$qoraconv" convert $inputs -d stopped --format $format -j $jobs -q >/dev/null 2>&1 3>&- &
    converting=$!
    if await_bytes $converting stopped $bytes; then
        kill -$signal $converting
        reached=true
    else
        reached=false
    fi
    wait $converting; status=$?
    release_input
    check "$name: the working file reached it" $reached
    clean=true
    for input in $inputs; do
        output=stopped/${input%.wav}.$format
        if [ $input = held.wav ]; then
            [ ! -e "$output" ] || clean=false
        elif [ -e "$output" ]; then
            complete "$output" 22050 || clean=false
        fi
        if [ $format = sd2 ]; then  # both files of the pair, or neither
            [ "$(test -e "$output" && echo yes)" = "$(test -e "stopped/._${input%.wav}.sd2" && echo yes)" ] || clean=false
        fi
    done
    [ -z "$(ours_left stopped)" ] || clean=false
    check "$name: the signal's status" test $status -eq $expected
    check "$name: nothing unfinished left" $clean
done

# a working file whose writer runs in another PID namespace (a container),
# one that keeps this one's /proc, or in a time namespace whose clock of
# process starts is shifted, is not cleared by a run there: the conversion
# that writes it finishes. Only the writer's lock tells a live file.
if unshare --pid --fork true 2>/dev/null && unshare --time --boottime 86400 --fork true 2>/dev/null; then
    for namespace in "--pid --fork --mount-proc" "--pid --fork" "--time --boottime 86400 --fork"; do
        for format in caf sd2; do
            rm -rf unseen && mkdir unseen
            hold_input held.wav
            "$qoraconv" convert held.wav -o "unseen/held.$format" -q >/dev/null 2>unseen.err 3>&- &
            first=$!
            await_output $first unseen "held.$format"
            # shellcheck disable=SC2086
            unshare $namespace "$qoraconv" convert short.wav -o "unseen/other.$format" -q >/dev/null 2>&1 3>&-
            release_input
            wait $first; status=$?
            what="a writer seen from unshare $namespace ($format)"
            check "$what: finishes" test $status -eq 0
            check "$what: no false reason" lacks "$(cat unseen.err)" "replaced by another program"
            check "$what: its output whole" \
                complete "unseen/held.$format" $(((1000000 - $(grep -obUa data long-a.wav | head -1 | cut -d: -f1) - 8) / 4))
            check "$what: nothing of ours left" test -z "$(ours_left unseen)"
        done
    done
else
    skip "writers in other PID and time namespaces (unshare --pid and --time need root)"
fi

# --no-clobber: an output another program makes while ours is converted
# stays, and ours is not put over it
for format in caf sd2 wav; do
    rm -rf no-clobber && mkdir no-clobber
    hold_input held.wav
    "$qoraconv" convert held.wav -o "no-clobber/theirs.$format" -n -q >/dev/null 2>no-clobber.err 3>&- &
    first=$!
    await_output $first no-clobber "theirs.$format"
    "$qoraconv" convert short.wav -o "no-clobber/theirs.$format" -q >/dev/null 2>&1 3>&-
    # shellcheck disable=SC2046
    theirs=$(cat $(output_files $format no-clobber theirs) | md5sum)
    release_input
    wait $first; status=$?
    check "-n and an output made meanwhile ($format): fails" test $status -eq 1
    check "-n and an output made meanwhile ($format): says why" contains "$(cat no-clobber.err)" "with --no-clobber it stays"
    # shellcheck disable=SC2046
    check "-n and an output made meanwhile ($format): it stays" \
        test "$(cat $(output_files $format no-clobber theirs) | md5sum)" = "$theirs"
    check "-n and an output made meanwhile ($format): nothing of ours left" test -z "$(ours_left no-clobber)"
done

# a write that fails for a reason only its errno gives (EIO, forced by a
# preloaded library) under a file-size limit it is nowhere near: that
# reason, never one guessed from the limit afterwards
for format in caf sd2 wav; do
    err=$( (ulimit -f 1000
        LD_PRELOAD=$failing_writes ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0 \
            "$qoraconv" convert short.wav -o "eio.$format") 2>&1 >/dev/null); status=$?
    check "a write failing with EIO ($format): fails" test $status -eq 1
    check "a write failing with EIO ($format): its errno's reason" contains "$err" "Input/output error"
    check "a write failing with EIO ($format): no guessed reason" lacks "$err" "file-size limit"
    check "a write failing with EIO ($format): nothing left" test -z "$(ours_left .)" -a ! -e "eio.$format"
done

# an earlier output stays, byte for byte and both files of an SD2 pair,
# when a conversion over it fails or is stopped (a file-size limit, a full
# disk, SIGINT, SIGTERM, SIGKILL); only what a killed conversion wrote under
# a name of its own is left, and the next run clears it away
mounted=
if [ "$(id -u)" -eq 0 ] && mkdir full && mount -t tmpfs -o size=1m tmpfs full 2>/dev/null; then
    mounted=full
else
    skip "a full disk (cannot mount a small tmpfs: not root)"
fi
for format in caf sd2 wav; do
    for stop in limit full INT TERM KILL; do
        [ $stop = full ] && [ -z "$mounted" ] && continue
        dir=kept-$format-$stop
        [ $stop = full ] && dir=$mounted/$format
        rm -rf "$dir" && mkdir "$dir"
        "$qoraconv" convert short.wav -o "$dir/keep.$format" -q >/dev/null 2>&1
        # shellcheck disable=SC2046
        before=$(cat $(output_files $format "$dir" keep) | md5sum)
        case $stop in
            limit)
                err=$( (ulimit -f 200; "$qoraconv" convert long.wav -o "$dir/keep.$format") 2>&1 >/dev/null); status=$?
                expected=1 reason="the file-size limit was reached" ;;
            full)
                err=$("$qoraconv" convert long-a.wav -o "$dir/keep.$format" 2>&1 >/dev/null); status=$?
                expected=1 reason="failed: the disk is full" ;;
            *)
                hold_input held.wav
                env --default-signal=INT "$qoraconv" convert held.wav -o "$dir/keep.$format" -q >/dev/null 2>&1 &
                converting=$!
                await_output $converting "$dir" "keep.$format"
                kill -$stop $converting; wait $converting 2>/dev/null; status=$?
                release_input
                expected=$((128 + $(kill -l $stop))) err= reason= ;;
        esac
        check "$stop over an earlier $format: the status" test $status -eq $expected
        [ -n "$reason" ] && check "$stop over an earlier $format: says why" contains "$err" "$reason"
        # shellcheck disable=SC2046
        check "$stop over an earlier $format: it stays as it was" test "$(cat $(output_files $format "$dir" keep) | md5sum)" = "$before"
        if [ $stop = KILL ]; then
            check "$stop over an earlier $format: only a name of our own left" \
                test "$(ls -A "$dir" | grep -v -x -e keep.$format -e ._keep.$format | grep -vc '^\.qora-\|^\._\.qora-')" -eq 0
            "$qoraconv" convert short.wav -o "$dir/next.$format" -q >/dev/null 2>&1
            check "$stop over an earlier $format: the next run clears what it left" test -z "$(ours_left "$dir")"
        else
            check "$stop over an earlier $format: nothing of ours left" test -z "$(ours_left "$dir")"
        fi
    done
done
[ -n "$mounted" ] && umount "$mounted"

# another program's lock on the output directory holds nothing up: no
# conversion takes or waits for a lock of its directory (the shell holds it
# on descriptor 4); a bound only against a hang, far beyond any machine's time
mkdir locked
exec 4<locked && flock 4
timeout 300 "$qoraconv" convert short.wav -d locked --format caf -q >/dev/null 2>&1; status=$?
exec 4<&-
check "a directory another program has locked: written regardless" test $status -eq 0 -a -s locked/short.caf
check "a directory another program has locked: nothing of ours left" test -z "$(ours_left locked)"

# a closed standard output: the batch finishes and ends quietly, as a
# program ended by SIGPIPE; list and info into a full disk fail and say so
mkdir many many-out
ffmpeg -v error -f lavfi -i "sine=frequency=440:duration=0.2" -c:a pcm_s16le many/x.wav
for i in $(seq 1 40); do cp many/x.wav "many/f$i.wav"; done
# The pipe's reader is gone before the batch begins: a reader that closes
# later may not run before the batch has written all it writes.
mkfifo closed-pipe
exec 6<>closed-pipe 7>closed-pipe 6<&-
"$qoraconv" convert many/*.wav -d many-out --format caf -j 1 2>pipe-err >&7 7>&-
status=$?
exec 7>&-
check "a closed pipe: the status of SIGPIPE" test "$status" -eq 141
check "a closed pipe: no message but what was written" test -z "$(grep -v '^wrote ' pipe-err)"
check "a closed pipe: every file converted" test "$(ls many-out/*.caf | wc -l)" -eq 41
all_complete=true
for output in many-out/*.caf; do complete "$output" 8820 || all_complete=false; done
check "a closed pipe: every file whole" $all_complete
for command in "list" "info out.caf" "convert in16.wav -o full.caf"; do
    # shellcheck disable=SC2086
    err=$("$qoraconv" $command 2>&1 >/dev/full); status=$?
    check "$command into a full disk fails" test $status -eq 1
    check "$command into a full disk says so" contains "$err" "writing to standard output failed"
    # the plug-in's own lines fail inside its printf, which keeps no reason
    [ "${command%% *}" = convert ] ||
        check "$command into a full disk says why, as a conversion does" contains "$err" "failed: the disk is full"
done

# reading back what the plug-in writes: SD2 sample for sample; CAF as ffmpeg
# decodes it, cut to the exact length, for 1 and 2 channels; as the tests'
# reference decoder does for 3 and 6, which ffmpeg does not read
"$qoraconv" convert out.sd2 -o sd2-back.wav -q >/dev/null 2>&1
check "SD2 16-bit read back exactly" cmp -s <(samples16 sd2-back.wav) <(samples16 in16.wav)
"$qoraconv" convert in24.sd2 -o sd2-back24.flac -q >/dev/null 2>&1
check "SD2 24-bit read back exactly" \
    cmp -s <(ffmpeg -v error -i sd2-back24.flac -f s24le -) <(ffmpeg -v error -i in24.wav -f s24le -)
for channels in 1 2 3 6; do
    sox -n -r 44100 -b 16 -c "$channels" "ch$channels.wav" synth 3 sine 440 sine 660 sine 100 sine 1000 pinknoise
    "$qoraconv" convert "ch$channels.wav" -o "ch$channels.caf" -q >/dev/null 2>&1
    "$qoraconv" convert "ch$channels.caf" -o "ch$channels-back.wav" -q >/dev/null 2>&1
    check "CAF $channels channels: read back to the exact length" test "$(soxi -s "ch$channels-back.wav")" -eq 132300
    if [ "$channels" -le 2 ]; then
        check "CAF $channels channels: read back as ffmpeg decodes it" \
            cmp -s <(samples16 "ch$channels-back.wav") <(samples16 "ch$channels.caf" | head -c $((132300 * 2 * channels)))
    fi
    check "CAF $channels channels: read back as the reference decoder decodes it" \
        cmp -s <(samples16 "ch$channels-back.wav") <("$reference_decode" "ch$channels.caf")
done
# an unfinished CAF (data size -1, cut inside a packet): its whole packets
cp ch2.caf cut.caf
data_at=$(grep -obUa data cut.caf | head -1 | cut -d: -f1)
printf '\377\377\377\377\377\377\377\377' | dd of=cut.caf bs=1 seek=$((data_at + 4)) conv=notrunc status=none
truncate -s $(($(stat -c %s cut.caf) - 100)) cut.caf
check "info counts an unfinished CAF's whole packets" test "$(frames_of cut.caf)" -eq $((132300 / 64 * 64 - 64))
"$qoraconv" convert cut.caf -o cut.wav -q >/dev/null 2>&1
check "an unfinished CAF reads back to its last whole packet" test "$(soxi -s cut.wav)" -eq $((132300 / 64 * 64 - 64))
check "an unfinished CAF reads back as the finished one begins" \
    cmp -s <(samples16 cut.wav) <("$reference_decode" ch2.caf | head -c $((2 * 2 * (132300 / 64 * 64 - 64))))
# an unfinished CAF whose packet table counts the frames its writer accepted
# (as the plug-in keeps it while writing): read to that count
cp ch2.caf open.caf
printf '\377\377\377\377\377\377\377\377' | dd of=open.caf bs=1 seek=$((data_at + 4)) conv=notrunc status=none
check "info counts an unfinished CAF's frames as its packet table does" test "$(frames_of open.caf)" -eq 132300
"$qoraconv" convert open.caf -o open.wav -q >/dev/null 2>&1
check "an unfinished CAF reads back to the frames its packet table counts" test "$(soxi -s open.wav)" -eq 132300

# a stream description that promises packets of no bytes for 2^31 channels
# (2^31 times 34 bytes is 0 in 32 bits): refused, never a crash
cp ch2.caf bad-desc.caf
desc_at=$(grep -obUa desc bad-desc.caf | head -1 | cut -d: -f1)
printf '\0\0\0\0' | dd of=bad-desc.caf bs=1 seek=$((desc_at + 12 + 16)) conv=notrunc status=none
printf '\200\0\0\0' | dd of=bad-desc.caf bs=1 seek=$((desc_at + 12 + 24)) conv=notrunc status=none
err=$("$qoraconv" convert bad-desc.caf -o bad-desc.wav 2>&1 >/dev/null); status=$?
check "a CAF of 2^31 channels in packets of 0 bytes: fails with 1" test $status -eq 1
check "a CAF of 2^31 channels in packets of 0 bytes: says why" \
    contains "$err" "cannot read input 'bad-desc.caf': it holds 2147483648 channels; qoraconv reads at most 1024"
check "a CAF of 2^31 channels in packets of 0 bytes: nothing written" test ! -e bad-desc.wav

# info on what is not ours: a PCM CAF by its codec, an SD2 with a bare
# resource fork, audio libsndfile reads, and files that hold no audio
check "info names a PCM CAF's codec" contains "$("$qoraconv" info song.caf)" "CAF, 16-bit integer PCM"
if command -v sndfile-convert >/dev/null; then
    sndfile-convert -pcm16 in16.wav bare.sd2
    check "info reads a bare resource fork" contains "$("$qoraconv" info bare.sd2)" "frames:    88200"
    "$qoraconv" convert bare.sd2 -o bare-back.wav -q >/dev/null 2>&1
    check "an SD2 with a bare resource fork reads back exactly" cmp -s <(samples16 bare-back.wav) <(samples16 in16.wav)
else
    skip "an SD2 with a bare resource fork (no sndfile-convert)"
fi
check "info on other audio says what it is" contains "$("$qoraconv" info in16.wav)" "WAV"
err=$("$qoraconv" info junk.wav 2>&1); status=$?
check "info on text fails" test $status -eq 1
check "info on text says what it is" contains "$err" "it is text"
check "info on a directory says what it is" contains "$("$qoraconv" info parallel 2>&1)" "is a directory"

# an SD2 pair whose resource fork gives a rate under 1 Hz (0.4): refused
# as it reads, never passed on as a rate of 0
cp out.sd2 slow.sd2 && cp ._out.sd2 ._slow.sd2
rate_at=$(grep -obUa '44100\.000000' ._slow.sd2 | head -1 | cut -d: -f1)
printf '0.4000000000' | dd of=._slow.sd2 bs=1 seek="$rate_at" conv=notrunc status=none
for output in slow.wav slow.caf; do
    err=$("$qoraconv" convert slow.sd2 -o $output 2>&1 >/dev/null); status=$?
    check "an SD2 of 0.4 Hz to $output: fails with 1" test $status -eq 1
    check "an SD2 of 0.4 Hz to $output: says why" contains "$err" "cannot read input 'slow.sd2': its rate of 0.4 Hz is none"
done

# an input cut short of what its header promises converts, with a warning
head -c 100000 in16.wav > cut-short.wav
err=$("$qoraconv" convert cut-short.wav -o cut-short.caf 2>&1 >/dev/null); status=$?
check "a cut-off input converts" test $status -eq 0
check "a cut-off input warns" contains "$err" "'cut-short.wav' is cut short"

# a libsndfile output replaces what stands at its name: a link is replaced,
# never written through, and another name of the same file keeps its bytes
cp in16.wav kept.wav
ln -s kept.wav through-link.wav
ln kept.wav hard-linked.wav
kept=$(md5sum <kept.wav)
for output in through-link.wav hard-linked.wav; do
    "$qoraconv" convert in.flac -o "$output" -q >/dev/null 2>&1; status=$?
    check "$output: converted" test $status -eq 0
    check "$output: a file of its own" test -f "$output" -a ! -L "$output" -a "$(stat -c %h "$output")" -eq 1
    check "$output: holds the new audio" cmp -s <(samples16 "$output") <(samples16 in.flac)
done
check "the linked file keeps its bytes" test "$(md5sum <kept.wav)" = "$kept"

# standard output: "-", or a name that leads to it, is written as a stream
# where the format can be, never replaced; a link is replaced only when it
# leads to a file
check "-o - streams AU" cmp -s <("$qoraconv" convert in16.wav -o - --format au 2>/dev/null | samples16 -) <(samples16 in16.wav)
check "-o /dev/stdout into a pipe streams FLAC" \
    cmp -s <("$qoraconv" convert in16.wav -o /dev/stdout --format flac 2>/dev/null | samples16 -) <(samples16 in16.wav)
"$qoraconv" convert in16.wav -o /dev/stdout --format wav >stdout.wav 2>/dev/null
check "-o /dev/stdout into a file writes WAV there" cmp -s <(samples16 stdout.wav) <(samples16 in16.wav)
# A link of our own to standard output stands for /dev/stdout, which a
# regression would replace for the whole machine.
ln -s /proc/self/fd/1 to-stdout
while IFS='|' read -r name arguments reason; do
    # shellcheck disable=SC2086
    err=$( { "$qoraconv" convert in16.wav $arguments 2>&3 | cat >/dev/null; exit "${PIPESTATUS[0]}"; } 3>&1); status=$?
    check "$name: refused" test $status -eq 1
    check "$name: says why" contains "$err" "$reason"
    check "$name: no false reason" lacks "$err" "disk is full"
done <<'CASES'
CAF to standard output|-o - --format caf|the plug-in writes caf only as a file
SD2 through a link to standard output|-o to-stdout --format sd2|the plug-in writes sd2 only as a file
CAF through a link to standard output|-o to-stdout --format caf|the plug-in writes caf only as a file
a link to a FIFO|-o link-to-fifo.caf|is a link to something that is not a regular file
a link to a FIFO (wav)|-o link-to-fifo.wav|is a link to something that is not a regular file
CASES
# WAV into a pipe, by a name that leads to standard output: its header says
# "to the end of the stream", and ffmpeg and sox read it whole
for reader in ffmpeg sox; do
    if [ $reader = ffmpeg ]; then read_back() { samples16 -; }; else read_back() { sox -V1 -t wav - -t s16 -; }; fi
    check "WAV into a pipe, read by $reader" \
        cmp -s <("$qoraconv" convert in16.wav -o /proc/self/fd/1 --format wav 2>/dev/null | read_back) <(samples16 in16.wav)
done
check "24-bit WAV of 6 channels into a pipe" \
    cmp -s <("$qoraconv" convert ch6.wav -b 24 -o - --format wav 2>/dev/null | ffmpeg -v error -i - -f s16le -) <(samples16 ch6.wav)
err=$( { "$qoraconv" convert in16.wav -o /proc/self/fd/1 --format aiff 2>&3 | cat >/dev/null; } 3>&1)
check "AIFF into a pipe: says why" contains "$err" "libsndfile cannot write aiff as a stream to a pipe"
check "AIFF into a pipe: no false reason" lacks "$err" "disk is full"
# a name that stands for another open descriptor (standard error, /dev/fd/N,
# /proc/self/fd/N), here a file: never replaced, as /dev/stderr would be
# for the whole machine
ln -s /proc/self/fd/2 to-stderr
while IFS='|' read -r name arguments; do
    # shellcheck disable=SC2086
    "$qoraconv" convert in16.wav $arguments 2>descriptor.err 3>descriptor.out; status=$?
    check "$name: refused" test $status -eq 1
    check "$name: says why" contains "$(cat descriptor.err)" "stands for an open descriptor"
done <<'CASES'
a link to standard error, a file|-o to-stderr --format wav
/proc/self/fd/3, a file|-o /proc/self/fd/3 --format wav
/dev/fd/3 for the plug-in, a file|-o /dev/fd/3 --format caf
CASES
check "a link to standard error stays a link" test -L to-stderr -a "$(readlink to-stderr)" = /proc/self/fd/2
# standard output a file opened for appending (>>), where every write goes
# to the end: WAV is streamed, never with its final header after the audio;
# a format whose header must be gone back to is refused
"$qoraconv" convert in16.wav -o - --format wav 2>/dev/null >>appended.wav
check "WAV appended (>>): the input's frames, no more" test "$(frames_of appended.wav)" = 88200
check "WAV appended (>>): the input's samples" cmp -s <(samples16 appended.wav) <(samples16 in16.wav)
err=$("$qoraconv" convert in16.wav -o - --format au 2>&1 >>appended.au); status=$?
check "AU appended (>>): refused" test $status -eq 1
check "AU appended (>>): says why" contains "$err" "opened for appending"
check "AU appended (>>): nothing written" test ! -s appended.au
check "/dev/stdout stays a link" test -L /dev/stdout
check "a link to standard output stays a link" test -L to-stdout -a ! -e ._to-stdout
check "no file named -" test ! -e ./-
check "the links to a FIFO stay" test -L link-to-fifo.caf -a -L link-to-fifo.wav -a -p fifo.caf

# names that are not UTF-8 (Latin-1) keep their own bytes, for every format;
# a directory the plug-in cannot be given such a name is refused up front
latin=$(printf 'caf\351')
cp in16.wav "$latin.wav"
for format in caf sd2 wav; do
    rm -rf latin && mkdir latin
    "$qoraconv" convert "$latin.wav" -d latin --format $format -q >/dev/null 2>&1; status=$?
    check "a Latin-1 name ($format): converted" test $status -eq 0
    # shellcheck disable=SC2046
    check "a Latin-1 name ($format): under its own bytes, nothing else" \
        test "$(ls -A latin | LC_ALL=C sort | paste -sd' ')" = "$(basename -a $(output_files $format . "$latin") | LC_ALL=C sort | paste -sd' ')"
    if [ $format = wav ]; then
        check "a Latin-1 name ($format): holds the audio" cmp -s <(samples16 "latin/$latin.wav") <(samples16 in16.wav)
    else
        check "a Latin-1 name ($format): holds the audio" complete "latin/$latin.$format" 88200
    fi
done
mkdir "$latin-dir"
err=$("$qoraconv" convert in16.wav -d "$latin-dir" --format caf 2>&1 >/dev/null); status=$?
check "a Latin-1 directory for the plug-in: refused" test $status -eq 1
check "a Latin-1 directory for the plug-in: says why" contains "$err" "is not valid UTF-8"
check "a Latin-1 directory for the plug-in: nothing left" test -z "$(ls -A "$latin-dir")"

# messages that are true: an intact MP3 (no length header) is not "cut
# short"; an immutable output cannot be replaced; one over is one sample
ffmpeg -v error -f lavfi -i "sine=frequency=440:duration=2" -ac 2 -c:a libmp3lame -write_xing 0 plain.mp3
err=$("$qoraconv" convert plain.mp3 -o plain.wav 2>&1 >/dev/null); status=$?
check "an MP3 without a length header: converted" test $status -eq 0
check "an MP3 without a length header: no warning" lacks "$err" "cut short"
ffmpeg -v error -f lavfi -i "aevalsrc='if(eq(n,100),1.5,0.25)':s=44100:d=0.1" -c:a pcm_f32le one-over.wav
check "one over is one sample" contains "$("$qoraconv" convert one-over.wav -o one-over.sd2 2>&1 >/dev/null)" \
    "1 sample of 'one-over.wav' lay beyond full scale and was clipped"
err=$("$qoraconv" convert in16.wav -o x.caf -d . 2>&1 >/dev/null)
check "-o with -d for one input: the true usage error" lacks "$err" "several inputs"
ffmpeg -v error -f lavfi -i "sine=duration=0.00005" -ac 2 -c:a pcm_s16le two-frames.wav
"$qoraconv" convert two-frames.wav -o two-frames.sd2 -q >/dev/null 2>&1
check "info says libsndfile opens no SD2 under 12 bytes" \
    contains "$("$qoraconv" info two-frames.sd2)" "libsndfile opens no SD2 file of fewer than 12 bytes"
if [ "$(id -u)" -eq 0 ] && cp in16.wav immutable.caf && chattr +i immutable.caf 2>/dev/null; then
    err=$("$qoraconv" convert in16.wav -o immutable.caf 2>&1 >/dev/null); status=$?
    chattr -i immutable.caf
    check "an immutable output: fails" test $status -eq 1
    check "an immutable output: says why" contains "$err" "'$work/immutable.caf' cannot be replaced (Operation not permitted)"
    check "an immutable output: nothing of ours left" test -z "$(ours_left .)"
else
    skip "an immutable output (chattr +i needs root and a file system that has it)"
fi
# one rule for the directory named for outputs: demo and -d make it
"$qoraconv" convert in16.wav -d made/by/convert --format caf -q >/dev/null 2>&1
check "convert -d makes its directory" complete made/by/convert/in16.caf 88200

# the conventions of command-line tools
cp in16.wav ./-dash.wav
while IFS='|' read -r name arguments output; do
    rm -f -- "$output"
    # shellcheck disable=SC2086
    "$qoraconv" $arguments >/dev/null 2>&1; status=$?
    check "$name: accepted" test $status -eq 0
    check "$name: writes $output" test -s "$output"
done <<'EOF'
--format=caf|convert in16.wav --format=caf -d collide|collide/in16.caf
-j4 and --format CAF|convert parallel/in1.wav parallel/in2.wav -j4 --format CAF|parallel/in2.caf
-- before a name starting with -|convert --format sd2 -- -dash.wav|-dash.sd2
-o taking a name starting with -|convert in16.wav -o -dash-out.caf|-dash-out.caf
-d taking a name starting with -|convert in16.wav -d -dash-dir --format caf|-dash-dir/in16.caf
an upper-case extension|convert in16.wav -o UPPER.CAF|UPPER.CAF
a libsndfile format by extension|convert out.caf -o decoded.w64|decoded.w64
EOF
check "help is --help" test "$("$qoraconv" help)" = "$("$qoraconv" --help)"
check "help convert is convert --help" test "$("$qoraconv" help convert)" = "$("$qoraconv" convert --help)"
check "help convert is convert's alone" test "$("$qoraconv" help convert | grep -c '^usage: qoraconv')" -eq 1
check "help convert names -b" contains "$("$qoraconv" help convert)" "--bits BITS"
# short options combined as getopt allows
touch -d '2001-01-01' out.caf
err=$("$qoraconv" convert in16.wav -o out.caf -nq 2>&1 >/dev/null); status=$?
check "-nq: accepted" test $status -eq 0
check "-nq: no clobbering" test "$(stat -c %Y out.caf)" = "$(date -d 2001-01-01 +%s)"
check "-nq: quiet" test -z "$err"
# info on several files: each in turn, and a failure among them fails
out=$("$qoraconv" info out.caf out.sd2 missing.caf 2>/dev/null); status=$?
check "info on several files: each shown" test "$(grep -c '^file:' <<<"$out")" -eq 2
check "info on several files: a missing one fails" test $status -eq 1
# -b: the output's sample size; narrower, dithered (below) or with
# --no-dither rounded to the nearest step as ffmpeg does
while IFS='|' read -r input bits output expected; do
    "$qoraconv" convert "$input" -b "$bits" -o "$output" -q >/dev/null 2>&1
    check "-b $bits: $input to $output" contains "$("$qoraconv" info "$output")" "$expected"
done <<'CASES'
float.wav|16|bits-float16.sd2|SD2, 16-bit
in16.wav|24|bits-16to24.sd2|SD2, 24-bit
in24.wav|8|bits-24to8.wav|Unsigned 8 bit
CASES
"$qoraconv" convert float.wav -b 16 --no-dither -o bits-float16-rounded.sd2 -q >/dev/null 2>&1
check "-b 16 --no-dither from float as ffmpeg rounds" \
    cmp -s <(ffmpeg -v error -f s16be -ar 44100 -ac 1 -i bits-float16-rounded.sd2 -f s16le -) <(ffmpeg -v error -i float.wav -f s16le -)
check "-b 24 from 16-bit is exact" \
    cmp -s <(ffmpeg -v error -f s24be -ar 44100 -ac 2 -i bits-16to24.sd2 -f s16le -) <(samples16 in16.wav)
# -b float: floating point as it is stored, overs and all; integer exactly
err=$("$qoraconv" convert over.wav -b float -o over-float.wav 2>&1 >/dev/null)
check "-b float keeps floating point as it is" \
    cmp -s <(ffmpeg -v error -i over-float.wav -f f32le -) <(ffmpeg -v error -i over.wav -f f32le -)
check "-b float clips nothing" lacks "$err" "clipped"
"$qoraconv" convert in16.wav --bits=float -o - --format wav 2>/dev/null >int-float.wav
check "-b float from 16-bit is exact" cmp -s <(samples16 int-float.wav) <(samples16 in16.wav)
"$qoraconv" convert in16.wav -b float -o float.caf >/dev/null 2>&1
check "-b float for the plug-in: a usage error" test $? -eq 2
err=$("$qoraconv" convert in16.wav -b float -o float.flac 2>&1 >/dev/null)
check "-b float where the format has none: says so" contains "$err" "libsndfile stores no 2 channels of floating point"
# an asked size is written in that size or not at all: FLAC holds no 32-bit
err=$("$qoraconv" convert in16.wav -b 32 -o bits32.flac 2>&1 >/dev/null); status=$?
check "-b 32 where the format has none: fails" test $status -eq 1
check "-b 32 where the format has none: says so" contains "$err" "libsndfile stores no 2 channels of 32-bit integer PCM"
check "-b 32 where the format has none: nothing written" test ! -e bits32.flac
# Processing on the way: -r, -c, --start/--duration, dither, MP3 and Opus.
frames() { soxi -s "$1"; }
differ() { ! cmp -s "$1" "$2"; }
# -r: exactly round(frames × new / old) frames, for a table of rates
sox -r 44100 -n -b 16 -c 1 odd.wav synth 1001s sine 440  # a rate before -n: made at it, not resampled
while IFS='|' read -r input rate expected; do
    "$qoraconv" convert "$input" -r "$rate" -o "rate-$rate-$input" -q >/dev/null 2>&1
    check "-r $rate: $input has $expected frames" test "$(frames "rate-$rate-$input")" = "$expected"
    check "-r $rate: $input is at $rate Hz" test "$(soxi -r "rate-$rate-$input")" = "$rate"
done <<'CASES'
in16.wav|48000|96000
in16.wav|22050|44100
in16.wav|8000|16000
odd.wav|48000|1090
odd.wav|96000|2179
CASES
# a 15 kHz tone at 48 kHz to 22.05 kHz is removed, not folded to 7.05 kHz
sox -n -r 48000 -b 24 -c 1 tone15k.wav synth 2 sine 15000 gain -1
"$qoraconv" convert tone15k.wav -r 22050 -o tone15k-22k.wav -q >/dev/null 2>&1
check "15 kHz to 22.05 kHz: gone (all of it below -120 dBFS)" \
    awk -v l="$(sox tone15k-22k.wav -n trim 0.25 1.5 stats 2>&1 | awk '/^RMS lev dB/ {print $4}')" 'BEGIN { exit !(l < -120) }'
check "15 kHz to 22.05 kHz: nothing near 7.05 kHz (below -130 dBFS)" \
    awk -v l="$(sox tone15k-22k.wav -n trim 0.25 1.5 sinc 6.8k-7.3k stats 2>&1 | awk '/^RMS lev dB/ {print $4}')" 'BEGIN { exit !(l < -130) }'
# the pass band keeps a tone's level
sox -n -r 44100 -b 24 -c 1 tone10k.wav synth 2 sine 10000 gain -6
"$qoraconv" convert tone10k.wav -r 48000 -o tone10k-48k.wav -q >/dev/null 2>&1
check "10 kHz to 48 kHz keeps its level within 0.01 dB" \
    within "$(sox tone10k-48k.wav -n trim 0.25 1.5 stats 2>&1 | awk '/^RMS lev dB/ {print $4}')" \
    "$(sox tone10k.wav -n trim 0.25 1.5 stats 2>&1 | awk '/^RMS lev dB/ {print $4}')" 0.01
# a full-scale square wave rings past full scale when resampled: clipped
# and counted in integers, kept in floating point
sox -r 48000 -n -b 16 square.wav synth 1 square 1000 2>/dev/null
err=$("$qoraconv" convert square.wav -r 44100 -o square-44k.wav 2>&1 >/dev/null)
check "-r: overs of a square wave are clipped and said" contains "$err" "lay beyond full scale and were clipped"
err=$("$qoraconv" convert square.wav -r 44100 -b float -o square-44k-float.wav 2>&1 >/dev/null)
check "-r -b float: the overs are kept" lacks "$err" "clipped"
check "-r -b float: the overs are there" python3 -c '
import struct, sys
data = sys.stdin.buffer.read()
assert max(abs(v) for v in struct.unpack("<%df" % (len(data) // 4), data)) > 1.0
' < <(ffmpeg -v error -i square-44k-float.wav -f f32le -)
# -c: 1 is the average, 2 from 1 are copies, 2 from 5.1 the documented mix
sox -n -r 44100 -b 16 -c 1 mono.wav synth 1 sine 500 gain -6
"$qoraconv" convert mono.wav -c 2 -o mono-2.wav -q >/dev/null 2>&1
check "-c 2 from mono: two channels" test "$(soxi -c mono-2.wav)" = 2
for channel in 1 2; do
    check "-c 2 from mono: channel $channel is the input, bit for bit" \
        cmp -s <(sox mono-2.wav -t s16 - remix $channel) <(sox mono.wav -t s16 -)
done
ffmpeg -v error -f lavfi -i "aevalsrc=0.5*sin(2*PI*500*t)|-0.5*sin(2*PI*500*t):s=44100:d=1" -c:a pcm_s16le opposite.wav
"$qoraconv" convert opposite.wav -c 1 --no-dither -o opposite-1.wav -q >/dev/null 2>&1
check "-c 1: the average of opposite channels is silence" \
    test "$(sox opposite-1.wav -n stats 2>&1 | awk '/^Pk lev dB/ {print $4}')" = -inf
sox -n -r 48000 -b 24 -c 6 centre.wav synth 1 sine 1000 gain -1 remix 0 0 1 0 0 0
"$qoraconv" convert centre.wav -c 2 -o centre-2.wav -q >/dev/null 2>&1
check "-c 2 from 5.1: the centre 10.67 dB down in each side" within \
    "$(sox centre-2.wav -n remix 1 stats 2>&1 | awk '/^RMS lev dB/ {print $4}')" \
    "$(sox centre.wav -n remix 3 stats 2>&1 | awk '/^RMS lev dB/ {print $4}' | awk '{print $1 - 10.666}')" 0.02
# ... the mix ffmpeg's -ac 2 makes of 5.1, to a step of 24 bits
sox -r 48000 -n -b 24 -c 6 six.wav synth 1 sine 300 sine 500 sine 700 sine 900 sine 1100 sine 1300 gain -12
"$qoraconv" convert six.wav -c 2 --no-dither -o six-2.wav -q >/dev/null 2>&1
ffmpeg -v error -i six.wav -ac 2 -c:a pcm_s24le six-2-ffmpeg.wav
check "-c 2 from 5.1: ffmpeg's -ac 2 within one step" python3 -c '
import struct, subprocess, sys
def samples(name):
    data = subprocess.run(["ffmpeg", "-v", "error", "-i", name, "-f", "s32le", "-"], capture_output=True).stdout
    return struct.unpack("<%di" % (len(data) // 4), data)
ours, theirs = samples(sys.argv[1]), samples(sys.argv[2])
assert len(ours) == len(theirs) == 96000 and max(abs(a - b) for a, b in zip(ours, theirs)) <= 256
' six-2.wav six-2-ffmpeg.wav
sox -n -r 44100 -b 16 -c 4 quad.wav synth 0.1 sine 500
err=$("$qoraconv" convert quad.wav -c 2 -o quad-2.wav 2>&1 >/dev/null); status=$?
check "-c 2 from 4 channels: fails" test $status -eq 1
check "-c 2 from 4 channels: says why" contains "$err" "no mix of 4 channels into 2"
check "-c 2 from 4 channels: nothing written" test ! -e quad-2.wav
"$qoraconv" convert mono.wav quad.wav -c 2 -f wav -d mixes -q >/dev/null 2>&1; status=$?
check "-c 2 with a 4-channel input among others: fails" test $status -eq 1
check "-c 2 with a 4-channel input among others: nothing made, before any is written" test ! -e mixes
# --start and --duration, exact to the frame, in either spelling
while IFS='|' read -r options first count; do
    # shellcheck disable=SC2086
    "$qoraconv" convert in16.wav $options -o trim.wav -q >/dev/null 2>&1; status=$?
    check "$options: converted" test $status -eq 0
    check "$options: $count frames" test "$(frames trim.wav)" = "$count"
    if [ "$count" -gt 0 ]; then
        check "$options: the input's frames from $first" \
            cmp -s <(sox trim.wav -t s16 -) <(sox in16.wav -t s16 - trim "${first}s" "${count}s")
    fi
done <<'CASES'
--start 0.5 --duration 0.25|22050|11025
--start 0:00:01.5|66150|22050
--start 0.0000114 --duration 0:01|1|44100
--duration 1:00|0|88200
--start 10|0|0
--duration 0|0|0
CASES
while IFS='|' read -r name arguments reason; do
    # shellcheck disable=SC2086
    err=$("$qoraconv" convert in16.wav $arguments -o refused.wav 2>&1 >/dev/null); status=$?
    check "$name: usage error" test $status -eq 2
    check "$name: says why" contains "$err" "$reason"
done <<'CASES'
--start of no time|--start 1:75|minutes and seconds after a colon
--duration of no time|--duration 1.5s|is no time
a rate below the range|-r 999|from 1000 to 768000
a rate that is no number|--rate fast|from 1000 to 768000
three channels|-c 3|takes 1 (the channels' average) or 2
CASES
check "refused processing writes nothing" test ! -e refused.wav
# dither: only where bits are dropped, the same each time, --no-dither rounds
"$qoraconv" convert in24.wav -b 16 -o dither-a.wav -q >/dev/null 2>&1
"$qoraconv" convert in24.wav -b 16 -o dither-b.wav -q >/dev/null 2>&1
"$qoraconv" convert in24.wav -b 16 --no-dither -o dither-none.wav -q >/dev/null 2>&1
check "24 to 16 bits: the same output each time" cmp -s dither-a.wav dither-b.wav
check "24 to 16 bits: --no-dither rounds as ffmpeg does" \
    cmp -s <(samples16 dither-none.wav) <(ffmpeg -v error -i in24.wav -f s16le -)
check "24 to 16 bits: dithered, within one step of rounding" python3 -c '
import sys
a, b = (open(n, "rb").read() for n in sys.argv[1:])
x = [int.from_bytes(a[i:i + 2], "little", signed=True) for i in range(0, len(a), 2)]
y = [int.from_bytes(b[i:i + 2], "little", signed=True) for i in range(0, len(b), 2)]
moved = sum(p != q for p, q in zip(x, y))
assert len(x) == len(y) and max(abs(p - q) for p, q in zip(x, y)) <= 1 and moved > len(x) // 5, moved
' <(samples16 dither-a.wav) <(samples16 dither-none.wav)
"$qoraconv" convert in24.wav -o dither.caf -q >/dev/null 2>&1
"$qoraconv" convert in24.wav --no-dither -o dither-none.caf -q >/dev/null 2>&1
check "24 bits to CAF: dithered to the encoder's 16" differ dither.caf dither-none.caf
"$qoraconv" convert in16.wav -o plain.caf -q >/dev/null 2>&1
"$qoraconv" convert in16.wav --no-dither -o plain-none.caf -q >/dev/null 2>&1
check "16 bits to CAF: nothing dropped, nothing dithered" cmp -s plain.caf plain-none.caf
"$qoraconv" convert in16.wav --start 0 -o plain-start.caf -q >/dev/null 2>&1
check "--start 0 leaves the output as it was" cmp -s plain.caf plain-start.caf
# MP3 and Opus, where libsndfile writes them, read back by ffmpeg
sox -n -r 48000 -b 16 -c 2 tone48.wav synth 2 sine 1000 gain -6
for format in mp3 opus; do
    err=$("$qoraconv" convert tone48.wav -o "coded.$format" 2>&1 >/dev/null); status=$?
    if [ $status -eq 2 ] && contains "$err" "no format '$format'"; then
        skip "$format output: the installed libsndfile does not write it"
        continue
    fi
    check "$format: written" test $status -eq 0
    check "$format: ffmpeg reads it as $format" \
        test "$(ffprobe -v error -show_entries stream=codec_name -of csv=p=0 "coded.$format")" = "$format"
    ffmpeg -v error -i "coded.$format" -ar 48000 "coded-$format.wav"
    check "$format: the tone's level within 0.5 dB" within \
        "$(sox "coded-$format.wav" -n trim 0.25 1.5 stats 2>&1 | awk '/^RMS lev dB/ {print $4}')" \
        "$(sox tone48.wav -n trim 0.25 1.5 stats 2>&1 | awk '/^RMS lev dB/ {print $4}')" 0.5
    # libsndfile's own decoding, through qoraconv, back at 48 kHz
    "$qoraconv" convert coded."$format" -r 48000 -o "coded-$format-back.wav" -q >/dev/null 2>&1
    check "$format: libsndfile reads it back at the tone's level within 0.5 dB" within \
        "$(sox "coded-$format-back.wav" -n trim 0.25 1.5 stats 2>&1 | awk '/^RMS lev dB/ {print $4}')" \
        "$(sox tone48.wav -n trim 0.25 1.5 stats 2>&1 | awk '/^RMS lev dB/ {print $4}')" 0.5
    err=$("$qoraconv" convert tone48.wav -b 16 -o "coded-b.$format" 2>&1 >/dev/null); status=$?
    check "$format with -b: usage error" test $status -eq 2
    check "$format with -b: says why" contains "$err" "no sample size to choose"
done
err=$("$qoraconv" convert in16.wav -o rate.opus 2>&1 >/dev/null)
if contains "$err" "no format"; then
    skip "Opus at 44.1 kHz refused (no Opus here)"
else
    check "Opus at 44.1 kHz: refused, naming -r" contains "$err" "ask for one with -r"
    "$qoraconv" convert in16.wav -r 48000 -o rate.opus -q >/dev/null 2>&1
    check "Opus from 44.1 kHz with -r 48000: written" test -s rate.opus
fi
while IFS='|' read -r name arguments; do
    # shellcheck disable=SC2086
    "$qoraconv" $arguments >/dev/null 2>&1; status=$?
    check "$name: usage error" test $status -eq 2
done <<'EOF'
an extra argument to list|list extra
-b of no size|convert in16.wav -b 12 -o b.wav
help on no command|help bogus
extension and format disagree|convert in16.wav -o disagree.caf --format sd2
an unknown option|convert in16.wav --bogus
-j without a number|convert in16.wav -j x --format caf
EOF
check "a refused disagreement writes nothing" test ! -e disagree.caf
# every command refuses the options it does not take, each usage error says
# what was meant, and nothing is made: not even a directory
while IFS='|' read -r name arguments reason; do
    rm -rf made-by-usage
    # shellcheck disable=SC2086
    err=$("$qoraconv" $arguments 2>&1 >/dev/null); status=$?
    check "$name: usage error" test $status -eq 2
    check "$name: says why" contains "$err" "$reason"
    check "$name: makes nothing" test ! -e made-by-usage
done <<'EOF'
info with -q|info -q out.caf|info takes no option -q
info with -j4|info -j4 out.caf|info takes no option -j
info with --format|info --format caf out.caf|info takes no option --format
list with -n|list -n|list takes no option -n
demo with -o|demo -o x made-by-usage|demo takes no option -o
help with -q|help -q|help takes no option -q
-j beyond its range|convert in16.wav -j 5000 -d made-by-usage -f caf|-j takes a number of files from 1 to 4096
-j of none|convert in16.wav -j0 -d made-by-usage -f caf|from 1 to 4096
one dash for --version|-version|did you mean --version?
one dash for --bits|convert in16.wav -bits 16 -d made-by-usage|did you mean --bits?
a value for a flag|convert in16.wav --quiet=yes -d made-by-usage -f caf|--quiet takes no value
an ambiguous beginning|convert in16.wav --no -d made-by-usage -f caf|--no is ambiguous
an unknown short option among others|convert in16.wav -nx -d made-by-usage -f caf|unknown option -x
a missing value|convert in16.wav -d made-by-usage -f|-f needs a value
demo with an unknown format|demo --format xyz made-by-usage|no format 'xyz'
EOF
# the short and shortened forms getopt_long reads
rm -f short-f.caf
"$qoraconv" convert in16.wav -f caf -o short-f.caf -q >/dev/null 2>&1
check "-f is --format" complete short-f.caf 88200
rm -f short-f.caf
"$qoraconv" convert in16.wav --form=caf -o short-f.caf -q >/dev/null 2>&1
check "--form is --format" complete short-f.caf 88200
"$qoraconv" convert in16.wav -q -o -version.wav >/dev/null 2>&1
check "-o takes a word like -version" test $? -eq 0 -a -s ./-version.wav
touch -d '2001-01-01' out.caf
err=$("$qoraconv" convert in16.wav -o out.caf -n 2>&1 >/dev/null); status=$?
check "--no-clobber skips an existing output" test $status -eq 0 -a "$(stat -c %Y out.caf)" = "$(date -d 2001-01-01 +%s)"
check "--no-clobber says so" contains "$err" "exists: skipped"
# an SD2 resource fork alone is part of the output too
echo theirs >._fork-alone.sd2
err=$("$qoraconv" convert in16.wav -o fork-alone.sd2 -n 2>&1 >/dev/null); status=$?
check "-n and an SD2 resource fork alone: skipped" test $status -eq 0 -a ! -e fork-alone.sd2
check "-n and an SD2 resource fork alone: it stays" test "$(cat ._fork-alone.sd2)" = theirs
check "-n and an SD2 resource fork alone: says so" contains "$err" "._fork-alone.sd2' exists: skipped"
"$qoraconv" convert in16.wav -o out.caf -q >/dev/null 2>&1
check "overwriting stays the default" test "$(stat -c %Y out.caf)" != "$(date -d 2001-01-01 +%s)"
# on a terminal the plug-in's lines stay off it unless --verbose asks for
# them, with or without --quiet; a pipe keeps them; progress bars fit a
# narrow terminal
on_terminal() { script -qec "stty cols ${COLUMNS_WANTED:-80}; $*" /dev/null | tr '\r' '\n' | sed 's/\x1b\[[0-9;]*[A-Za-z]//g'; }
while IFS='|' read -r name options shown; do
    # shellcheck disable=SC2086
    out=$(on_terminal "$qoraconv" convert in16.wav -o t.caf $options)
    if [ "$shown" = yes ]; then check "$name" contains "$out" "\[ MSG \]"; else check "$name" lacks "$out" "\[ MSG \]"; fi
done <<'CASES'
the plug-in's lines stay off a terminal||no
--quiet keeps them off|-q|no
--verbose shows them|-v|yes
--quiet --verbose shows them|-qv|yes
CASES
check "a pipe keeps them" contains "$("$qoraconv" convert in16.wav -o t.caf 2>/dev/null)" "\[ MSG \]"
# --quiet keeps them off a pipe too, and off standard error; with --verbose
# they go to standard error, never into what standard output carries
out=$("$qoraconv" convert in16.wav -o t.caf -q 2>&1)
check "--quiet keeps them off a pipe" lacks "$out" "\[ MSG \]"
check "--quiet into a pipe: nothing at all" test -z "$out"
out=$("$qoraconv" convert in16.wav -o t.caf -qv 2>&1 >/dev/null)
check "--quiet --verbose: on standard error" contains "$out" "\[ MSG \]"
check "--quiet --verbose: not on standard output" lacks "$("$qoraconv" convert in16.wav -o t.caf -qv 2>/dev/null)" "\[ MSG \]"
check "standard output to a terminal is refused" \
    contains "$(on_terminal "$qoraconv" convert in16.wav -o - --format au)" "standard output: it is a terminal"
for columns in 50 24; do
    widest=$(COLUMNS_WANTED=$columns on_terminal "$qoraconv" convert long.wav -o t.caf |
        grep -a '%' | awk '{ if (length($0) > w) w = length($0) } END { print w + 0 }')
    check "progress fits $columns columns" test "$widest" -gt 0 -a "$widest" -lt "$columns"
done
# a slip never touches the user's files: every input is checked before any
# output is written, and a name that is no input fails the whole command
cp in.flac slip.flac
cp out.caf slip.caf
before=$(md5sum <slip.caf)
err=$("$qoraconv" convert slip.flac new-slip.caf --format caf 2>&1 >/dev/null); status=$?
check "input, then output by habit: refused" test $status -eq 1
check "input, then output by habit: the earlier output is untouched" test "$(md5sum <slip.caf)" = "$before"
check "input, then output by habit: suggests -o" contains "$err" "name it with -o: -o new-slip.caf"
check "input, then output by habit: nothing made" test ! -e new-slip.caf
mkdir -p not-a-file && : >empty-input.wav && ln -sf nowhere.wav dangling-input.wav
while IFS='|' read -r name input reason; do
    rm -rf made-by-inputs
    err=$("$qoraconv" convert in16.wav "$input" -d made-by-inputs -f caf 2>&1 >/dev/null); status=$?
    check "$name as an input: fails" test $status -eq 1
    check "$name as an input: says why" contains "$err" "cannot read input '$input': $reason"
    check "$name as an input: nothing made, not even the directory" test ! -e made-by-inputs
done <<'EOF'
a directory|not-a-file|it is a directory
an empty file|empty-input.wav|it is empty
a missing file|missing-input.wav|it does not exist
a link to nothing|dangling-input.wav|it is a link to nothing
text|junk.wav|it is no audio that libsndfile reads
EOF

# an SD2 data file without its resource fork is refused, by convert and info
# alike, and never read as something else; nor is the fork itself
mkdir -p lone && cp out.sd2 lone/song.sd2
err=$("$qoraconv" convert lone/song.sd2 -o lone/song.wav 2>&1 >/dev/null); status=$?
check "an SD2 without its fork: convert fails" test $status -eq 1
check "an SD2 without its fork: convert says why" contains "$err" "has no SD2 resource fork beside it ('lone/._song.sd2' is missing)"
check "an SD2 without its fork: nothing written" test ! -e lone/song.wav
err=$("$qoraconv" info lone/song.sd2 2>&1 >/dev/null); status=$?
check "an SD2 without its fork: info fails" test $status -eq 1
check "an SD2 without its fork: info gives the same reason" contains "$err" "has no SD2 resource fork beside it ('lone/._song.sd2' is missing)"
err=$("$qoraconv" info ._out.sd2 2>&1 >/dev/null)
check "info on an SD2 resource fork names its data file" contains "$err" "is the resource fork of 'out.sd2'"

# lengths: "cut short" only where a header states the length; Ogg's is an
# estimate, and info says so
ffmpeg -v error -f lavfi -i "sine=frequency=440:duration=1.3" -c:a libvorbis vorbis.oga
err=$("$qoraconv" convert vorbis.oga -o vorbis.wav 2>&1 >/dev/null); status=$?
check "Ogg Vorbis: converted" test $status -eq 0
check "Ogg Vorbis: never cut short" lacks "$err" "cut short"
check "info marks an Ogg length as an estimate" contains "$("$qoraconv" info vorbis.oga)" "(an estimate"
check "info gives a WAV length as exact" lacks "$("$qoraconv" info in16.wav)" "estimate"

# fields of a CAF header beyond what they may hold, in the IMA4 files we
# write and in PCM ones libsndfile reads: refused before any is converted
while IFS='|' read -r name bits reason; do
    for source in out.caf song.caf; do
        crafted=crafted-$source
        cp "$source" "$crafted"
        desc_at=$(grep -obUa desc "$crafted" | head -1 | cut -d: -f1)
        printf "$bits" | dd of="$crafted" bs=1 seek=$((desc_at + 12)) conv=notrunc status=none
        err=$("$qoraconv" convert "$crafted" -o crafted.wav 2>&1 >/dev/null); status=$?
        check "a CAF rate of $name ($source): convert fails" test $status -eq 1
        check "a CAF rate of $name ($source): convert says why" contains "$err" "$reason"
        check "a CAF rate of $name ($source): nothing written" test ! -e crafted.wav
        err=$("$qoraconv" info "$crafted" 2>&1 >/dev/null); status=$?
        check "a CAF rate of $name ($source): info fails" test $status -eq 1
        check "a CAF rate of $name ($source): info says why" contains "$err" "$reason"
    done
done <<'EOF'
1e30|\x46\x29\x3e\x59\x39\xa0\x8c\xea|its rate of 1e+30 Hz is beyond 2147483647 Hz
NaN|\x7f\xf8\x00\x00\x00\x00\x00\x00|its rate is not a number
-44100|\xc0\xe5\x88\x80\x00\x00\x00\x00|its rate of -44100 Hz is none
EOF

# info --json: one array of objects, one a file, an unreadable one with its error
if command -v python3 >/dev/null; then
    out=$("$qoraconv" info --json out.caf vorbis.oga missing.caf 2>/dev/null); status=$?
    check "info --json: a missing file fails" test $status -eq 1
    check "info --json: the fields of each file" python3 -c '
import json, sys
files = json.loads(sys.argv[1])
assert [f["file"] for f in files] == ["out.caf", "vorbis.oga", "missing.caf"]
caf, ogg, missing = files
assert (caf["container"], caf["codec"], caf["rate"], caf["channels"], caf["frames"], caf["exact"], caf["bits"]) == \
    ("CAF", "IMA 4:1 ADPCM", 44100, 2, 88200, True, 16), caf
assert ogg["exact"] is False and ogg["codec"] == "Vorbis" and ogg["bits"] is None, ogg
assert "error" in missing and "frames" not in missing, missing' "$out"
else
    skip "info --json read as JSON (no python3)"
fi

# --format null and -o /dev/null: decoded and converted, nothing kept, the
# report as usual
rm -rf null-run && mkdir null-run && cp in16.wav vorbis.oga null-run/
for arguments in "-f null" "-o /dev/null" "-o /dev/null -f wav"; do
    inputs="null-run/in16.wav"
    [ "$arguments" = "-f null" ] && inputs="null-run/in16.wav null-run/vorbis.oga"
    # shellcheck disable=SC2086
    err=$("$qoraconv" convert $inputs $arguments 2>&1 >/dev/null); status=$?
    check "$arguments: succeeds" test $status -eq 0
    check "$arguments: reports the frames" contains "$err" "decoded null-run/in16.wav: 88200 frames, 2 channels"
    check "$arguments: keeps nothing" test "$(ls -A null-run | LC_ALL=C sort | paste -sd' ')" = "in16.wav vorbis.oga"
done
check "/dev/null stays the null device" test -c /dev/null
err=$("$qoraconv" convert lone/song.sd2 -f null 2>&1 >/dev/null); status=$?
check "--format null still reads truly" test $status -eq 1

# messages and statuses: a closed pipe ends quietly, as SIGPIPE would; a
# plug-in that cannot be found names --plugin; one is singular; no speed
# where nothing was converted; convert and demo report alike
"$qoraconv" convert long.wav -o - -f wav 2>pipe.err | head -c 1000 >/dev/null; status=${PIPESTATUS[0]}
check "a closed pipe: the status of SIGPIPE" test $status -eq 141
check "a closed pipe: no message" test ! -s pipe.err
mkdir -p lonely-bin && cp "$qoraconv" lonely-bin/qoraconv
err=$(lonely-bin/qoraconv list 2>&1 >/dev/null); status=$?
check "no plug-in beside a copied qoraconv: fails" test $status -eq 1
check "no plug-in beside a copied qoraconv: names --plugin" contains "$err" "--plugin PATH"
err=$("$qoraconv" convert in.flac -o one.caf 2>&1 >/dev/null)
check "convert says what it wrote, in the singular for one" contains "$err" "wrote $work/one.caf: 44100 frames, 1 channel, 1.0 s"
rm -rf demo-said
err=$("$qoraconv" demo demo-said 2>&1 >/dev/null)
check "demo says what it wrote in convert's words" contains "$err" "wrote $work/demo-said/demo.caf: 88200 frames, 2 channels, 2.0 s"
check "-q silences what was written" test -z "$("$qoraconv" convert in.flac -o one.caf -q 2>&1 >/dev/null)"
out=$(on_terminal "$qoraconv" convert in.flac -o one.caf)
check "a summary of one file in the singular" contains "$out" "1 file converted: 44100 frames"
out=$(on_terminal "$qoraconv" convert in.flac -o fifo.caf)
check "a summary of nothing converted" contains "$out" "0 of 1 file converted: 0 frames"
check "no speed where nothing was converted" lacks "$out" "real time"

# demo into a relative directory it creates
"$qoraconv" demo demo/new >/dev/null 2>&1
check "demo creates a relative directory" test -s demo/new/demo.caf -a -s demo/new/demo.sd2 -a -s demo/new/._demo.sd2

# nor does demo wait for another program's lock on its directory
mkdir demo-locked
exec 4<demo-locked && flock 4
timeout 300 "$qoraconv" demo demo-locked >/dev/null 2>&1
exec 4<&-
check "demo writes into a directory another program has locked" test -s demo-locked/demo.caf -a -s demo-locked/demo.sd2

check "--version" contains "$("$qoraconv" --version)" "qoraconv"
check "--help" contains "$("$qoraconv" --help)" "usage: qoraconv"

echo "$passed passed, $failed failed, ${#skipped[@]} skipped"
test "$failed" -eq 0 || exit 1
if [ ${#skipped[@]} -gt 0 ]; then
    # One line, the one the run's summary takes a suite's reason from.
    echo "cannot run here: $(printf '%s; ' "${skipped[@]}" | sed 's/; $//')"
    exit 77
fi
