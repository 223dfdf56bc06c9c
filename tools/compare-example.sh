#!/usr/bin/env bash
# Makes docs/compare.svg, the worked example of two batches saved
# and compared: one on a bare X server, one with openbox managing the
# window (docs/statistics.md). Prints what it shows. Run it on a display of its own:
#   tools/with-xvfb.sh tools/compare-example.sh
set -euo pipefail
cd "$(dirname "$0")/.."
: "${DISPLAY:?needs an X display: run through tools/with-xvfb.sh}"
build=${PICSWAP_BUILD_DIR:-build}
cmake --build "$build" --target Pic_Swap sample_pictures >/dev/null
records=$(mktemp -d)
trap 'kill ${manager:-} 2>/dev/null || true; rm -rf "$records"' EXIT
batch=("$build/Pic_Swap" --runs 15 --warmup 2 --count 200 --double-buffered both)

echo "\$ Pic_Swap --runs 15 --warmup 2 --double-buffered both --output bare.json"
"${batch[@]}" --output "$records/bare.json"
openbox 2>/dev/null & manager=$!
sleep 2  # until it manages new windows
echo "\$ Pic_Swap --runs 15 --warmup 2 --double-buffered both --output openbox.json"
"${batch[@]}" --output "$records/openbox.json"
echo "\$ Pic_Swap --compare bare.json openbox.json --plot compare.svg"
(cd "$records" && "$OLDPWD/$build/Pic_Swap" --compare bare.json openbox.json --plot compare.svg)
cp "$records/compare.svg" docs/compare.svg
