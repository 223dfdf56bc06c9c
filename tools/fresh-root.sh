#!/usr/bin/env bash
# Proves the README's two set-up commands on a fresh Debian 12 machine: makes
# a minimal Debian 12 root (mmdebstrap --variant=apt, nothing else in it),
# clones the commit under test (HEAD) into it, and runs there, as a user types
# them:
#   1. tools/run.sh, on an Xvfb display whose socket is bound into the root,
#      until the window appears; then the window is asked to close (from
#      outside the root: run.sh builds no tests) and the program must end
#      with exit code 0;
#   2. tools/test.sh, in full.
# A clean clone on a used machine cannot show a missing install step; this can.
#
# The base root is kept as a tarball per day in $PICSWAP_FRESH_ROOT_CACHE
# (default ~/.cache/pic-swap/fresh-root), so repeated runs download it once.
# The root itself is made under $TMPDIR (default /var/tmp) and removed
# afterwards, with every mount made here, also on failure or interruption.
# Needs root (chroot and mounts) and Debian's package mirror.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

if [[ $(id -u) -ne 0 ]]; then
  exec sudo -n -- "$repo/tools/fresh-root.sh" "$@"
fi

cache=${PICSWAP_FRESH_ROOT_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/pic-swap/fresh-root}
suites=(
  "deb http://deb.debian.org/debian bookworm main"
  "deb http://deb.debian.org/debian bookworm-updates main"
  "deb http://deb.debian.org/debian-security bookworm-security main"
)
window_timeout=${PICSWAP_FRESH_ROOT_WINDOW_TIMEOUT:-1800}  # seconds for run.sh to install, build and show

commit=$(git rev-parse HEAD)
work=$(mktemp -d "${TMPDIR:-/var/tmp}/pic-swap-fresh-root.XXXXXX")
root=$work/root
xvfb=

# ---- reporting ----

current_step=
step_start=
step() {
  current_step=$1
  step_start=$SECONDS
  echo "fresh-root: $current_step ..."
}
step_done() {
  echo "fresh-root: $current_step: done in $((SECONDS - step_start)) s"
  current_step=
}

# ---- cleaning up: processes in the root, mounts, the root itself ----

processes_in_root() {
  local proc link
  for proc in /proc/[0-9]*; do
    link=$(readlink "$proc/root" 2>/dev/null) || continue
    [[ $link == "$root" || $link == "$root"/* ]] && echo "${proc#/proc/}"
  done
  return 0
}

mounts_in_root() {
  # Deepest first, so that nested mounts go before their parents.
  awk -v root="$root" '$2 == root || index($2, root "/") == 1 { print $2 }' /proc/self/mounts | sort -r
}

cleanup() {
  local status=$?
  trap - EXIT INT TERM
  [[ -n $current_step ]] && echo "fresh-root: $current_step: FAILED after $((SECONDS - step_start)) s" >&2
  [[ -z ${child:-} ]] || kill "$child" 2>/dev/null || true
  local pids
  pids=$(processes_in_root)
  if [[ -n $pids ]]; then
    kill $pids 2>/dev/null || true
    sleep 1
    pids=$(processes_in_root)
    [[ -z $pids ]] || kill -9 $pids 2>/dev/null || true
  fi
  [[ -z $xvfb ]] || kill "$xvfb" 2>/dev/null || true
  local mount
  for mount in $(mounts_in_root); do
    umount "$mount" 2>/dev/null || umount -l "$mount" || true
  done
  if [[ -n $(mounts_in_root) ]]; then
    echo "fresh-root: mounts left under $root; not removing it:" >&2
    mounts_in_root >&2
    status=1
  else
    rm -rf "$work"
  fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Runs a long command in the background and waits for it: bash runs a trap
# only once its foreground command has ended, but interrupts a wait at once.
child=
interruptible() {
  "$@" &
  child=$!
  wait "$child"
  child=
}

# in_root <command line> [VARIABLE=value...]: types a command line into a
# login shell in the root, in the clone, with a user's plain environment.
in_root() {
  local command=$1
  shift
  chroot "$root" /usr/bin/env -i HOME=/root USER=root LOGNAME=root SHELL=/bin/bash \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    TERM="${TERM:-dumb}" LANG=C.UTF-8 "$@" /bin/bash -lc "cd ~/Pic_Swap && $command"
}

# ---- the steps ----

step "host tools (mmdebstrap, Xvfb, xdotool, a compiler for request_close)"
tools/install-deps.sh mmdebstrap xvfb xauth xdotool git g++ libx11-dev
# run.sh builds no tests: the window is asked to close from here, by the
# committed request_close (Xlib alone).
git show "$commit:tests/request_close.cpp" >"$work/request_close.cpp"
mkdir -p "$work/support"
git show "$commit:tests/support/close_request.h" >"$work/support/close_request.h"
git show "$commit:tests/support/close_request.cpp" >"$work/support/close_request.cpp"
g++ -std=c++20 -O1 -I"$work" -o "$work/request_close" "$work/request_close.cpp" "$work/support/close_request.cpp" -lX11
step_done

if [[ -n $(git status --porcelain --untracked-files=no) ]]; then
  echo "fresh-root: note: uncommitted changes are not part of the proof; it tests commit $commit"
fi

base=$cache/bookworm-$(date -u +%F).tar
step "base root ($base)"
mkdir -p "$cache"
if [[ ! -s $base ]]; then
  # The format is named: from the name's .part ending mmdebstrap would make a directory.
  interruptible mmdebstrap --variant=apt --format=tar --quiet bookworm "$base.part" "${suites[@]}"
  mv "$base.part" "$base"
  find "$cache" -maxdepth 1 -name 'bookworm-*.tar*' ! -path "$base" -delete
fi
step_done

step "unpack the root and clone $commit into /root/Pic_Swap"
mkdir "$root"
interruptible tar -xf "$base" -C "$root"
git clone -q --no-hardlinks "$repo" "$root/root/Pic_Swap"
git -C "$root/root/Pic_Swap" checkout -q --detach "$commit"
cp /etc/resolv.conf "$root/etc/resolv.conf"
# A root has no init: services that packages start would outlive the proof.
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod 755 "$root/usr/sbin/policy-rc.d"
mount -t proc proc "$root/proc"
mount -t sysfs sysfs "$root/sys"
mount --rbind /dev "$root/dev"
mount --make-rslave "$root/dev"
step_done

step "README run command (tools/run.sh) until its window appears"
number_file=$work/display
# -noreset: the window search below connects and leaves every second; a
# server that reset each time would refuse the program's connection whenever
# it came in the middle of one.
# Only clients holding its cookie connect: the server takes every cookie of
# its file, whatever display an entry names (its number is not known yet).
cookie=$(mcookie)
: >"$work/xvfb.auth"  # xauth would say it made the file
xauth -q -f "$work/xvfb.auth" add :0 . "$cookie"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset -auth "$work/xvfb.auth" \
  3>"$number_file" >"$work/xvfb.log" 2>&1 &
xvfb=$!
for _ in $(seq 100); do [[ -s $number_file ]] && break; sleep 0.1; done
[[ -s $number_file ]] || { cat "$work/xvfb.log" >&2; exit 1; }
display=:$(head -n 1 "$number_file")
# The clients' file, in the root (which goes afterwards) for the program and
# named here for the window search and the close request.
: >"$root/root/.Xauthority"
chmod 600 "$root/root/.Xauthority"
xauth -q -f "$root/root/.Xauthority" add "$display" . "$cookie"
export XAUTHORITY=$root/root/.Xauthority
socket=/tmp/.X11-unix/X${display#:}
mkdir -p "$root/tmp/.X11-unix"
chmod 1777 "$root/tmp/.X11-unix"
touch "$root$socket"
mount --bind "$socket" "$root$socket"
in_root tools/run.sh DISPLAY="$display" XAUTHORITY=/root/.Xauthority >"$work/run.log" 2>&1 &
program=$!
window=
deadline=$((SECONDS + window_timeout))
until window=$(DISPLAY=$display xdotool search --onlyvisible --limit 1 --name '^Form1$' 2>/dev/null); do
  if ! kill -0 "$program" 2>/dev/null || ((SECONDS > deadline)); then
    tail -n 40 "$work/run.log" >&2
    echo "fresh-root: no window appeared" >&2
    exit 1
  fi
  sleep 1
done
step_done

step "close the window (exit code 0 expected)"
DISPLAY=$display "$work/request_close" "$window"
for _ in $(seq 200); do kill -0 "$program" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$program" 2>/dev/null; then
  echo "fresh-root: the program did not end when its window was asked to close" >&2
  exit 1
fi
status=0
wait "$program" || status=$?
if [[ $status -ne 0 ]]; then
  tail -n 40 "$work/run.log" >&2
  echo "fresh-root: the program exited with $status" >&2
  exit 1
fi
umount "$root$socket"
kill "$xvfb"
wait "$xvfb" 2>/dev/null || true
xvfb=
rm "$root/root/.Xauthority"  # the tests start as on a machine that never had this display
step_done

step "README test command (tools/test.sh)"
interruptible in_root tools/test.sh
step_done

echo "fresh-root: both README commands passed on a fresh Debian 12 root (commit $commit)"
