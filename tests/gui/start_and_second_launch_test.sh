#!/usr/bin/env bash
# The viewer under openbox: its splash and main window come up, the main
# window is maximised and keeps its minimum size, a second launch hands its
# file names over (the first shows the open alert for a missing file and goes
# full screen again) and ends at once without a window of its own, and after
# quitting the settings file is there.
set -u
viewer=$1
closer=$2
tool=$3
source "$(dirname "$0")/viewer_test_lib.sh"

own_display_and_home
start_openbox
start_viewer

find_window "$splash_title" 50 >/dev/null || fail "no splash window '$splash_title' right after start"
main=$(find_window "$main_title" 100) || fail "no window titled '$main_title'"
wait_mapped "$main" 100 || fail "the main window was never mapped"
[ "$(count_windows "$main_title")" -eq 1 ] || fail "more than one main window"

name=$(xprop -id "$main" WM_NAME)
[ "$name" = "WM_NAME(UTF8_STRING) = \"$main_title\"" ] || fail "WM_NAME is: $name"

wait_maximised "$main" 50 || fail "not maximised after start: $(xprop -id "$main" _NET_WM_STATE)"
hints=$(xprop -id "$main" WM_NORMAL_HINTS)
[[ $hints == *"minimum size: 576 by 400"* ]] || fail "minimum size hint after start: $hints"

# Restored and asked to shrink to 300 x 200, the client stays at its minimum.
"$tool" restore "$main"
for _ in $(seq 1 50); do is_maximised "$main" || break; sleep 0.1; done
is_maximised "$main" && fail "the window manager did not restore the window"
xdotool windowsize "$main" 300 200
sleep 1
read -r width height < <("$tool" size "$main")
[ "$width" -ge 576 ] && [ "$height" -ge 400 ] || fail "client is $width x $height after a resize to 300 x 200"
hints=$(xprop -id "$main" WM_NORMAL_HINTS)
[[ $hints == *"minimum size: 576 by 400"* ]] || fail "minimum size hint after the resize: $hints"

# A second launch without names: nothing but full screen again.
read -r rc took < <(second_launch)
[ "$rc" -eq 0 ] || fail "a second launch without names ended with status $rc: $(cat "$home/second.log")"
wait_maximised "$main" 50 || fail "not maximised again after a second launch"
[ "$(count_windows "$main_title")" -eq 1 ] || fail "a second launch made a second main window"

# A second launch naming a missing file: handed over, shown as the open alert.
read -r rc took < <(second_launch x.tif)
[ "$rc" -eq 0 ] || fail "a second launch naming x.tif ended with status $rc: $(cat "$home/second.log")"
[ "$took" -le 2000 ] || fail "a second launch took $took ms"
alert=$(find_window "Error opening file" 50) || fail "the first viewer showed no 'Error opening file' alert"
[ "$(count_windows "$main_title")" -eq 1 ] || fail "a second launch made a second main window"
press_key_in "$alert" Return
wait_gone "Error opening file" 50 || fail "the alert did not go on Return"

# Still the X window found at the very start: it was never made again.
# (xdotool ends at a window that goes away while it walks the tree, such as
# the alert just closed, so a failed walk is tried again.)
found=""
for _ in $(seq 1 10); do
  found=$(xdotool search --name "^$main_title\$" 2>/dev/null) && break
  sleep 0.1
done
[ "$found" = "$main" ] || fail "the main window's X window changed (now: '$found')"

"$closer" "$main" || fail "could not send the close request"
wait_exit "$viewer_pid" 200
[ "$exit_status" = 0 ] || fail "the viewer ended with status $exit_status"

settings="$home/.config/Quenlar/Mirabex.xml"
[ -f "$settings" ] || fail "no settings file $settings after quitting"
root=$(xmllint --xpath 'name(/*)' "$settings") || fail "the settings file is not XML"
[ "$root" = PROPERTIES ] || fail "the settings file's root is $root"
echo "ok"
