#!/usr/bin/env bash
# Installs what is needed, builds the program and runs its main job. With a reachable display it
# starts the home window there, as a user would start it: reachable as a host under its ID and
# password. Without one it runs the loopback demo with the real windows on private screens
# (scripts/window_demo.sh): two home windows, a remote session between them and a meeting.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)" --target wendloop test_relay test_meetserver wl_demo_animate
if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  echo "== Wendloop-Fenster auf $DISPLAY: ID und Passwort stehen im Fenster"
  exec ./build/src/main/wendloop
fi
./scripts/window_demo.sh build
