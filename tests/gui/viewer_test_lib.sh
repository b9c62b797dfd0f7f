# Shared by the window tests: a private home, an X server of the test's own
# (with openbox where frames or full screen matter), the viewer, and waits
# for state: the viewer's event lines (platform/qn_test_events.h), window
# titles, and the screen read again until it holds what is expected. Every
# wait is bounded by one generous time-out; nothing waits for a time.
# Source it, then call own_display_and_home (or private_home).

main_title="Kestrin Viewer - Version 1.31"

# The system's Python when there is one: a version manager's shim earlier in
# PATH costs seconds per start on a loaded machine.
if [ -x /usr/bin/python3 ]; then python3() { /usr/bin/python3 "$@"; }; fi
splash_title="Kestrin Viewer"

# One bound for every wait, in seconds: generous, since a loaded machine
# (two tests per core and more) may take many times longer than a quiet one,
# and a wait that ends early costs nothing.
event_timeout=${KESTRIN_EVENT_TIMEOUT:-90}

fail() {
  echo "FAIL: $*"
  [ -f "${home:-/nonexistent}/viewer.log" ] && { echo "--- viewer output"; tail -n 40 "$home/viewer.log"; }
  if [ -n "${home:-}" ] && [ -f "$(event_file)" ]; then
    echo "--- last event lines"
    tail -n 25 "$(event_file)" | cut -c 1-400
  fi
  exit 1
}

# Outside CI a test may skip (status 77) when a tool, the slides or a
# display is missing; under CI=true it fails instead, so a run that checked
# nothing is never green.
skip_or_fail() {
  if [ "${CI:-}" = true ]; then
    echo "FAIL: $* (CI=true: a window test does not skip)"
    exit 1
  fi
  echo "SKIP: $*"
  exit 77
}

require_tools() {
  local t
  for t in "$@"; do
    command -v "$t" >/dev/null 2>&1 || skip_or_fail "$t is not installed"
  done
}

require_slides() {   # files of the slide folder
  local f
  for f in "$@"; do
    [ -f "$f" ] || skip_or_fail "the real slides are absent ($f)"
  done
}

cleanup() {
  local p
  for p in ${viewer_pids:-} ${launch_pid:-}; do kill -9 "$p" 2>/dev/null; done
  [ -n "${wm_pid:-}" ] && kill "$wm_pid" 2>/dev/null
  # The server is waited for, so that its display number is free again (and
  # its lock released) when the test ends.
  if [ -n "${xvfb_pid:-}" ]; then
    kill "$xvfb_pid" 2>/dev/null
    local waited
    for waited in $(seq 100); do kill -0 "$xvfb_pid" 2>/dev/null || break; sleep 0.05; done
    kill -9 "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
  fi
  # KESTRIN_KEEP_TEST_HOME=1 keeps the screenshots and logs for a look.
  if [ -n "${KESTRIN_KEEP_TEST_HOME:-}" ]; then echo "kept: $home"; else rm -rf "$home"; fi
}

# Runs a test of the loop's condition ($@) every 50 ms until it holds, for
# at most the time-out. Status 1 when it never held.
wait_until() {
  local start=$SECONDS
  until "$@"; do
    (( SECONDS - start >= event_timeout )) && return 1
    sleep 0.05
  done
}

# The user's settings of $home: no lens and no overview over the view.
settings_without_lens_and_overview() {
  mkdir -p "$home/.config/Quenlar"
  cat >"$home/.config/Quenlar/Mirabex.xml" <<EOF
<?xml version="1.0" encoding="UTF-8"?>

<PROPERTIES>
  <VALUE name="ShowMagnifier" val="0"/>
  <VALUE name="ThumbnailVisible" val="0"/>
</PROPERTIES>
EOF
}

# A private home with its runtime folder and the event file.
private_home() {
  home=$(mktemp -d)
  mkdir -m 700 "$home/run"
  events="$home/events.log"
  : >"$events"
  trap cleanup EXIT
}

x_answers() { xprop -root >/dev/null 2>&1; }

# A private home, and an X server of its own (its screen 1600x1200x24 unless
# $screen says otherwise).
#
# Window tests run side by side, and a server that is going down still holds
# its display number for a moment after its test ended; a server left to pick
# a free number itself (-displayfd) may then take that one and end ("server
# already running"), or a window manager may reach the dying server. So a test
# takes its number with a lock file of its own, held through descriptor 9 by
# the test and every process it starts, the server among them: no other test
# can take the number until the last process of this one has ended.
own_display_and_home() {
  require_tools Xvfb xdotool xprop xwininfo flock
  private_home
  local n=200
  while take_display_number "$n"; do
    n=$display_number
    # -noreset: a server resets when its last client goes, and refuses
    # whoever connects meanwhile (the window manager, after the probe that
    # found the server up).
    Xvfb ":$n" -screen 0 "${screen:-1600x1200x24}" -nolisten tcp -noreset 2>"$home/xvfb.log" &
    xvfb_pid=$!
    export DISPLAY=":$n"
    wait_until server_up_or_gone || fail "the X server $DISPLAY does not answer: $(cat "$home/xvfb.log")"
    kill -0 "$xvfb_pid" 2>/dev/null && return 0
    # Another program started a server on this number first: the next.
    wait "$xvfb_pid" 2>/dev/null
    unset xvfb_pid
    exec 9>&-
    n=$((n + 1))
  done
  fail "no free display number from :200 to :399"
}

# Takes the first display number from $1 (200 by default) to 399 that no
# other test holds and no other program's server uses, with its lock file
# held through descriptor 9; sets display_number. Status 1 when none is free.
take_display_number() {
  local n
  for ((n = ${1:-200}; n < 400; n++)); do
    exec 9>>"/tmp/kestrin-display-$n.lock" || continue
    if flock -n 9; then
      # A number some other program's server holds is left to it.
      if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then
        display_number=$n
        return 0
      fi
    fi
    exec 9>&-
  done
  return 1
}
server_up_or_gone() { x_answers || ! kill -0 "$xvfb_pid" 2>/dev/null; }

start_openbox() {
  require_tools openbox
  wait_until x_answers || fail "the X server $DISPLAY does not answer: $(cat "$home/xvfb.log")"
  openbox --sm-disable >"$home/openbox.log" 2>&1 &
  wm_pid=$!
  wait_until wm_up_or_gone || fail "openbox did not start: $(cat "$home/openbox.log")"
  kill -0 "$wm_pid" 2>/dev/null || fail "openbox ended: $(cat "$home/openbox.log"); server log: $(cat "$home/xvfb.log")"
}
wm_up_or_gone() {
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" || ! kill -0 "$wm_pid" 2>/dev/null
}

# Runs the viewer in the private home; extra arguments are its command line.
# Sets viewer_pid. XDG_CONFIG_HOME may be overridden by config_home, and the
# folder it starts in (the home) by viewer_dir.
start_viewer() {
  (cd "${viewer_dir:-$home}" && HOME=$home XDG_CONFIG_HOME=${config_home:-$home/.config} XDG_DATA_HOME=$home/.local/share \
     XDG_RUNTIME_DIR=$home/run KESTRIN_TEST_EVENTS=${events:-$home/events.log} exec "$viewer" "$@") >>"$home/viewer.log" 2>&1 &
  viewer_pid=$!
  viewer_pids="${viewer_pids:-} $viewer_pid"
}

# A second launch in the foreground (it ends at once: its names go to the
# running viewer); prints its status. It writes its own event line
# ("launch-handed-over") to the same file, on the same clock.
second_launch() {
  (cd "$home" && HOME=$home XDG_CONFIG_HOME=${config_home:-$home/.config} XDG_DATA_HOME=$home/.local/share \
     XDG_RUNTIME_DIR=$home/run KESTRIN_TEST_EVENTS=$(event_file) timeout "$event_timeout" "$viewer" "$@") >>"$home/second.log" 2>&1
  echo $?
}

# A second launch in the background: sets launch_pid.
start_second_launch() {
  (cd "$home" && HOME=$home XDG_CONFIG_HOME=${config_home:-$home/.config} XDG_DATA_HOME=$home/.local/share \
     XDG_RUNTIME_DIR=$home/run KESTRIN_TEST_EVENTS=$(event_file) exec "$viewer" "$@") >>"$home/second.log" 2>&1 &
  launch_pid=$!
}

# Waits for a process of this shell to end; sets exit_status to its status
# ("timeout" when it has not ended).
wait_exit() {
  exit_status=timeout
  wait_until process_gone "$1" || return 0
  wait "$1"
  exit_status=$?
}
process_gone() { ! kill -0 "$1" 2>/dev/null; }

# Ends the viewer by its main window's close button and checks it ends with 0.
quit_viewer() {
  "$closer" "$(window_id "$main_title")" || fail "could not send the close request"
  wait_exit "$viewer_pid"
  [ "$exit_status" = 0 ] || fail "the viewer ended with status $exit_status"
}

# --- The viewer's event lines: "<ms> <kind> <detail>", the time from the
# viewer's own monotonic clock.

# The number of event lines written so far; a wait given this mark sees only
# the lines that come after it.
# (A script that made its home itself has its event file there too.)
event_file() { echo "${events:-$home/events.log}"; }
event_mark() { if [ -f "$(event_file)" ]; then wc -l <"$(event_file)"; else echo 0; fi; }

lines_after() { tail -n +"$(( ${1:-0} + 1 ))" "$(event_file)" 2>/dev/null; }

# wait_event PATTERN [MARK]: waits for the first line after MARK whose kind
# and detail match the extended regular expression PATTERN (anchored at the
# kind), and prints it.
# A viewer that has ended writes no more lines: the wait ends then too.
wait_event() {
  local pattern=$1 after=${2:-0} start=$SECONDS line ended=0
  while :; do
    [ -n "${viewer_pid:-}" ] && ! kill -0 "$viewer_pid" 2>/dev/null && ended=1
    line=$(lines_after "$after" | grep -m 1 -E -- "^[0-9]+ ($pattern)")
    [ -n "$line" ] && { echo "$line"; return 0; }
    [ "$ended" = 1 ] && { echo "(the viewer has ended)" >&2; return 1; }
    (( SECONDS - start >= event_timeout )) && return 1
    sleep 0.05
  done
}

# Whether a line matching PATTERN came after MARK (no wait).
has_event() { lines_after "${2:-0}" | grep -q -E -- "^[0-9]+ ($1)"; }

# The viewer's time of an event line, in ms.
event_time() { echo "${1%% *}"; }

# The viewer's clock now (CLOCK_MONOTONIC, as the event lines), in ms, to
# 10 ms: the machine's uptime, which is that clock on a machine that has not
# been suspended since it started.
viewer_clock_ms() {
  local up
  read -r up _ </proc/uptime
  echo $(( 10#${up/./} * 10 ))
}

# A text as a literal in an extended regular expression.
literal() { printf '%s' "$1" | sed 's/[][\.*^$()+?{}|/]/\\&/g'; }

# --- Layout: where a window's controls are (the "layout" lines).

# The entries of a window's latest layout line after MARK, one per line:
# "<kind> <x> <y> <w> <h> <state> <text>".
layout_entries() {   # title [mark]
  local line
  line=$(lines_after "${2:-0}" | grep -F -- " layout $1|" | tail -n 1)
  [ -n "$line" ] || return 1
  line=${line#* layout }
  printf '%s\n' "${line#*|}" | tr '|' '\n'
}

# The first entry of a window's latest layout whose kind and text are given
# ("*" for any text) and whose state matches a regular expression (any
# state by default): prints "x y w h state".
find_entry() {   # title kind text [state]
  local kind x y w h state text
  while read -r kind x y w h state text; do
    if [ "$kind" = "$2" ] && { [ "$3" = "*" ] || [ "$text" = "$3" ]; } && [[ $state =~ ${4:-.} ]]; then
      echo "$x $y $w $h $state"
      return 0
    fi
  done < <(layout_entries "$1")
  return 1
}

# Every entry of a kind in a window's latest layout: "x y w h state text".
entries_of_kind() {   # title kind
  local kind rest
  while read -r kind rest; do
    [ "$kind" = "$2" ] && echo "$rest"
  done < <(layout_entries "$1")
}

# Waits for such an entry; sets entry_x entry_y entry_w entry_h entry_state
# and its centre, entry_cx entry_cy.
wait_entry() {   # title kind text [state]
  wait_until entry_there "$1" "$2" "$3" "${4:-.}" ||
    fail "no $2 '$3'${4:+ in state $4} in the window '$1'"
  read -r entry_x entry_y entry_w entry_h entry_state <<<"$found_entry"
  entry_cx=$((entry_x + entry_w / 2)); entry_cy=$((entry_y + entry_h / 2))
}
entry_there() { found_entry=$(find_entry "$@"); }

# Types a path into a file chooser's name box (its one text box), once the
# chooser stands in place and the box has the keyboard.
type_in_name_box() {   # title path
  wait_entry "$1" text "*"
  wait_window_in_place "$1"
  xdotool mousemove "$entry_cx" "$entry_cy" click 1
  wait_until entry_there "$1" text "*" f || fail "the name box of '$1' did not take the keyboard focus"
  xdotool key --clearmodifiers ctrl+a
  xdotool type --delay 20 "$2"
  wait_entry "$1" text "$2"
}

# The X window of a title (the first, when several have it).
# xdotool's search walks the window tree and ends on an X error, printing
# nothing, when a window it reached goes meanwhile (the splash, a menu, an
# alert): it is asked again until one walk meets no such error.
x_search() {
  local err="${home:-/tmp}/x-search.$BASHPID.err" out attempt
  for attempt in $(seq 50); do
    out=$(xdotool search "$@" 2>"$err")
    grep -q "X Error" "$err" || break
  done
  rm -f "$err"
  if [ -n "$out" ]; then echo "$out"; fi
}

window_id() { x_search --name "^$(literal "$1")\$" | head -n 1; }

# "x y w h viewable|unviewable" of an X window, in root coordinates.
x_geometry() {
  xwininfo -id "$1" 2>/dev/null | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
    /^ *Width/ {w=$NF} /^ *Height/ {h=$NF} /Map State/ {m=($NF == "IsViewable") ? "viewable" : "unviewable"}
    END {if (w != "") print x, y, w, h, m}'
}

# Whether the viewer's idea of a window's place is the X server's and the
# window is on the screen: then a click at a place the layout gives lands
# where it says. Sets window.
window_in_place() {   # title
  local x y w h state id
  read -r x y w h state < <(find_entry "$1" window "$1") || return 1
  for id in $(x_search --name "^$(literal "$1")\$"); do
    if [ "$(x_geometry "$id")" = "$x $y $w $h viewable" ]; then
      window=$id
      return 0
    fi
  done
  return 1
}

wait_window_in_place() {
  wait_until window_in_place "$1" ||
    fail "the window '$1' is not where the viewer says it is ($(find_entry "$1" window "$1"); X: $(for id in $(x_search --name "^$(literal "$1")\$"); do x_geometry "$id"; done))"
}

# A click on a control found by kind and text (enabled, by default), once
# its window is in place.
click_entry() {   # title kind text [state]
  wait_entry "$1" "$2" "$3" "${4:-^e}"
  wait_window_in_place "$1"
  xdotool mousemove "$entry_cx" "$entry_cy" click 1
}

# Waits for a window to have the keyboard focus, asking the window manager
# for it once when it does not.
focus_window() {   # title
  entry_there "$1" window "$1" f && return 0
  wait_window_in_place "$1"
  xdotool windowactivate --sync "$window" >/dev/null 2>&1 || xdotool windowfocus --sync "$window" >/dev/null 2>&1
  wait_until entry_there "$1" window "$1" f || fail "the window '$1' never got the keyboard focus"
}

# Presses keys in a window that has the focus.
press_keys_in() {   # title keys...
  local title=$1
  shift
  focus_window "$title"
  xdotool key --clearmodifiers "$@"
}

# --- Windows by their event lines.

# Waits for a window titled $1 shown after MARK; sets window to its X window
# once it is in place.
wait_window() {   # title [mark]
  wait_event "window-shown $(literal "$1")\$" "${2:-0}" >/dev/null || fail "no window '$1' was shown"
  wait_window_in_place "$1"
}

wait_window_closed() {   # title [mark]
  wait_event "window-closed $(literal "$1")\$" "${2:-0}" >/dev/null || fail "the window '$1' did not close"
}

# Waits for the image at PATH (or a path ending in /PATH) to open as a
# document after MARK (or for the open alert, which fails the test): sets
# doc_name, its document's name.
wait_document() {   # path [mark]
  local line
  line=$(wait_event "document-opened (.*/)?$(literal "$1") name=|window-shown Error opening file\$" "${2:-0}") ||
    fail "$1 did not open"
  [[ $line == *" document-opened "* ]] || fail "$1 did not open: the viewer showed the open alert"
  doc_name=${line#* name=}
}

# The main window, once shown, maximised and in place: sets main.
wait_main_window() {
  wait_window "$main_title"
  main=$window
  wait_until is_maximised "$main" || fail "the main window is not maximised: $(xprop -id "$main" _NET_WM_STATE)"
  wait_window_in_place "$main_title"
}

is_maximised() {
  local state
  state=$(xprop -id "$1" _NET_WM_STATE 2>/dev/null)
  [[ $state == *_NET_WM_STATE_MAXIMIZED_VERT* && $state == *_NET_WM_STATE_MAXIMIZED_HORZ* ]]
}

count_windows() { x_search --name "^$(literal "$1")\$" | wc -l; }
# Windows of that title the user can see: a window whose client has just
# ended lingers in the server, unmapped, until the server has read the
# end of its connection.
count_shown_windows() { x_search --onlyvisible --name "^$(literal "$1")\$" | wc -l; }
# Every window of that title with its map state, for a failure's message.
list_windows() {
  local id
  for id in $(x_search --name "^$(literal "$1")\$"); do
    printf '%s:%s ' "$id" "$(xwininfo -id "$id" 2>/dev/null | sed -n 's/.*Map State: //p')"
  done
}

# --- Menus, driven by their items' texts.

# choose_menu MENU ITEM [ITEM OF ITS SUB-MENU]: opens a menu of the main
# window's menu bar by its title, walks to the item with the keys (each
# Down goes to the next item that can be chosen; Right opens a sub-menu,
# whose first item is then highlighted), checks that the item is the one
# highlighted, and chooses it with Return.
choose_menu() {
  local mark line items item n i first=1
  focus_window "$main_title"
  mark=$(event_mark)
  click_entry "$main_title" menu-title "$1"
  line=$(wait_event "menu-shown" "$mark") || fail "the $1 menu did not open"
  shift
  while [ $# -gt 0 ]; do
    items=${line#* menu-shown }
    n=0
    while IFS= read -r item; do
      [ "$item" = - ] && continue
      if [[ $item == "~"* ]]; then
        [ "${item#\~}" = "$1" ] && fail "the menu item '$1' cannot be chosen: $items"
        continue
      fi
      n=$((n + 1))
      [ "$item" = "$1" ] && break
    done < <(printf '%s\n' "$items" | tr '|' '\n')
    [ "$item" = "$1" ] || fail "no item '$1' in the menu: $items"
    [ "$first" = 1 ] || n=$((n - 1))
    for ((i = 0; i < n; i++)); do xdotool key Down; done
    wait_until menu_item_highlighted "$1" "$mark" || fail "the keys did not reach the menu item '$1'"
    if [ $# -gt 1 ]; then
      mark=$(event_mark)
      xdotool key Right
      line=$(wait_event "menu-shown" "$mark") || fail "the sub-menu of '$1' did not open"
      first=0
    else
      xdotool key Return
    fi
    shift
  done
}

# Whether the newest layout of a popup menu holding the item (after MARK)
# shows it highlighted.
menu_item_highlighted() {   # text mark
  lines_after "$2" | grep -F -- " layout menu|" | tac | awk -F'|' -v t="$1" '
    {
      for (i = 2; i <= NF; i++) {
        split($i, a, " ")
        if (a[1] != "menu-item") continue
        text = $i
        sub(/^[^ ]+ [^ ]+ [^ ]+ [^ ]+ [^ ]+ [^ ]+ ?/, "", text)
        if (text == t) { found = (a[6] ~ /h/) ? 1 : 0; exit }
      }
    }
    END { exit found == 1 ? 0 : 1 }'
}

# Windows > Scroll lock: every open view checked, then OK; returns once the
# dialog has closed. Leaves mark at the line count before OK.
lock_all_views() {
  mark=$(event_mark)
  choose_menu Windows "Scroll lock"
  wait_window "Set Locked Views" "$mark"
  click_entry "Set Locked Views" button "Check All"
  wait_entry "Set Locked Views" button "Check All" "t"
  mark=$(event_mark)
  click_entry "Set Locked Views" button OK
  wait_window_closed "Set Locked Views" "$mark"
}

# --- Document views.

# wait_view NAME [MARK] [PATTERN]: waits until the newest "view-complete"
# line of the document NAME after MARK matches PATTERN and lies where the
# main window's layout has that document's view now (a view told complete
# before the window took its final size does not count). Sets view_line,
# the visible area on the screen (area_x area_y area_w area_h), view_level
# and view_zoom.
wait_view() {
  local name=$1 mark=${2:-0} pattern=${3:-.}
  wait_until view_is_there "$name" "$mark" "$pattern" ||
    fail "the view of '$name' was not told complete${3:+ with '$3'} where the window shows it (last: ${view_line:-none})"
}

view_is_there() {
  local vx vy vw vh rest sx sy sw sh
  view_line=$(lines_after "$2" | grep -E -- "^[0-9]+ view-complete .* name=$(literal "$1")\$" | tail -n 1)
  [ -n "$view_line" ] || return 1
  [[ $view_line =~ $3 ]] || return 1
  [[ $view_line =~ \ screen=(-?[0-9]+),(-?[0-9]+),([0-9]+),([0-9]+)\  ]] || return 1
  sx=${BASH_REMATCH[1]}; sy=${BASH_REMATCH[2]}; sw=${BASH_REMATCH[3]}; sh=${BASH_REMATCH[4]}
  read -r vx vy vw vh rest < <(find_entry "$main_title" view "$1") || return 1
  # The visible area starts at the view's corner and leaves room for the
  # scroll bars only.
  [ "$sx" = "$vx" ] && [ "$sy" = "$vy" ] && [ "$sw" -le "$vw" ] && [ "$sh" -le "$vh" ] &&
    [ "$sw" -ge $((vw - 20)) ] && [ "$sh" -ge $((vh - 20)) ] || return 1
  window_in_place "$main_title" || return 1
  area_x=$sx; area_y=$sy; area_w=$sw; area_h=$sh
  [[ $view_line =~ \ level=([0-9]+)\ zoom=([0-9]+) ]] && { view_level=${BASH_REMATCH[1]}; view_zoom=${BASH_REMATCH[2]}; }
  return 0
}

# --- The screen.

# A screenshot of the whole screen: $home/NAME.ppm; sets shot and shot_ppm
# to it (the test's x11_window_tool, $tool, reads the screen).
shoot() {
  "$tool" shot "$home/$1.ppm" || fail "no screenshot"
  shot="$home/$1.ppm"; shot_ppm="$home/$1.ppm"
}

# Reads the screen again until a check (a command given the screenshot's
# PPM) holds; sets shot and shot_ppm to the screenshot that passed.
screen_until() {   # name check...
  local name=$1 start=$SECONDS i=0
  shift
  while :; do
    i=$((i + 1))
    shoot "$name-$i"
    "$@" "$shot_ppm" && return 0
    rm -f "$home/$name-$((i - 1)).png" "$home/$name-$((i - 1)).ppm"
    (( SECONDS - start >= event_timeout )) && return 1
    sleep 0.2
  done
}

# Reads the screen until a part of it (cut by a command given the
# screenshot's PPM and a file to write) is the same in two screenshots in a
# row; for a picture with no oracle to wait for. Sets shot, shot_ppm and
# steady (the part).
screen_steady() {   # name cut
  local name=$1 start=$SECONDS i=0 previous=""
  while :; do
    i=$((i + 1))
    shoot "$name-$i"
    "$2" "$shot_ppm" "$home/$name-part-$i.ppm"
    if [ -n "$previous" ] && cmp -s "$previous" "$home/$name-part-$i.ppm"; then
      steady="$home/$name-part-$i.ppm"
      return 0
    fi
    previous="$home/$name-part-$i.ppm"
    (( SECONDS - start >= event_timeout )) && return 1
    sleep 0.2
  done
}
