#!/usr/bin/env bash
# Installs the Debian 12 packages Pic_Swap needs to build, run and test,
# skipping those already there.
set -euo pipefail

packages=(
  # build
  cmake g++ make pkg-config
  libfltk1.3-dev libx11-dev libxft-dev libfontconfig-dev
  libturbojpeg0-dev libspng-dev libgif-dev libtiff-dev libwebp-dev libpng-dev
  libswscale-dev libgtest-dev zlib1g-dev libxres-dev
  # package: CPack finds the .deb's library dependencies with these
  dpkg-dev file
  # run: a font with Hangul for the Korean captions
  fonts-nanum
  # test: a headless X server and the tools that drive it
  xvfb xauth xdotool xclip x11-utils desktop-file-utils appstream
  # test: a real window manager for the placement, minimising and closing tests
  openbox
  # test: peak memory of a process (/usr/bin/time -v)
  time
  # fuzz: clang with libFuzzer and the sanitizers' runtimes (tools/fuzz.sh)
  clang-14 libclang-rt-14-dev
)

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$package")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "Installing: ${missing[*]}"
sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)
"${sudo[@]}" apt-get update -q
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
