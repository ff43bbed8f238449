#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the program need.
set -euo pipefail
packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config git clang-14 libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  # connection core
  libboost1.81-dev libssl-dev libargon2-dev libcurl4-openssl-dev nlohmann-json3-dev libicu-dev
  ca-certificates openssl
  # media
  libopus-dev libavcodec-dev libavutil-dev libswscale-dev libx264-dev libopenh264-dev
  libturbojpeg0-dev libpng-dev librtaudio-dev libpulse-dev
  # WebRTC stack (SRTP) and its independent test peer
  libsrtp2-dev chromium
  # cameras: the libv4l2 path converts any camera format to 24-bit RGB
  libv4l-dev
  libspeexdsp-dev  # reference echo canceller of the meeting audio benchmark
  curl  # the command-line client the account sync benchmark compares against
  # X11 platform layer
  libx11-dev libxext-dev libxdamage-dev libxfixes-dev libxrandr-dev libxtst-dev libxcomposite-dev libxi-dev
  libegl-dev libgles-dev libegl-mesa0 libgl1-mesa-dri
  # window toolkit
  libimgui-dev libstb-dev libglfw3-dev libgl-dev libfreetype-dev libfontconfig-dev fonts-dejavu-core
  librsvg2-dev libxft-dev
  # the open-file dialog of the session window
  zenity
  # test environment: X servers, audio daemon, clipboard and media tools, namespaces
  xvfb xserver-xorg-core xserver-xorg-video-dummy x11-xserver-utils x11-utils xclip xdotool
  # window tests that minimise, focus or keep windows above: a real window manager
  openbox
  # tray tests: a real system tray and a private session bus
  trayer dbus-daemon
  pulseaudio pulseaudio-utils sox ffmpeg iproute2 nftables procps python3
  # links, menu entries and autostart: real xdg-open, validator and autostart runner
  xdg-utils desktop-file-utils dex
  # system service: sd-login and sd_notify, default ACLs, elevation prompt, offline unit checks
  libsystemd-dev libacl1-dev pkexec systemd
  # self-update tests: stripped program copies to download, a folder locked with the immutable flag
  binutils e2fsprogs
)
SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
