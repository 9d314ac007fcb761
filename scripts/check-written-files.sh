#!/usr/bin/env bash
# Has the Linux tools check the coded files in DIR (written by the Windows form's test):
# ffprobe must find one audio stream in each and decode it without an error; FLAC files pass
# `flac -t`, Ogg files ogginfo and MPEG layer 3 files mp3val, without warnings (but mp3val's
# about a file without tags).
set -uo pipefail
dir=${1:?usage: check-written-files.sh DIR}
failed=0
fail() { echo "check-written-files: $1: $2" >&2; failed=1; }
shopt -s nullglob
files=("$dir"/written.*)
[ ${#files[@]} -gt 0 ] || { echo "check-written-files: no files in $dir" >&2; exit 1; }
for f in "${files[@]}"; do
  streams=$(ffprobe -v error -select_streams a -show_entries stream=codec_name -of csv=p=0 "$f" 2>&1) ||
    fail "$f" "ffprobe: $streams"
  [ "$(echo "$streams" | wc -l)" -eq 1 ] && [ -n "$streams" ] || fail "$f" "ffprobe finds no single audio stream: $streams"
  errors=$(ffmpeg -v error -i "$f" -f null - 2>&1)
  [ -z "$errors" ] || fail "$f" "ffmpeg decodes with errors: $errors"
  case "$f" in
    *.flac) out=$(flac -t -s "$f" 2>&1) || fail "$f" "flac -t: $out" ;;
    *.ogg) out=$(ogginfo "$f" 2>&1); [ $? -eq 0 ] && ! grep -q WARNING <<<"$out" || fail "$f" "ogginfo: $out" ;;
    # A file without tags is no fault of the stream.
    *.mp3) out=$(mp3val "$f" 2>&1); [ $? -eq 0 ] && ! grep -v "No supported tags" <<<"$out" | grep -q -e WARNING -e ERROR ||
      fail "$f" "mp3val: $out" ;;
  esac
  [ $failed -eq 0 ] && echo "check-written-files: $(basename "$f"): $streams accepted"
done
exit $failed
