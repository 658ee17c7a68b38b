#!/usr/bin/env bash
# qoraconv end to end on small generated inputs: its output, exit codes and
# messages, and the files it writes, read back by other tools.
# usage: qoraconv_test.sh QORACONV
set -uo pipefail
qoraconv=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
passed=0 failed=0

check() {  # check NAME CONDITION...
    local name=$1; shift
    if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAILED: $name"; fi
}
contains() { grep -q -- "$2" <<<"$1"; }

ffmpeg -v error -f lavfi -i "sine=frequency=440:duration=2" -ac 2 -c:a pcm_s16le in16.wav
ffmpeg -v error -f lavfi -i "sine=frequency=330:duration=1" -c:a pcm_s24le in24.wav
ffmpeg -v error -f lavfi -i "sine=frequency=550:duration=1" -c:a pcm_f32le float.wav
ffmpeg -v error -f lavfi -i "sine=frequency=660:duration=1" -c:a flac in.flac

# list, as a table and as JSON
out=$("$qoraconv" list)
check "list shows both formats" contains "$out" "'sd2f' .sd2"
check "list shows the version" contains "$out" "4,0,0,4"
out=$("$qoraconv" list --json)
command -v python3 >/dev/null && check "list --json is JSON" python3 -c "import json,sys; d=json.loads(sys.argv[1]); assert len(d['formats']) == 2" "$out"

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

# widths: integer PCM keeps its width, floating point becomes 24-bit
"$qoraconv" convert in24.wav float.wav in.flac --format sd2 -d . >/dev/null 2>&1
check "24-bit stays 24-bit" contains "$("$qoraconv" info in24.sd2)" "24-bit"
check "float becomes 24-bit" contains "$("$qoraconv" info float.sd2)" "24-bit"
check "16-bit FLAC stays 16-bit" contains "$("$qoraconv" info in.sd2)" "16-bit"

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
err=$("$qoraconv" convert in16.wav -o out.xyz 2>&1 >/dev/null); status=$?
check "unknown output extension fails" test $status -eq 2

# a write that hits the file-size limit: reported, and the partial output removed
ffmpeg -v error -f lavfi -i "sine=frequency=440:duration=20" -ac 2 -c:a pcm_s16le long.wav
err=$( (trap '' XFSZ; ulimit -f 200; "$qoraconv" convert long.wav -o limited.sd2) 2>&1 >/dev/null); status=$?
check "file-size limit fails" test $status -ne 0
check "file-size limit is reported" contains "$err" "writing '$work/limited.sd2' failed: the file-size limit was reached"
check "partial output is removed" test ! -e limited.sd2 -a ! -e ._limited.sd2

check "--version" contains "$("$qoraconv" --version)" "qoraconv"
check "--help" contains "$("$qoraconv" --help)" "usage: qoraconv"

echo "$passed passed, $failed failed"
test "$failed" -eq 0
