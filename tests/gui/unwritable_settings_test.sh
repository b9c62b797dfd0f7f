#!/usr/bin/env bash
# With a settings folder that cannot be made (XDG_CONFIG_HOME names a plain
# file) the viewer still starts, tells once that it could not save its
# settings when it quits (the test answers the alert), and ends with status 0.
set -u
viewer=$1
closer=$2
tool=$3
source "$(dirname "$0")/viewer_test_lib.sh"

own_display_and_home
start_openbox
echo "not a folder" >"$home/plain-file"
config_home=$home/plain-file
start_viewer

main=$(find_window "$main_title" 100) || fail "no window titled '$main_title'"
wait_mapped "$main" 100 || fail "the main window was never mapped"
"$closer" "$main" || fail "could not send the close request"

alert=$(find_window "Error saving settings" 100) || fail "no alert about the failed save"
[ "$(count_windows "Error saving settings")" -eq 1 ] || fail "more than one alert about the failed save"
press_key_in "$alert" Return

wait_exit "$viewer_pid" 200
[ "$exit_status" = 0 ] || fail "the viewer ended with status $exit_status"
[ -f "$home/plain-file" ] && [ "$(cat "$home/plain-file")" = "not a folder" ] || fail "the plain file was changed"
echo "ok"
