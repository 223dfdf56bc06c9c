#!/usr/bin/env bash
# Installs the Debian 12 packages Pic_Swap needs, skipping those already there:
#   tools/install-deps.sh             what the program needs to build and run (tools/run.sh)
#   tools/install-deps.sh --tests     that, and what the tests, benchmarks and fuzzer need (tools/test.sh)
#   tools/install-deps.sh PACKAGE...  those packages instead (tools/fresh-root.sh names its own)
set -euo pipefail

# Building and running the program.
program_packages=(
  cmake g++ make pkg-config
  libfltk1.3-dev libx11-dev libxft-dev libfontconfig-dev
  libturbojpeg0-dev libspng-dev libgif-dev libtiff-dev libwebp-dev libpng-dev
  # JPEG is decoded through libjpeg's own interface (jpeglib.h), which tells warnings apart
  libjpeg62-turbo-dev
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
  libegl-dev libgles-dev  # the gl path: EGL and OpenGL ES 2 headers (the libraries are opened at first use)
  # the gl path's EGL and GLES libraries and Mesa's drivers (llvmpipe where there is no GPU)
  libegl1 libgles2 libegl-mesa0 libgl1-mesa-dri
  libwayland-egl1  # the wayland-gl path: the toplevel as an EGL window (opened at first use; headers in libwayland-dev)
  # a font with Hangul for the Korean captions
  fonts-nanum
)

# The tests, the benchmarks, the man page, the package and the fuzzer.
test_packages=(
  libgtest-dev zlib1g-dev
  libxres-dev  # X server resources of a process (XRes): soak test, peak memory benchmark
  libxtst-dev  # bench: clicks on the real executable (XTest)
  libswscale-dev  # bench: the reference scaler
  # man page: made from the program's --help
  help2man
  # package: CPack finds the .deb's library dependencies with these
  dpkg-dev file
  # glmark2's texture scene beside the gl path (gl_bench)
  glmark2-es2-x11
  # Debian's package checker, run on the package
  lintian
  # a headless X server, the cookie its clients must hold (xauth), and the tools that drive it
  xvfb xauth xdotool xclip x11-utils desktop-file-utils appstream
  # renders the man page
  groff-base
  # plots rendered by a real SVG renderer; plots parsed as XML
  librsvg2-bin libxml2-dev
  # a real Wayland compositor (headless) with Xwayland (tools/with-weston.sh)
  weston xwayland
  # the suite again under sway, GNOME's mutter and KDE's KWin, headless (tools/with-sway.sh,
  # with-mutter.sh, with-kwin.sh): mutter and KWin on a session bus of their own, and xhost to let
  # root into the Xwayland of a sway run as nobody
  sway mutter kwin-wayland dbus-daemon x11-xserver-utils
  # idle held off on Wayland while a batch runs (sway's idle timeout, as swayidle sets one)
  swayidle
  # real window managers for the placement, minimising, closing and dialog tests
  openbox icewm
  # a real screen saver that must not cover a batch's window
  xscreensaver
  # peak memory of a process (/usr/bin/time -v)
  time
  # fuzz: clang with libFuzzer and the sanitizers' runtimes (tools/fuzz.sh)
  clang-14 libclang-rt-14-dev
)

if [[ $# -eq 0 ]]; then
  packages=("${program_packages[@]}")
elif [[ $1 == --tests ]]; then
  packages=("${program_packages[@]}" "${test_packages[@]}")
else
  packages=("$@")
fi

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
