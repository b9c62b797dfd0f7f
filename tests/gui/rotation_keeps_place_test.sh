#!/usr/bin/env bash
# Rotating keeps the user's place, in the real window under openbox: a slide
# written by vips (an LZW pyramid of colour noise) is shown on its level 1 at
# 100 % and dragged off its centre. A block of the screen is found in
# OpenSlide's rendering of that level before a turn and, at the same screen
# place, in that rendering turned by vips after it; the two places give the
# point the turn went about, which must be the middle of the visible area:
#  1. Rotate Right, then Rotate Left, on one view;
#  2. a copy of the slide opened beside it and locked to it with "Set Locked
#     Views": Rotate Right on one turns the other about its own middle too
#     (read after picking it in the filmstrip).
# Each turn is waited for through the viewer's "view-complete" line, then
# the screen is read until it settles.
set -u
viewer=$1
closer=$2
tool=$3
search=$4
source "$(dirname "$0")/viewer_test_lib.sh"
source "$(dirname "$0")/command_test_lib.sh"

for t in vips openslide-write-png import convert xwininfo xdotool python3; do
  command -v "$t" >/dev/null || { [ "${CI:-}" = true ] && { echo "FAIL: $t is not installed"; exit 1; }; echo "SKIP: $t is not installed"; exit 77; }
done

own_display_and_home
start_openbox

# 2400 x 1800: level 1 (1200 x 900) fits the document area of the 1600 x
# 1200 screen, level 0 does not even at 66 %.
(
  cd "$home" || exit 1
  for band in r g b; do vips gaussnoise "$band.v" 2400 1800 --mean 128 --sigma 50 || exit 1; done &&
  vips bandjoin "r.v g.v b.v" n.v && vips linear n.v c.v '1 0.8 0.6' '0 20 40' --uchar &&
  vips copy c.v s.v --interpretation srgb &&
  vips tiffsave s.v slide.tif --tile --pyramid --compression lzw --tile-width 256 --tile-height 256 &&
  cp slide.tif twin.tif && rm -f ./*.v
) >"$home/vips.log" 2>&1 || fail "vips could not make the slide: $(cat "$home/vips.log")"
openslide-write-png "$home/slide.tif" 0 0 1 1200 900 "$home/level.png" || fail "openslide-write-png failed"
convert "$home/level.png" -alpha off "$home/level.ppm"
vips rot "$home/level.ppm" "$home/right.png" d90 && convert "$home/right.png" -alpha off "$home/right.ppm" ||
  fail "vips rot failed"

start_viewer
find_window "$splash_title" 100 >/dev/null || fail "no splash window"
wait_gone "$splash_title" 150 || fail "the splash did not go"
main=$(find_window "$main_title" 100) || fail "no main window"
wait_maximised "$main" 50 || fail "the main window is not maximised"
xdotool mousemove 0 0
window_geometry "$main"
document_area
# The visible area: the document area less the look's 8-pixel scroll bars;
# its middle in screen pixels (a half pixel where the size is odd).
mid_x2=$((2 * doc_x + doc_w - 8)); mid_y2=$((2 * doc_y + doc_h - 8))

open_slide() {   # path
  local mark rc
  mark=$(event_mark)
  read -r rc _ < <(second_launch "$1")
  [ "$rc" -eq 0 ] || fail "the launch with $1 ended with status $rc"
  wait_event "view-complete $1 level=[0-9]+ .* percent=50 name=.*" "$mark" >/dev/null || fail "$1 was never drawn at 50 %"
}

# A drag of the view in the document area by (dx, dy), in steps.
drag_view() {
  local x=$((doc_x + doc_w / 2)) y=$((doc_y + doc_h / 2)) i
  xdotool mousemove "$x" "$y" mousedown 1
  for i in 1 2 3 4 5 6 7 8 9 10; do
    xdotool mousemove $((x + $1 * i / 10)) $((y + $2 * i / 10))
    sleep 0.05
  done
  sleep 0.2
  xdotool mouseup 1
  xdotool mousemove 0 0
}

# The place of the 128 x 128 block at screen (x, y) in a reference: "bx by".
place_of() {   # shot reference x y
  local found
  convert "$1" -crop "128x128+$3+$4" +repage "$home/block.ppm"
  found=$("$search" find "$2" "$home/block.ppm")
  [ "$(echo "$found" | tail -n 1)" = "matches 1" ] ||
    fail "the block at ($3, $4) occurs $(echo "$found" | tail -n 1 | cut -d' ' -f2) times in $(basename "$2")"
  echo "$found" | head -n 1
}

# The point a turn went about, on the screen, doubled (half pixels), from
# one screen place seen before and after: the image point there before at
# (px, py), after at (qx, qy) of the turned picture. A clockwise turn of a
# picture h high takes (x, y) to (h - y, x); a counter-clockwise one of a
# picture w wide takes (x, y) to (y, w - x). The point M it went about shows
# the same image point before and after: M - T' = turn (M - T), with T and
# T' the screen offsets of the two pictures.
turn_centre() {   # cw|ccw size sx sy px py qx qy
  python3 - "$@" <<'EOF'
import sys
way, size = sys.argv[1], int(sys.argv[2])
sx, sy, px, py, qx, qy = map(int, sys.argv[3:])
tx, ty, ux, uy = sx - px, sy - py, sx - qx, sy - qy
if way == "cw":
    mx2 = size + ty + ux + tx - uy
    my2 = size + ty + ux - tx + uy
else:
    mx2 = size + tx + uy + ux - ty
    my2 = size + tx + uy - ux + ty
print(mx2, my2)
EOF
}

check_turn() {   # what cw|ccw size sx sy px py qx qy
  local what=$1 mx2 my2
  shift
  read -r mx2 my2 < <(turn_centre "$@")
  echo "$what: turned about ($((mx2 / 2)), $((my2 / 2))), the visible area's middle is ($((mid_x2 / 2)), $((mid_y2 / 2)))"
  # Within 4 pixels: the document area is measured from the window's
  # layout, and the tabs draw an outline around it.
  [ $((mx2 - mid_x2)) -ge -8 ] && [ $((mx2 - mid_x2)) -le 8 ] && [ $((my2 - mid_y2)) -ge -8 ] && [ $((my2 - mid_y2)) -le 8 ] ||
    fail "$what: the view turned about ($((mx2 / 2)), $((my2 / 2))), not the middle ($((mid_x2 / 2)), $((mid_y2 / 2)))"
}

# Rotate Right or Left from the toolbar; waits until the turned view is drawn.
turn() {   # command path
  local mark
  mark=$(event_mark)
  click_toolbar_button "$1"
  wait_event "view-complete $2 level=[0-9]+ .* percent=50 name=.*" "$mark" >/dev/null || fail "$2 was never drawn after command $1"
}

# The screen place every comparison uses: off the middle, inside the image.
sx=$((doc_x + doc_w / 2 - 170)); sy=$((doc_y + doc_h / 2 - 90))

# --- 1. One view.
open_slide "$home/slide.tif"
drag_view -260 -110
settled_screenshot before
read -r px py < <(place_of "$shot" "$home/level.ppm" "$sx" "$sy")
turn 4130 "$home/slide.tif"
settled_screenshot right
read -r qx qy < <(place_of "$shot" "$home/right.ppm" "$sx" "$sy")
check_turn "Rotate Right" cw 900 "$sx" "$sy" "$px" "$py" "$qx" "$qy"
turn 4131 "$home/slide.tif"
settled_screenshot left
read -r rx ry < <(place_of "$shot" "$home/level.ppm" "$sx" "$sy")
check_turn "Rotate Left" ccw 900 "$sx" "$sy" "$qx" "$qy" "$rx" "$ry"

# --- 2. Locked views: the copy opened (its own document), locked with the
# slide through Windows > Scroll lock (the dialog lists the active view
# first: Check All, OK), dragged, then turned.
open_slide "$home/twin.tif"
xdotool mousemove $((wx + 273)) $((wy + 11)) mousedown 1
find_window "menu" 50 >/dev/null || fail "the Windows menu did not open"
xdotool mouseup 1
sleep 0.3
xdotool key Up; sleep 0.3; xdotool key Return
dialog=$(find_window "Set Locked Views" 50) || fail "no 'Set Locked Views' dialog"
wait_mapped "$dialog" 50 || fail "the dialog was never mapped"
sleep 0.5
read -r dx dy < <(xwininfo -id "$dialog" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF} END {print x, y}')
xdotool mousemove $((dx + 40)) $((dy + 26 + 28)) click 1    # Check All
sleep 0.5
xdotool mousemove $((dx + 46)) $((dy + 600 - 28)) click 1   # OK
wait_gone "Set Locked Views" 50 || fail "the dialog did not close on OK"

drag_view 230 150
settled_screenshot locked
read -r px py < <(place_of "$shot" "$home/level.ppm" "$sx" "$sy")
mark=$(event_mark)
turn 4130 "$home/twin.tif"
# The slide's view is polled while its tab is hidden: it is drawn turned too.
wait_event "view-complete $home/slide.tif level=[0-9]+ .* percent=50 name=.*" "$mark" >/dev/null ||
  fail "the locked slide was never drawn after the turn"
settled_screenshot twin-right
read -r qx qy < <(place_of "$shot" "$home/right.ppm" "$sx" "$sy")
check_turn "Rotate Right of the locked copy" cw 900 "$sx" "$sy" "$px" "$py" "$qx" "$qy"

# The slide, locked to it, was at the same place before the turn (the same
# image in a viewport of the same size, at the same fractions): after it, it
# is turned about its own middle as well. Its row is the filmstrip's first.
xdotool mousemove $((wx + 1 + 84)) $((wy + 24 + 64 + 80)) click 1
xdotool mousemove 0 0
settled_screenshot slide-right
read -r qx qy < <(place_of "$shot" "$home/right.ppm" "$sx" "$sy")
check_turn "the locked slide" cw 900 "$sx" "$sy" "$px" "$py" "$qx" "$qy"

"$closer" "$main" || fail "could not send the close request"
wait_exit "$viewer_pid" 200
[ "$exit_status" = 0 ] || fail "the viewer ended with status $exit_status"
echo "ok"
