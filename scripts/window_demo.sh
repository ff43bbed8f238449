#!/usr/bin/env bash
# The loopback demo with the real windows: two Wendloop programs with their home windows (two data
# folders, two identities), each on a private Xvfb, the test relay with the web-service stand-in and
# the test meeting server. B connects to A through its home window as a person does (A's ID and
# password typed, "Verbinden" clicked) and the session window shows A's screen; then A starts a
# meeting, copies its invitation, B joins with the ID and password from it, B sends the drawn avatar
# and A shares its screen. Every step is seen in the windows' pixels and photographed from the X
# server; the pictures stay in one folder, everything else is stopped and removed.
#   scripts/window_demo.sh [build-dir]     (needs: wendloop test_relay test_meetserver wl_demo_animate)
#   WENDLOOP_DEMO_BILDER=<folder>          where the pictures go (default: a new folder under /tmp)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
bin=$build/src/main/wendloop
relay_bin=$build/tests/support/relay/test_relay
meet_bin=$build/tests/support/meetserver/test_meetserver
animate_bin=$build/tests/support/demo/wl_demo_animate
probe=scripts/picture_probe.py
for f in "$bin" "$relay_bin" "$meet_bin" "$animate_bin"; do
  [ -x "$f" ] || { echo "fehlt: $f (cmake --build $build --target wendloop test_relay test_meetserver wl_demo_animate)" >&2; exit 1; }
done
out=${WENDLOOP_DEMO_BILDER:-$(mktemp -d "${TMPDIR:-/tmp}/wendloop-demo-bilder.XXXXXX")}
mkdir -p "$out"
work=$(mktemp -d "${TMPDIR:-/tmp}/wendloop-demo.XXXXXX")
pids=()
step="Start"
pictures=()
source scripts/lib/windows.sh

clean_up_at_exit DEMO_KEEP

fail() {  # keeps a picture of each screen as it was, for the one who looks into it
  local name=a shown
  echo "FEHLER im Schritt \"$step\": $*" >&2
  for shown in ${screen_a:-} ${screen_b:-}; do
    screen=$shown
    grab_png 0 0 1280 800 "$out/fehler-bildschirm-$name.png" && echo "   Bild: $out/fehler-bildschirm-$name.png" >&2
    name=b
  done
  exit 1
}
begin() {
  step=$1
  echo "== $1"
}
shot() {  # window name: photographs the window and keeps the picture in the list
  local line
  line=$(photo "$1" "$2")
  pictures+=("$line")
  echo "   Bild: $line"
}
on() { screen=$1; }  # the screen the next probes and clicks go to

"$relay_bin" --web >"$work/relay.out" 2>&1 &
pids+=($!)
relay_url=$(first_line 10 "$work/relay.out" '^url ' | cut -d' ' -f2) || fail "das Test-Relay meldet sich nicht"
start_meet_server
echo "== Relay $relay_url mit Web-Dienst, Meetingserver $meet_base"

begin "Zwei Startfenster"
start_xvfb 1280x800
screen_a=$screen
"$animate_bin" "$screen_a" 30 &  # something moving on A's screen beside its window
pids+=($!)
start_xvfb 1280x800
screen_b=$screen
password_a=demo$RANDOM
start_meeting_home a Rechner-A "$screen_a" "$password_a"
start_meeting_home b Rechner-B "$screen_b" "demo$RANDOM"
on "$screen_a"
eventually 60 registered "$home_a" || fail "A meldet sich nicht am Relay an"
id_a=$(first_line 10 "$work/relay.out" '^angemeldet [0-9]+ Rechner-A' | cut -d' ' -f2) || fail "das Relay nennt A's ID nicht"
on "$screen_b"
eventually 60 registered "$home_b" || fail "B meldet sich nicht am Relay an"
sleep 1  # the frame after the registration settles (text fades)
on "$screen_a"; shot "$home_a" 1-startfenster-a
on "$screen_b"; shot "$home_b" 2-startfenster-b
echo "   A hat die ID $id_a und das Passwort $password_a"

begin "B verbindet sich mit A"
fill_start_page "$home_b" "$id_a" "$password_a"
shot "$home_b" 3-id-und-passwort
click_at "$home_b" $connect_button
eventually 60 has_window ' - [0-9 ]+$' || fail "kein Sitzungsfenster: $(tail -3 "$work/b.out")"
session=$(window_by_name ' - [0-9 ]+$')
# The sweeping yellow bar on A's screen arrives in the session window's pixels.
eventually 60 shows_colour "$session" f0d020 40 || fail "das Sitzungsfenster zeigt A's Bildschirm nicht"
shot "$session" 4-sitzung
begin "B trennt die Sitzung"
click_at "$session" 24 16  # the toolbar's first button, "Trennen"
eventually 30 no_window ' - [0-9 ]+$' || fail "das Sitzungsfenster schliesst nicht"

begin "A startet ein Meeting"
on "$screen_a"
show_new_meeting "$home_a"
shot "$home_a" 5-meetingseite-a
enter_meeting A meet_a "$home_a" "$start_band"
eventually 20 copy_invitation "$meet_a" || fail "die Einladung kommt nicht in die Zwischenablage"
echo "   Einladung kopiert: Meeting $meeting_id, Passwort $meeting_pw"

begin "B tritt dem Meeting bei"
on "$screen_b"
fill_join_card "$home_b" "$meeting_id" "$meeting_pw"
shot "$home_b" 6-beitritt-b
enter_meeting B meet_b "$home_b" "$join_card_band"
# B switches its camera off on the bar; then A's test picture, its peach stripes, comes into B's
# window only from A.
switch_camera "$meet_b"
eventually 20 camera_off "$meet_b" || fail "B's Kamera geht nicht aus"
peach() { [ "$(camera_picture "$1")" -gt 400 ]; }
eventually 60 peach "$meet_b" || fail "B sieht A's Kamerabild nicht"
on "$screen_a"
shot "$meet_a" 7-meeting-a
on "$screen_b"
shot "$meet_b" 8-meeting-b

begin "B sendet das gezeichnete Gesicht"
on "$screen_a"
skin_before=$(body_count "$meet_a" eac09c 8)
on "$screen_b"
read -r sx sy < <(bar_button "$meet_b" -3) || fail "B's Meetingleiste zeigt ihre Knoepfe nicht"
click_at "$meet_b" "$sx" "$sy"  # "Kamera, Mikrofon und Lautsprecher umstellen"
# The settings: its first check box, still empty, is "Gezeichnetes Gesicht senden".
avatar_box() {
  local x y w h
  read -r x y w h < <(geometry "$meet_b")
  # A square of that colour; the device pickers' fields have it too, cut by their text.
  mapfile -t boxes < <(bands "$meet_b" "$meet_box" 16 0 2 1 0 50 "$w" $((h - 50)) 24 |
    awk '$2 - $1 >= 15 && $2 - $1 <= 23 && $4 - $3 >= 15 && $4 - $3 <= 23')
  [ ${#boxes[@]} -ge 1 ]
}
eventually 20 avatar_box || fail "die Einstellungen zeigen kein Kaestchen fuer das Gesicht"
click_at "$meet_b" $(middle_of ${boxes[0]})
read -r box_top box_bottom box_left box_right <<<"${boxes[0]}"
box_width=$((box_right - box_left + 1)) box_height=$((box_bottom - box_top + 1))
ticked() {  # the tick drawn across the box
  pointer_away "$meet_b"
  [ "$(count_colour "$meet_b" "$meet_box" 2 "$box_left" "$box_top" "$box_width" "$box_height")" -lt \
    $((box_width * box_height - 20)) ]
}
eventually 20 ticked || fail "das Kaestchen fuer das Gesicht bleibt leer"
shot "$meet_b" 9-einstellungen-b
click_at "$meet_b" "$sx" "$sy"
on "$screen_a"
# The drawn face's skin arrives in A's window.
more_skin() { [ "$(body_count "$meet_a" eac09c 8)" -gt $((skin_before + 1000)) ]; }
eventually 60 more_skin || fail "A sieht B's gezeichnetes Gesicht nicht"
shot "$meet_a" 10-gesicht-bei-a

begin "A teilt den Bildschirm"
on "$screen_b"
yellow_before=$(body_count "$meet_b" f0d020 40)
[ "$yellow_before" -lt 40 ] || fail "B's Fenster zeigt den gelben Balken schon vor dem Teilen"
on "$screen_a"
read -r sx sy < <(bar_button "$meet_a" 2) || fail "A's Meetingleiste zeigt ihre Knoepfe nicht"
click_at "$meet_a" "$sx" "$sy"  # "Bildschirm teilen": one screen, so no choice
on "$screen_b"
# The sweeping yellow bar on A's screen arrives in B's meeting window.
yellow() { [ "$(body_count "$meet_b" f0d020 40)" -gt 40 ]; }
eventually 60 yellow || fail "B sieht A's geteilten Bildschirm nicht"
shot "$meet_b" 11-bildschirm-bei-b
on "$screen_a"
shot "$meet_a" 12-meeting-a-teilt

echo
echo "Zusammenfassung: Zwei Startfenster mit eigenen Identitaeten; B hat sich im Startfenster mit A's ID $id_a" \
     "verbunden und A's Bildschirm im Sitzungsfenster gesehen; A hat das Meeting $meeting_id gestartet, B ist mit" \
     "ID und Passwort aus der Einladung beigetreten, hat A's Kamerabild gesehen und sein gezeichnetes Gesicht" \
     "gesendet, A hat den Bildschirm geteilt. ${#pictures[@]} Bilder:"
for line in "${pictures[@]}"; do echo "  $line"; done
