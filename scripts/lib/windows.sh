# Shell helpers for scripts that run the program's real windows on a private Xvfb and drive them as a
# person does: processes they stop again, waiting on conditions, the windows' geometry and pixels
# (through scripts/picture_probe.py), clicks, pictures from the X server, each program's own data
# folder, and the steps of a meeting between two programs with their windows. Sourced; the caller
# sets $work (a folder it removes), $probe, the array pids=() and a function fail.

# --- the home window's dark preset: the colours and sizes the scripts look for ---
dark_accent=2f86ff dark_input=15181f dark_good=22c55e dark_muted=9aa3b5
rail_width=56 header_height=48

stop_pid() {
  local pid=$1 i
  kill "$pid" 2>/dev/null || true
  for ((i = 0; i < 50; i++)); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.1; done
  kill -9 "$pid" 2>/dev/null || true
}
stop_all() {  # the started processes, the last first
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do stop_pid "${pids[i]}"; done
}
# At the exit everything started stops and $work goes, unless the named variable is set.
clean_up_at_exit() {  # variable
  keep_variable=$1
  trap clean_up EXIT
}
clean_up() {
  stop_all
  if [ -n "${!keep_variable:-}" ]; then echo "Arbeitsordner: $work" >&2; else rm -rf "$work"; fi
}

# Polls a command every 0.2 s until it succeeds or the seconds pass (by the clock: a probe of the
# pixels takes a while itself).
eventually() {
  local until=$((SECONDS + $1))
  shift
  while :; do
    "$@" && return 0
    [ "$SECONDS" -lt "$until" ] || return 1
    sleep 0.2
  done
}
first_line() {  # seconds file pattern: the first line matching, once the file holds one
  eventually "$1" grep -qE "$3" "$2" 2>/dev/null && grep -m1 -E "$3" "$2"
}

start_xvfb() {  # size; sets $screen. The server picks a free display number itself (no race with others).
  local number_file=$work/display.$RANDOM
  Xvfb -displayfd 3 -screen 0 "$1x24" -nolisten tcp 3>"$number_file" >"$work/xvfb.log" 2>&1 &
  pids+=($!)
  eventually 20 test -s "$number_file" || fail "Xvfb startet nicht: $(tail -2 "$work/xvfb.log")"
  screen=:$(head -1 "$number_file")
  eventually 10 xdpyinfo -display "$screen" >/dev/null 2>&1 || fail "Xvfb $screen antwortet nicht"
}

# --- windows on $screen: geometry, pixels, pictures ---
window_by_name() { DISPLAY=$screen xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1; }
has_window() { [ -n "$(window_by_name "$1")" ]; }
no_window() { [ -z "$(window_by_name "$1")" ]; }
geometry() {  # window -> "x y width height"
  DISPLAY=$screen xwininfo -id "$1" | awk '/Absolute upper-left X/{x=$NF} /Absolute upper-left Y/{y=$NF}
    /Width:/{w=$NF} /Height:/{h=$NF} END{print x, y, w, h}'
}
raw() {  # x y width height -> RGB24 on stdout
  ffmpeg -loglevel error -f x11grab -draw_mouse 0 -video_size "$3x$4" -i "$screen+$1,$2" -frames:v 1 \
    -f rawvideo -pix_fmt rgb24 -
}
grab_png() {  # x y width height file
  ffmpeg -loglevel error -y -f x11grab -draw_mouse 0 -video_size "$3x$4" -i "$screen+$1,$2" -frames:v 1 \
    -compression_level 9 "$5"
}
pointer_away() {  # window: the pointer rests in the window's empty corner, so no hover highlight or tooltip shows
  local x y w h
  read -r x y w h < <(geometry "$1")
  DISPLAY=$screen xdotool mousemove $((x + w - 3)) $((y + h - 3))
  sleep 0.5  # a frame or two draws the window without the hover
}
photo() {  # window name: a picture of the window as $out/name.png
  local x y w h
  pointer_away "$1"
  read -r x y w h < <(geometry "$1")
  grab_png "$x" "$y" "$w" "$h" "$out/$2.png"
  echo "$out/$2.png (${w}x$h)"
}
count_colour() {  # window colour tolerance [x y w h inside the window]
  local x y w h
  read -r x y w h < <(geometry "$1")
  if [ $# -gt 3 ]; then x=$((x + $4)); y=$((y + $5)); w=$6; h=$7; fi
  raw "$x" "$y" "$w" "$h" | python3 "$probe" count "$w" "$h" "$2" "$3"
}
shows_colour() { [ "$(count_colour "$@")" -gt 40 ]; }
bands() {  # window colour min_run x_from tolerance max_gap [x y w h inside the window [max_run]]; window coordinates
  local x y w h dx=0 dy=0
  read -r x y w h < <(geometry "$1")
  if [ $# -gt 6 ]; then dx=$7; dy=$8; x=$((x + dx)); y=$((y + dy)); w=$9; h=${10}; fi
  raw "$x" "$y" "$w" "$h" | python3 "$probe" bands "$w" "$h" "$2" "$3" "$4" "$5" "$6" "${11:-$w}" |
    awk -v dx="$dx" -v dy="$dy" '{print $1 + dy, $2 + dy, $3 + dx, $4 + dx}'
}
below_header() {  # window colour min_run x_from tolerance max_gap: bands in a home window's page, under its header
  local x y w h
  read -r x y w h < <(geometry "$1")
  bands "$@" 0 "$header_height" "$w" $((h - header_height))
}
click_at() {  # window x y (inside the window)
  local x y w h
  read -r x y w h < <(geometry "$1")
  DISPLAY=$screen xdotool mousemove $((x + $2)) $((y + $3))
  sleep 0.2  # the pointer is seen over the widget in a frame of its own before the button goes down
  DISPLAY=$screen xdotool mousedown 1
  sleep 0.2  # held over a frame of its own too: a press and release inside one slow frame is no click
  DISPLAY=$screen xdotool mouseup 1
}
# Clicks into a field, types the text and sees it there: bright typed text, not the muted placeholder.
type_into() {  # window band text
  local top bottom left right
  click_at "$1" $(middle_of $2)
  DISPLAY=$screen xdotool type --delay 40 "$3"
  read -r top bottom left right <<<"$2"
  field_text() { [ "$(count_colour "$1" e0e2e6 40 "$left" "$top" $((right - left + 1)) $((bottom - top + 1)))" -gt 10 ]; }
  eventually 10 field_text "$1" || fail "der Text \"$3\" kommt nicht in sein Feld"
}
# The start page: the partner's ID and password fields lie in the right column, the button below.
# Types both; sets $connect_button to where "Verbinden" is ("x y").
fill_start_page() {  # home-window id password
  start_page_fields() {
    mapfile -t fields < <(below_header "$1" "$dark_input" 150 560 1 16)
    mapfile -t buttons < <(below_header "$1" "$dark_accent" 100 560 8 16)
    [ ${#fields[@]} -ge 2 ] && [ ${#buttons[@]} -ge 1 ]
  }
  eventually 20 start_page_fields "$1" || fail "die Startseite zeigt keine Verbindungsfelder"
  connect_button=$(middle_of ${buttons[0]})
  type_into "$1" "${fields[0]}" "$2"
  type_into "$1" "${fields[1]}" "$3"
}
middle_of() { echo $((($3 + $4) / 2)) $((($1 + $2) / 2)); }  # band "top bottom left right" -> "x y"

# The loopback environment of a program with everything in its own folder under $work: no outside
# address is ever asked. Sets $envs; the caller adds TN_RELAY and what else it needs.
loopback_common=(TN_ALLOW_INSECURE_RELAY=1 TN_STUN= TN_NOP2P=1 TN_LOKAL_PROBE=127.0.0.1:9
                 TN_PROBE_ZIELE=127.0.0.1:9 TN_UPDATE_URL=http://127.0.0.1:9/version.json
                 TN_FEEDBACK_URL=http://127.0.0.1:9/feedback TN_FENSTER_FRIST_SEK=600)
program_env() {  # folder device-name display
  local folder=$work/$1
  mkdir -p "$folder/run" "$folder/cfg"
  chmod 700 "$folder/run"
  printf '%s' "$2" >"$folder/cfg/name.txt"  # the device name, as the user set it
  [ -f "$folder/machine_id" ] || head -c 16 /dev/urandom | od -An -tx1 | tr -d ' \n' >"$folder/machine_id"
  envs=("${loopback_common[@]}" DISPLAY="$3" HOME="$folder" TN_CONFIG="$folder/cfg"
        USERPROFILE="$folder" XDG_CONFIG_HOME="$folder/xdg" XDG_DATA_HOME="$folder/share"
        XDG_CACHE_HOME="$folder/cache" XDG_RUNTIME_DIR="$folder/run" TN_REGISTRY_DIR="$folder/registry"
        ProgramData="$folder/programdata" TN_MACHINE_ID_FILE="$folder/machine_id"
        DBUS_SESSION_BUS_ADDRESS="unix:path=$folder/no-bus")
}

# --- meetings between two programs with their home windows ---
# The caller sets $bin, $meet_bin and $relay_url; the meeting window's colours:
meet_bar=1b1e26 meet_pill=0b0d10 meet_box=223653
start_meet_server() {  # the test meeting server with its SFU; sets $meet_base
  "$meet_bin" --sfu >"$work/meet.out" 2>&1 &
  pids+=($!)
  meet_base=$(first_line 10 "$work/meet.out" '^base ' | cut -d' ' -f2) || fail "der Test-Meetingserver meldet sich nicht"
}
# Starts a home window on its own screen, with the test camera and no sound; sets $home_<side>.
start_meeting_home() {  # side name screen password
  screen=$3
  program_env "$1" "$2" "$3"
  env "${envs[@]}" TN_RELAY="$relay_url" TN_MEET="$meet_base" TN_MEET_KANDIDAT=127.0.0.1 \
    TN_TESTKAMERA=name=Testkamera TN_PASSWORD="$4" PULSE_SERVER="unix:$work/$1/kein-ton" \
    "$bin" >"$work/$1.out" 2>&1 &
  pids+=($!)
  eventually 60 has_window '^Wendloop$' || fail "kein Startfenster von $2: $(tail -3 "$work/$1.out")"
  printf -v "home_$1" %s "$(window_by_name '^Wendloop$')"
}
registered() {  # window: the status dot and the header pill in the "good" colour
  shows_colour "$1" "$dark_good" 30
}
# The rail's muted entries under the selected start entry: Geraete, Meetings, Freunde, Einstellungen.
open_meetings_page() {  # home window
  local mx my
  mapfile -t rail < <(bands "$1" "$dark_muted" 1 0 40 2 0 0 "$rail_width" 400)
  [ ${#rail[@]} -ge 4 ] || fail "die Leiste zeigt ${#rail[@]} statt 4 Eintraege"
  read -r mx my < <(middle_of ${rail[1]})
  click_at "$1" "$mx" "$my"
}
# The meetings page's left card "Neues Meeting": the title field, then the start button in the button
# colour; sets $start_band to that button.
show_new_meeting() {  # home window
  open_meetings_page "$1"
  start_button() {
    mapfile -t starts < <(below_header "$1" 232731 80 "$rail_width" 2 12)
    [ ${#starts[@]} -ge 1 ] && [ "$(cut -d' ' -f4 <<<"${starts[0]}")" -lt 560 ]
  }
  eventually 20 start_button "$1" || fail "die Meetingseite zeigt keinen Start-Knopf"
  start_band=${starts[0]}
}
# The right card "Einem Meeting beitreten": the meeting's ID and password typed into its fields; sets
# $join_card_band to its button.
fill_join_card() {  # home-window id password
  open_meetings_page "$1"
  join_fields() {
    mapfile -t fields < <(below_header "$1" "$dark_input" 150 560 1 16)
    mapfile -t joins < <(below_header "$1" 232731 50 560 2 12)
    [ ${#fields[@]} -ge 2 ] && [ ${#joins[@]} -ge 1 ]
  }
  eventually 20 join_fields "$1" || fail "die Meetingseite zeigt keine Beitrittsfelder"
  type_into "$1" "${fields[0]}" "$2"
  type_into "$1" "${fields[1]}" "$3"
  join_card_band=${joins[0]}
}
meeting_window() { window_by_name 'Meet$'; }
# The pre-join page's accent button "Jetzt beitreten", brought up by the wheel; clicked.
join_on_prejoin() {  # meeting window
  local x y w h
  read -r x y w h < <(geometry "$1")
  join_button() {
    local top bottom
    join_band=$(bands "$1" "$dark_accent" 200 0 12 12 | tail -1)
    if [ -n "$join_band" ]; then
      read -r top bottom _ <<<"$join_band"
      [ "$bottom" -lt $((h - 2)) ] && return 0
    fi
    DISPLAY=$screen xdotool mousemove $((x + w / 2)) $((y + h / 2)) click 5
    return 1
  }
  eventually 30 join_button "$1" || fail "die Seite vor dem Beitritt zeigt keinen Beitreten-Knopf"
  click_at "$1" $(middle_of $join_band)
}
# The meeting bar's buttons, left to right: equally spaced squares on the bar, the last is "verlassen".
bar_row() {  # meeting window -> the row just below the bar's empty top
  local band
  band=$(bands "$1" "$meet_bar" 300 0 0 1 0 0 "$(geometry "$1" | cut -d' ' -f3)" 60 | head -1)
  [ -n "$band" ] && echo $(($(cut -d' ' -f2 <<<"$band") + 3))
}
bar_buttons() {  # meeting window -> the centre x of each button, left to right
  local x y w h row
  read -r x y w h < <(geometry "$1")
  row=$(bar_row "$1") || return 1
  raw "$x" $((y + row)) "$w" 1 | python3 "$probe" parts "$w" 1 "$meet_bar" 26 32 4 |
    awk '{left[NR] = $1; right[NR] = $2}
         END {first = NR; while (first > 1 && left[first] - left[first - 1] >= 33 && left[first] - left[first - 1] <= 37) first--;
              for (i = first; i <= NR; i++) print int((left[i] + right[i]) / 2)}'
}
bar_button() {  # meeting window index(0 = mic, 1 = camera, 2 = share, ...) -> "x y"
  local row
  mapfile -t buttons < <(bar_buttons "$1")
  [ ${#buttons[@]} -ge 6 ] || return 1
  row=$(bar_row "$1")
  echo "${buttons[$2]}" $((row + 12))
}
in_room() { bar_button "$1" 0 >/dev/null; }
# The home window's button opens the meeting window; through its pre-join page into the room.
enter_meeting() {  # side variable home-window button-band; sets the variable to the meeting window
  local window
  click_at "$3" $(middle_of $4)
  eventually 30 has_window 'Meet$' || fail "$1 bekommt kein Meetingfenster"
  window=$(meeting_window)
  join_on_prejoin "$window"
  eventually 60 in_room "$window" || fail "$1 kommt nicht in den Meetingraum"
  printf -v "$2" %s "$window"
}
# "Einladung", the second pill on the bar, copies the invitation with the meeting's ID and password;
# sets $meeting_id and $meeting_pw from the clipboard.
copy_invitation() {  # meeting window
  local x y w h row left right clipboard
  read -r x y w h < <(geometry "$1")
  row=$(bar_row "$1") || return 1
  mapfile -t pills < <(raw "$x" $((y + row)) "$w" 1 | python3 "$probe" runs "$w" 1 "$meet_pill" 40 400 4)
  [ ${#pills[@]} -ge 2 ] || return 1
  read -r left right <<<"${pills[1]}"
  click_at "$1" $(((left + right) / 2)) $((row + 12))
  sleep 0.5
  clipboard=$(DISPLAY=$screen xclip -o -selection clipboard 2>/dev/null || true)
  meeting_id=$(sed -n 's/^Meeting-ID: //p' <<<"$clipboard")
  meeting_pw=$(sed -n 's/^Passwort: //p' <<<"$clipboard")
  [ -n "$meeting_id" ] && [ -n "$meeting_pw" ]
}
body_count() {  # meeting window colour tolerance: pixels of the colour under the bar
  local x y w h
  read -r x y w h < <(geometry "$1")
  count_colour "$1" "$2" "$3" 0 50 "$w" $((h - 50))
}
# The camera button on the bar switches the camera; sets $camera_button ("x y").
switch_camera() {  # meeting window
  camera_button=$(bar_button "$1" 1) || fail "die Meetingleiste zeigt ihre Knoepfe nicht"
  click_at "$1" $camera_button
}
camera_off() {  # meeting window: the button's fill beside its icon turns from the plain button colour to the warning tint
  local cx cy
  read -r cx cy <<<"$camera_button"
  pointer_away "$1"
  [ "$(count_colour "$1" 232731 3 $((cx - 12)) $((cy - 3)) 3 6)" -eq 0 ]
}
camera_picture() { body_count "$1" ffd0a0 24; }  # meeting window: the test camera's peach stripes
