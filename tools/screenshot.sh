#!/usr/bin/env bash
# Makes docs/screenshot.png: the installed Pic_Swap's window in the middle
# of a run, as a person sees it, after one run has filled the log. Install
# the package first (docs/installing.md), then run it on a display of its own:
#   tools/with-xvfb.sh tools/screenshot.sh
set -euo pipefail
cd "$(dirname "$0")/.."
: "${DISPLAY:?needs an X display: run through tools/with-xvfb.sh}"
build=${PICSWAP_BUILD_DIR:-build}
program=$(command -v Pic_Swap) || { echo "screenshot: Pic_Swap is not installed" >&2; exit 1; }
cmake --build "$build" --target capture_window >/dev/null

(cd / && exec "$program") &
pid=$!
trap 'kill $pid 2>/dev/null || true' EXIT
timeout 20 xdotool search --sync --limit 1 --name '^Form1$' >/dev/null
click() {
  xdotool mousemove --sync --window "$(xdotool search --limit 1 --name "^$1\$")" 10 10 click 1
  sleep 0.5
}

click Button1  # loads the pictures
click Button2  # a run of 200 fills the log
sleep 1
click Edit1
xdotool key ctrl+a BackSpace
xdotool type 20000
click Button2  # a long run, photographed while it draws
sleep 1
"$build/tests/capture_window" Form1 docs/screenshot.png
echo "docs/screenshot.png: $(command -v Pic_Swap), mid-run"
