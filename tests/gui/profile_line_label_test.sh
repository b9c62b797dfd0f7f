#!/usr/bin/env bash
# The docked intensity profile's line on the image has no label, in the real
# window under openbox: on a slide of one flat colour (an LZW pyramid written
# by vips), Image > Advanced graphing docks the panel and draws the profile
# line across the image in the line colour (grey 128); around the line, in
# the image and its margins, nothing else is drawn: no empty label box at
# either end (only the line's own end handles).
set -u
viewer=$1
closer=$2
tool=$3
source "$(dirname "$0")/viewer_test_lib.sh"
source "$(dirname "$0")/command_test_lib.sh"

for t in vips import convert xwininfo xdotool python3; do
  command -v "$t" >/dev/null || { [ "${CI:-}" = true ] && { echo "FAIL: $t is not installed"; exit 1; }; echo "SKIP: $t is not installed"; exit 77; }
done

own_display_and_home
start_openbox

slide="$home/flat.tif"
(
  cd "$home" || exit 1
  vips black b.v 2400 1800 --bands 3 && vips linear b.v c.v 1 '200 220 240' --uchar &&
  vips copy c.v s.v --interpretation srgb &&
  vips tiffsave s.v flat.tif --tile --pyramid --compression lzw --tile-width 256 --tile-height 256 && rm -f ./*.v
) >"$home/vips.log" 2>&1 || fail "vips could not make the slide: $(cat "$home/vips.log")"

# No lens and no overview over the view.
mkdir -p "$home/.config/Quenlar"
cat >"$home/.config/Quenlar/Mirabex.xml" <<EOF
<?xml version="1.0" encoding="UTF-8"?>

<PROPERTIES>
  <VALUE name="ShowMagnifier" val="0"/>
  <VALUE name="ThumbnailVisible" val="0"/>
</PROPERTIES>
EOF

start_viewer "$slide"
find_window "$splash_title" 100 >/dev/null || fail "no splash window"
wait_gone "$splash_title" 150 || fail "the splash did not go"
main=$(find_window "$main_title" 100) || fail "no main window"
wait_maximised "$main" 50 || fail "the main window is not maximised"
wait_event "view-complete $slide level=[0-9]+ " 0 >/dev/null || fail "the slide was never drawn"
xdotool mousemove 0 0
window_geometry "$main"
document_area

# Image > Advanced graphing: a press on the menu bar's fourth title opens
# its popup (a window named "menu", a 2-pixel border, items 22 high); a
# click on its third item (after the channels' sub-menu and Close image
# channels) chooses it. Given again while the popup stays.
popup=""
for attempt in 1 2 3; do
  xdotool mousemove $((wx + 194)) $((wy + 11)) mousedown 1
  popup=$(find_window "menu" 20)
  xdotool mouseup 1
  if [ -n "$popup" ]; then sleep 0.3; [ "$(count_windows "menu")" -gt 0 ] && break; fi
  popup=""
  xdotool key Escape
  sleep 1
done
[ -n "$popup" ] || fail "the Image menu did not open"
read -r mx my < <(xwininfo -id "$popup" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF} END {print x, y}')
closed=0
for _ in 1 2 3; do
  xdotool mousemove $((mx + 30)) $((my + 2 + 2 * 22 + 11))
  sleep 0.2
  xdotool click 1
  wait_gone "menu" 100 && { closed=1; break; }
done
[ "$closed" = 1 ] || fail "the Image menu did not close"
xdotool mousemove 0 0

# The line: the longest run of the line colour on one row of the document
# area above the panel (the panel is about 320 high), read again until it
# is there and the screen has settled.
find_line() {
  convert "$1" -crop "$((doc_w - 8))x$((doc_h - 340))+$doc_x+$doc_y" +repage ppm:- | python3 -c '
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
        if p[i] == 128 and p[i + 1] == 128 and p[i + 2] == 128:
            if run == 0: start = x
            run += 1
            if run > 300 and (best is None or run > best[3]):
                best = (y, start, x, run)
        else:
            run = 0
if best: print(best[0], best[1], best[2])'
}
line=""
for _ in $(seq 1 40); do
  settled_screenshot docked
  line=$(find_line "$shot")
  [ -n "$line" ] && break
done
[ -n "$line" ] || fail "no profile line in the line colour on the image"
read -r line_y line_x0 line_x1 <<<"$line"
echo "profile line on row $line_y of the document area, columns $line_x0 to $line_x1"

# Around the line: 250 pixels beyond either end, 130 rows above and below
# (within the document area above the panel). Every pixel is the slide's
# colour or the white margin, except the line's own rows, its end handles
# (16 x 16 around each end), the image's outline a few pixels beyond them,
# the document area's own outline and the zoom slider in the view's top-left
# corner.
strays=$(convert "$shot" -crop "$((doc_w - 8))x$((doc_h - 340))+$doc_x+$doc_y" +repage ppm:- | python3 -c '
import sys
data = sys.stdin.buffer.read()
parts = data.split(maxsplit=4)
w, h = int(parts[1]), int(parts[2])
p = parts[4]
ly, x0, x1 = map(int, sys.argv[1:4])
n = 0
boxes = {}
for y in range(max(0, ly - 130), min(h, ly + 131)):
    if abs(y - ly) <= 3:
        continue
    for x in range(max(0, x0 - 250), min(w, x1 + 251)):
        if (abs(x - x0) <= 8 or abs(x - x1) <= 8) and abs(y - ly) <= 8:
            continue
        if abs(x - x0) <= 6 or abs(x - x1) <= 6 or x < 2:
            continue
        if x < 64 and y < 260:
            continue
        i = (y * w + x) * 3
        c = (p[i], p[i + 1], p[i + 2])
        if c != (200, 220, 240) and c != (255, 255, 255):
            n += 1
            box = boxes.setdefault(c, [x, y, x, y])
            box[:] = [min(box[0], x), min(box[1], y), max(box[2], x), max(box[3], y)]
print(n)
for c, box in sorted(boxes.items(), key=lambda item: -(item[1][2] - item[1][0] + 1) * (item[1][3] - item[1][1] + 1))[:6]:
    print("colour", c, "from", box[:2], "to", box[2:], file=sys.stderr)' "$line_y" "$line_x0" "$line_x1" 2>"$home/strays.txt")
echo "pixels around the line that are neither the slide nor the margin: $strays"
[ "$strays" -lt 50 ] || fail "something is drawn at the profile line ($strays pixels): a label box? $(tr '\n' ';' <"$home/strays.txt")"

"$closer" "$main" || fail "could not send the close request"
wait_exit "$viewer_pid" 200
[ "$exit_status" = 0 ] || fail "the viewer ended with status $exit_status"
echo "ok"
