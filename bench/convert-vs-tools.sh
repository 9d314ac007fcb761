#!/usr/bin/env bash
# Times orviaudio converting a 10-minute WAVE to MP3 (192 kbit/s CBR), FLAC (level 5), Ogg
# Vorbis (quality 5) and AAC (192 kbit/s), in the same run as ffmpeg and the reference tools
# (lame, flac, oggenc) doing the same conversion with the same encoder settings. The input is
# made here and removed at the end. Prints the best of RUNS wall times (default 3) and the
# ratio of each tool's time to orviaudio's (above 1: orviaudio is faster).
#
#   bench/convert-vs-tools.sh [build/bin/orviaudio]
set -euo pipefail
orviaudio=$(realpath "${1:-build/bin/orviaudio}")
runs=${RUNS:-3}
for tool in ffmpeg sox lame flac oggenc; do
    command -v "$tool" >/dev/null || { echo "bench: $tool is needed (scripts/deps.sh installs it)" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export ORVI_REGISTRY=$work/registry
in=$work/input.wav
# Ten minutes of stereo at 44100 Hz: two tones under pink noise, so the encoders have work.
sox -n -r 44100 -c 2 -b 16 "$in" synth 600 sine 220-880 sine 330 pinknoise gain -9 remix 1,3 2,3 2>/dev/null

# The best wall time of a command, in seconds.
best_time() {
    local best=
    for ((i = 0; i < runs; i++)); do
        rm -f "$work"/out.*
        local start end
        start=$(date +%s.%N)
        "$@" >/dev/null 2>&1 </dev/null || { echo "bench: failed: $*" >&2; exit 1; }
        end=$(date +%s.%N)
        best=$(echo "$start $end ${best:-}" | awk '{ t = $2 - $1; if ($3 == "" || t < $3) print t; else print $3 }')
    done
    echo "$best"
}

report() {  # target, orviaudio's time, then pairs of tool name and time
    local target=$1 ours=$2
    shift 2
    printf '%-14s orviaudio %7.2f s' "$target" "$ours"
    while (($#)); do
        printf '   %s %7.2f s (%.2fx)' "$1" "$2" "$(echo "$2 $ours" | awk '{ print $1 / $2 }')"
        shift 2
    done
    printf '\n'
}

echo "input: 10:00 of 44100 Hz stereo 16-bit WAVE; best of $runs runs"

ours=$(best_time "$orviaudio" convert "$in" -o "$work/out.mp3" --bitrate 192 --quiet)
report "MP3 192k" "$ours" \
    lame "$(best_time lame --quiet -b 192 -q 5 "$in" "$work/out.mp3")" \
    ffmpeg "$(best_time ffmpeg -v error -i "$in" -c:a libmp3lame -b:a 192k -compression_level 5 "$work/out.mp3")"

ours=$(best_time "$orviaudio" convert "$in" -o "$work/out.flac" --level 5 --quiet)
report "FLAC -5" "$ours" \
    flac "$(best_time flac --silent -5 -o "$work/out.flac" "$in")" \
    ffmpeg "$(best_time ffmpeg -v error -i "$in" -c:a flac -compression_level 5 "$work/out.flac")"

ours=$(best_time "$orviaudio" convert "$in" -o "$work/out.ogg" --quality 5 --quiet)
report "Ogg Vorbis q5" "$ours" \
    oggenc "$(best_time oggenc --quiet -q 5 -o "$work/out.ogg" "$in")" \
    ffmpeg "$(best_time ffmpeg -v error -i "$in" -c:a libvorbis -q:a 5 "$work/out.ogg")"

ours=$(best_time "$orviaudio" convert "$in" -o "$work/out.aac" --bitrate 192 --quiet)
report "AAC 192k" "$ours" \
    ffmpeg "$(best_time ffmpeg -v error -i "$in" -c:a aac -b:a 192k "$work/out.aac")"
