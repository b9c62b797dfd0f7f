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

require_tools vips import convert python3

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
settings_without_lens_and_overview

start_viewer "$slide"
wait_event "window-shown $(literal "$splash_title")\$" >/dev/null || fail "no splash window"
wait_main_window
wait_document "$slide"
wait_event "splash-gone" >/dev/null || fail "the splash did not go"
xdotool mousemove 0 0
wait_view "$doc_name"

# Image > Advanced graphing, told done (command 24580): the panel docks
# below the view, and the view, smaller now, is drawn again.
mark=$(event_mark)
choose_menu Image "Advanced graphing"
wait_event "command 24580\$" "$mark" >/dev/null || fail "Advanced graphing was not performed"
wait_entry "$main_title" graph-panel "*"
panel_y=$entry_y
xdotool mousemove 0 0
wait_view "$doc_name" "$mark"
# The part of the view's visible area above the panel.
part_w=$area_w
part_h=$((panel_y < area_y + area_h ? panel_y - area_y : area_h))
view_part() { convert "$1" -crop "${part_w}x${part_h}+$area_x+$area_y" +repage "$2"; }

# The line: the longest run of the line colour on one row of that part.
find_line() {
  view_part "$1" ppm:- | python3 -c '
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
line_shown() { line=$(find_line "$1"); [ -n "$line" ]; }
screen_until docked line_shown || fail "no profile line in the line colour on the image"
# Whatever comes with the line is painted by then: the part is read until
# two screenshots in a row agree, and the line is found in that one.
screen_steady settled view_part || fail "the view never settled"
line_shown "$shot_ppm" || fail "the profile line went from the image"
read -r line_y line_x0 line_x1 <<<"$line"
echo "profile line on row $line_y of the view, columns $line_x0 to $line_x1"

# The zoom slider's place in the part, left out of the look around the line.
read -r zx zy zw zh _ < <(find_entry "$main_title" zoom-control "*") || fail "no zoom panel in the window's layout"
zx=$((zx - area_x)); zy=$((zy - area_y))

# Around the line: 250 pixels beyond either end, 130 rows above and below
# (within the view above the panel). Every pixel is the slide's colour or
# the white margin, except the line's own rows, its end handles (16 x 16
# around each end), the image's outline a few pixels beyond them, and the
# zoom slider where the window's layout has it.
strays=$(python3 -c '
import sys
data = open(sys.argv[1], "rb").read()
parts = data.split(maxsplit=4)
w, h = int(parts[1]), int(parts[2])
p = parts[4]
ly, x0, x1, zx, zy, zw, zh = map(int, sys.argv[2:9])
n = 0
boxes = {}
for y in range(max(0, ly - 130), min(h, ly + 131)):
    if abs(y - ly) <= 3:
        continue
    for x in range(max(0, x0 - 250), min(w, x1 + 251)):
        if (abs(x - x0) <= 8 or abs(x - x1) <= 8) and abs(y - ly) <= 8:
            continue
        if abs(x - x0) <= 6 or abs(x - x1) <= 6:
            continue
        if zx <= x < zx + zw and zy <= y < zy + zh:
            continue
        i = (y * w + x) * 3
        c = (p[i], p[i + 1], p[i + 2])
        if c != (200, 220, 240) and c != (255, 255, 255):
            n += 1
            box = boxes.setdefault(c, [x, y, x, y])
            box[:] = [min(box[0], x), min(box[1], y), max(box[2], x), max(box[3], y)]
print(n)
for c, box in sorted(boxes.items(), key=lambda item: -(item[1][2] - item[1][0] + 1) * (item[1][3] - item[1][1] + 1))[:6]:
    print("colour", c, "from", box[:2], "to", box[2:], file=sys.stderr)' "$steady" "$line_y" "$line_x0" "$line_x1" "$zx" "$zy" "$zw" "$zh" 2>"$home/strays.txt")
echo "pixels around the line that are neither the slide nor the margin: $strays"
[ "$strays" -lt 50 ] || fail "something is drawn at the profile line ($strays pixels): a label box? $(tr '\n' ';' <"$home/strays.txt")"

quit_viewer
echo "ok"
