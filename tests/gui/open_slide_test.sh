#!/usr/bin/env bash
# A slide on screen, end to end: the viewer started from the project folder
# with ../shared/slides/cmu-1-pyramid.tif (as make run starts it), under
# openbox on a screen where the view starts on a file level at 100 %. A block
# from the middle of the document's view must occur exactly once in
# OpenSlide's rendering of that level, a larger block around it must equal
# the rendering at the same place, and the view must open centred. Then
# Ctrl+O shows the open chooser, a second launch with an unreadable file
# shows the open alert, one with a link to another slide opens it, and after
# quitting the recent files hold exactly the two slides that opened.
set -u
viewer=$1
closer=$2
tool=$3
search=$4
project=$5
slides=$6
source "$(dirname "$0")/viewer_test_lib.sh"
source "$(dirname "$0")/command_test_lib.sh"

require_slides "$slides/cmu-1-pyramid.tif" "$slides/boxes.tiff" "$slides/small.svs"
require_tools openslide-write-png openslide-show-properties import convert

# A screen whose document area holds the whole of level 0 (2220 x 2967), so
# the view starts there at 100 %. (On about 1280 x 1024 it starts on level 2
# at 100 %; but OpenSlide 3.4 renders that level of this file resampled:
# only 55 % of its pixels equal the level's tiles as djpeg and vips decode
# them, while at level 0 all three agree.)
screen=2400x3200x24
own_display_and_home
start_openbox

# From the project folder with the name make run gives.
slide_name="$(realpath --relative-to="$project" "$slides")/cmu-1-pyramid.tif"
viewer_dir=$project start_viewer "$slide_name"

wait_event "window-shown $(literal "$splash_title")\$" >/dev/null || fail "no splash window"
wait_main_window
wait_document cmu-1-pyramid.tif
xdotool mousemove 0 0

# The start-level rule on the panel's area (what the view was given).
wait_entry "$main_title" document-panel "*"
panel_w=$entry_w; panel_h=$entry_h
read -r lw lh <<<"$(openslide-show-properties "$slides/cmu-1-pyramid.tif" |
  awk -F"'" '/openslide.level\[0\].width/ {w=$2} /openslide.level\[0\].height/ {h=$2} END {print w, h}')"
level=-1
w=$lw; h=$lh; zoom=100
while true; do
  if [ "$w" -le "$panel_w" ] && [ "$h" -le "$panel_h" ]; then zoom=100; break; fi
  if [ $((w * 84 / 100)) -lt "$panel_w" ] && [ $((h * 84 / 100)) -lt "$panel_h" ]; then zoom=84; break; fi
  if [ $((w * 66 / 100)) -lt "$panel_w" ] && [ $((h * 66 / 100)) -lt "$panel_h" ]; then zoom=66; break; fi
  [ "$w" -le 256 ] && [ "$h" -le 256 ] && break
  w=$((w / 2)); h=$((h / 2))
done
count=$(openslide-show-properties "$slides/cmu-1-pyramid.tif" | awk -F"'" '/openslide.level-count/ {print $2}')
for ((l = 0; l < count; l++)); do
  fw=$(openslide-show-properties "$slides/cmu-1-pyramid.tif" | awk -F"'" "/openslide.level\\[$l\\].width/ {print \$2}")
  fh=$(openslide-show-properties "$slides/cmu-1-pyramid.tif" | awk -F"'" "/openslide.level\\[$l\\].height/ {print \$2}")
  [ "$fw" = "$w" ] && [ "$fh" = "$h" ] && level=$l
done
[ "$zoom" = 100 ] && [ "$level" -ge 0 ] ||
  fail "premise: a panel of ${panel_w} x ${panel_h} starts on a layer of $w x $h at $zoom %, not a file level at 100 %"
echo "panel ${panel_w} x ${panel_h}: level $level ($w x $h) at 100 %"

# OpenSlide's rendering of that level, whole.
openslide-write-png "$slides/cmu-1-pyramid.tif" 0 0 "$level" "$w" "$h" "$home/level.png" || fail "openslide-write-png failed"
convert "$home/level.png" -alpha off "$home/level.ppm"

# The view as the viewer says it is drawn; the screen read until its middle
# is found in the level.
middle_block_in_level() { middle_block_in "$1" "$home/level.ppm"; }
wait_view "$doc_name"
echo "visible area ${area_w} x ${area_h} at ($area_x, $area_y): $view_line"
screen_until view middle_block_in_level || fail "the middle block occurs $block_matches times in the level"
echo "block at ($block_x, $block_y) of the level"
cx=$((area_x + area_w / 2)); cy=$((area_y + area_h / 2))

# 400 x 300 around it, at the same offset.
rx=$((block_x + 64 - 200)); ry=$((block_y + 64 - 150))
[ "$rx" -ge 0 ] && [ "$ry" -ge 0 ] && [ $((rx + 400)) -le "$w" ] && [ $((ry + 300)) -le "$h" ] ||
  fail "the 400 x 300 block at ($rx, $ry) leaves the level"
convert "$shot_ppm" -crop "400x300+$((cx - 200))+$((cy - 150))" +repage "$home/large.ppm"
convert "$home/level.ppm" -crop "400x300+$rx+$ry" +repage "$home/large-ref.ppm"
"$search" equal "$home/large.ppm" "$home/large-ref.ppm" >"$home/equal.log" ||
  fail "the 400 x 300 block differs from OpenSlide's: $(cat "$home/equal.log")"

# Opened centred: the block's centre near the level's centre.
dx=$((block_x + 64 - w / 2)); dy=$((block_y + 64 - h / 2))
[ "${dx#-}" -le 32 ] && [ "${dy#-}" -le 32 ] || fail "the view is off centre by ($dx, $dy)"

# Ctrl+O: the open chooser.
mark=$(event_mark)
press_keys_in "$main_title" ctrl+o
wait_window "Choose file to load" "$mark"
mark=$(event_mark)
press_keys_in "Choose file to load" Escape
wait_window_closed "Choose file to load" "$mark"

# A second launch with a file the viewer cannot read: the open alert.
mark=$(event_mark)
rc=$(second_launch "$slides/boxes.tiff")
[ "$rc" -eq 0 ] || fail "the second launch ended with status $rc"
wait_window "Error opening file" "$mark"
mark=$(event_mark)
press_keys_in "Error opening file" Return
wait_window_closed "Error opening file" "$mark"

# Another with a link to small.svs named .tif: it opens, without an alert.
ln -s "$slides/small.svs" "$home/small.tif"
mark=$(event_mark)
rc=$(second_launch "$home/small.tif")
[ "$rc" -eq 0 ] || fail "the second launch with small.tif ended with status $rc"
wait_document "$home/small.tif" "$mark"

quit_viewer

settings="$home/.config/Quenlar/Mirabex.xml"
[ -f "$settings" ] || fail "no settings file"
recent=$(grep -o 'name="MRU[0-9]" val="[^"]*"' "$settings" | sed 's/.* val="\(.*\)"/\1/')
first=$(echo "$recent" | sed -n 1p)
[[ $first == /* ]] && [ "$(realpath "$first")" = "$(realpath "$slides/cmu-1-pyramid.tif")" ] ||
  fail "the first recent file is '$first'"
[ "$(echo "$recent" | sed -n 2p)" = "$home/small.tif" ] || fail "the recent files are: $recent"
[ "$(echo "$recent" | wc -l)" -eq 2 ] || fail "the recent files are: $recent"
echo "ok"
