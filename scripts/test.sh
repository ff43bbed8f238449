#!/usr/bin/env bash
# Installs what is needed, builds twice (normal and ASan+UBSan) and runs every test in both builds.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
jobs=$(nproc)
run_build() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@"
  cmake --build "$dir" -j "$jobs"
  # Every test runs once: a test that fails under load is a fault to mend, not to retry.
  ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}
run_build build -DCMAKE_BUILD_TYPE=RelWithDebInfo
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp \
  run_build build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
  -DWENDLOOP_SANITIZE=ON
if [ -x scripts/fuzz.sh ]; then ./scripts/fuzz.sh; fi
echo "Alle Tests bestanden."
