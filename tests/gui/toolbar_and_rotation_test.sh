#!/usr/bin/env bash
# The toolbar follows the commands' states, and a click on it reaches the
# view: started with nothing open, the image commands' buttons (zoom,
# rotation, joystick) are drawn faded and Open is not; a second launch opens
# a ".tif" link to cmu-1-small-region.svs, after which they are drawn at full
# strength. The view shows the slide's only level at 100 % (the screen is
# tall enough), so the middle of the view occurs exactly once in OpenSlide's
# rendering of it; after a click on "Rotate Right" it occurs exactly once in
# that rendering turned by vips (rot d90).
set -u
viewer=$1
closer=$2
tool=$3
search=$4
slides=$5
source "$(dirname "$0")/viewer_test_lib.sh"
source "$(dirname "$0")/command_test_lib.sh"

require_slides "$slides/cmu-1-small-region.svs"
require_tools openslide-write-png vips import convert

# The document area holds the whole 2220 x 2967 level, so the view starts
# on it at 100 %.
screen=2400x3200x24
own_display_and_home
start_openbox
start_viewer

wait_event "window-shown $(literal "$splash_title")\$" >/dev/null || fail "no splash window"
wait_main_window
xdotool mousemove 0 0

image_commands=(8192 8193 4131 4130 4132)
# With nothing open the image commands are disabled, Open is not.
wait_entry "$main_title" tool 4096 "^e"
for id in "${image_commands[@]}"; do wait_entry "$main_title" tool "$id" "^d"; done

# The toolbar's background, from its empty part right of the last button.
bg_x=0; bar_y=0; bar_h=0
while read -r x y w h state text; do
  [ $((x + w)) -gt "$bg_x" ] && bg_x=$((x + w)); bar_y=$y; bar_h=$h
done < <(entries_of_kind "$main_title" tool)
bg_x=$((bg_x + 40)); bg_y=$((bar_y + bar_h / 2))

declare -A before after
# Every button drawn (none as plain as the background).
# (Measured on the toolbar's strip alone: the screen is large.)
buttons_drawn() {
  local id x y w h state bg
  convert "$1" -crop "$((bg_x + 1))x${bar_h}+0+${bar_y}" +repage "$home/strip.ppm"
  bg=$(pixel "$home/strip.ppm" "$bg_x" $((bg_y - bar_y)))
  for id in 4096 "${image_commands[@]}"; do
    read -r x y w h state < <(find_entry "$main_title" tool "$id")
    strength[$id]=$(ink "$home/strip.ppm" "$x" $((y - bar_y)) "$bg" "$w" "$h")
    [ "${strength[$id]}" -gt 0 ] || return 1
  done
}
declare -A strength
screen_until empty buttons_drawn || fail "the toolbar's buttons are not drawn"
for id in 4096 "${image_commands[@]}"; do before[$id]=${strength[$id]}; done

ln -s "$slides/cmu-1-small-region.svs" "$home/cmu-1-small-region.tif"
mark=$(event_mark)
rc=$(second_launch "$home/cmu-1-small-region.tif")
[ "$rc" -eq 0 ] || fail "the second launch ended with status $rc"
wait_document "$home/cmu-1-small-region.tif" "$mark"
for id in "${image_commands[@]}"; do wait_entry "$main_title" tool "$id" "^e"; done
wait_view "$doc_name"
xdotool mousemove 0 0

# Faded buttons are drawn at half strength: half as far from the background.
at_full_strength() {
  local id ratio
  buttons_drawn "$1" || return 1
  for id in 4096 "${image_commands[@]}"; do
    if [ "$id" = 4096 ]; then
      [ "${strength[$id]}" = "${before[$id]}" ] || return 1
    else
      ratio=$((100 * ${before[$id]} / ${strength[$id]}))
      [ "$ratio" -ge 35 ] && [ "$ratio" -le 65 ] || return 1
    fi
  done
}
screen_until opened at_full_strength ||
  fail "with the slide open the buttons are not as expected: $(for id in 4096 "${image_commands[@]}"; do printf '%s: %s, was %s; ' "$id" "${strength[$id]}" "${before[$id]}"; done)"
for id in 4096 "${image_commands[@]}"; do
  echo "button $id: ${before[$id]} with nothing open, ${strength[$id]} with the slide open"
done
opened=$shot_ppm

# The slide's one level, as OpenSlide renders it, and turned a quarter clockwise by vips.
openslide-write-png "$slides/cmu-1-small-region.svs" 0 0 0 2220 2967 "$home/level.png" || fail "openslide-write-png failed"
convert "$home/level.png" -alpha off "$home/level.ppm"
vips rot "$home/level.ppm" "$home/turned.png" d90 || fail "vips rot failed"
convert "$home/turned.png" -alpha off "$home/turned.ppm"

in_level() { middle_block_in "$1" "$home/level.ppm"; }
in_turned() { middle_block_in "$1" "$home/turned.ppm"; }
screen_until level in_level || fail "before the turn: the middle block occurs $block_matches times in the level"
echo "before the turn: the middle block at ($block_x, $block_y) of the level"

mark=$(event_mark)
click_toolbar_button 4130
wait_view "$doc_name" "$mark" "rotation=1 "
screen_until turned in_turned || fail "after Rotate Right: the middle block occurs $block_matches times in the turned level"
echo "after Rotate Right: the middle block at ($block_x, $block_y) of the turned level"

quit_viewer
echo "ok"
