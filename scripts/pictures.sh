#!/usr/bin/env bash
# Makes the README's pictures from a real run, on loopback only: a private Xvfb for the windows, a
# second one with a painted pattern for a `wendloop --headless` host, the test relay, and the real
# home window with its own data folder, then the test meeting server and two more programs for a
# meeting. The windows are driven as a person drives them (xdotool on the places their pixels show)
# and photographed from the X server into docs/pictures/: home window dark and light, the friends
# page, the session window connected to the host, and the meeting room of a real meeting of two with
# both test cameras. Stops everything it started and leaves no folder behind.
#   scripts/pictures.sh [build-dir]     (needs: wendloop test_relay test_meetserver wl_demo_animate)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
bin=$build/src/main/wendloop
relay_bin=$build/tests/support/relay/test_relay
animate_bin=$build/tests/support/demo/wl_demo_animate
meet_bin=$build/tests/support/meetserver/test_meetserver
probe=scripts/picture_probe.py
out=docs/pictures
for f in "$bin" "$relay_bin" "$meet_bin" "$animate_bin"; do
  [ -x "$f" ] || { echo "fehlt: $f (cmake --build $build --target wendloop test_relay test_meetserver wl_demo_animate)" >&2; exit 1; }
done
work=$(mktemp -d /tmp/wendloop-pictures.XXXXXX)
pids=()

source scripts/lib/windows.sh
clean_up_at_exit PICTURES_KEEP

fail() {
  echo "pictures: $*" >&2
  exit 1
}

# --- the light preset's colour that the script looks for besides the dark ones ---
light_good=149d52

# No meeting server for the home and session pictures: their meetings page asks nowhere.
loopback_common+=(TN_MEET=http://127.0.0.1:9)

mkdir -p "$out"
"$relay_bin" --web >"$work/relay.out" 2>&1 &
pids+=($!)
relay_url=$(first_line 10 "$work/relay.out" '^url ' | cut -d' ' -f2) || fail "das Test-Relay meldet sich nicht"

# The host: a headless program on a screen of its own with a painted, moving pattern.
start_xvfb 1280x720
host_screen=$screen
"$animate_bin" "$host_screen" 30 &
pids+=($!)
password=bild$RANDOM
program_env host Bild-Host "$host_screen"
envs+=(TN_RELAY="$relay_url")
env "${envs[@]}" TN_PASSWORD="$password" "$bin" --headless >"$work/host.out" 2>&1 &
pids+=($!)
host_id=$(first_line 60 "$work/host.out" '^ID [0-9]+ ' | cut -d' ' -f2) || fail "der Host meldet keine ID"
echo "== Host $host_id auf $host_screen"

start_xvfb 1400x900
window_screen=$screen

# Starts the home window with that preset; sets $home to its window.
start_home() {
  program_env window Bild-PC "$window_screen"
  envs+=(TN_RELAY="$relay_url")
  printf '{\n  "preset": "%s"\n}' "$1" >"$work/window/cfg/appearance.json"
  env "${envs[@]}" "$bin" >"$work/window-$1.out" 2>&1 &
  home_pid=$!
  pids+=($home_pid)
  eventually 60 has_window '^Wendloop$' || fail "kein Startfenster: $(tail -3 "$work/window-$1.out")"
  home=$(window_by_name '^Wendloop$')
  # Registered at the relay: the status dot and the header pill turn to the "good" colour.
  eventually 60 shows_colour "$home" "$2" 30 || fail "das Startfenster meldet sich nicht am Relay an"
  if [ -n "${3:-}" ]; then
    # The host in the recent connections turns online with the next presence answer (every 5 s).
    good_before=$(count_colour "$home" "$2" 30) good_colour=$2
    more_good() { [ "$(count_colour "$home" "$good_colour" 30)" -gt $((good_before + 20)) ]; }
    eventually 20 more_good || fail "die letzte Verbindung wird nicht als online gezeigt"
  fi
  sleep 1  # the frame after the registration settles (text fades)
}
stop_home() {
  stop_pid "$home_pid"
  eventually 20 no_window '^Wendloop$' || fail "das Startfenster schliesst nicht"
}

echo "== Startfenster (dunkel)"
start_home dunkel "$dark_good"
photo "$home" home-dark

echo "== Freunde"
# The selected entry shows the accent bar at the rail's left edge.
rail_selection() { bands "$home" "$dark_accent" 2 0 30 2 0 0 8 400 | head -1; }
start_entry=$(rail_selection)
[ -n "$start_entry" ] || fail "die Leiste zeigt keine Auswahl"
read -r _ start_y < <(middle_of $start_entry)
# The rail's icons that are not selected are drawn muted: Geraete, Meetings, Freunde, Einstellungen.
mapfile -t rail < <(bands "$home" "$dark_muted" 1 0 40 2 0 0 "$rail_width" 400)
[ ${#rail[@]} -ge 4 ] || fail "die Leiste zeigt ${#rail[@]} statt 4 Eintraege"
read -r fx fy < <(middle_of ${rail[2]})
click_at "$home" "$fx" "$fy"
friends_selected() {
  local band top bottom
  band=$(rail_selection)
  [ -n "$band" ] && read -r top bottom _ < <(echo "$band") && [ "$top" -le "$fy" ] && [ "$bottom" -ge "$fy" ]
}
eventually 20 friends_selected || fail "die Freundesseite oeffnet sich nicht"
# A friend request to the host by its number, as a user sends one: the field, the number, Enter.
friend_field() {
  mapfile -t fields < <(below_header "$home" "$dark_input" 150 "$rail_width" 1 16)
  [ ${#fields[@]} -ge 1 ]
}
eventually 20 friend_field || fail "die Freundesseite zeigt kein Nummernfeld"
read -r nx ny < <(middle_of ${fields[0]})
click_at "$home" "$nx" "$ny"
DISPLAY=$window_screen xdotool type --delay 40 "$host_id"
DISPLAY=$window_screen xdotool key Return
sleep 3
photo "$home" friends

echo "== Sitzungsfenster"
click_at "$home" $((rail_width / 2)) "$start_y"
screen=$window_screen
fill_start_page "$home" "$host_id" "$password"
click_at "$home" $connect_button
eventually 60 has_window ' - [0-9 ]+$' || fail "kein Sitzungsfenster: $(tail -3 "$work/window-dunkel.out")"
session=$(window_by_name ' - [0-9 ]+$')
# The host's sweeping yellow bar arrives in the session window's pixels.
eventually 60 shows_colour "$session" f0d020 40 || fail "das Sitzungsfenster zeigt den Host-Bildschirm nicht"
sleep 1
photo "$session" session
stop_home

echo "== Startfenster (hell)"
start_home hell "$light_good" presence
photo "$home" home-light
stop_home

echo "== Meetingraum"
# A real meeting between two programs with their home windows and test cameras, as a person holds
# one: A starts it on its meetings page and copies the invitation, B joins with its ID and password.
start_meet_server
start_xvfb 1280x800
screen_a=$screen
start_meeting_home a Rechner-A "$screen_a" "bild$RANDOM"
start_meeting_home b Rechner-B "$window_screen" "bild$RANDOM"
screen=$screen_a
eventually 60 registered "$home_a" || fail "A meldet sich nicht am Relay an"
show_new_meeting "$home_a"
enter_meeting A meet_a "$home_a" "$start_band"
eventually 20 copy_invitation "$meet_a" || fail "die Einladung kommt nicht in die Zwischenablage"
screen=$window_screen
eventually 60 registered "$home_b" || fail "B meldet sich nicht am Relay an"
fill_join_card "$home_b" "$meeting_id" "$meeting_pw"
enter_meeting B meet_b "$home_b" "$join_card_band"
# With B's camera off for a moment the moving stripes in B's window can only be A's picture; with it
# on again B's own tile adds its stripes.
switch_camera "$meet_b"
eventually 20 camera_off "$meet_b" || fail "B's Kamera geht nicht aus"
peer_only() { [ "$(camera_picture "$meet_b")" -gt 400 ]; }
eventually 60 peer_only || fail "B sieht A's Kamerabild nicht"
peer_stripes=$(camera_picture "$meet_b")
switch_camera "$meet_b"
both_tiles() { ! camera_off "$meet_b" && [ "$(camera_picture "$meet_b")" -gt $((peer_stripes + 400)) ]; }
eventually 60 both_tiles || fail "B's eigenes Kamerabild kommt nicht zurueck"
# Enlarged as a user would for the picture: the bar's pills show whole and the tiles stand side by side.
DISPLAY=$screen xdotool windowsize "$meet_b" 1280 720
wider() { [ "$(geometry "$meet_b" | cut -d' ' -f3)" -eq 1280 ] && [ "$(camera_picture "$meet_b")" -gt $((peer_stripes + 400)) ]; }
eventually 20 wider || fail "das Meetingfenster laesst sich nicht vergroessern"
sleep 1  # the tiles' layout settles
photo "$meet_b" meeting
echo "Fertig: Bilder in $out/"
