#!/usr/bin/env bash
# Installs what is missing, builds, and starts Pic_Swap on your display.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
tools/build.sh
if [[ -z "${DISPLAY:-}" ]]; then
  echo "No display: Pic_Swap needs an X11 session (or Xwayland); run this from a desktop terminal, or set DISPLAY." >&2
  exit 1
fi
exec "${PICSWAP_BUILD_DIR:-build}/Pic_Swap"
