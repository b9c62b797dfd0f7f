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

if [ ! -f "$slides/cmu-1-pyramid.tif" ]; then
  echo "SKIP: the real slides are absent ($slides)"
  exit 77
fi
for t in import convert xwininfo python3 xdotool; do
  command -v "$t" >/dev/null || { echo "SKIP: $t is not installed"; exit 77; }
done

# A server of its own on a display number well away from the low ones,
# which other programs on a shared machine may take for theirs.
own_high_display_and_home() {
  home=$(mktemp -d)
  mkdir -m 700 "$home/run"
  trap cleanup EXIT
  local n
  for _ in $(seq 1 50); do
    n=$((300 + RANDOM % 600))
    [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
    Xvfb ":$n" -screen 0 1600x1200x24 -nolisten tcp 2>"$home/xvfb.log" &
    xvfb_pid=$!
    for _ in $(seq 1 100); do [ -e "/tmp/.X11-unix/X$n" ] && break; kill -0 "$xvfb_pid" 2>/dev/null || break; sleep 0.05; done
    if kill -0 "$xvfb_pid" 2>/dev/null && [ -e "/tmp/.X11-unix/X$n" ]; then
      export DISPLAY=":$n"
      return 0
    fi
  done
  fail "no X server could be started: $(cat "$home/xvfb.log")"
}

own_high_display_and_home
start_openbox
start_viewer "$slides/cmu-1-pyramid.tif"

find_window "$splash_title" 100 >/dev/null || fail "no splash window"
wait_gone "$splash_title" 150 || fail "the splash did not go"
main=$(find_window "$main_title" 100) || fail "no main window"
wait_maximised "$main" 50 || fail "the main window is not maximised"
xdotool mousemove 0 0
read -r wx wy ww wh < <(xwininfo -id "$main" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
                                                  /^ *Width/ {w=$NF} /^ *Height/ {h=$NF} END {print x, y, w, h}')

shot() { import -window root "$home/$1.png" || fail "no screenshot"; }

# Clusters of columns (or rows) of a strip of a screenshot holding bright
# text: prints "first last" per cluster. $1 picture, $2 crop geometry, $3
# "columns" or "rows", $4 the least channel value of a text pixel.
text_clusters() {
  convert "$1" -crop "$2" +repage ppm:- | python3 -c '
import sys
data = sys.stdin.buffer.read()
parts = data.split(maxsplit=4)
w, h = int(parts[1]), int(parts[2])
pixels = parts[4]
axis, least = sys.argv[1], int(sys.argv[2])
def bright(x, y):
    i = (y * w + x) * 3
    return min(pixels[i], pixels[i + 1], pixels[i + 2]) >= least
n, m = (w, h) if axis == "columns" else (h, w)
hits = [any(bright(i, j) if axis == "columns" else bright(j, i) for j in range(m)) for i in range(n)]
start = None; gap = 0
for i, hit in enumerate(hits + [False] * 8):
    if hit:
        if start is None: start = i
        last = i; gap = 0
    elif start is not None:
        gap += 1
        if gap > 6:
            print(start, last); start = None
' "$3" "$4"
}

# Image > Advanced graphing: a press on the menu bar's fourth title opens
# the popup (a window named "menu": a 2-pixel border, items 22 high), and
# the button goes up once the popup is there (released sooner, on a busy
# machine the popup may see the button already up and close at once); a
# click on its third item (after the channels' sub-menu and Close image
# channels) chooses it, and the popup goes. Up to three presses and three
# clicks.
advanced_graphing() {
  if [ -z "${image_x:-}" ]; then
    shot menubar
    local titles
    titles=$(text_clusters "$home/menubar.png" "${ww}x14+$wx+$((wy + 5))" columns 230)
    image_x=$(echo "$titles" | sed -n 4p | awk -v x="$wx" '{print x + int(($1 + $2) / 2)}')
    [ -n "$image_x" ] || fail "no Image title in the menu bar: $titles"
  fi
  local popup="" mx my mw mh attempt
  for attempt in 1 2 3; do
    xdotool mousemove "$image_x" $((wy + 12)) mousedown 1
    popup=$(find_window "menu" 20)
    xdotool mouseup 1
    if [ -n "$popup" ]; then
      sleep 0.3
      [ "$(count_windows "menu")" -gt 0 ] && break
    fi
    popup=""
    shot "menu-missed-$attempt"
    xdotool key Escape
    sleep 1
  done
  [ -n "$popup" ] || fail "the Image menu did not open"
  read -r mx my mw mh < <(xwininfo -id "$popup" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
                                                   /^ *Width/ {w=$NF} /^ *Height/ {h=$NF} END {print x, y, w, h}')
  # While the popup stays, nothing was chosen: a click lost on a busy
  # machine is given again.
  local closed=0
  for _ in 1 2 3; do
    xdotool mousemove $((mx + 30)) $((my + 2 + 2 * 22 + 11))
    sleep 0.2
    xdotool click 1
    wait_gone "menu" 100 && { closed=1; break; }
  done
  [ "$closed" = 1 ] || fail "the Image menu did not close"
  xdotool mousemove $((wx + 5)) $((wy + 300))
}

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

wait_for_curves() {
  for i in $(seq 1 40); do
    sleep 0.5
    shot "curves-$1"
    [ "$(curve_pixels "$home/curves-$1.png")" -gt 500 ] && return 0
  done
  fail "no curves on screen ($1)"
}

wait_for_no_curves() {
  for i in $(seq 1 20); do
    sleep 0.5
    shot "nocurves-$1"
    [ "$(curve_pixels "$home/nocurves-$1.png")" -lt 50 ] && return 0
  done
  fail "the panel did not go ($1)"
}

# The profile line: the screen row of the image where a long run of the line
# colour (the default opaque grey 128) lies above the panel; prints "y x0 x1".
find_line() {
  convert "$1" -crop "${ww}x$((wh - 340))+$wx+$wy" +repage ppm:- | python3 -c '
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
if best: print(best[0] + int(sys.argv[1]), best[1] + int(sys.argv[2]), best[2] + int(sys.argv[2]))' "$wy" "$wx"
}

# The panel's keys in the image's settings file, once it has been written
# (the file is saved a moment after a change).
settings_file() { ls "$home/.config/Quenlar/"*.xml 2>/dev/null | grep -v "/Mirabex.xml$" | head -n 1; }
graph_key() {
  python3 - "$1" "$2" <<'EOF'
import sys, xml.etree.ElementTree as ET
for v in ET.parse(sys.argv[1]).getroot().iter("VALUE"):
    if v.get("name") == sys.argv[2]:
        print(v.get("val"))
EOF
}
wait_for_row() {   # $1: the row expected, or "any"
  local file row
  for i in $(seq 1 40); do
    sleep 0.25
    file=$(settings_file)
    [ -n "$file" ] || continue
    [ "$(graph_key "$file" GraphIsValid)" = 1 ] || continue
    row=$(graph_key "$file" GraphRow)
    if [ "$1" = any ] || [ "$row" = "$1" ]; then echo "$row"; return 0; fi
  done
  echo "${row:-none}"
  return 1
}

sleep 2

# 1. Docked: the curves, and the line in the line colour.
advanced_graphing
wait_for_curves first
read -r line_y line_x0 line_x1 <<<"$(find_line "$home/curves-first.png")"
[ -n "${line_y:-}" ] || fail "no profile line in the line colour on the image"
echo "profile line at screen row $line_y from $line_x0 to $line_x1"

# Undocked: the keys hold the first row.
advanced_graphing
wait_for_no_curves first
first=$(wait_for_row any) || fail "no GraphIsValid / GraphRow after undocking: $(cat "$(settings_file)" 2>/dev/null)"
echo "first row $first"

# 2. Docked again, the same row; three presses of Down in the panel.
advanced_graphing
wait_for_curves again
xdotool mousemove $((wx + ww / 2)) $((wy + wh - 150)) click 1
sleep 0.5
for i in 1 2 3; do
  xdotool key Down
  sleep 0.7
done
shot after-down
advanced_graphing
wait_for_no_curves again
row=$(wait_for_row $((first + 3))) || fail "GraphRow is $row after three presses of Down, not $((first + 3))"
echo "row after Down x3: $row"

# 3. Docked again (the row comes back), the line dragged down by its middle.
advanced_graphing
wait_for_curves drag
read -r line_y line_x0 line_x1 <<<"$(find_line "$home/curves-drag.png")"
[ -n "${line_y:-}" ] || fail "no profile line to drag"
mid=$(( (line_x0 + line_x1) / 2 ))
xdotool mousemove "$mid" $((line_y + 1))
sleep 0.3
xdotool mousedown 1
for dy in 10 20 40 60 80 100 120; do
  xdotool mousemove "$mid" $((line_y + 1 + dy))
  sleep 0.1
done
sleep 0.2
xdotool mouseup 1
# On a busy machine the release is handled late: until then the line is
# drawn as a preview in a lighter grey.
moved_y=""
for _ in $(seq 1 40); do
  sleep 0.5
  shot dragged
  read -r moved_y _ _ <<<"$(find_line "$home/dragged.png")"
  [ -n "${moved_y:-}" ] && [ "$moved_y" -gt "$line_y" ] && break
done
[ -n "${moved_y:-}" ] && [ "$moved_y" -gt "$line_y" ] || fail "the line did not move down (from $line_y to ${moved_y:-nowhere})"
advanced_graphing
wait_for_no_curves drag
row=$(wait_for_row any)
[ "$row" -gt $((first + 3)) ] || fail "GraphRow $row did not follow the line dragged down from row $((first + 3))"
echo "row after the drag: $row"

"$closer" "$main"
wait_exit "$viewer_pid" 150
if [ "$exit_status" = timeout ]; then
  shot exit-timeout
  fail "the viewer did not end; its windows: $(for w in $(xdotool search --pid "$viewer_pid" 2>/dev/null); do xdotool getwindowname "$w"; done | sort | uniq -c | tr '\n' ';')"
fi
[ "$exit_status" = 0 ] || fail "the viewer ended with $exit_status"
echo "PASS"
