#!/usr/bin/env bash
# Runs a command inside a fresh headless KDE compositor: KWin's virtual
# backend at 1920x1080 with Xwayland, on a session bus of its own.
# WAYLAND_DISPLAY and DISPLAY name them; all is stopped afterwards.
source "$(dirname "$0")/wayland-session.sh"
session_begin kwin
session_socket=picswap-kwin
# The installed program carries a file capability (cap_sys_resource) that
# containers may refuse to start; a copy has none. It must keep its name:
# KWin chooses its platform by it.
mkdir "$session_dir/bin"
cp "$(command -v kwin_wayland)" "$session_dir/bin/kwin_wayland"
session_start env XDG_RUNTIME_DIR="$session_dir" dbus-run-session -- "$session_dir/bin/kwin_wayland" --virtual \
  --xwayland --socket "$session_socket" --width 1920 --height 1080 "$(session_report_command)"
session_await "KWin did not start" session_read_displays
session_run "$@"
