#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (instrumented libraries) in build-fuzz and runs each for a bounded time.
# FUZZ_SECONDS overrides the time per target (default 60); FUZZ_PARALLEL how many targets run at once
# (default half the cores: each target is one process on one core).
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v clang++-14 >/dev/null 2>&1; then
  echo "clang++-14 fehlt: Fuzzing uebersprungen."
  exit 0
fi
export FUZZ_SECONDS=${FUZZ_SECONDS:-60}
parallel=${FUZZ_PARALLEL:-$(( $(nproc) / 2 > 0 ? $(nproc) / 2 : 1 ))}
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWENDLOOP_FUZZ=ON -DWENDLOOP_TESTS=OFF \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14
cmake --build build-fuzz --target fuzzers -j "${FUZZ_JOBS:-$(nproc)}"
logs=build-fuzz/logs
rm -rf "$logs"
mkdir -p "$logs"

# Runs one target; its log is kept, and a failure leaves a marker beside it.
fuzz_one() {
  local fuzzer=$1 name
  name=$(basename "$fuzzer")
  mkdir -p "build-fuzz/corpus/$name"
  if ! ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$fuzzer" -max_total_time="$FUZZ_SECONDS" -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="build-fuzz/$name-" "build-fuzz/corpus/$name" >"build-fuzz/logs/$name.log" 2>&1; then
    touch "build-fuzz/logs/$name.failed"
  fi
}
export -f fuzz_one

targets=()
for fuzzer in build-fuzz/fuzzers/*; do
  [ -x "$fuzzer" ] && targets+=("$fuzzer")
done
echo "${#targets[@]} Fuzz-Ziele je ${FUZZ_SECONDS} s, ${parallel} gleichzeitig"
printf '%s\n' "${targets[@]}" | xargs -P "$parallel" -I{} bash -c 'fuzz_one "$1"' _ {}

status=0
for fuzzer in "${targets[@]}"; do
  name=$(basename "$fuzzer")
  echo "== $name"
  tail -n 15 "$logs/$name.log"
  if [ -e "$logs/$name.failed" ]; then
    echo "$name: Fehler gefunden (siehe build-fuzz/$name-*)"
    status=1
  fi
done
exit $status
