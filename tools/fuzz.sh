#!/usr/bin/env bash
# Builds the picture-loader fuzzer (fuzz/, clang 14 with libFuzzer) into
# build-fuzz/ (or $PICSWAP_FUZZ_BUILD_DIR) and runs it for the seconds given,
# 60 by default. The corpus grows in <build>/corpus from run to run; an input
# that finds a bug is kept in <build>/artifacts/ and fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
build_dir=${PICSWAP_FUZZ_BUILD_DIR:-build-fuzz}
cmake -S fuzz -B "$build_dir" -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_C_COMPILER=clang-14 >/dev/null
cmake --build "$build_dir" -j"$(nproc)" >/dev/null
mkdir -p "$build_dir/corpus" "$build_dir/artifacts"
log="$build_dir/fuzz.log"
# -malloc_limit_mb: any single allocation above it is a finding, well below the
# bitmaps the fuzzer decodes (64 MiB at most); -timeout: seconds per input.
status=0
"$build_dir/picture_fuzzer" -max_total_time="$seconds" -rss_limit_mb=1024 -malloc_limit_mb=512 -timeout=10 \
  -max_len=65536 -dict=fuzz/picture.dict -print_final_stats=1 -artifact_prefix="$build_dir/artifacts/" \
  "$build_dir/corpus" "$build_dir/seeds" >"$log" 2>&1 || status=$?
runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
echo "fuzz: ${runs:-?} inputs in ${seconds} s, corpus $(find "$build_dir/corpus" -type f | wc -l) files"
if [[ $status -ne 0 ]]; then
  tail -n 60 "$log" >&2
  echo "fuzz: failed (exit $status); the input is in $build_dir/artifacts/, the whole log in $log" >&2
  exit "$status"
fi
