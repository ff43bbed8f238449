#!/usr/bin/env bash
# A real remote session on this machine, on loopback only: a test relay, a STUN responder, an Xvfb
# screen with something moving on it, a headless Wendloop host on that screen and a console viewer
# that connects to it by ID and password. Prints the viewer's lines and a summary, then stops
# everything it started.
set -euo pipefail
build=${1:-build}
frames=${DEMO_FRAMES:-150}
bin=$build/src/main/wendloop
work=$(mktemp -d /tmp/wendloop-demo.XXXXXX)
pids=()

cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do
    for ((i = 0; i < 20; i++)); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
  done
  [ -n "${DEMO_KEEP:-}" ] && echo "Arbeitsordner: $work" || rm -rf "$work"
}
trap cleanup EXIT

# Waits until a file holds a line matching a pattern; prints the first match.
wait_line() {
  local file=$1 pattern=$2 seconds=$3 i
  for ((i = 0; i < seconds * 10; i++)); do
    if grep -qE "$pattern" "$file" 2>/dev/null; then grep -m1 -E "$pattern" "$file"; return 0; fi
    sleep 0.1
  done
  echo "Zeitueberschreitung beim Warten auf '$pattern' in $file" >&2
  return 1
}

display=""
for n in $(seq 90 160); do
  if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=":$n"; break; fi
done
[ -n "$display" ] || { echo "kein freier X-Bildschirm gefunden" >&2; exit 1; }

echo "== Bildschirm $display (Xvfb 1280x720)"
Xvfb "$display" -screen 0 1280x720x24 -nolisten tcp >"$work/xvfb.log" 2>&1 & pids+=($!)
for ((i = 0; i < 100; i++)); do xdpyinfo -display "$display" >/dev/null 2>&1 && break; sleep 0.1; done
"$build/tests/support/demo/wl_demo_animate" "$display" 30 & pids+=($!)

"$build/tests/support/relay/test_relay" >"$work/relay.out" 2>&1 & pids+=($!)
relay_url=$(wait_line "$work/relay.out" '^url ' 10 | cut -d' ' -f2)
"$build/tests/support/stun/wl_stun_responder" >"$work/stun.out" 2>&1 & pids+=($!)
stun=$(wait_line "$work/stun.out" '^bereit ' 10 | cut -d' ' -f2)
echo "== Relay $relay_url, STUN $stun"

audio_env=()
if command -v pulseaudio >/dev/null 2>&1; then
  mkdir -p "$work/pulse"
  if PULSE_RUNTIME_PATH="$work/pulse" pulseaudio -D -n --exit-idle-time=-1 --use-pid-file=yes \
       -L "module-native-protocol-unix socket=$work/pulse/native" -L module-null-sink \
       -L "module-null-source" >"$work/pulse.log" 2>&1; then
    for ((i = 0; i < 50; i++)); do [ -S "$work/pulse/native" ] && break; sleep 0.1; done
    [ -f "$work/pulse/pid" ] && pids+=("$(cat "$work/pulse/pid")")
    audio_env=(PULSE_SERVER="unix:$work/pulse/native" TN_AUDIO_MIC=1 TN_AUDIO_TONE=1)
    echo "== Ton: PulseAudio mit Null-Geraeten, der Host sendet einen Testton"
  fi
fi
[ ${#audio_env[@]} -gt 0 ] || echo "== Ton: kein PulseAudio - die Sitzung laeuft ohne Ton"

common=(TN_RELAY="$relay_url" TN_ALLOW_INSECURE_RELAY=1 TN_STUN="$stun;$stun;$stun"
        TN_LOKAL_PROBE=127.0.0.1:9 TN_PROBE_ZIELE=127.0.0.1:9)
password=demo$RANDOM
mkdir -p "$work/host" "$work/viewer"
env "${common[@]}" "${audio_env[@]}" HOME="$work/host" TN_CONFIG="$work/host/cfg" TN_PASSWORD="$password" \
  TN_NAME=Demo-Host DISPLAY="$display" "$bin" --headless >"$work/host.out" 2>&1 & pids+=($!)
id=$(wait_line "$work/host.out" '^ID [0-9]+ ' 20 | cut -d' ' -f2)
echo "== Host registriert: ID $id, Passwort $password"
echo

set +e
env -u DISPLAY "${common[@]}" "${audio_env[@]}" HOME="$work/viewer" TN_CONFIG="$work/viewer/cfg" TN_NAME=Demo-Viewer \
  "$bin" --connect "$id" "$password" "$frames" | tee "$work/viewer.out"
status=${PIPESTATUS[0]}
set -e
echo
ok=$(grep -m1 '^OK: ' "$work/viewer.out" || true)
transport=$(grep -m1 '^Transport: ' "$work/viewer.out" || true)
if [ "$status" -eq 0 ] && [ -n "$ok" ]; then
  read -r _ pictures _ _ seconds fps _ kbit _ rtt _ <<<"${ok//,/}"
  echo "Zusammenfassung: Der Viewer hat ${pictures} Bilder des Host-Bildschirms in ${seconds%s} Sekunden empfangen" \
       "und dekodiert (${fps} fps, ${kbit} kbit/s), die Umlaufzeit lag bei ${rtt} ms;" \
       "Transportweg: ${transport#Transport: }."
else
  echo "Die Sitzung ist fehlgeschlagen (Exit-Code $status). Host-Ausgabe:"
  tail -5 "$work/host.out"
  exit 1
fi
