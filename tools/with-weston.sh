#!/usr/bin/env bash
# Runs a command inside a fresh headless Wayland session: weston's headless
# backend, rendered in software (--use-pixman) so that screenshots show what
# it composes, with Xwayland for X11 clients. WAYLAND_DISPLAY and DISPLAY
# name them; weston is stopped afterwards. The output is 1600x1000 unless
# PICSWAP_WESTON_SIZE names another (WIDTHxHEIGHT).
set -euo pipefail
size=${PICSWAP_WESTON_SIZE:-1600x1000}
runtime_dir=$(mktemp -d)
chmod 700 "$runtime_dir"
socket=picswap-weston
log="$runtime_dir/weston.log"
XDG_RUNTIME_DIR=$runtime_dir weston --backend=headless-backend.so --use-pixman --xwayland \
  --socket="$socket" --width="${size%x*}" --height="${size#*x}" --idle-time=0 ${PICSWAP_WESTON_ARGS:-} \
  >"$log" 2>&1 &
compositor=$!
trap 'kill $compositor 2>/dev/null; wait $compositor 2>/dev/null || true; rm -rf "$runtime_dir"' EXIT
# Xwayland is started on the first X11 connection; weston names its display as soon as it listens.
display=
for _ in $(seq 100); do
  display=$(sed -n 's/.*xserver listening on display \(:[0-9]*\).*/\1/p' "$log" | head -n 1)
  [[ -n $display && -S $runtime_dir/$socket ]] && break
  kill -0 "$compositor" 2>/dev/null || break
  sleep 0.1
done
if [[ -z $display || ! -S $runtime_dir/$socket ]]; then
  echo "with-weston: weston did not start:" >&2
  cat "$log" >&2
  exit 1
fi
XDG_RUNTIME_DIR=$runtime_dir WAYLAND_DISPLAY=$socket DISPLAY=$display "$@"
