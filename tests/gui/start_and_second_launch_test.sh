#!/usr/bin/env bash
# The viewer under openbox: its splash and main window come up, the main
# window is maximised and keeps its minimum size, a second launch hands its
# file names over within 2 s of the running viewer having them (the first
# shows the open alert for a missing file and goes full screen again) and
# ends without waiting for them to be opened and without a window of its
# own, and after quitting the settings file is there.
set -u
viewer=$1
closer=$2
tool=$3
source "$(dirname "$0")/viewer_test_lib.sh"

require_tools xmllint
not_maximised() { ! is_maximised "$1"; }
size_changed() { [ "$("$tool" size "$1")" != "$2" ]; }

own_display_and_home
start_openbox
start_viewer

wait_event "window-shown $(literal "$splash_title")\$" >/dev/null || fail "no splash window '$splash_title' after start"
wait_main_window
[ "$(count_shown_windows "$main_title")" -eq 1 ] || fail "more than one main window: $(list_windows "$main_title")"

name=$(xprop -id "$main" WM_NAME)
[ "$name" = "WM_NAME(UTF8_STRING) = \"$main_title\"" ] || fail "WM_NAME is: $name"

hints=$(xprop -id "$main" WM_NORMAL_HINTS)
[[ $hints == *"minimum size: 576 by 400"* ]] || fail "minimum size hint after start: $hints"

# Restored and asked to shrink to 300 x 200, the client stays at its minimum.
"$tool" restore "$main"
wait_until not_maximised "$main" || fail "the window manager did not restore the window"
read -r before_w before_h < <("$tool" size "$main")
xdotool windowsize "$main" 300 200
# The window manager answers the request with the size it allows.
wait_until size_changed "$main" "$before_w $before_h" || fail "the window stayed $before_w x $before_h after a resize to 300 x 200"
read -r width height < <("$tool" size "$main")
[ "$width" -ge 576 ] && [ "$height" -ge 400 ] || fail "client is $width x $height after a resize to 300 x 200"
hints=$(xprop -id "$main" WM_NORMAL_HINTS)
[[ $hints == *"minimum size: 576 by 400"* ]] || fail "minimum size hint after the resize: $hints"

# A second launch without names: nothing but full screen again.
rc=$(second_launch)
[ "$rc" -eq 0 ] || fail "a second launch without names ended with status $rc: $(cat "$home/second.log")"
wait_until is_maximised "$main" || fail "not maximised again after a second launch"
[ "$(count_shown_windows "$main_title")" -eq 1 ] || fail "a second launch made a second main window: $(list_windows "$main_title")"

# A second launch naming a missing file: handed over, shown as the open
# alert. The launch ends while the alert is still up: it never waits for
# the running viewer to open what it handed over (a launch that did would
# still be waiting for its answer when the alert is up, and give up).
mark=$(event_mark)
start_second_launch x.tif
sending=$(wait_event "launch-sending 1 names\$" "$mark") || fail "the second launch never sent its names"
wait_event "launch-received 1 names\$" "$mark" >/dev/null || fail "the running viewer never had the second launch's names"
handed=$(wait_event "launch-handed-over 1 names\$" "$mark") || fail "the second launch never told that its names were taken"
echo "the launch was told its names were taken $(( $(event_time "$handed") - $(event_time "$sending") )) ms after it sent them"
wait_window "Error opening file" "$mark"
alert=$window
wait_exit "$launch_pid"
[ "$exit_status" = 0 ] || fail "a second launch naming x.tif ended with status $exit_status: $(cat "$home/second.log")"
launch_pid=""
has_event "window-closed Error opening file\$" "$mark" && fail "the alert was gone before the second launch ended"
[ "$(count_shown_windows "$main_title")" -eq 1 ] || fail "a second launch made a second main window: $(list_windows "$main_title")"
mark=$(event_mark)
press_keys_in "Error opening file" Return
wait_window_closed "Error opening file" "$mark"

# Still the X window found at the very start: it was never made again.
[ "$(window_id "$main_title")" = "$main" ] || fail "the main window's X window changed (now: '$(window_id "$main_title")')"

quit_viewer

settings="$home/.config/Quenlar/Mirabex.xml"
[ -f "$settings" ] || fail "no settings file $settings after quitting"
root=$(xmllint --xpath 'name(/*)' "$settings") || fail "the settings file is not XML"
[ "$root" = PROPERTIES ] || fail "the settings file's root is $root"
echo "ok"
