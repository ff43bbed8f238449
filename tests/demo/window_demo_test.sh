#!/usr/bin/env bash
# Runs scripts/window_demo.sh against a build as run.sh does, in a session and a temporary folder of
# its own: the whole demo ends with 0, every picture it names is a PNG with something in it, and
# neither a process nor a folder but the pictures' is left. Then a demo whose meeting server never
# answers: it names the step, ends with 1 and leaves nothing running either.
#   window_demo_test.sh <build-dir>
set -uo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:?build dir}" && pwd)
root=$(mktemp -d "${TMPDIR:-/tmp}/window-demo-test.XXXXXX")
trap 'rm -rf "$root"' EXIT
failures=0
check() {  # description condition...
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FALSCH: $what"; failures=$((failures + 1)); fi
}

# Runs the demo in a session of its own; sets $status and $session, the output in $root/<name>.out/.err.
run_demo() {  # name build-dir
  mkdir -p "$root/$1/tmp"
  TMPDIR=$root/$1/tmp WENDLOOP_DEMO_BILDER=$root/$1/tmp/bilder \
    setsid bash "$source_dir/scripts/window_demo.sh" "$2" >"$root/$1.out" 2>"$root/$1.err" &
  session=$!
  wait "$session"
  status=$?
}
left_in_session() { ps -eo sid=,pid=,args= | awk -v sid="$session" '$1 == sid'; }
nothing_left() {
  local i
  for ((i = 0; i < 50; i++)); do [ -z "$(left_in_session)" ] && return 0; sleep 0.1; done
  left_in_session
  return 1
}
only_pictures_folder() { [ "$(ls -A "$root/$1/tmp")" = bilder ]; }
is_png() { [ -s "$1" ] && [ "$(head -c 8 "$1" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ]; }

run_demo full "$build"
cat "$root/full.out"
cat "$root/full.err" >&2
check "the demo ends with 0" test "$status" -eq 0
mapfile -t pictures < <(sed -n 's/^   Bild: \(.*\) ([0-9]*x[0-9]*)$/\1/p' "$root/full.out")
check "the demo names its pictures (${#pictures[@]})" test "${#pictures[@]}" -ge 12
for picture in "${pictures[@]}"; do check "$picture is a PNG" is_png "$picture"; done
check "the summary names every picture" test "$(grep -c "^  $root/full/tmp/bilder/.*\.png (" "$root/full.out")" -eq "${#pictures[@]}"
check "nothing the demo started runs on" nothing_left
check "only the pictures' folder is left" only_pictures_folder full

# A meeting server that never says where it listens.
broken=$root/broken-build
for target in src/main/wendloop tests/support/relay/test_relay tests/support/demo/wl_demo_animate; do
  mkdir -p "$broken/$(dirname "$target")"
  ln -s "$build/$target" "$broken/$target"
done
mkdir -p "$broken/tests/support/meetserver"
printf '#!/bin/sh\nexec sleep 600\n' >"$broken/tests/support/meetserver/test_meetserver"
chmod +x "$broken/tests/support/meetserver/test_meetserver"
run_demo broken "$broken"
cat "$root/broken.err" >&2
check "a failed step ends the demo with 1" test "$status" -eq 1
check "the failure names its step" grep -q '^FEHLER im Schritt "Start": der Test-Meetingserver meldet sich nicht' "$root/broken.err"
check "nothing the failed demo started runs on" nothing_left
check "the failed demo leaves only the pictures' folder" only_pictures_folder broken

[ "$failures" -eq 0 ] || { echo "$failures Pruefungen falsch"; exit 1; }
