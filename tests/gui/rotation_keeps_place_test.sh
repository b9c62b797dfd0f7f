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
#     (read after bringing its tab to the front).
# Each drag and turn is waited for through the viewer's "view-complete"
# lines (a drag by where it took the visible area, a turn by its rotation),
# then the screen is read until it shows that state, the same twice.
set -u
viewer=$1
closer=$2
tool=$3
search=$4
source "$(dirname "$0")/viewer_test_lib.sh"
source "$(dirname "$0")/command_test_lib.sh"

require_tools vips openslide-write-png import convert xwininfo xdotool python3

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
wait_main_window
wait_event "splash-gone" >/dev/null || fail "the splash did not go"
xdotool mousemove 0 0

# Opens a slide by a second launch and waits until its view is drawn at 50 %
# (level 1 at 100 %) where the window shows it: sets doc_name, view_line and
# the visible area (area_x area_y area_w area_h).
open_slide() {   # path
  local mark rc
  mark=$(event_mark)
  rc=$(second_launch "$1")
  [ "$rc" -eq 0 ] || fail "the launch with $1 ended with status $rc"
  wait_document "$1" "$mark"
  wait_view "$doc_name" "$mark" " rotation=0 .* percent=50 name="
}

# The visible area's corner in the view, from a view-complete line: "x y".
corner_of() { [[ $1 =~ \ at=(-?[0-9]+),(-?[0-9]+)\  ]] && echo "${BASH_REMATCH[1]} ${BASH_REMATCH[2]}"; }

# A drag of a document's view by (dx, dy), in steps from its middle; waits
# until the view is drawn where the drag took it (the content follows the
# pointer: the visible area's corner moves by -dx, -dy). Sets drag_mark.
drag_view() {   # name dx dy
  local x=$((area_x + area_w / 2)) y=$((area_y + area_h / 2)) i ax ay
  read -r ax ay < <(corner_of "$view_line") || fail "no corner in '$view_line'"
  drag_mark=$(event_mark)
  xdotool mousemove "$x" "$y" mousedown 1
  for i in 1 2 3 4 5 6 7 8 9 10; do
    sleep 0.03   # lets each move go out as its own event
    xdotool mousemove $((x + $2 * i / 10)) $((y + $3 * i / 10))
  done
  sleep 0.03
  xdotool mouseup 1
  xdotool mousemove 0 0
  wait_view "$1" "$drag_mark" " at=$((ax - $2)),$((ay - $3)) .* percent=50 name="
}


# The 128 x 128 block at the screen place of a screenshot, found in a
# reference: sets found_at ("bx by") when it occurs exactly once.
block_place() {   # ppm reference
  local found
  convert "$1" -crop "128x128+$sx+$sy" +repage "$home/block.ppm"
  found=$("$search" find "$2" "$home/block.ppm")
  block_error="the block at ($sx, $sy) occurs $(echo "$found" | tail -n 1 | cut -d' ' -f2) times in $(basename "$2")"
  [ "$(echo "$found" | tail -n 1)" = "matches 1" ] || return 1
  found_at=$(echo "$found" | head -n 1)
}

# Reads the screen until it shows the document's view as its newest
# view-complete line after MARK (matching PATTERN) tells, with the block at
# the screen place found once in the reference, the same in two screenshots
# in a row: sets place_bx place_by, the block's place in the reference.
view_place() {   # name mark pattern reference shot-name
  vp_name=$1; vp_mark=$2; vp_pattern=$3; vp_reference=$4; vp_previous=""
  screen_until "$5" shown_as_told || fail "$5: $block_error"
  read -r place_bx place_by <<<"$found_at"
}
shown_as_told() {   # ppm
  view_is_there "$vp_name" "$vp_mark" "$vp_pattern" ||
    { block_error="the view is not told drawn with '$vp_pattern' (last: ${view_line:-none})"; return 1; }
  local line=$view_line
  block_place "$1" "$vp_reference" || { vp_previous=""; return 1; }
  view_is_there "$vp_name" "$vp_mark" "$vp_pattern" && [ "$view_line" = "$line" ] || { vp_previous=""; return 1; }
  [ "$vp_previous" = "$found_at $line" ] && return 0
  vp_previous="$found_at $line"
  return 1
}

# The point a turn went about, on the screen, doubled (half pixels), from
# one screen place seen before and after: the image point there before at
# (px, py), after at (qx, qy) of the turned picture. A clockwise turn of a
# picture h high takes (x, y) to (h - y, x); a counter-clockwise one of a
# picture w wide takes (x, y) to (y, w - x). The point M it went about shows
# the same image point before and after: M - T' = turn (M - T), with T and
# T' the screen offsets of the two pictures.
turn_centre() {   # cw|ccw size sx sy px py qx qy
  python3 - "$@" <<'PYTHON'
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
PYTHON
}

# The turn went about the middle of the visible area (the viewer's own
# report of where that area is on the screen), within 4 pixels.
check_turn() {   # what cw|ccw size px py qx qy
  local what=$1 way=$2 size=$3 mx2 my2 mid_x2=$((2 * area_x + area_w)) mid_y2=$((2 * area_y + area_h))
  shift 3
  read -r mx2 my2 < <(turn_centre "$way" "$size" "$sx" "$sy" "$@")
  echo "$what: turned about ($((mx2 / 2)), $((my2 / 2))), the visible area's middle is ($((mid_x2 / 2)), $((mid_y2 / 2)))"
  [ $((mx2 - mid_x2)) -ge -8 ] && [ $((mx2 - mid_x2)) -le 8 ] && [ $((my2 - mid_y2)) -ge -8 ] && [ $((my2 - mid_y2)) -le 8 ] ||
    fail "$what: the view turned about ($((mx2 / 2)), $((my2 / 2))), not the middle ($((mid_x2 / 2)), $((mid_y2 / 2)))"
}

# Rotate Right (4130) or Left (4131) from the toolbar: sets turn_mark.
turn() {   # command
  turn_mark=$(event_mark)
  click_toolbar_button "$1"
}

# --- 1. One view: dragged off its centre, turned right, then left.
open_slide "$home/slide.tif"
slide=$doc_name
# The screen place every comparison uses: off the middle, inside the image.
sx=$((area_x + area_w / 2 - 170)); sy=$((area_y + area_h / 2 - 90))
drag_view "$slide" -260 -110
view_place "$slide" "$drag_mark" " rotation=0 .* percent=50 " "$home/level.ppm" before
px=$place_bx; py=$place_by
turn 4130
view_place "$slide" "$turn_mark" " rotation=1 .* percent=50 " "$home/right.ppm" right
qx=$place_bx; qy=$place_by
check_turn "Rotate Right" cw 900 "$px" "$py" "$qx" "$qy"
turn 4131
view_place "$slide" "$turn_mark" " rotation=0 .* percent=50 " "$home/level.ppm" left
rx=$place_bx; ry=$place_by
check_turn "Rotate Left" ccw 900 "$qx" "$qy" "$rx" "$ry"

# --- 2. Locked views: the copy opened (its own document), locked with the
# slide through Windows > Scroll lock (Check All, OK), dragged, then turned.
open_slide "$home/twin.tif"
twin=$doc_name
lock_all_views

wait_view "$twin"
drag_view "$twin" 230 150
view_place "$twin" "$drag_mark" " rotation=0 .* percent=50 " "$home/level.ppm" locked
px=$place_bx; py=$place_by
turn 4130
# The slide's view is polled while its tab is hidden: it is drawn turned too.
wait_event "view-complete $(literal "$home/slide.tif") level=[0-9]+ .* rotation=1 .* percent=50 name=" "$turn_mark" >/dev/null ||
  fail "the locked slide was never drawn after the turn"
view_place "$twin" "$turn_mark" " rotation=1 .* percent=50 " "$home/right.ppm" twin-right
qx=$place_bx; qy=$place_by
check_turn "Rotate Right of the locked copy" cw 900 "$px" "$py" "$qx" "$qy"

# The slide, locked to it, was at the same place before the turn (the same
# image in a viewport of the same size, at the same fractions): after it, it
# is turned about its own middle as well. Its tab brings it to the front.
click_entry "$main_title" tab "$slide"
xdotool mousemove 0 0
wait_entry "$main_title" tab "$slide" "t"
view_place "$slide" "$turn_mark" " rotation=1 .* percent=50 " "$home/right.ppm" slide-right
qx=$place_bx; qy=$place_by
check_turn "the locked slide" cw 900 "$px" "$py" "$qx" "$qy"

quit_viewer
echo "ok"
