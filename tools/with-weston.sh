#!/usr/bin/env bash
# Runs a command inside a fresh headless Wayland session: weston's headless
# backend, rendered in software (--use-pixman) so that screenshots show what
# it composes, with Xwayland for X11 clients. WAYLAND_DISPLAY and DISPLAY
# name them; weston is stopped afterwards. The output is 1600x1000 unless
# PICSWAP_WESTON_SIZE names another (WIDTHxHEIGHT).
source "$(dirname "$0")/wayland-session.sh"
size=${PICSWAP_WESTON_SIZE:-1600x1000}
session_begin weston
session_socket=picswap-weston
session_start env XDG_RUNTIME_DIR="$session_dir" weston --backend=headless-backend.so --use-pixman --xwayland \
  --socket="$session_socket" --width="${size%x*}" --height="${size#*x}" --idle-time=0 ${PICSWAP_WESTON_ARGS:-}
# Xwayland is started on the first X11 connection; weston names its display as soon as it listens.
weston_ready()
{
  session_display=$(sed -n 's/.*xserver listening on display \(:[0-9]*\).*/\1/p' "$session_log" | head -n 1)
  [[ -n $session_display && -S $session_dir/$session_socket ]]
}
session_await "weston did not start" weston_ready
session_run "$@"
