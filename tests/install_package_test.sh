#!/usr/bin/env bash
# Makes the Debian package, checks it with lintian, installs it with apt,
# starts the program as the desktop entry does, runs it once on the installed
# pictures, closes its window and removes the package again, whatever
# happened.
# Usage: install_package_test.sh <build dir> <cpack> <request_close>
# Exits 77 (skipped) where it may not install packages.
set -euo pipefail
build=$1 cpack=$2 request_close=$3

sudo=()
if [[ $(id -u) -ne 0 ]]; then
  sudo -n true 2>/dev/null || { echo "skipped: needs root or passwordless sudo"; exit 77; }
  sudo=(sudo -n)
fi
command -v apt-get >/dev/null || { echo "skipped: needs apt-get"; exit 77; }
installed() { [[ $(dpkg-query -W -f='${Status}' pic-swap 2>/dev/null) == "install ok installed" ]]; }
# Removing it afterwards would take away the user's own installation.
if installed; then echo "skipped: pic-swap is already installed"; exit 77; fi
: "${DISPLAY:?needs an X display: run through tools/with-xvfb.sh}"

scratch=$(mktemp -d)
chmod 755 "$scratch"  # apt reads the .deb as its own unprivileged user
pid=
cleanup() {
  local status=$?
  if [[ -n $pid ]]; then kill "$pid" 2>/dev/null || true; fi
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get remove -y -q pic-swap >/dev/null || true
  if installed; then echo "FAIL: pic-swap is still installed"; status=1; fi
  rm -rf "$scratch"
  exit "$status"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; [[ -s $scratch/program.out ]] && cat "$scratch/program.out"; exit 1; }

cd "$scratch"
"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$scratch" >cpack.log || { cat cpack.log; exit 1; }
# Debian's checker: any error or warning fails. Overrides ship in the package
# (/usr/share/lintian/overrides/pic-swap), each with a comment saying why.
command -v lintian >/dev/null || fail "needs lintian (tools/install-deps.sh installs it)"
lintian --fail-on error,warning ./pic-swap_*.deb || fail "lintian finds errors or warnings in the package"
# The decoding libraries are opened by the program, not linked, so dpkg-shlibdeps cannot see them: the package
# names them itself.
depends=$(dpkg-deb --field ./pic-swap_*.deb Depends)
for library in libgif7 libjpeg62-turbo libspng0 libtiff6 libwebp7; do
  [[ $depends =~ (^|, )$library(,|$) ]] || fail "the package does not depend on $library: $depends"
done
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends ./pic-swap_*.deb

entry=$(dpkg -L pic-swap | grep '/share/applications/.*\.desktop$') || fail "the package has no desktop entry"
images=$(dpkg -L pic-swap | grep '/Images$') || fail "the package has no Images folder"
dpkg -L pic-swap | grep -q '/share/man/man1/Pic_Swap\.1\.gz$' || fail "the package has no man page"
# The installed files name the licence of the sources they were made from.
metainfo=$(dpkg -L pic-swap | grep '/share/metainfo/.*\.metainfo\.xml$') || fail "the package has no metainfo"
here=$(dirname "$(readlink -f "$0")")
"$here/licence_agrees.sh" "$here/../LICENSE" "$metainfo" /usr/share/doc/pic-swap/copyright || fail "the licences disagree"
# The Exec line without field codes (%f, %U, ...), run from an unrelated folder.
read -ra command <<<"$(sed -n 's/^Exec=//p' "$entry" | sed 's/ *%[a-zA-Z]//g')"
echo "Exec: ${command[*]}"
(cd / && exec "${command[@]}") >"$scratch/program.out" 2>&1 &
pid=$!

# Every wait below is bounded, well within the test's timeout: a timed-out
# test is killed outright, before its cleanup could remove the package.
window() { xdotool search --limit 1 --name "^$1\$"; }
form=$(timeout 20 xdotool search --sync --limit 1 --name '^Form1$') || fail "no window named Form1"
click() {
  local target
  target=$(window "$1") || { echo "FAIL: no window named $1" >&2; return 1; }
  xdotool mousemove --sync --window "$target" 10 10 click 1
  sleep 0.2
}
log() {
  click Memo1 || return
  xdotool key ctrl+a ctrl+c
  sleep 0.2
  timeout 5 xclip -o -selection clipboard
}

[[ $(log) == "ImageDir: $images/" ]] || fail "log is '$(log)', expected ImageDir: $images/"
# One run on the installed pictures: it ends with 끝. in the log; a missing
# or unreadable picture shows the error box instead.
click Button1
click Edit1
xdotool key ctrl+a BackSpace
xdotool type 1
click Button2
end=$((SECONDS + 60))
until log | grep -qxF '끝.'; do
  window Pic_swap >/dev/null && fail "an error box appeared"
  ((SECONDS < end)) || fail "the run on the installed pictures did not end; log: $(log)"
  sleep 0.5
done

"$request_close" "$form"
for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && fail "Pic_Swap did not end when its window was asked to close"
status=0
wait "$pid" || status=$?
pid=
[[ $status -eq 0 ]] || fail "Pic_Swap exited with $status"

# A batch from the command line, on the installed pictures.
batch=$(cd / && timeout 60 "${command[@]}" --runs 1 --count 1 --format csv 2>&1) || fail "the batch failed: $batch"
[[ $(sed -n 1p <<<"$batch") == path,double_buffered,run,ms,warmup &&
   $(sed -n 2p <<<"$batch") =~ ^copy,off,1,[0-9]+\.[0-9]{3},no$ ]] || fail "the batch printed: $batch"
echo "OK: installed, started from $entry, ran on $images, closed with status 0, made a batch run"
