#!/usr/bin/env bash
# Renders the man page as man does: no groff warning, the usual sections,
# and every option of --help.
# Usage: man_page_test.sh <Pic_Swap.1>
set -euo pipefail
page=$1
warnings=$(groff -man -Tascii -ww -P-cbou "$page" 2>&1 >/dev/null)
[[ -z $warnings ]] || { echo "FAIL: groff warns: $warnings"; exit 1; }
text=$(groff -man -Tascii -P-cbou "$page")
status=0
for expected in NAME SYNOPSIS DESCRIPTION "Exit status" EXAMPLES ENVIRONMENT FILES \
                --images=DIR --count=TEXT --runs=R --double-buffered=MODE --format=FORMAT --warmup=N --output=FILE \
                --plot=FILE "--compare A B" --path=PATHS --vsync=WHEN --help --version "DRAW PATHS"; do
  grep -qF -- "$expected" <<<"$text" || { echo "FAIL: the man page lacks '$expected'"; status=1; }
done
exit $status
