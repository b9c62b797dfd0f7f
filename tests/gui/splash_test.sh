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

# The toolkit looks every 50 ms; a loaded machine may delay that look.
late_bound=6500

# By itself.
start_viewer
shown=$(wait_event "splash-shown") || fail "the viewer told no splash"
wait_event "window-shown $(literal "$splash_title")\$" >/dev/null || fail "the splash window was never shown"
gone=$(wait_event "splash-gone") || fail "the splash never went"
wait_event "window-closed $(literal "$splash_title")\$" >/dev/null || fail "the splash went, but its window stayed"
took=$(( $(event_time "$gone") - $(event_time "$shown") ))
echo "by itself: the splash went $took ms after it was shown"
[ "$took" -ge 4000 ] || fail "the splash went $took ms after it was shown, before its 4000 ms"
[ "$took" -le "$late_bound" ] || fail "the splash went only $took ms after it was shown"
[ "$(count_windows "$splash_title")" -eq 0 ] || fail "an X window titled '$splash_title' is still there"
wait_window "$main_title"
quit_viewer

# At a click. The splash going well before its 4 s shows that the click
# ended it; a click the script sent early (within 2.5 s, by the viewer's
# clock, taken after xdotool returned) that left the splash up until its 4 s
# is a fault. A click sent later that met the 4 s proves nothing either way
# (a loaded machine may take seconds to find the window): then the viewer is
# started again.
for attempt in 1 2 3 4 5; do
  mark=$(event_mark)
  start_viewer
  shown=$(wait_event "splash-shown" "$mark") || fail "the viewer told no splash"
  wait_window "$splash_title" "$mark"
  xdotool mousemove --window "$window" 100 30 click 1
  sent=$(viewer_clock_ms)
  gone=$(wait_event "splash-gone" "$mark") || fail "the splash never went"
  since_shown=$(( sent - $(event_time "$shown") ))
  took=$(( $(event_time "$gone") - $(event_time "$shown") ))
  wait_window "$main_title" "$mark"
  quit_viewer
  if [ "$took" -le 3800 ]; then
    echo "at a click sent at most $since_shown ms after it was shown: the splash went $took ms after it was shown"
    echo "ok"
    exit 0
  fi
  [ "$since_shown" -gt 2500 ] ||
    fail "clicked at most $since_shown ms after it was shown, the splash went only after $took ms"
  echo "the click went out $since_shown ms after the splash was shown, and the splash went after $took ms: too late to tell the click from the 4 s; once more"
done
fail "five times the click could not be sent in time to tell it from the 4 s"
