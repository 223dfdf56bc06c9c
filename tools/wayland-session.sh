# Sourced by tools/with-weston.sh, with-sway.sh, with-mutter.sh and
# with-kwin.sh: a headless compositor with Xwayland in a runtime folder of
# its own, a command run inside it, and every process it started stopped
# afterwards.
#
#   session_begin NAME          makes the runtime folder ($session_dir)
#   session_start COMMAND...    starts the compositor, in a process group of its own
#   session_await WHAT TEST...  waits until TEST succeeds, or fails saying WHAT did not happen
#   session_report_command      a program for the compositor to start: it writes
#                               the displays it is given into $session_dir/displays,
#                               then runs its arguments, if any
#   session_run COMMAND...      runs the command with the session's displays
set -euo pipefail

session_name=
session_dir=
session_log=
session_pid=

# The compositor and all it started (Xwayland, D-Bus) share its process
# group: asked to end, then killed if any of them stays.
session_end()
{
  if [[ -n $session_pid ]]; then
    kill -TERM -- "-$session_pid" 2>/dev/null || true
    for _ in $(seq 30); do
      kill -0 -- "-$session_pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL -- "-$session_pid" 2>/dev/null || true
    wait "$session_pid" 2>/dev/null || true
  fi
  [[ -z $session_dir ]] || rm -rf "$session_dir"
}

session_begin()
{
  session_name=$1
  session_dir=$(mktemp -d)
  chmod 700 "$session_dir"
  session_log=$session_dir/compositor.log
  trap session_end EXIT
  # Xwayland puts its socket here; when no X server made the folder yet, it
  # is made as the system makes it, for every user, so that a compositor
  # running as another user does not make it its own.
  if [[ ! -d /tmp/.X11-unix ]]; then
    mkdir -p /tmp/.X11-unix
    chmod 1777 /tmp/.X11-unix
  fi
}

# setsid: the compositor leads a process group of its own (a background
# job of a script never leads one, so setsid runs it in place: $! is its pid).
session_start()
{
  setsid "$@" >"$session_log" 2>&1 &
  session_pid=$!
}

session_await()
{
  local what=$1
  shift
  for _ in $(seq "${PICSWAP_SESSION_WAIT:-300}"); do
    "$@" && return 0
    kill -0 "$session_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "with-$session_name: $what:" >&2
  cat "$session_log" >&2
  exit 1
}

session_report_command()
{
  local report=$session_dir/report-displays
  cat >"$report" <<EOF
#!/bin/sh
# Started by the compositor: the displays it gives its programs.
printf 'WAYLAND_DISPLAY=%s\nDISPLAY=%s\nXAUTHORITY=%s\n' "\$WAYLAND_DISPLAY" "\${DISPLAY:-}" "\${XAUTHORITY:-}" \\
  >"$session_dir/displays.part"
mv "$session_dir/displays.part" "$session_dir/displays"
[ \$# -eq 0 ] || exec "\$@"
EOF
  chmod 755 "$report"
  echo "$report"
}

# The displays the report command wrote: the compositor's socket, DISPLAY
# and, where the compositor gives one, XAUTHORITY.
session_read_displays()
{
  [[ -s $session_dir/displays ]] || return 1
  session_socket=$(sed -n 's/^WAYLAND_DISPLAY=//p' "$session_dir/displays")
  session_display=$(sed -n 's/^DISPLAY=//p' "$session_dir/displays")
  session_xauthority=$(sed -n 's/^XAUTHORITY=//p' "$session_dir/displays")
  [[ -n $session_display ]]
}

session_run()
{
  local environment=(XDG_RUNTIME_DIR="$session_dir" WAYLAND_DISPLAY="$session_socket" DISPLAY="$session_display")
  if [[ -n ${session_xauthority:-} ]]; then
    environment+=(XAUTHORITY="$session_xauthority")
  else
    environment=(-u XAUTHORITY "${environment[@]}")
  fi
  env "${environment[@]}" "$@"
}
