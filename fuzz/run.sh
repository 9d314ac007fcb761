#!/usr/bin/env bash
# Runs fuzz targets side by side on their seed corpora.
#   fuzz/run.sh BUILD_DIR [SECONDS] [TARGET...]     (default: 240 s, every fuzz_* built)
# New inputs go to BUILD_DIR/fuzz-out/corpus/<target>/, crashes and hangs to
# BUILD_DIR/fuzz-out/artifacts/<target>/, each target's log to BUILD_DIR/fuzz-out/<target>.log.
# FUZZ_ARGS_<target> adds libFuzzer flags to one target, e.g. FUZZ_ARGS_audiofile=-fork=6.
set -uo pipefail
build=${1:?usage: fuzz/run.sh BUILD_DIR [SECONDS] [TARGET...]}
seconds=${2:-240}
shift $(( $# >= 2 ? 2 : 1 ))
here=$(cd "$(dirname "$0")" && pwd)
out=$build/fuzz-out
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for bin in "$build"/bin/fuzz_*; do targets+=("$(basename "$bin" | sed 's/^fuzz_//')"); done
fi
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
pids=()
for t in "${targets[@]}"; do
  mkdir -p "$out/corpus/$t" "$out/artifacts/$t"
  seeds=()
  [ -d "$here/corpus/$t" ] && seeds=("$here/corpus/$t")
  extra_var=FUZZ_ARGS_$t
  # shellcheck disable=SC2086
  "$build/bin/fuzz_$t" ${!extra_var:-} -dict="$here/audio.dict" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -max_len=65536 \
    -print_final_stats=1 -artifact_prefix="$out/artifacts/$t/" "$out/corpus/$t" "${seeds[@]}" \
    >"$out/$t.log" 2>&1 &
  pids+=($!)
done
status=0
for i in "${!pids[@]}"; do
  if wait "${pids[$i]}"; then echo "${targets[$i]}: no crash"; else echo "${targets[$i]}: FAILED (see $out/${targets[$i]}.log)"; status=1; fi
done
exit $status
