#!/usr/bin/env bash
# Usage: peak_rss_test.sh [--over <reference file>] <limit in KiB> <expected output> <command> [arguments...]
# Runs the command under GNU time and fails when it prints anything but the
# expected line or its peak resident memory ("Maximum resident set size")
# passes the limit. With --over, the limit is a margin over the peak of the
# same command run on the reference file in place of its last argument.
set -euo pipefail
reference=""
if [[ $1 == --over ]]; then
  reference=$2
  shift 2
fi
limit=$1 expected=$2
shift 2
report=$(mktemp)
trap 'rm -f "$report"' EXIT

# Sets `output` and `peak` (KiB) for the command given.
measure() {
  output=$(/usr/bin/time -v -o "$report" "$@")
  peak=$(sed -n 's/^[[:space:]]*Maximum resident set size (kbytes): *//p' "$report")
}

if [[ -n "$reference" ]]; then
  measure "${@:1:$#-1}" "$reference"
  echo "reference $reference: $output, peak RSS ${peak} KiB"
  limit=$((peak + limit))
fi
measure "$@"
echo "output: $output"
echo "peak RSS: ${peak} KiB (limit ${limit} KiB)"
if [[ "$output" != "$expected" ]]; then
  echo "expected: $expected" >&2
  exit 1
fi
if [[ -z "$peak" || "$peak" -gt "$limit" ]]; then
  echo "peak RSS over the limit" >&2
  exit 1
fi
