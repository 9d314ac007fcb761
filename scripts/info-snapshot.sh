#!/usr/bin/env bash
# Writes `orviaudio info --json` (stdout, stderr, exit status) for every fixture file into OUT,
# one file per input, so that the outputs of two builds can be compared with `diff -r`.
# Further folders of audio files may follow.
#   scripts/info-snapshot.sh BUILD_DIR OUT [DIR...]
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:?usage: info-snapshot.sh BUILD_DIR OUT}
out=${2:?usage: info-snapshot.sh BUILD_DIR OUT}
shift 2
mkdir -p "$out"
export ORVI_REGISTRY=${ORVI_REGISTRY:-$(mktemp -u)}
find tests/fixtures fuzz/corpus "$@" -type f | LC_ALL=C sort | while read -r file; do
  name=$(printf '%s' "$file" | tr '/' '_')
  "$build/bin/orviaudio" info --json "$file" >"$out/$name.out" 2>"$out/$name.err"
  echo "exit $?" >>"$out/$name.out"
done
