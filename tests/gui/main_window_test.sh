#!/usr/bin/env bash
# Starts the viewer in a private home on the display the test command gives,
# waits for its main window, then ends it by the close button (close-button)
# or by SIGTERM (sigterm) and checks that it quits cleanly.
set -u
viewer=$1
closer=$2
mode=$3
source "$(dirname "$0")/viewer_test_lib.sh"

[ -n "${DISPLAY:-}" ] || skip_or_fail "no DISPLAY: run the window tests under an X server (make test starts Xvfb)"
require_tools xdotool xwininfo
"$closer" --intern || fail "cannot reach the X server $DISPLAY"

private_home
start_viewer
wait_event "window-shown $(literal "$main_title")\$" >/dev/null || fail "no window titled '$main_title' was shown"
window=$(window_id "$main_title")
[ -n "$window" ] || fail "the viewer says its main window is shown, but the X server has no window titled '$main_title'"
echo "found window $window: $(xprop -id "$window" WM_NAME 2>&1)"

case "$mode" in
  close-button) "$closer" "$window" || fail "could not send the close request (status $?)" ;;
  sigterm) kill -TERM "$viewer_pid" ;;
  *) echo "unknown mode $mode"; exit 2 ;;
esac

wait_exit "$viewer_pid"
[ "$exit_status" = 0 ] || fail "the viewer ended with status $exit_status"
echo "the viewer quit cleanly"
