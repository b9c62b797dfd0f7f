#!/usr/bin/env bash
# The toolbar follows the commands' states, and a click on it reaches the
# view: started with nothing open, the image commands' buttons (zoom,
# rotation, joystick) are drawn faded and Open is not; a second launch opens
# a ".tif" link to cmu-1-small-region.svs, after which they are drawn at full
# strength. The view shows the slide's only level at 100 % (the screen is
# tall enough), so the middle of the document area occurs exactly once in
# OpenSlide's rendering of it; after a click on "Rotate Right" it occurs
# exactly once in that rendering turned by vips (rot d90).
set -u
viewer=$1
closer=$2
tool=$3
search=$4
slides=$5
source "$(dirname "$0")/viewer_test_lib.sh"
source "$(dirname "$0")/command_test_lib.sh"

if [ ! -f "$slides/cmu-1-small-region.svs" ]; then
  echo "SKIP: the real slides are absent ($slides)"
  exit 77
fi
for t in openslide-write-png vips import convert xwininfo; do
  command -v "$t" >/dev/null || { echo "SKIP: $t is not installed"; exit 77; }
done

# The document area holds the whole 2220 x 2967 level, so the view starts
# on it at 100 %.
screen=2400x3200x24
own_display_and_home
start_openbox
start_viewer

find_window "$splash_title" 100 >/dev/null || fail "no splash window"
wait_gone "$splash_title" 150 || fail "the splash did not go"
main=$(find_window "$main_title" 100) || fail "no main window"
wait_maximised "$main" 50 || fail "the main window is not maximised"
xdotool mousemove 0 0
window_geometry "$main"

# The toolbar's background, from its empty right part.
settled_screenshot empty
empty=$shot
bg=$(pixel "$empty" $((wx + 700)) $((wy + 24 + 8 + 16)))

image_commands=(8192 8193 4131 4130 4132)
declare -A before
for id in 4096 "${image_commands[@]}"; do
  read -r x y < <(toolbar_button "$id")
  before[$id]=$(ink "$empty" "$x" "$y" "$bg")
done

ln -s "$slides/cmu-1-small-region.svs" "$home/cmu-1-small-region.tif"
read -r rc took < <(second_launch "$home/cmu-1-small-region.tif")
[ "$rc" -eq 0 ] || fail "the second launch ended with status $rc"
sleep 1
[ "$(count_windows "Error opening file")" -eq 0 ] || fail "the slide did not open"
xdotool mousemove 0 0
settled_screenshot opened
opened=$shot

# Faded buttons are drawn at half strength: half as far from the background.
for id in 4096 "${image_commands[@]}"; do
  read -r x y < <(toolbar_button "$id")
  after=$(ink "$opened" "$x" "$y" "$bg")
  echo "button $id: ${before[$id]} with nothing open, $after with the slide open"
  [ "$after" -gt 0 ] || fail "button $id draws nothing"
  if [ "$id" = 4096 ]; then
    [ "$after" = "${before[$id]}" ] || fail "Open changed ($after, was ${before[$id]})"
  else
    ratio=$((100 * ${before[$id]} / after))
    [ "$ratio" -ge 35 ] && [ "$ratio" -le 65 ] ||
      fail "button $id: with nothing open it is drawn at $ratio % of its strength with the slide open"
  fi
done

# The slide's one level, as OpenSlide renders it, and turned a quarter clockwise by vips.
openslide-write-png "$slides/cmu-1-small-region.svs" 0 0 0 2220 2967 "$home/level.png" || fail "openslide-write-png failed"
convert "$home/level.png" -alpha off "$home/level.ppm"
vips rot "$home/level.ppm" "$home/turned.png" d90 || fail "vips rot failed"
convert "$home/turned.png" -alpha off "$home/turned.ppm"

document_area
find_middle_block "$opened" "$home/level.ppm" "before the turn"
echo "before the turn: the middle block at ($block_x, $block_y) of the level"

click_toolbar_button 4130
settled_screenshot turned
find_middle_block "$shot" "$home/turned.ppm" "after Rotate Right"
echo "after Rotate Right: the middle block at ($block_x, $block_y) of the turned level"

"$closer" "$main" || fail "could not send the close request"
wait_exit "$viewer_pid" 200
[ "$exit_status" = 0 ] || fail "the viewer ended with status $exit_status"
echo "ok"
