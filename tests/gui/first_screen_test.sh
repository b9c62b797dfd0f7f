#!/usr/bin/env bash
# The first screen of a slide is made for the window's final size, in the
# real window under openbox on a 1280 x 1024 screen. The viewer starts with
# a slide on its command line (a 4000 x 3000 JPEG pyramid written by vips),
# while the window manager may still be sizing the window:
#  1. once the window is maximised, the view shows the start level and zoom
#     the start rule gives for the document panel's final size, centred (the
#     middle block against vips's page of that level);
#  2. taken back to its size before maximising and maximised again by the
#     window manager, the view follows each size, centred, as long as the
#     user has not moved or zoomed it;
#  3. after a zoom step of the wheel, a new size leaves zoom and place alone.
# Zooms are read from the viewer's "view-complete" lines; centring from the
# screen (pixels against vips at 100 % of a file level, the image's edges
# against the white margins otherwise).
set -u
viewer=$1
closer=$2
tool=$3
search=$4
source "$(dirname "$0")/viewer_test_lib.sh"
source "$(dirname "$0")/command_test_lib.sh"

require_tools vips import convert xwininfo xdotool python3

screen=1280x1024x24
own_display_and_home
start_openbox

slide="$home/held-out.tif"
(
  cd "$home" || exit 1
  for band in r g b; do vips gaussnoise "$band.v" 4000 3000 --mean 128 --sigma 50 || exit 1; done &&
  vips bandjoin "r.v g.v b.v" n.v && vips linear n.v c.v '1 0.8 0.6' '0 20 40' --uchar &&
  vips copy c.v s.v --interpretation srgb &&
  vips tiffsave s.v held-out.tif --tile --pyramid --compression jpeg --Q 85 --tile-width 256 --tile-height 256 &&
  vips copy "held-out.tif[page=2]" page2.ppm && rm -f ./*.v
) >"$home/vips.log" 2>&1 || fail "vips could not make the slide: $(cat "$home/vips.log")"

# No lens and no overview over the view: the image's edges are read from
# the screen.
settings_without_lens_and_overview

# The zoom in percent of full resolution the start rule gives a document
# panel of w x h for this slide's chain (4000 x 3000 halved down to a tile),
# as the viewer writes it ("25", "16.5").
start_zoom() {
  python3 - "$1" "$2" <<'EOF'
import sys
aw, ah = int(sys.argv[1]), int(sys.argv[2])
w, h, steps, zoom = 4000, 3000, 0, 100
while True:
    if w <= aw and h <= ah: zoom = 100; break
    if w * 84 // 100 < aw and h * 84 // 100 < ah: zoom = 84; break
    if w * 66 // 100 < aw and h * 66 // 100 < ah: zoom = 66; break
    if w <= 256 and h <= 256: break
    w, h, steps = w // 2, h // 2, steps + 1
value = zoom / 2 ** steps
print(("%g" % value), steps, zoom)
EOF
}

# The document panel as the window lays it out now, and the zoom the start
# rule gives it: sets panel_w panel_h expected.
measure() {
  read -r _ _ panel_w panel_h _ < <(find_entry "$main_title" document-panel "*") || return 1
  read -r expected steps in_level < <(start_zoom "$panel_w" "$panel_h")
}

# Whether the view is drawn at the zoom the start rule gives the panel as it
# is now, where the window shows it (the view's newest line after MARK).
framed_for_panel() {   # mark
  measure || return 1
  view_is_there "$doc_name" "$1" " percent=$(literal "$expected") name="
}

wait_framed() {   # mark what
  wait_until framed_for_panel "$1" ||
    fail "$2: the view was never drawn at the start zoom of the panel ($panel_w x $panel_h: $expected %) where the window shows it (last: ${view_line:-none})"
  echo "$2: panel $panel_w x $panel_h, start zoom $expected %"
}

# The view's zooms told after a mark, each once: "33 25 ".
zooms_after() { lines_after "$1" | grep -E "^[0-9]+ view-complete $(literal "$slide") " | sed 's/.* percent=\([^ ]*\) .*/\1/' | sort -u | tr '\n' ' '; }

# A view-complete line less its time and where the window is on the screen:
# what the view shows.
view_state() { sed 's/^[0-9]* //; s/ screen=[^ ]*//' <<<"$1"; }

# Reads the screen until the visible area is the same twice in a row while
# the view's newest line (where the window shows it) stays the same: sets
# shot. What the view shows must stay what was waited for; the window
# itself may still be moved by the window manager meanwhile, and is read
# again where it went.
visible_part() { convert "$1" -crop "${area_w}x${area_h}+$area_x+$area_y" +repage "$2"; }
settle() {   # name mark
  local state line start=$SECONDS
  state=$(view_state "$view_line")
  while :; do
    wait_view "$doc_name" "$2"
    [ "$(view_state "$view_line")" = "$state" ] || fail "$1: the view changed after it was drawn at $expected %: $view_line"
    line=$view_line
    screen_steady "$1" visible_part || fail "$1: the view never stood still"
    view_is_there "$doc_name" "$2" . && [ "$view_line" = "$line" ] && return 0
    (( SECONDS - start >= event_timeout )) && fail "$1: the window never stood still: $view_line"
  done
}

# Centred: the middle of the visible area (from the viewer's report of where
# it is on the screen) is the image's middle. At 100 % of level 2 the
# middle block is found in vips's page; otherwise the image's edges are
# found along a row and a column through the middle, against the white
# margins (the image's outline included).
check_centred() {   # what
  local mx=$((area_x + area_w / 2)) my=$((area_y + area_h / 2)) found bx by
  if [ "$expected" = 25 ]; then
    convert "$shot" -crop "128x128+$((mx - 64))+$((my - 64))" +repage "$home/block.ppm"
    found=$("$search" find "$home/page2.ppm" "$home/block.ppm")
    [ "$(echo "$found" | tail -n 1)" = "matches 1" ] || fail "$1: the middle block is not in the page of level 2"
    read -r bx by <<<"$(echo "$found" | head -n 1)"
    local ix=$((bx + 64)) iy=$((by + 64))
    echo "$1: image point ($ix, $iy) of level 2 at the middle"
    [ $((ix - 500)) -ge -3 ] && [ $((ix - 500)) -le 3 ] && [ $((iy - 375)) -ge -3 ] && [ $((iy - 375)) -le 3 ] ||
      fail "$1: the view shows ($ix, $iy) of the 1000 x 750 level at its middle, not its centre"
  else
    local edges
    edges=$(convert "$shot" -crop "${area_w}x${area_h}+$area_x+$area_y" +repage ppm:- | python3 -c '
import sys
data = sys.stdin.buffer.read()
parts = data.split(maxsplit=4)
w, h = int(parts[1]), int(parts[2])
p = parts[4]
def white(x, y):
    i = (y * w + x) * 3
    return p[i] == 255 and p[i + 1] == 255 and p[i + 2] == 255
# The longest run of image along a line: the zoom slider in the corner is
# not white either, but stands apart from the image.
def longest(cells):
    best, start = (0, -1, -1), None
    for i, inside in enumerate(cells + [False]):
        if inside and start is None: start = i
        if not inside and start is not None:
            if i - start > best[0]: best = (i - start, start, i - 1)
            start = None
    return best[1], best[2]
left, right = longest([not any(white(x, y) for y in (h // 2 - 1, h // 2, h // 2 + 1)) for x in range(w)])
top, bottom = longest([not any(white(x, y) for x in (w // 2 - 1, w // 2, w // 2 + 1)) for y in range(h)])
print(left, right, top, bottom)')
    local left right top bottom
    read -r left right top bottom <<<"$edges"
    echo "$1: the image spans columns $left to $right and rows $top to $bottom of a visible area of $area_w x $area_h"
    local slack_x=$(( (left + right + 1) - area_w )) slack_y=$(( (top + bottom + 1) - area_h ))
    [ "${slack_x#-}" -le 4 ] && [ "${slack_y#-}" -le 4 ] || fail "$1: the image is off the middle by ($((slack_x / 2)), $((slack_y / 2)))"
  fi
}

not_maximised() { ! is_maximised "$1"; }
panel_is_not() { measure && [ "$panel_w $panel_h" != "$1" ]; }
panel_is() { measure && [ "$panel_w $panel_h" = "$1" ]; }

# --- 1. Started with the slide on the command line.
start_viewer "$slide"
wait_main_window
wait_event "splash-gone" >/dev/null || fail "the splash did not go"
wait_document "$slide"
xdotool mousemove 0 0
wait_framed 0 "maximised"
[ "$expected" = 25 ] || fail "premise: the maximised panel of $panel_w x $panel_h does not start on level 2 at 100 %"
maximised_panel="$panel_w $panel_h"
settle maximised 0
check_centred "maximised"
echo "zooms drawn since the start: $(grep -E "view-complete $(literal "$slide") " "$events" | sed 's/.* percent=\([^ ]*\) .*/\1/' | tr '\n' ' ')"

# --- 2. Taken back to its first size, then maximised again.
mark=$(event_mark)
"$tool" restore "$main" || fail "could not ask for the window's first size"
wait_until not_maximised "$main" || fail "the window stayed maximised"
wait_until panel_is_not "$maximised_panel" || fail "the document panel kept its maximised size"
wait_framed "$mark" "restored"
[ "$expected" != 25 ] || fail "premise: the restored panel of $panel_w x $panel_h starts at 25 % as well"
settle restored "$mark"
check_centred "restored"

mark=$(event_mark)
"$tool" maximise "$main" || fail "could not ask for the maximised window"
wait_until is_maximised "$main" || fail "the window was not maximised again"
wait_until panel_is "$maximised_panel" || fail "the document panel is $panel_w x $panel_h maximised again, not $maximised_panel"
wait_framed "$mark" "maximised again"
settle again "$mark"
check_centred "maximised again"

# --- 3. A wheel step in over the middle; then a new size changes nothing.
mark=$(event_mark)
xdotool mousemove $((area_x + area_w / 2)) $((area_y + area_h / 2)) click 4
wait_view "$doc_name" "$mark" " percent=33 name="
xdotool mousemove 0 0
mark=$(event_mark)
"$tool" restore "$main" || fail "could not ask for the window's first size"
wait_until not_maximised "$main" || fail "the window stayed maximised"
wait_until panel_is_not "$maximised_panel" || fail "the document panel kept its maximised size"
# The view drawn at the new size, where the window shows it.
wait_view "$doc_name" "$mark"
zooms=$(zooms_after "$mark")
echo "after the user's zoom and a new size: $zooms"
[ "$zooms" = "33 " ] || fail "after the user's zoom a new size changed the zoom: $zooms"

quit_viewer
echo "ok"
