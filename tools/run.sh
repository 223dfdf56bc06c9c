#!/usr/bin/env bash
# Installs what is missing, builds, and starts Pic_Swap on your display.
# Only the program: the tests, benchmarks and man page, and the packages they
# need, are tools/test.sh's.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
tools/build.sh -DPICSWAP_TESTS=OFF -DPICSWAP_BENCH=OFF -DPICSWAP_MAN_PAGE=OFF
if [[ -z "${DISPLAY:-}" ]]; then
  echo "No display: Pic_Swap needs an X11 session (or Xwayland); run this from a desktop terminal, or set DISPLAY." >&2
  exit 1
fi
exec "${PICSWAP_BUILD_DIR:-build}/Pic_Swap"
