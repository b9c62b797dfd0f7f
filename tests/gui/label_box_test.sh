#!/usr/bin/env bash
# A new shape's label in the real window under openbox, on a slide of one
# flat colour (an LZW pyramid written by vips): right after a rectangle is
# drawn, its label box is open in the layer's colour (green) with a caret in
# black, the ink that reads on green, and text typed there is black too;
# Return on an empty label leaves nothing drawn right of the shape: every
# pixel there is the slide's colour or the white margin. A rectangle drawn
# at the right edge of what the window shows has its open label box left of
# it, on the screen.
set -u
viewer=$1
closer=$2
tool=$3
source "$(dirname "$0")/viewer_test_lib.sh"
source "$(dirname "$0")/command_test_lib.sh"

require_tools vips python3

own_display_and_home
start_openbox

slide="$home/flat.tif"
flat_slide 2400 1800 "$slide"
settings_without_lens_and_overview

start_viewer "$slide"
wait_main_window
wait_document "$slide"
wait_event "splash-gone" >/dev/null || fail "the splash did not go"
xdotool mousemove 0 0
wait_view "$doc_name"
cx=$((area_x + area_w / 2)); cy=$((area_y + area_h / 2))

# The rectangle tool armed by its toolbar button, a drag on the view from
# (x0, y0) to (x0 + 100, y0 + 60).
draw_rectangle() {   # x0 y0
  click_toolbar_button 24833
  xdotool mousemove "$1" "$2" mousedown 1
  for d in 10 30 60 100; do
    sleep 0.05   # lets each move go out as its own event
    xdotool mousemove $(($1 + d)) $(($2 + d * 3 / 5))
  done
  xdotool mouseup 1
  xdotool mousemove 0 0
}
x0=$((cx - 200)); y0=$((cy - 150)); x1=$((cx - 100)); y1=$((cy - 90))
draw_rectangle "$x0" "$y0"

# The label box, open and holding the keyboard.
wait_entry "$main_title" text "*" f
bx=$entry_x; by=$entry_y; bw=$entry_w; bh=$entry_h
echo "label box at $bx,$by, $bw x $bh"

# Counts in a rectangle of a screenshot: pixels of the layer's green, and
# black ones; "caret" is the longest run of black down one column.
box_counts() {   # ppm x y w h
  python3 - "$@" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
parts = data.split(maxsplit=4)
w, h = int(parts[1]), int(parts[2])
p = parts[4]
x0, y0, bw, bh = map(int, sys.argv[2:6])
green = black = caret = 0
for x in range(x0, x0 + bw):
    run = 0
    for y in range(y0, y0 + bh):
        i = (y * w + x) * 3
        r, g, b = p[i], p[i + 1], p[i + 2]
        if (r, g, b) == (0, 255, 0):
            green += 1
        if r < 60 and g < 60 and b < 60:
            black += 1
            run += 1
            caret = max(caret, run)
        else:
            run = 0
print(green, black, caret)
PY
}
# Inside the box's outline.
inside() { box_counts "$1" $((bx + 2)) $((by + 2)) $((bw - 4)) $((bh - 4)); }

# The caret blinks: the screen is read until it shows, a black stroke at
# least 10 pixels long on the green.
caret_shown() {
  read -r green black caret < <(inside "$1")
  [ "$green" -gt $(( (bw - 4) * (bh - 4) / 2 )) ] && [ "$caret" -ge 10 ]
}
screen_until caret caret_shown || fail "no black caret in the open label box (green $green, longest black stroke $caret)"
[ -n "${SHOTS:-}" ] && convert "$shot" "$SHOTS/label-open.png"
echo "caret: a black stroke of $caret pixels on the green box"

# Typed text is black on the green; taken back, the label is empty again.
xdotool type --delay 40 "MWM"
text_shown() { read -r green black caret < <(inside "$1"); [ "$black" -ge 60 ]; }
screen_until typed text_shown || fail "the typed text is not black on the label box ($black black pixels)"
echo "typed text: $black black pixels"
xdotool key --delay 40 BackSpace BackSpace BackSpace
label_empty() { entries_of_kind "$main_title" text | awk 'NF == 5 { found = 1 } END { exit ! found }'; }
wait_until label_empty || fail "the label did not become empty again: $(entries_of_kind "$main_title" text)"

# Return on the empty label: the box shrinks from its open size, and right
# of the shape (beyond its corner handles) nothing is drawn.
xdotool key Return
label_closed() { read -r _ _ w _ _ < <(find_entry "$main_title" text "*") && [ "$w" -lt "$bw" ]; }
wait_until label_closed || fail "Return did not close the label: $(entries_of_kind "$main_title" text)"
right_of_shape() { convert "$1" -crop "260x200+$((x1 + 8))+$((y0 - 30))" +repage "$2"; }
screen_steady closed right_of_shape || fail "the view never settled"
[ -n "${SHOTS:-}" ] && convert "$shot" "$SHOTS/label-closed.png"
strays=$(python3 - "$steady" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
parts = data.split(maxsplit=4)
w, h = int(parts[1]), int(parts[2])
p = parts[4]
n = 0
for i in range(0, w * h * 3, 3):
    c = (p[i], p[i + 1], p[i + 2])
    if c != (200, 220, 240) and c != (255, 255, 255):
        n += 1
print(n)
PY
)
echo "pixels right of the shape that are neither the slide nor the margin: $strays"
[ "$strays" -eq 0 ] || fail "something is drawn right of the shape after an empty label was closed ($strays pixels)"

# A rectangle drawn near the right edge of what the window shows: its open
# label box, with no room right of the shape, lies left of it, wholly on
# the screen.
x0=$((area_x + area_w - 150))
draw_rectangle "$x0" $((cy + 40))
open_label() {
  read -r lx ly lw lh _ < <(entries_of_kind "$main_title" text | awk '$3 >= 200 && $5 ~ /f/' | head -n 1) && [ -n "${lx:-}" ]
}
wait_until open_label || fail "no open label box after the second drawing: $(entries_of_kind "$main_title" text | tr '\n' ';')"
echo "label box of the shape at the right edge: $lx,$ly, $lw x $lh; the visible area ends at $((area_x + area_w))"
[ "$lx" -ge "$area_x" ] && [ $((lx + lw)) -le $((area_x + area_w)) ] ||
  fail "the label box ($lx to $((lx + lw))) runs past the visible area ($area_x to $((area_x + area_w)))"
[ $((lx + lw)) -le "$x0" ] || fail "the label box ($lx to $((lx + lw))) is not left of the shape (from $x0)"
[ -n "${SHOTS:-}" ] && { shoot label-at-the-edge; convert "$shot" "$SHOTS/label-at-the-edge.png"; }

# Closing asks about the drawn rectangles: No, and the viewer ends.
mark=$(event_mark)
"$closer" "$(window_id "$main_title")" || fail "could not send the close request"
wait_window "Unsaved Annotations" "$mark"
click_entry "Unsaved Annotations" button No
wait_exit "$viewer_pid"
[ "$exit_status" = 0 ] || fail "the viewer ended with status $exit_status"
echo "ok"
