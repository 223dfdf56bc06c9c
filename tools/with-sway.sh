#!/usr/bin/env bash
# Runs a command inside a fresh headless sway (wlroots): its headless
# backend, rendered in software, one 1920x1080 output at 60 Hz, with
# Xwayland. WAYLAND_DISPLAY and DISPLAY name them; all is stopped afterwards.
source "$(dirname "$0")/wayland-session.sh"
session_begin sway
# Sway refuses to run as root. Run as root, it runs as nobody, in a runtime
# folder of nobody's that root still reaches, and its Xwayland (which lets
# in its own user alone) is told to let root in too.
as_user=()
before_report=
if [[ $(id -u) == 0 ]]; then
  as_user=(setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups)
  before_report="xhost +si:localuser:root >/dev/null &&"
fi
cat >"$session_dir/config" <<CONFIG
xwayland enable
output HEADLESS-1 mode 1920x1080@60Hz
exec $before_report $(session_report_command)
CONFIG
[[ ${#as_user[@]} -eq 0 ]] || chown -R nobody "$session_dir"
session_start "${as_user[@]}" env -u DISPLAY -u WAYLAND_DISPLAY HOME="$session_dir" XDG_RUNTIME_DIR="$session_dir" \
  WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 sway --config "$session_dir/config"
session_await "sway did not start" session_read_displays
session_run "$@"
