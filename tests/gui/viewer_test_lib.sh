# Shared by the window tests that run the viewer on an X server of their own
# (so a window manager can run on it without touching other tests): a private
# home, the server, openbox, the viewer, and waits for windows by title.
# Source it, then call own_display_and_home.

main_title="Kestrin Viewer - Version 1.31"
splash_title="Kestrin Viewer"

fail() {
  echo "FAIL: $*"
  [ -f "$home/viewer.log" ] && { echo "--- viewer output"; cat "$home/viewer.log"; }
  exit 1
}

now_ms() { date +%s%3N; }

cleanup() {
  for p in ${viewer_pids:-}; do kill -9 "$p" 2>/dev/null; done
  [ -n "${wm_pid:-}" ] && kill "$wm_pid" 2>/dev/null
  [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null
  # KESTRIN_KEEP_TEST_HOME=1 keeps the screenshots and logs for a look.
  if [ -n "${KESTRIN_KEEP_TEST_HOME:-}" ]; then echo "kept: $home"; else rm -rf "$home"; fi
}

# A private home with its runtime folder, and an X server that picks a free
# display number itself (its screen 1600x1200x24 unless $screen says otherwise).
own_display_and_home() {
  home=$(mktemp -d)
  mkdir -m 700 "$home/run"
  events="$home/events.log"
  : >"$events"
  trap cleanup EXIT
  # Two servers started at the same moment may pick the same free number;
  # the one that loses it cannot listen, and is started once more.
  for attempt in 1 2 3; do
    rm -f "$home/display"
    Xvfb -displayfd 5 -screen 0 ${screen:-1600x1200x24} -nolisten tcp 5>"$home/display" 2>"$home/xvfb.log" &
    xvfb_pid=$!
    for _ in $(seq 1 200); do [ -s "$home/display" ] && break; sleep 0.05; done
    [ -s "$home/display" ] || fail "Xvfb did not start: $(cat "$home/xvfb.log")"
    export DISPLAY=":$(head -n 1 "$home/display")"
    for _ in $(seq 1 100); do
      kill -0 "$xvfb_pid" 2>/dev/null || break
      xprop -root >/dev/null 2>&1 && return 0
      sleep 0.05
    done
    kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null
  done
  fail "the X server $DISPLAY does not answer: $(cat "$home/xvfb.log")"
}

start_openbox() {
  # The server first answers requests, then the window manager starts; on a
  # loaded machine either can take seconds, and a window manager that lost
  # its connection is started once more.
  for _ in $(seq 1 200); do xprop -root >/dev/null 2>&1 && break; sleep 0.05; done
  xprop -root >/dev/null 2>&1 || fail "the X server $DISPLAY does not answer: $(cat "$home/xvfb.log")"
  for attempt in 1 2; do
    openbox --sm-disable >"$home/openbox.log" 2>&1 &
    wm_pid=$!
    for _ in $(seq 1 200); do
      xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && return 0
      kill -0 "$wm_pid" 2>/dev/null || break
      sleep 0.05
    done
  done
  fail "openbox did not start: $(cat "$home/openbox.log"); server log: $(cat "$home/xvfb.log")"
}

# Runs the viewer in the private home; extra arguments are its command line.
# Sets viewer_pid. XDG_CONFIG_HOME may be overridden by the caller, and the
# folder it starts in (the home) by viewer_dir.
start_viewer() {
  (cd "${viewer_dir:-$home}" && HOME=$home XDG_CONFIG_HOME=${config_home:-$home/.config} XDG_DATA_HOME=$home/.local/share \
     XDG_RUNTIME_DIR=$home/run KESTRIN_TEST_EVENTS=${viewer_events:-${events:-$home/events.log}} exec "$viewer" "$@") >>"$home/viewer.log" 2>&1 &
  viewer_pid=$!
  viewer_pids="${viewer_pids:-} $viewer_pid"
}

# Runs a second launch in the foreground; prints its status and its time in ms.
second_launch() {
  local start rc
  start=$(now_ms)
  (cd "$home" && HOME=$home XDG_CONFIG_HOME=${config_home:-$home/.config} XDG_DATA_HOME=$home/.local/share \
     XDG_RUNTIME_DIR=$home/run timeout 20 "$viewer" "$@") >>"$home/second.log" 2>&1
  rc=$?
  echo "$rc $(( $(now_ms) - start ))"
}

# Waits for something to come (a window, its mapping, the maximised state,
# the process's end) are stretched by this factor: on a small, loaded machine
# (two cores, sanitizers, other tests beside) start-up can take many times
# longer, and a wait that ends early only saves time. Waits that check how
# soon something goes (wait_gone) are not stretched.
patience=${KESTRIN_WINDOW_TEST_PATIENCE:-5}

# The first window whose title is exactly $1, waiting up to $2 tenths of a
# second (times the patience).
find_window() {
  local id=""
  for _ in $(seq 1 $(( $2 * patience ))); do
    id=$(xdotool search --name "^$1\$" 2>/dev/null | head -n 1)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}

count_windows() { xdotool search --name "^$1\$" 2>/dev/null | wc -l; }

wait_mapped() {
  for _ in $(seq 1 $(( $2 * patience ))); do
    "$tool" mapped "$1" && return 0
    sleep 0.1
  done
  return 1
}

wait_gone() {
  for _ in $(seq 1 "$2"); do
    [ "$(count_windows "$1")" -eq 0 ] && return 0
    sleep 0.1
  done
  return 1
}

is_maximised() {
  local state
  state=$(xprop -id "$1" _NET_WM_STATE 2>/dev/null)
  [[ $state == *_NET_WM_STATE_MAXIMIZED_VERT* && $state == *_NET_WM_STATE_MAXIMIZED_HORZ* ]]
}

wait_maximised() {
  for _ in $(seq 1 $(( $2 * patience ))); do
    is_maximised "$1" && return 0
    sleep 0.1
  done
  return 1
}

# Waits for the viewer to end and sets exit_status to its status ("timeout"
# when it has not ended). Not in a subshell: only the shell that started the
# viewer can wait for it.
wait_exit() {
  exit_status=timeout
  for _ in $(seq 1 $(( $2 * patience ))); do
    if ! kill -0 "$1" 2>/dev/null; then
      wait "$1"
      exit_status=$?
      return 0
    fi
    sleep 0.1
  done
}

# Presses a key in a window (the window manager gives it the focus first).
press_key_in() {
  xdotool windowactivate --sync "$1" >/dev/null 2>&1 || xdotool windowfocus --sync "$1" >/dev/null 2>&1
  xdotool key --clearmodifiers "$2"
}

# The viewer's event lines (platform/qn_test_events.h): "<ms> <kind> <detail>",
# the time from the viewer's own monotonic clock. A test waits for the line
# it needs, bounded by one generous time-out, instead of sleeping.
event_timeout=${KESTRIN_EVENT_TIMEOUT:-90}

# The number of event lines written so far; a wait given this mark sees only
# the lines that come after it.
event_mark() { if [ -f "${viewer_events:-${events:-$home/events.log}}" ]; then wc -l <"${viewer_events:-${events:-$home/events.log}}"; else echo 0; fi; }

# wait_event PATTERN [MARK] [SECONDS]: waits for the first line after MARK
# whose kind and detail match the extended regular expression PATTERN
# (anchored at the kind), and prints it. Fails after SECONDS (event_timeout).
wait_event() {
  local pattern=$1 after=${2:-0} limit=${3:-$event_timeout} start=$SECONDS line
  while :; do
    line=$(tail -n +"$((after + 1))" "${viewer_events:-${events:-$home/events.log}}" 2>/dev/null | grep -m 1 -E -- "^[0-9]+ ($pattern)")
    [ -n "$line" ] && { echo "$line"; return 0; }
    (( SECONDS - start >= limit )) && return 1
    sleep 0.05
  done
}

# The viewer's time of an event line, in ms.
event_time() { echo "${1%% *}"; }
