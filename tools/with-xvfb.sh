#!/usr/bin/env bash
# Runs a command with DISPLAY set to a fresh Xvfb, stopped afterwards; its
# screen is 2560x1600x24 unless PICSWAP_XVFB_SCREEN names another.
# The server also listens on TCP so that tests can reach it as a network display;
# only clients holding its cookie (XAUTHORITY, a private file removed
# afterwards) may connect, over TCP as over its local socket.
# It picks the first free display number itself (-displayfd): a number that
# only looks free here may be taken by a server in another root or container
# on the same network namespace (its abstract socket or TCP port).
set -euo pipefail
work=$(mktemp -d)  # mode 700: the cookie is ours alone
server=
stop() {
  [[ -n $server ]] && { kill "$server" 2>/dev/null; wait "$server" 2>/dev/null || true; }
  [[ -n ${lock:-} ]] && rm -f "$lock"
  rm -rf "$work"
}
trap stop EXIT
cookie=$(mcookie)
# The server takes every cookie of its file, whatever display an entry names:
# its number is not known before it starts.
: >"$work/server"  # xauth would say it made the file
xauth -q -f "$work/server" add :0 . "$cookie"
Xvfb -displayfd 3 -screen 0 "${PICSWAP_XVFB_SCREEN:-2560x1600x24}" -noreset -listen tcp -auth "$work/server" \
  3>"$work/number" >"$work/log" 2>&1 &
server=$!
for _ in $(seq 100); do
  [[ -s $work/number ]] && break
  kill -0 "$server" 2>/dev/null || break
  sleep 0.1
done
number=$(head -n 1 "$work/number")
if [[ -z $number ]]; then
  echo "with-xvfb: Xvfb did not start:" >&2
  cat "$work/log" >&2
  exit 1
fi
# With -displayfd Xvfb writes no lock file, which other X servers look for
# when they choose their number (weston's Xwayland, tools/with-weston.sh):
# written here as an X server writes it, so that none takes this one too.
if (set -o noclobber; printf '%10d\n' "$server" >"/tmp/.X$number-lock") 2>/dev/null; then
  lock=/tmp/.X$number-lock
fi
# Clients find the cookie under the display's name; one reaching it over TCP
# on 127.0.0.1 looks it up under the same local name. The cookies they held
# before come along, for the displays they reached before (an outer with-xvfb).
previous=${XAUTHORITY:-${HOME:-/nonexistent}/.Xauthority}
export XAUTHORITY=$work/client
: >"$XAUTHORITY"
if [[ -r $previous ]]; then xauth -q merge "$previous"; fi
xauth -q add ":$number" . "$cookie"
DISPLAY=":$number" "$@"
