#!/usr/bin/env bash
# orviaudio.exe under Wine: describes, decodes, converts and tags fixtures, compares the samples
# with the Linux build's (NAME.pcm beside each fixture: the wave format block, then the samples),
# checks the exit statuses, a file name outside ASCII, jobs on threads, an interrupted convert
# and register/unregister. Runs in the
# prefix WINEPREFIX names; without WINEPREFIX, in a fresh one made for the run.
# Arguments: orviaudio.exe, the fixtures folder.
set -euo pipefail
exe=$1 fixtures=$2
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LC_ALL=C.UTF-8
work=$(mktemp -d "${TMPDIR:-/tmp}/orvi-exe.XXXXXX")
if [ -z "${WINEPREFIX:-}" ]; then
  export WINEPREFIX=$work/prefix
  trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
else
  trap 'rm -rf "$work"' EXIT
fi
codecs=$fixtures/codecs
fail() { echo "FAILED: $*" >&2; exit 1; }
# Runs orviaudio.exe in the work folder; the status is checked by the caller.
orviaudio() { (cd "$work" && wine "$exe" "$@"); }
expect_status() {
  local want=$1 got=0
  shift
  orviaudio "$@" >"$work/out" 2>"$work/err" || got=$?
  [ "$got" -eq "$want" ] || fail "orviaudio $* exited $got, not $want: $(cat "$work/err")"
}
# The samples of a WAVE file's data chunk, or of a NAME.pcm reference, into OUT.
samples() {
  python3 - "$1" "$2" <<'EOF'
import struct, sys
data = open(sys.argv[1], 'rb').read()
if data[:4] == b'RIFF':
    at = 12
    while data[at:at + 4] != b'data':
        at += 8 + struct.unpack_from('<I', data, at + 4)[0] + (struct.unpack_from('<I', data, at + 4)[0] & 1)
    size = struct.unpack_from('<I', data, at + 4)[0]
    payload = data[at + 8:at + 8 + size]
else:
    payload = data[18 + struct.unpack_from('<H', data, 16)[0]:]
open(sys.argv[2], 'wb').write(payload)
EOF
}
expect_samples() {  # WAVE file, reference fixture
  samples "$1" "$work/got.raw"
  samples "$2.pcm" "$work/want.raw"
  cmp -s "$work/got.raw" "$work/want.raw" || fail "$1: the samples are not those of $2 in the Linux build"
}
cp "$codecs/pcm16.wav" "$codecs/flac.flac" "$codecs/mp3.mp3" "$codecs/imaadpcm.wav" "$work/"

expect_status 0 --version
grep -Eqx 'orviaudio [0-9]+\.[0-9]+\.[0-9]+' "$work/out" || fail "--version printed $(cat "$work/out")"

# The selftest's file lies in the system's temporary folder, named with its separators.
expect_status 0 selftest
grep -Eq '^[A-Za-z]:\\[^/]*\\sine\.wav: RIFF/WAVE' "$work/out" || fail "selftest printed $(cat "$work/out")"

expect_status 0 info --json pcm16.wav mp3.mp3 flac.flac
python3 - "$work/out" <<'EOF' || fail "info --json"
import json, sys
want = {'pcm16.wav': (1, 'PCM'), 'mp3.mp3': (3, 'MPEG Layer 3'), 'flac.flac': (8, 'FLAC')}
got = json.load(open(sys.argv[1]))
assert [o['file'] for o in got] == list(want), got
for o in got:
    assert (o['fileType'], o['format']) == want[o['file']], o
    assert (o['sampleRate'], o['channels'], o['bitsPerSample'], o['totalSamples']) == (22050, 2, 16, 5513), o
EOF

# Integer decoders give the Linux build's samples bit for bit, into a file and into a pipe.
for fixture in pcm16.wav flac.flac imaadpcm.wav; do
  expect_status 0 decode "$fixture" -o "$fixture.decoded.wav"
  expect_samples "$work/$fixture.decoded.wav" "$codecs/$fixture"
done
orviaudio decode flac.flac -o - | cat >"$work/piped.wav" || fail "decode into a pipe"
expect_samples "$work/piped.wav" "$codecs/flac.flac"
orviaudio decode - -o - <"$codecs/imaadpcm.wav" >"$work/from-stdin.wav" || fail "decode from standard input"
expect_samples "$work/from-stdin.wav" "$codecs/imaadpcm.wav"

expect_status 0 convert pcm16.wav -o converted.flac
flac -t -s "$work/converted.flac" || fail "flac -t of the converted file"
expect_status 0 convert converted.flac -o back.wav
expect_samples "$work/back.wav" "$codecs/pcm16.wav"
# The input itself, under another spelling of its name, is never the output.
expect_status 1 convert pcm16.wav -o .\\PCM16.WAV --force
grep -q 'is the input file' "$work/err" || fail "the input as output: $(cat "$work/err")"
cmp -s "$work/pcm16.wav" "$codecs/pcm16.wav" || fail "the input was overwritten"
# Jobs on several threads reach the classes the program publishes.
expect_status 0 convert pcm16.wav imaadpcm.wav -d batch --to wav --jobs 2
expect_samples "$work/batch/pcm16.wav" "$codecs/pcm16.wav"
expect_samples "$work/batch/imaadpcm.wav" "$codecs/imaadpcm.wav"
# An existing output is replaced only with --force.
expect_status 1 decode flac.flac -o back.wav
expect_samples "$work/back.wav" "$codecs/pcm16.wav"
expect_status 0 decode imaadpcm.wav -o back.wav --force
expect_samples "$work/back.wav" "$codecs/imaadpcm.wav"

expect_status 0 tags flac.flac --set 'title=X Grüße'
expect_status 0 info --json flac.flac
python3 -c 'import json, sys; assert json.load(open(sys.argv[1]))[0]["tags"]["title"] == "X Grüße"' "$work/out" ||
  fail "the title set is not read back: $(cat "$work/out")"
expect_status 0 decode flac.flac -o tagged.wav
expect_samples "$work/tagged.wav" "$codecs/flac.flac"

expect_status 1 info missing.wav
cp "$codecs/make_fixtures.sh" "$work/"
expect_status 1 info make_fixtures.sh
grep -q '0x80040304' "$work/err" || fail "a refused file without the component's error: $(cat "$work/err")"
expect_status 2 info --bogus pcm16.wav
expect_status 2 nosuchcommand

name='Grüße 日本.wav'
cp "$codecs/pcm16.wav" "$work/$name"
expect_status 0 info --json "$name"
python3 -c 'import json, sys; assert json.load(open(sys.argv[1]))[0]["file"] == sys.argv[2]' "$work/out" "$name" ||
  fail "info of $name: $(cat "$work/out")"
expect_status 0 decode "$name" -o "ausgabe-ü.wav"
expect_samples "$work/ausgabe-ü.wav" "$codecs/pcm16.wav"

# An interrupted convert (Ctrl+C: Wine passes SIGINT on as the console's event) leaves neither
# the output nor its temporary file.
python3 - "$work/long.wav" <<'EOF'
import os, struct, sys
data = os.urandom(44100 * 4 * 120)
header = b'RIFF' + struct.pack('<I', 36 + len(data)) + b'WAVEfmt ' + struct.pack('<IHHIIHH', 16, 1, 2, 44100, 44100 * 4, 4, 16)
open(sys.argv[1], 'wb').write(header + b'data' + struct.pack('<I', len(data)) + data)
EOF
(cd "$work" && exec wine "$exe" convert long.wav -o long.mp3 --rate 48000 >/dev/null 2>&1) &
convert=$!
for waited in $(seq 200); do compgen -G "$work/.long.mp3.*" >/dev/null && break; sleep 0.05; done
kill -INT "$convert"
status=0
wait "$convert" || status=$?
[ "$status" -ne 0 ] || fail "the convert ended before it was interrupted (after $waited polls)"
left=$(ls -A "$work" | grep long.mp3 || true)
[ -z "$left" ] || fail "an interrupted convert left $left"
echo "interrupted after $waited polls, status $status" >&2

# MP3 into a pipe: the file's frames as they are made, without the header frame that only
# closing fills in; standard output redirected to a file gets the finished file.
expect_status 0 convert pcm16.wav -o whole.mp3
orviaudio convert pcm16.wav --to mp3 -o - | cat >"$work/piped.mp3" || fail "convert into a pipe"
python3 - "$work/whole.mp3" "$work/piped.mp3" <<'EOF' || fail "the MP3 sent into a pipe is not the file's frames"
import sys
whole, piped = (open(name, 'rb').read() for name in sys.argv[1:])
assert 0 < len(whole) - len(piped) < 2000 and whole.endswith(piped), (len(whole), len(piped))
EOF
orviaudio convert pcm16.wav --to mp3 -o - >"$work/redirected.mp3" || fail "convert into a redirected standard output"
cmp -s "$work/whole.mp3" "$work/redirected.mp3" || fail "a redirected standard output did not get the finished file"
# A reader that goes away fails the command and leaves no temporary file.
temp=$(winepath -u "$(wine cmd /c echo %TEMP% | tr -d '\r')" 2>/dev/null)
before=$(ls -A "$temp" | grep -c '^orviaudio-' || true)
status=0
orviaudio decode long.wav -o - 2>/dev/null | head -c 1000 >/dev/null || status=$?  # pipefail: orviaudio's
[ "$status" -ne 0 ] || fail "a closed pipe was written as if read"
[ "$(ls -A "$temp" | grep -c '^orviaudio-' || true)" = "$before" ] || fail "a closed pipe left a file in $temp"

# register/unregister: the DLLs beside orviaudio.exe write their entries into the system registry.
file4='{A3C38F87-1238-4FAE-884E-CBB89A7820A8}'
if [ -f "$(dirname "$exe")/OrviAudioFile4.dll" ]; then
  expect_status 0 register
  server=$(wine reg query "HKCR\\CLSID\\$file4\\InprocServer32" 2>/dev/null | tr -d '\r' | awk '$1 == "(Default)" { $1 = ""; $2 = ""; sub(/^ +/, ""); print }')
  [ "$server" = "$(winepath -w "$(dirname "$exe")/OrviAudioFile4.dll" 2>/dev/null)" ] || fail "register wrote '$server'"
  expect_status 0 unregister
  ! wine reg query "HKCR\\CLSID\\$file4" >/dev/null 2>&1 || fail "unregister left the class"
  expect_status 2 register --registry store
fi
echo "orviaudio.exe: ok"
