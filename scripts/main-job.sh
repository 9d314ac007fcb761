#!/usr/bin/env bash
# Installs what is missing, builds, and runs orviaudio: its selftest, then a sample it makes
# described, decoded from 0.5 s for 1 s, and converted to FLAC and MP3.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh
export ORVI_REGISTRY=${ORVI_REGISTRY:-$PWD/build/registry}
orviaudio=build/bin/orviaudio
$orviaudio --version
$orviaudio selftest
sample_dir=$(mktemp -d)
trap 'rm -rf "$sample_dir"' EXIT
sox -n -r 44100 -c 2 -b 16 "$sample_dir/sample.wav" synth 3 sine 440 sine 660 gain -6
$orviaudio info "$sample_dir/sample.wav"
$orviaudio decode "$sample_dir/sample.wav" -o "$sample_dir/decoded.wav" --start 500 --duration 1000
$orviaudio info --json "$sample_dir/decoded.wav"
$orviaudio convert "$sample_dir/sample.wav" -d "$sample_dir" --to flac
$orviaudio convert "$sample_dir/sample.wav" -o "$sample_dir/sample.mp3"
$orviaudio info "$sample_dir/sample.flac" "$sample_dir/sample.mp3"
