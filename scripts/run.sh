#!/usr/bin/env bash
# Installs what is needed, builds the program and runs its main job: a real remote session on this
# machine, on loopback only (scripts/demo.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)" --target wendloop test_relay wl_stun_responder wl_demo_animate
./scripts/demo.sh build
