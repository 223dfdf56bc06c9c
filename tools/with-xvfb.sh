#!/usr/bin/env bash
# Runs a command with DISPLAY set to a fresh Xvfb, stopped afterwards.
# The server also listens on TCP so that tests can reach it as a network display.
set -euo pipefail
number=99
while [[ -e /tmp/.X$number-lock || -e /tmp/.X11-unix/X$number ]]; do number=$((number + 1)); done
Xvfb ":$number" -screen 0 2560x1600x24 -noreset -listen tcp -ac >/tmp/xvfb-$number.log 2>&1 &
server=$!
trap 'kill $server 2>/dev/null; wait $server 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  [[ -e /tmp/.X11-unix/X$number ]] && break
  sleep 0.1
done
DISPLAY=":$number" "$@"
