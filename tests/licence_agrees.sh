#!/usr/bin/env bash
# The licence file, the metainfo and the Debian copyright file name the same
# licence: MIT, which Debian's machine-readable format calls Expat. The
# copyright file also carries LICENSE's copyright line and its text word for
# word.
# Usage: licence_agrees.sh <LICENSE> <metainfo.xml> <copyright>
set -euo pipefail
licence=$1 metainfo=$2 copyright=$3
status=0
fail() { echo "FAIL: $*"; status=1; }

[[ $(head -n 1 "$licence") == "MIT License" ]] || fail "$licence does not start with 'MIT License'"
project_licence=$(sed -n 's:.*<project_license>\(.*\)</project_license>.*:\1:p' "$metainfo")
[[ $project_licence == MIT ]] || fail "$metainfo declares '$project_licence', expected MIT"

[[ $(head -n 1 "$copyright") == "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ]] ||
  fail "$copyright is not in Debian's machine-readable format"
# Every License: field, of the Files: paragraph and the stand-alone one.
names=$(sed -n 's/^License: *//p' "$copyright" | sort -u)
[[ $names == Expat ]] || fail "$copyright names '${names//$'\n'/, }', expected Expat alone"
holder=$(sed -n 's/^Copyright (c) //p' "$licence")
grep -qxF "Copyright: $holder" "$copyright" || fail "$copyright lacks 'Copyright: $holder' from $licence"

# The text of the stand-alone License: paragraph (the one without Files:):
# its lines after the first, one space of indent taken off, " ." standing
# for a blank line.
text=$(awk -v RS= '/^License: Expat\n/ { print }' "$copyright" | tail -n +2 | sed 's/^ //; s/^\.$//')
expected=$(sed -n '/^Permission /,$p' "$licence")
[[ $text == "$expected" ]] || fail "the licence text in $copyright differs from $licence: $(diff <(echo "$expected") <(echo "$text") || true)"

[[ $status -ne 0 ]] || echo "OK: $licence, $metainfo and $copyright all name MIT (Expat)"
exit $status
