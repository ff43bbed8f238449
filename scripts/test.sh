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
# intercept_tls_get_addr=0: GCC 12's leak checker otherwise mistakes some thread-local blocks of run-time
# loaded libraries for old-glibc ones, reads a range that isn't there and crashes at exit (tests/sanitizer).
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp:intercept_tls_get_addr=0 \
  run_build build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
  -DWENDLOOP_SANITIZE=ON
if [ -x scripts/fuzz.sh ]; then ./scripts/fuzz.sh; fi
echo "Alle Tests bestanden."
