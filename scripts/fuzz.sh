#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (instrumented libraries) in build-fuzz and runs each for a bounded time.
# FUZZ_SECONDS overrides the time per target (default 60).
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v clang++-14 >/dev/null 2>&1; then
  echo "clang++-14 fehlt: Fuzzing uebersprungen."
  exit 0
fi
seconds=${FUZZ_SECONDS:-60}
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWENDLOOP_FUZZ=ON -DWENDLOOP_TESTS=OFF \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14
cmake --build build-fuzz --target fuzzers -j "${FUZZ_JOBS:-$(nproc)}"
status=0
for fuzzer in build-fuzz/fuzzers/*; do
  [ -x "$fuzzer" ] || continue
  name=$(basename "$fuzzer")
  corpus=build-fuzz/corpus/$name
  mkdir -p "$corpus"
  echo "== $name (${seconds} s)"
  if ! ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$fuzzer" -max_total_time="$seconds" -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="build-fuzz/$name-" "$corpus" 2>&1 | tail -n 15; then
    echo "$name: Fehler gefunden (siehe build-fuzz/$name-*)"
    status=1
  fi
done
exit $status
