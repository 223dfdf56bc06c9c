#!/usr/bin/env bash
# Usage: peak_rss_test.sh <limit in KiB> <expected output> <command> [arguments...]
# Runs the command under GNU time and fails when it prints anything but the
# expected line or its peak resident memory ("Maximum resident set size")
# passes the limit.
set -euo pipefail
limit=$1 expected=$2
shift 2
report=$(mktemp)
trap 'rm -f "$report"' EXIT
output=$(/usr/bin/time -v -o "$report" "$@")
peak=$(sed -n 's/^[[:space:]]*Maximum resident set size (kbytes): *//p' "$report")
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
