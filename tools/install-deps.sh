#!/usr/bin/env bash
# Installs the Debian 12 packages Pic_Swap needs to build, run and test,
# skipping those already there. With arguments, installs those packages
# instead (tools/fresh-root.sh names its own).
set -euo pipefail

packages=(
  # build
  cmake g++ make pkg-config
  libfltk1.3-dev libx11-dev libxft-dev libfontconfig-dev
  libturbojpeg0-dev libspng-dev libgif-dev libtiff-dev libwebp-dev libpng-dev
  # JPEG is decoded through libjpeg's own interface (jpeglib.h), which tells warnings apart
  libjpeg62-turbo-dev
  libswscale-dev libgtest-dev zlib1g-dev libxres-dev
  libxext-dev  # MIT-SHM: pictures reach a local X server through shared memory
  libxrandr-dev  # the screen's refresh rate in a batch's record
  nettle-dev  # SHA-256 of the pictures in a batch's record
  nlohmann-json3-dev  # a batch's record is written and read as JSON
  libxpresent-dev  # the present path: pictures shown with the Present extension
  libxss-dev  # batches hold the X server's screen saver off (screen-saver extension)
  # batches inhibit the desktop's idle over the session bus (sd-bus, opened at the first batch)
  libsystemd-dev libsystemd0
  # the wayland path: a native Wayland client (xdg-shell, presentation-time) made with wayland-scanner
  libwayland-dev wayland-protocols
  libxtst-dev  # bench: clicks on the real executable (XTest)
  # package: CPack finds the .deb's library dependencies with these
  dpkg-dev file
  # man page: made from the program's --help at build time
  help2man
  # run: a font with Hangul for the Korean captions
  fonts-nanum
  # test: Debian's package checker, run on the package
  lintian
  # test: a headless X server and the tools that drive it
  xvfb xauth xdotool xclip x11-utils desktop-file-utils appstream
  # test: renders the man page
  groff-base
  # test: plots rendered by a real SVG renderer; plots parsed as XML
  librsvg2-bin libxml2-dev
  # test: a real Wayland compositor (headless) with Xwayland (tools/with-weston.sh)
  weston xwayland
  # test: the suite again under sway, GNOME's mutter and KDE's KWin, headless (tools/with-sway.sh,
  # with-mutter.sh, with-kwin.sh): mutter and KWin on a session bus of their own, and xhost to let
  # root into the Xwayland of a sway run as nobody
  sway mutter kwin-wayland dbus-daemon x11-xserver-utils
  # test: idle held off on Wayland while a batch runs (sway's idle timeout, as swayidle sets one)
  swayidle
  # test: real window managers for the placement, minimising, closing and dialog tests
  openbox icewm
  # test: a real screen saver that must not cover a batch's window
  xscreensaver
  # test: peak memory of a process (/usr/bin/time -v)
  time
  # fuzz: clang with libFuzzer and the sanitizers' runtimes (tools/fuzz.sh)
  clang-14 libclang-rt-14-dev
)
[[ $# -eq 0 ]] || packages=("$@")

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$package")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "Installing: ${missing[*]}"
sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)
# Waits for the package manager's lock (unattended upgrades, another install).
lock_wait=(-o DPkg::Lock::Timeout=600)
"${sudo[@]}" apt-get "${lock_wait[@]}" update -q
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get "${lock_wait[@]}" install -y -q --no-install-recommends "${missing[@]}"
