#!/usr/bin/env bash
# Runs a command inside a fresh headless GNOME compositor: mutter with a
# virtual 1920x1080 monitor and Xwayland, on a session bus of its own.
# WAYLAND_DISPLAY, DISPLAY and XAUTHORITY name them; all is stopped afterwards.
source "$(dirname "$0")/wayland-session.sh"
session_begin mutter
session_socket=picswap-mutter
# Mutter ends with the program it starts: that one waits.
session_start env XDG_RUNTIME_DIR="$session_dir" dbus-run-session -- mutter --headless --wayland \
  --virtual-monitor 1920x1080 --wayland-display "$session_socket" -- "$(session_report_command)" sleep infinity
session_await "mutter did not start" session_read_displays
session_run "$@"
