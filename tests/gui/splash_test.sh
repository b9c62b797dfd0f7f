#!/usr/bin/env bash
# The splash window "Kestrin Viewer" is there right after start and goes by
# itself after about four seconds, or at once after a click.
set -u
viewer=$1
closer=$2
tool=$3
source "$(dirname "$0")/viewer_test_lib.sh"

own_display_and_home
start_openbox

quit_viewer() {
  local main
  main=$(find_window "$main_title" 100) || fail "no main window"
  "$closer" "$main"
  wait_exit "$viewer_pid" 200
  [ "$exit_status" = 0 ] || fail "the viewer ended with status $exit_status"
}

# By itself.
start_viewer
find_window "$splash_title" 50 >/dev/null || fail "no splash right after start"
shown=$(now_ms)
sleep 2.5
[ "$(count_windows "$splash_title")" -eq 1 ] || fail "the splash went before 2.5 s"
wait_gone "$splash_title" 50 || fail "the splash was still there 7.5 s after start"
echo "the splash went after $(( $(now_ms) - shown )) ms"
quit_viewer

# At a click.
start_viewer
splash=$(find_window "$splash_title" 50) || fail "no splash right after start"
wait_mapped "$splash" 50 || fail "the splash was never mapped"
shown=$(now_ms)
xdotool mousemove --window "$splash" 100 30 click 1
wait_gone "$splash_title" 25 || fail "the splash was still there 2.5 s after a click"
[ $(( $(now_ms) - shown )) -lt 3000 ] || fail "the splash went only after $(( $(now_ms) - shown )) ms"
quit_viewer
echo "ok"
