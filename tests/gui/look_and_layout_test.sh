#!/usr/bin/env bash
# The viewer's looks in the real window, under openbox, on a slide whose
# pixels tell their own coordinates (made by vips):
# - before the pointer has been over the view, the magnifier lens shows the
#   image at the view's middle, not an empty picture;
# - fast drags at 100 % of a level never put pieces of two scroll positions
#   on screen: every capture of the viewport during the drags is one picture
#   of the image (frame_check reads each with one request);
# - at the lowest zoom the zoom slider's track shows on the view's white
#   margin, not its knob alone;
# - alerts and file choosers are as light as the main window, and the
#   alert's warning triangle lies whole inside the box; a full path typed
#   into the open chooser is taken on one Return; the preferences hold no
#   empty band between their toggles and buttons or below the buttons.
# With SHOTS=folder the screenshots are written there as well.
set -u
viewer=$1
tool=$2
frames=$3
source "$(dirname "$0")/viewer_test_lib.sh"

require_tools vips import convert xwininfo xdotool
probe="$(dirname "$0")/screen_probe.py"

own_display_and_home
start_openbox
# The pointer far from where the document will be (the window manager
# puts it in the middle of the screen).
pointer_at_corner() { xdotool mousemove 0 0; [ "$(xdotool getmouselocation | cut -d' ' -f1,2)" = "x:0 y:0" ]; }
wait_until pointer_at_corner || fail "the pointer does not stay at (0, 0)"

# 6144 x 6144: red and green the low bytes of x and y.
slide="$home/coords.tif"
(
  cd "$home" || exit 1
  vips xyz xy.v 6144 6144 &&
  vips extract_band xy.v x.v 0 && vips extract_band xy.v y.v 1 &&
  vips boolean_const x.v xl.v and 255 && vips boolean_const y.v yl.v and 255 &&
  vips black b.v 6144 6144 &&
  vips bandjoin "xl.v yl.v b.v" rgb.v && vips cast rgb.v rgbu.v uchar &&
  vips copy rgbu.v srgb.v --interpretation srgb &&
  vips tiffsave srgb.v coords.tif --tile --pyramid --tile-width 256 --tile-height 256 --compression lzw &&
  rm -f ./*.v
) >"$home/vips.log" 2>&1 || fail "vips could not make the slide: $(cat "$home/vips.log")"

start_viewer "$slide"
wait_main_window
wait_document "$slide"
doc=$doc_name
# The splash lies over the view until it goes.
wait_event "splash-gone" >/dev/null || fail "the splash did not go"
wait_view "$doc"

save_shot() { [ -n "${SHOTS:-}" ] && convert "$shot" "$SHOTS/$1.png"; return 0; }

# --- 1. The lens before the pointer came: the image at the view's middle.
# It sits in the visible area's bottom-right corner; its inside (less its
# green outline) is read again until it holds the image: the slide has no
# white pixel, the view's border is white.
lens_x=$((area_x + area_w - 160)); lens_y=$((area_y + area_h - 128))
lens_coloured() {
  coloured=$("$frames" nonwhite $((lens_x + 2)) $((lens_y + 2)) 156 124)
  [ "$coloured" -ge $((156 * 124 * 9 / 10)) ]
}
wait_until lens_coloured ||
  fail "the lens shows no image before the pointer was over the view ($coloured of $((156 * 124)) pixels not white)"
shoot lens-before-the-pointer
save_shot lens-before-the-pointer

# --- 2. Fast drags at 100 %: whole pictures only.
# Wheel steps in over the middle until the view is told complete at 100 %
# of level 0 or 1 (the screen's offsets agree at a power-of-two scale).
cx=$((area_x + area_w / 2)); cy=$((area_y + area_h / 2))
xdotool mousemove "$cx" "$cy"
for _ in $(seq 1 16); do
  [[ $view_line =~ \ level=([01])\ zoom=100\  ]] && break
  mark=$(event_mark)
  xdotool click 4
  wait_view "$doc" "$mark"
done
[[ $view_line =~ \ level=([01])\ zoom=100\  ]] || fail "no wheel step showed level 0 or 1 at 100 % (last: $view_line)"
scale=$((1 << BASH_REMATCH[1]))

# The area read: the visible area less its corners, where the zoom control,
# the overview and the lens lie over the image.
ax=$((area_x + area_w / 6)); ay=$((area_y + area_h / 4))
aw=$((area_w * 2 / 3)); ah=$((area_h / 2))
# The screen agrees with the slide at that scale (the view, drawn whole,
# has reached the screen).
level_on_screen() {
  read -r s share < <("$frames" probe "$ax" "$ay" "$aw" "$ah")
  [ "$s" = "$scale" ] && [ "${share%.*}" -ge 99 ]
}
wait_until level_on_screen || fail "the view at 100 % of a level is not on screen (scale $s, $share % agreeing; expected scale $scale)"
echo "the view shows a level at 100 %: $scale image pixels a screen pixel"

# Drags of every speed while the screen is read, at most every few ms, from
# before the first press until the view is told complete after the last
# release.
"$frames" watch "$ax" "$ay" "$aw" "$ah" "$scale" $((event_timeout * 1000)) >"$home/frames.log" &
watcher=$!
watching() { [ -s "$home/frames.log" ] || ! kill -0 "$watcher" 2>/dev/null; }
wait_until watching && kill -0 "$watcher" 2>/dev/null || fail "frame_check did not start: $(cat "$home/frames.log")"
[[ $view_line =~ \ at=([0-9]+,[0-9]+)\  ]] || fail "no place in the view's line: $view_line"
at_start=${BASH_REMATCH[1]}
for d in 40 120 300 600; do
  xdotool mousemove $((cx + d / 2)) $((cy + d / 3)) mousedown 1
  for _ in 1 2 3 4 5 6; do xdotool mousemove_relative -- $((-d / 6)) $((-d / 9)); done
  xdotool mouseup 1
  mark=$(event_mark)
  xdotool mousemove $((cx - d / 2)) $((cy - d / 3)) mousedown 1
  for _ in 1 2 3 4 5 6; do xdotool mousemove_relative -- $((d / 6)) $((d / 9)); done
  xdotool mouseup 1
done
# Each pair of drags ends where it began: the view is told complete there
# once the last frame is drawn.
wait_view "$doc" "$mark" " at=$at_start "
kill -0 "$watcher" 2>/dev/null || fail "the drags outlasted the watch of the screen: $(tail -n 1 "$home/frames.log")"
kill -TERM "$watcher"
wait "$watcher"
status=$?
tail -n 1 "$home/frames.log"
[ "$(tail -n 1 "$home/frames.log" | awk '{print $2}')" -ge 20 ] || fail "too few captures: $(tail -n 1 "$home/frames.log")"
[ "$status" -eq 0 ] || fail "pieces of two positions on screen at once: $(grep MIXED "$home/frames.log" | head -n 5)"

# --- 3. The zoom slider at its lowest step (a press at the bottom of its
# track): the image is small in the middle of the view, the slider stands
# on the white margin, and its track shows there in its grey above the knob.
xdotool mousemove 0 0
wait_entry "$main_title" zoom-slider "*"
sx=$entry_x; sy=$entry_y; sw=$entry_w; sh=$entry_h
mark=$(event_mark)
xdotool mousemove $((sx + sw / 2)) $((sy + sh - 2)) mousedown 1 mouseup 1
xdotool mousemove 0 0
wait_view "$doc" "$mark"
[[ $view_line =~ \ percent=([0-9.]+)\  ]] && echo "the lowest zoom: ${BASH_REMATCH[1]} %"
track_shown() {
  track=$(python3 "$probe" count "$1" "$sx" "$sy" "$sw" $((sh - 20)) 128 128 128)
  [ "$track" -ge $((sh / 2)) ]
}
screen_until slider track_shown || fail "the zoom slider's track does not show at the lowest zoom ($track grey pixels)"
save_shot slider-lowest
echo "the slider's track at the lowest zoom: $track grey pixels"

# --- 4. The alert and the file chooser are light; the triangle is whole.
xdotool mousemove 0 0
# A dialog's part of the screen once it stands still (drawn whole).
dialog_part() { convert "$1" -crop "${dw}x${dh}+${dx}+${dy}" +repage -depth 8 "$2"; }
dialog_picture() {   # title shot-name
  wait_window "$1" "$mark"
  read -r dx dy dw dh _ < <(x_geometry "$window")
  screen_steady "$2" dialog_part || fail "the window '$1' never stood still on screen"
  save_shot "$2"
}

printf 'not a slide' >"$home/broken.tif"
mark=$(event_mark)
rc=$(second_launch "$home/broken.tif")
[ "$rc" -eq 0 ] || fail "the second launch ended with status $rc"
dialog_picture "Error opening file" alert
brightness=$(convert "$steady" -colorspace Gray -format "%[fx:round(mean*255)]" info:)
[ "$brightness" -ge 200 ] || fail "the alert is dark (mean grey $brightness of 255)"
# The triangle's orange pixels: none in the first columns, some further in.
left=$(python3 "$probe" count "$steady" 0 0 4 "$dh" 224 108 0)
inside=$(python3 "$probe" count "$steady" 4 0 76 "$dh" 224 108 0)
[ "$inside" -gt 300 ] || fail "no warning triangle in the alert's first 80 columns ($inside orange pixels)"
[ "$left" -eq 0 ] || fail "the warning triangle reaches the alert's left edge ($left orange pixels in its first 4 columns)"
mark=$(event_mark)
press_keys_in "Error opening file" Return
wait_window_closed "Error opening file" "$mark"

mark=$(event_mark)
press_keys_in "$main_title" ctrl+o
dialog_picture "Choose file to load" chooser
brightness=$(convert "$steady" -colorspace Gray -format "%[fx:round(mean*255)]" info:)
[ "$brightness" -ge 180 ] || fail "the file chooser is dark (mean grey $brightness of 255)"
# A full path typed into its name box, then one Return: the chooser goes
# and the file is opened (refused here, in the open alert).
type_in_name_box "Choose file to load" "$home/broken.tif"
mark=$(event_mark)
xdotool key Return
wait_window_closed "Choose file to load" "$mark"
wait_window "Error opening file" "$mark"
mark=$(event_mark)
press_keys_in "Error opening file" Return
wait_window_closed "Error opening file" "$mark"

# The preferences, laid out from what they hold: the buttons one margin
# under the toggles, the window's edge one margin under the buttons.
mark=$(event_mark)
choose_menu View "View Preferences..."
dialog_picture "Viewer Preferences" preferences
read -r _ wy _ wh _ < <(find_entry "Viewer Preferences" window "Viewer Preferences")
read -r _ ty _ th _ < <(find_entry "Viewer Preferences" button "Show Magnifier")
read -r _ oy _ oh _ < <(find_entry "Viewer Preferences" button OK)
echo "preferences: $((oy - ty - th)) pixels between the toggles and the buttons, $((wy + wh - oy - oh)) under the buttons"
[ $((oy - ty - th)) -le 24 ] || fail "an empty band of $((oy - ty - th)) pixels between the toggles and the buttons"
[ $((wy + wh - oy - oh)) -le 24 ] || fail "an empty band of $((wy + wh - oy - oh)) pixels under the buttons"
mark=$(event_mark)
press_keys_in "Viewer Preferences" Escape
wait_window_closed "Viewer Preferences" "$mark"

echo "PASS"
