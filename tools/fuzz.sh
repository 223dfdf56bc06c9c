#!/usr/bin/env bash
# Builds the fuzzers (fuzz/, clang 14 with libFuzzer) into build-fuzz/ (or
# $PICSWAP_FUZZ_BUILD_DIR) and runs them for the seconds given, 60 by
# default, half each: the picture loader's, then the record reader's. Each
# corpus grows in <build>/<fuzzer>-corpus from run to run; an input that
# finds a bug is kept in <build>/artifacts/ and fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
build_dir=${PICSWAP_FUZZ_BUILD_DIR:-build-fuzz}
cmake -S fuzz -B "$build_dir" -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_C_COMPILER=clang-14 >/dev/null
cmake --build "$build_dir" -j"$(nproc)" >/dev/null
mkdir -p "$build_dir/artifacts"

# fuzz <name> <seconds> <seeds> <options...>: runs <name>_fuzzer, its log in <build>/<name>.log.
fuzz() {
  local name=$1 time=$2 seeds=$3
  shift 3
  local corpus="$build_dir/$name-corpus" log="$build_dir/$name.log" status=0
  mkdir -p "$corpus"
  # -malloc_limit_mb: any single allocation above it is a finding; -timeout: seconds per input.
  "$build_dir/${name}_fuzzer" -max_total_time="$time" -rss_limit_mb=1024 -malloc_limit_mb=512 -timeout=10 \
    -max_len=65536 -print_final_stats=1 -artifact_prefix="$build_dir/artifacts/$name-" "$@" \
    "$corpus" "$seeds" >"$log" 2>&1 || status=$?
  local runs
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  echo "fuzz $name: ${runs:-?} inputs in $time s, corpus $(find "$corpus" -type f | wc -l) files"
  if [[ $status -ne 0 ]]; then
    tail -n 60 "$log" >&2
    echo "fuzz $name: failed (exit $status); the input is in $build_dir/artifacts/, the whole log in $log" >&2
    return "$status"
  fi
}

# The bitmaps the picture fuzzer decodes take 64 MiB at most, well below the
# allocation limit; records take less still.
status=0
fuzz picture $((seconds - seconds / 2)) "$build_dir/seeds" -dict=fuzz/picture.dict || status=$?
fuzz record $((seconds / 2)) fuzz/records -dict=fuzz/record.dict || status=$?
exit "$status"
