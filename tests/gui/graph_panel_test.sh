#!/usr/bin/env bash
# The intensity profile in the viewer: ../shared/slides/cmu-1-pyramid.tif
# opened from the command line under openbox, the panel docked with Image >
# Advanced graphing (the curves and the profile line in the line colour on
# screen), undocked (the image's settings file, read with python3, holds
# "GraphIsValid" 1 and the row), docked again (the row comes back), three
# presses of Down (the row three further down after undocking), and the
# profile line dragged down the image by its middle (the row follows the
# drag).
set -u
viewer=$1
closer=$2
tool=$3
slides=$4
source "$(dirname "$0")/viewer_test_lib.sh"

require_slides "$slides/cmu-1-pyramid.tif"
require_tools import convert python3

own_display_and_home
start_openbox
start_viewer "$slides/cmu-1-pyramid.tif"

wait_event "window-shown $(literal "$splash_title")\$" >/dev/null || fail "no splash window"
wait_main_window
wait_document cmu-1-pyramid.tif
xdotool mousemove 0 0
wait_view "$doc_name"
read -r wx wy ww wh _ < <(find_entry "$main_title" window "$main_title")

# Image > Advanced graphing, told done (command 24580); docked, the panel is
# in the window's layout, undocked it is not.
advanced_graphing() {   # docked|undocked
  local mark
  mark=$(event_mark)
  choose_menu Image "Advanced graphing"
  wait_event "command 24580\$" "$mark" >/dev/null || fail "Advanced graphing was not performed"
  if [ "$1" = docked ]; then
    wait_entry "$main_title" graph-panel "*"
    panel_x=$entry_x; panel_y=$entry_y; panel_w=$entry_w; panel_h=$entry_h
  else
    wait_until panel_gone || fail "the panel stayed in the window"
  fi
  xdotool mousemove $((wx + 5)) $((wy + 300))
}
panel_gone() { ! entry_there "$main_title" graph-panel "*"; }

# Counts the curve pixels (pure red, green or blue strokes on the plot's
# white) in the bottom 300 rows of the window, leaving out its right 240
# columns: the magnifier lens sits in the view's bottom-right corner once
# the panel is gone, showing stained tissue.
curve_pixels() {
  convert "$1" -crop "$((ww - 240))x300+$wx+$((wy + wh - 300))" +repage ppm:- | python3 -c '
import sys
data = sys.stdin.buffer.read()
parts = data.split(maxsplit=4)
p = parts[4]
n = 0
for i in range(0, len(p) - 2, 3):
    r, g, b = p[i], p[i + 1], p[i + 2]
    if (r > 200 and g < 90 and b < 90) or (g > 200 and r < 90 and b < 90) or (b > 200 and r < 90 and g < 90):
        n += 1
print(n)'
}
curves_shown() { [ "$(curve_pixels "$1")" -gt 500 ]; }
no_curves() { [ "$(curve_pixels "$1")" -lt 50 ]; }

# The profile line: the screen row of the image where a long run of the line
# colour (the default opaque grey 128) lies above the panel; sets line_y,
# line_x0 and line_x1.
find_line() {
  line_y=""
  read -r line_y line_x0 line_x1 < <(convert "$1" -crop "${ww}x$((panel_y - wy))+$wx+$wy" +repage ppm:- | python3 -c '
import sys
data = sys.stdin.buffer.read()
parts = data.split(maxsplit=4)
w, h = int(parts[1]), int(parts[2])
p = parts[4]
best = None
for y in range(h):
    run = 0; start = 0
    for x in range(w):
        i = (y * w + x) * 3
        if abs(p[i] - 128) < 10 and abs(p[i + 1] - 128) < 10 and abs(p[i + 2] - 128) < 10:
            if run == 0: start = x
            run += 1
            if run > 300 and (best is None or run > best[3]):
                best = (y, start, x, run)
        else:
            run = 0
if best: print(best[0] + int(sys.argv[1]), best[1] + int(sys.argv[2]), best[2] + int(sys.argv[2]))' "$wy" "$wx")
  [ -n "$line_y" ]
}

# The panel's keys in the image's settings file, once it has been written
# (the file is saved a moment after a change).
settings_file() { ls "$home/.config/Quenlar/"*.xml 2>/dev/null | grep -v "/Mirabex.xml$" | head -n 1; }
graph_key() {
  python3 - "$1" "$2" <<'PY'
import sys, xml.etree.ElementTree as ET
for v in ET.parse(sys.argv[1]).getroot().iter("VALUE"):
    if v.get("name") == sys.argv[2]:
        print(v.get("val"))
PY
}
row_written() {   # the row expected, or "any"; sets row
  local file
  file=$(settings_file)
  [ -n "$file" ] || return 1
  [ "$(graph_key "$file" GraphIsValid)" = 1 ] || return 1
  row=$(graph_key "$file" GraphRow)
  [ "$1" = any ] || [ "$row" = "$1" ]
}

# 1. Docked: the curves, and the line in the line colour.
advanced_graphing docked
screen_until curves-first curves_shown || fail "no curves on screen"
find_line "$shot_ppm" || fail "no profile line in the line colour on the image"
echo "profile line at screen row $line_y from $line_x0 to $line_x1"

# Undocked: the keys hold the first row.
advanced_graphing undocked
screen_until nocurves-first no_curves || fail "the panel did not go"
wait_until row_written any || fail "no GraphIsValid / GraphRow after undocking: $(cat "$(settings_file)" 2>/dev/null)"
first=$row
echo "first row $first"

# 2. Docked again, the same row; three presses of Down in the panel, its
# plot clicked first for the keyboard focus.
advanced_graphing docked
screen_until curves-again curves_shown || fail "no curves on screen after docking again"
wait_entry "$main_title" graph-plot "*"
xdotool mousemove "$entry_cx" "$entry_cy" click 1
focus_in_panel() { entry_there "$main_title" graph-panel "*" f || entry_there "$main_title" graph-plot "*" f; }
wait_until focus_in_panel || fail "the panel did not take the keyboard focus"
xdotool key Down Down Down
advanced_graphing undocked
screen_until nocurves-again no_curves || fail "the panel did not go"
wait_until row_written $((first + 3)) || fail "GraphRow is $row after three presses of Down, not $((first + 3))"
echo "row after Down x3: $row"

# 3. Docked again (the row comes back), the line dragged down by its middle;
# the viewer tells the moved line (command 20488) once the release is handled.
advanced_graphing docked
screen_until curves-drag curves_shown || fail "no curves on screen before the drag"
find_line "$shot_ppm" || fail "no profile line to drag"
from_y=$line_y
mid=$(( (line_x0 + line_x1) / 2 ))
mark=$(event_mark)
xdotool mousemove "$mid" $((line_y + 1)) mousedown 1
for dy in 10 20 40 60 80 100 120; do
  sleep 0.05   # lets each move go out as its own event
  xdotool mousemove "$mid" $((line_y + 1 + dy))
done
xdotool mouseup 1
wait_event "command 20488\$" "$mark" >/dev/null || fail "the dragged line was never told moved"
line_moved_down() { find_line "$1" && [ "$line_y" -gt "$from_y" ]; }
screen_until dragged line_moved_down || fail "the line did not move down (from $from_y to ${line_y:-nowhere})"
advanced_graphing undocked
screen_until nocurves-drag no_curves || fail "the panel did not go"
moved_further() { row_written any && [ "$row" -gt $((first + 3)) ]; }
wait_until moved_further || fail "GraphRow $row did not follow the line dragged down from row $((first + 3))"
echo "row after the drag: $row"

quit_viewer
echo "ok"
