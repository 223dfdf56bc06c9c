#!/usr/bin/env bash
# Runs a command with DISPLAY set to a fresh Xvfb, stopped afterwards; its
# screen is 2560x1600x24 unless PICSWAP_XVFB_SCREEN names another.
# The server also listens on TCP so that tests can reach it as a network display.
# It picks the first free display number itself (-displayfd): a number that
# only looks free here may be taken by a server in another root or container
# on the same network namespace (its abstract socket or TCP port).
set -euo pipefail
number_file=$(mktemp)
Xvfb -displayfd 3 -screen 0 "${PICSWAP_XVFB_SCREEN:-2560x1600x24}" -noreset -listen tcp -ac 3>"$number_file" >"$number_file.log" 2>&1 &
server=$!
trap 'kill $server 2>/dev/null; wait $server 2>/dev/null || true; rm -f "$number_file" "$number_file.log"' EXIT
for _ in $(seq 100); do
  [[ -s $number_file ]] && break
  kill -0 "$server" 2>/dev/null || break
  sleep 0.1
done
number=$(head -n 1 "$number_file")
if [[ -z $number ]]; then
  echo "with-xvfb: Xvfb did not start:" >&2
  cat "$number_file.log" >&2
  exit 1
fi
# With -displayfd Xvfb writes no lock file, which other X servers look for
# when they choose their number (weston's Xwayland, tools/with-weston.sh):
# written here as an X server writes it, so that none takes this one too.
lock=/tmp/.X$number-lock
if (set -o noclobber; printf '%10d\n' "$server" >"$lock") 2>/dev/null; then
  trap 'kill $server 2>/dev/null; wait $server 2>/dev/null || true; rm -f "$number_file" "$number_file.log" "$lock"' EXIT
fi
DISPLAY=":$number" "$@"
