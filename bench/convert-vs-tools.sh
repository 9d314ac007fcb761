#!/usr/bin/env bash
# Times orviaudio converting a 10-minute WAVE to MP3 (192 kbit/s CBR), FLAC (level 5), Ogg
# Vorbis (quality 5) and AAC (192 kbit/s), in the same run as ffmpeg and the reference tools
# (lame, flac, oggenc) doing the same conversion with the same encoder settings. The input is
# made here and removed at the end. Prints the best of RUNS CPU times (user + system, default
# 3 runs; the measure that a shared, loaded machine disturbs least) and the best wall times,
# with the ratios of each tool's CPU and wall time to orviaudio's (above 1: orviaudio is
# faster). The FLAC encoder codes on several threads, so its wall time is the one users feel.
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

# The best CPU time (user + system) and the best wall time of a command, in seconds: "CPU WALL".
best_time() {
    local best_cpu= best_wall=
    for ((i = 0; i < runs; i++)); do
        rm -f "$work"/out.*
        /usr/bin/time -f '%U %S %e' -o "$work/time" "$@" >/dev/null 2>&1 </dev/null ||
            { echo "bench: failed: $*" >&2; exit 1; }
        read -r user system wall <"$work/time"
        best_cpu=$(echo "$user $system ${best_cpu:-}" | awk '{ t = $1 + $2; if ($3 == "" || t < $3) print t; else print $3 }')
        best_wall=$(echo "$wall ${best_wall:-}" | awk '{ if ($2 == "" || $1 < $2) print $1; else print $2 }')
    done
    echo "$best_cpu $best_wall"
}

report() {  # target, orviaudio's "CPU WALL", then pairs of tool name and "CPU WALL"
    local target=$1 ours=$2
    shift 2
    local cpu=${ours% *} wall=${ours#* }
    printf '%-14s orviaudio %6.2f s CPU (%.2f s wall)' "$target" "$cpu" "$wall"
    while (($#)); do
        printf '   %s %6.2f s (%.2f s) %.2fx (wall %.2fx)' "$1" "${2% *}" "${2#* }" \
            "$(echo "${2% *} $cpu" | awk '{ print $1 / $2 }')" "$(echo "${2#* } $wall" | awk '{ print $1 / $2 }')"
        shift 2
    done
    printf '\n'
}

[ -x /usr/bin/time ] || { echo "bench: GNU time is needed (scripts/deps.sh installs it)" >&2; exit 1; }
echo "input: 10:00 of 44100 Hz stereo 16-bit WAVE; best of $runs runs; load $(cut -d' ' -f1-3 /proc/loadavg)"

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
