#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test headless under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
tools/build.sh
tools/with-xvfb.sh ctest --test-dir "${PICSWAP_BUILD_DIR:-build}" --output-on-failure "$@"
