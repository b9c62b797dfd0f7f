#!/usr/bin/env bash
# The splash window "Kestrin Viewer" comes with the viewer and goes by itself
# 4 s after it was shown, or at once after a click; both times are the
# viewer's own (its event lines), not the time this script took to see them.
set -u
viewer=$1
closer=$2
tool=$3
source "$(dirname "$0")/viewer_test_lib.sh"

require_tools python3
own_display_and_home
start_openbox

# The splash looks every 50 ms; a loaded machine may make a look late, so
# what is checked is that it went at the first look due to end it.
going_detail() {   # going line, key
  local line=$1 key=$2
  line=${line#* $key=}
  echo "${line%% *}"
}

# By itself.
start_viewer
shown=$(wait_event "splash-shown") || fail "the viewer told no splash"
wait_event "window-shown $(literal "$splash_title")\$" >/dev/null || fail "the splash window was never shown"
going=$(wait_event "splash-going") || fail "the splash never went"
gone=$(wait_event "splash-gone") || fail "the splash never went"
wait_event "window-closed $(literal "$splash_title")\$" >/dev/null || fail "the splash went, but its window stayed"
took=$(( $(event_time "$gone") - $(event_time "$shown") ))
looked=$(going_detail "$going" looked-before)
echo "by itself: the splash went $took ms after it was shown (${going#* })"
case $going in *" by=time "*) ;; *) fail "the splash went for another reason than its time: $going" ;; esac
[ "$took" -ge 4000 ] || fail "the splash went $took ms after it was shown, before its 4000 ms"
[ "$looked" = 0 ] || [ $(( looked - $(event_time "$shown") )) -lt 4000 ] ||
  fail "the splash was still there at a look $(( looked - $(event_time "$shown") )) ms after it was shown"
[ "$(count_windows "$splash_title")" -eq 0 ] || fail "an X window titled '$splash_title' is still there"
wait_window "$main_title"
quit_viewer

# At a click. The pointer waits in the middle of the screen, where the
# splash stands, and clicks there every 200 ms from the viewer's telling that
# the splash is up until it goes (a click before the window is on the screen
# meets the main window, or nothing). The splash going for a click before
# its 4 s shows that the click ended it. It going for its time is a fault
# when the viewer looked at least 2 s after the first click was sent (by the
# viewer's clock, taken after xdotool returned) and still let it stay; when
# its looks were held back that long (a loaded machine), or the clicks began
# too late, the run tells nothing and the viewer is started again.
read -r screen_w screen_h < <(xdotool getdisplaygeometry)
for attempt in 1 2 3 4 5 6 7 8; do
  mark=$(event_mark)
  xdotool mousemove $(( screen_w / 2 )) $(( screen_h / 2 ))
  start_viewer
  shown=$(wait_event "splash-shown" "$mark") || fail "the viewer told no splash"
  wait_event "window-shown $(literal "$splash_title")\$" "$mark" >/dev/null || fail "the splash window was never shown"
  first_sent=
  started=$SECONDS
  until has_event "splash-going" "$mark" || (( SECONDS - started >= event_timeout )); do
    xdotool click 1
    [ -n "$first_sent" ] || first_sent=$(viewer_clock_ms)
    sleep 0.2
  done
  going=$(wait_event "splash-going" "$mark") || fail "the splash never went"
  gone=$(wait_event "splash-gone" "$mark") || fail "the splash never went"
  since_shown=$(( first_sent - $(event_time "$shown") ))
  took=$(( $(event_time "$gone") - $(event_time "$shown") ))
  looked=$(going_detail "$going" looked-before)
  wait_window "$main_title" "$mark"
  quit_viewer
  case $going in
    *" by=click "*)
      [ "$took" -lt 4000 ] || fail "the splash went for a click, but only $took ms after it was shown"
      echo "at clicks from $since_shown ms after it was shown: the splash went $took ms after it was shown"
      echo "ok"
      exit 0
      ;;
  esac
  [ "$looked" -lt $(( first_sent + 2000 )) ] ||
    fail "clicked from $since_shown ms after it was shown; the viewer looked $(( looked - first_sent )) ms after the first click and kept the splash until its time ($took ms)"
  echo "the clicks began $since_shown ms after the splash was shown and the viewer's last look before its time came $(( looked - first_sent )) ms after the first: nothing told; once more"
done
fail "eight times the viewer did not look between the clicks and the splash's time"
