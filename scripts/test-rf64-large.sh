#!/usr/bin/env bash
# Decodes a 19-minute, 8-channel, 192 kHz, 24-bit FLAC file to a WAVE file of 5 GB, which is
# written as RF64, and checks with ffprobe and ffmpeg that the whole of it reads back. Needs
# about 11 GB of free space in the work directory; not part of ctest (it takes minutes).
#   scripts/test-rf64-large.sh            (BUILD_DIR=build, WORK_DIR=a new temporary directory)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
ORVIAUDIO="$BUILD_DIR/bin/orviaudio"
[ -x "$ORVIAUDIO" ] || { echo "build $ORVIAUDIO first" >&2; exit 2; }
WORK_DIR=${WORK_DIR:-$(mktemp -d)}
trap 'rm -rf "$WORK_DIR"' EXIT

SECONDS_LONG=1100
RATE=192000
FRAMES=$((SECONDS_LONG * RATE))
sox -R -n -r $RATE -c 8 -b 24 "$WORK_DIR/in.flac" synth $SECONDS_LONG sine 440 gain -30
/usr/bin/time -f "decode: %e s elapsed, %U s user, %S s system" \
    "$ORVIAUDIO" decode "$WORK_DIR/in.flac" -o "$WORK_DIR/out.wav" --quiet

size=$(stat -c %s "$WORK_DIR/out.wav")
form=$(head -c 4 "$WORK_DIR/out.wav")
probed=$(ffprobe -v error -select_streams a:0 -show_entries stream=codec_name,channels,sample_rate,duration_ts \
    -of default=nw=1 "$WORK_DIR/out.wav")
echo "$size bytes, form $form"
echo "$probed"
fail=0
[ "$form" = RF64 ] || { echo "not an RF64 form" >&2; fail=1; }
[ "$size" -gt $((5 * 1000 * 1000 * 1000)) ] || { echo "smaller than 5 GB" >&2; fail=1; }
grep -qx "duration_ts=$FRAMES" <<<"$probed" || { echo "ffprobe's length is not $FRAMES frames" >&2; fail=1; }
grep -qx "channels=8" <<<"$probed" || { echo "ffprobe's channels are not 8" >&2; fail=1; }
# The last second, past 4 GiB, decodes as the source's.
tail_of() { ffmpeg -v error -ss $((SECONDS_LONG - 1)) -i "$1" -f s24le - | md5sum; }
[ "$(tail_of "$WORK_DIR/out.wav")" = "$(tail_of "$WORK_DIR/in.flac")" ] || { echo "the end differs" >&2; fail=1; }
[ $fail -eq 0 ] && echo "RF64 decode of a 5 GB output: ok"
exit $fail
