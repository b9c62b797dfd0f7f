#!/usr/bin/env bash
# With a settings folder that cannot be made (XDG_CONFIG_HOME names a plain
# file) the viewer still starts, tells once that it could not save its
# settings when it quits (the test answers the alert), tries that save once
# (one "save-failed" event), and ends with status 0.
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

wait_main_window
mark=$(event_mark)
"$closer" "$main" || fail "could not send the close request"

wait_window "Error saving settings" "$mark"
has_event "save-failed $(literal "$home/plain-file")/Quenlar/Mirabex\.xml: " "$mark" ||
  fail "the alert came without a failed save of the settings file"
[ "$(count_shown_windows "Error saving settings")" -eq 1 ] || fail "more than one alert about the failed save: $(list_windows "Error saving settings")"
press_keys_in "Error saving settings" Return

wait_exit "$viewer_pid"
[ "$exit_status" = 0 ] || fail "the viewer ended with status $exit_status"
alerts=$(lines_after "$mark" | grep -c -E "^[0-9]+ window-shown Error saving settings\$")
[ "$alerts" -eq 1 ] || fail "the failed save was told $alerts times"
# One save was tried, and it posted one event.
saves=$(lines_after "$mark" | grep -c -E "^[0-9]+ save-(done|failed) $(literal "$home/plain-file")/Quenlar/Mirabex\.xml(\$|: )")
[ "$saves" -eq 1 ] || fail "one save posted $saves events: $(lines_after "$mark" | grep -E '^[0-9]+ save-')"
[ -f "$home/plain-file" ] && [ "$(cat "$home/plain-file")" = "not a folder" ] || fail "the plain file was changed"
echo "ok"
