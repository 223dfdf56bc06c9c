#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test headless under Xvfb;
# then the whole suite again in a build with AddressSanitizer, LeakSanitizer
# and UndefinedBehaviorSanitizer (build-asan/, or $PICSWAP_ASAN_BUILD_DIR),
# and the picture loader and record reader under libFuzzer for a minute (tools/fuzz.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh --tests
# Named, as tools/run.sh may have switched them off in the same build folder.
tools/build.sh -DPICSWAP_TESTS=ON -DPICSWAP_BENCH=ON -DPICSWAP_MAN_PAGE=ON
# Three at a time: most tests wait on servers and clocks more than they compute,
# and those that share the one display take turns (RESOURCE_LOCK).
parallel=(--parallel "${PICSWAP_TEST_JOBS:-3}")
tools/with-xvfb.sh ctest --test-dir "${PICSWAP_BUILD_DIR:-build}" --output-on-failure "${parallel[@]}" "$@"

asan_dir=${PICSWAP_ASAN_BUILD_DIR:-build-asan}
PICSWAP_BUILD_DIR=$asan_dir tools/build.sh -DPICSWAP_SANITIZE=ON -DPICSWAP_BENCH=OFF
# Left out: the package test, which would install the sanitized build
# system-wide, and the runs under each compositor and beside busy loops, which
# exercise the desktops and the machine more than our memory use.
tools/with-xvfb.sh ctest --test-dir "$asan_dir" --output-on-failure "${parallel[@]}" -LE 'install|compositor|busy' "$@"

tools/fuzz.sh 60
