#!/usr/bin/env bash
# The magnifier lens, the zoom label, channel views and locked views in the
# real window, under openbox, with LZW pyramids written by vips:
# - the lens starts in the document's bottom-right corner inside the scroll
#   bars, outlined in green; over a view at 100 % of file level 1 it shows,
#   pixel for pixel, the next finer page (vips) around the pointer, and it
#   follows the pointer; its right-click menu offers 200 %, 300 % and 400 %;
# - the zoom label of cmu-1-small-region.svs (0.499 microns per pixel),
#   opened through a ".tif" link, reads "20.04X" at 100 %;
# - "Split into RGB channels" adds the tabs "name:Red", "name:Green" and
#   "name:Blue"; the blue view shows the blue band of the level alone, and
#   after "Split into grayscale channels" the band in all three;
# - three slides locked through "Set Locked Views" follow a drag of one, each
#   to the same fraction of its own scroll range; "Close image channels"
#   leaves the slide alone.
set -u
viewer=$1
tool=$2
search=$3
slides=$4
source "$(dirname "$0")/viewer_test_lib.sh"

require_tools vips tesseract import convert
own_display_and_home
start_openbox
start_viewer
wait_main_window
wait_entry "$main_title" document-panel "*"
panel_w=$entry_w; panel_h=$entry_h

# A pyramid whose level 1 fits the panel whole while level 0 does not fit at
# 66 %: the view starts on file level 1 at 100 %.
make_pyramid() {   # name width height
  vips gaussnoise "$home/$1-n.v" "$2" "$3" --mean 128 --sigma 50 &&
  vips linear "$home/$1-n.v" "$home/$1-c.v" '1 0.8 0.6' '0 20 40' --uchar &&
  vips tiffsave "$home/$1-c.v" "$home/$1.tif" --tile --pyramid --compression lzw --tile-width 256 --tile-height 256 &&
  vips copy "$home/$1.tif[page=0]" "$home/$1-0.ppm" && vips copy "$home/$1.tif[page=1]" "$home/$1-1.ppm" ||
    fail "vips could not write $1"
  rm -f "$home/$1-n.v" "$home/$1-c.v"
  local w1=$(($2 / 2)) h1=$(($3 / 2))
  [ "$w1" -le "$panel_w" ] && [ "$h1" -le "$panel_h" ] &&
    { [ $(($2 * 66 / 100)) -ge "$panel_w" ] || [ $(($3 * 66 / 100)) -ge "$panel_h" ]; } ||
    fail "premise: $1 ($2 x $3) does not start on level 1 at 100 % in a panel of $panel_w x $panel_h"
}

# Where a w x h block of a screenshot at (x, y) occurs in a reference
# picture: sets located_x located_y when it occurs exactly once.
locate() {   # screenshot reference x y w h
  local found
  convert "$1" -crop "$5x$6+$3+$4" +repage "$home/block.ppm"
  found=$("$search" find "$2" "$home/block.ppm")
  located_matches=$(echo "$found" | tail -n 1 | cut -d' ' -f2)
  [ "$(echo "$found" | tail -n 1)" = "matches 1" ] || return 1
  read -r located_x located_y <<<"$(echo "$found" | head -n 1)"
}

# The text of a part of a screenshot, enlarged for the reader.
read_text() {   # screenshot x y w h [whitelist]
  convert "$1" -crop "$4x$5+$2+$3" +repage -resize 400% "$home/text.png"
  if [ -n "${6:-}" ]; then
    tesseract "$home/text.png" - --psm 7 -c tessedit_char_whitelist="$6" 2>/dev/null
  else
    tesseract "$home/text.png" - --psm 6 2>/dev/null
  fi
}

open_in_viewer() {   # path: opened by a second launch; sets doc_name
  local mark rc
  mark=$(event_mark)
  rc=$(second_launch "$1")
  [ "$rc" -eq 0 ] || fail "the launch with $1 ended with status $rc"
  wait_document "$1" "$mark"
}

# --- The lens.
make_pyramid tissue 2400 1800
open_in_viewer "$home/tissue.tif"
tissue=$doc_name
xdotool mousemove 0 0
wait_view "$tissue"

# The lens's green outline in the lower half of the visible area (the
# overview's outline is in the upper corner), in the corner inside the
# scroll bars.
half=$((area_h / 2))
lens_outline() {
  read -r gw gh gx gy < <(convert "$1" -crop "${area_w}x$((area_h - half))+$area_x+$((area_y + half))" +repage \
    -fill black +opaque "rgb(0,255,0)" -format "%@" info: | sed 's/[x+]/ /g')
  lens_x=$((area_x + gx)); lens_y=$((area_y + half + gy))
  [ "$gw" = 160 ] && [ "$gh" = 128 ]
}
screen_until lens lens_outline || fail "the green outline is $gw x $gh, not 160 x 128"
[ "$lens_x" = $((area_x + area_w - 160)) ] && [ "$lens_y" = $((area_y + area_h - 128)) ] ||
  fail "the lens is at ($lens_x, $lens_y), not in the bottom-right corner inside the scroll bars"
echo "lens at ($lens_x, $lens_y)"

# With the pointer at (px, py): the main view's level-1 pixel under it, from
# a block away from it, and the lens inside its outline in the next finer
# page, about twice as far in.
lens_follows() {
  local bx=$((px - 250)) by=$((py - 32)) tx ty ex ey
  locate "$1" "$home/tissue-1.ppm" "$bx" "$by" 64 64 || { lens_error="the view's block occurs $located_matches times in level 1"; return 1; }
  tx=$((located_x + px - bx)); ty=$((located_y + py - by))
  locate "$1" "$home/tissue-0.ppm" $((lens_x + 1)) $((lens_y + 1)) 158 126 || { lens_error="the lens occurs $located_matches times in page 0"; return 1; }
  ex=$((2 * tx - 79)); ey=$((2 * ty - 63))
  lens_error="the lens shows page 0 at ($located_x, $located_y), expected about ($ex, $ey) for the pointer over ($tx, $ty)"
  [ $((located_x - ex)) -ge -2 ] && [ $((located_x - ex)) -le 2 ] && [ $((located_y - ey)) -ge -2 ] && [ $((located_y - ey)) -le 2 ] &&
    echo "pointer over ($tx, $ty) of level 1: the lens shows page 0 from ($located_x, $located_y)"
}
for point in "500 400" "700 250"; do
  read -r dx dy <<<"$point"
  px=$((area_x + dx)); py=$((area_y + dy))
  xdotool mousemove "$px" "$py"
  screen_until lens-follows lens_follows || fail "$lens_error"
done

# Its menu: the viewer tells it opened; its items read off the screen.
xdotool mousemove $((lens_x + 80)) $((lens_y + 64))
mark=$(event_mark)
xdotool click 3
menu_line=$(wait_event "menu-shown" "$mark") || fail "the lens's right click opened no menu"
wait_entry menu window menu
menu_reads_factors() {
  menu_text=$(read_text "$1" "$entry_x" "$entry_y" "$entry_w" "$entry_h")
  local item
  for item in "200%" "300%" "400%"; do
    echo "$menu_text" | grep -q "$item" || return 1
  done
}
screen_until lens-menu menu_reads_factors || fail "the lens's menu shows '$menu_text' (the viewer: ${menu_line#* menu-shown })"
mark=$(event_mark)
xdotool key Escape
wait_window_closed menu "$mark"

# --- The zoom label at 100 % of a slide of 0.499 microns per pixel: the
# wheel over the view, a step at a time, as far in as it goes (300 %), then
# two steps back.
if [ ! -f "$slides/cmu-1-small-region.svs" ]; then
  [ "${CI:-}" = true ] && fail "the real slides are absent ($slides/cmu-1-small-region.svs; CI=true: nothing is skipped)"
  echo "note: $slides/cmu-1-small-region.svs is absent; the label at 0.499 microns per pixel is not read"
else
  ln -s "$slides/cmu-1-small-region.svs" "$home/region.tif"
  open_in_viewer "$home/region.tif"
  region=$doc_name
  wait_view "$region"
  wheel_step() {   # 4 in, 5 out
    local mark
    mark=$(event_mark)
    xdotool mousemove $((area_x + 600)) $((area_y + 400)) click "$1"
    wait_view "$region" "$mark"
  }
  for _ in $(seq 1 20); do
    [[ $view_line == *" level=0 zoom=300 "* ]] && break
    wheel_step 4
  done
  [[ $view_line == *" level=0 zoom=300 "* ]] || fail "the wheel never zoomed in to 300 %: $view_line"
  wheel_step 5
  wheel_step 5
  [[ $view_line == *" level=0 zoom=100 "* ]] || fail "two steps back from 300 % are not 100 %: $view_line"
  xdotool mousemove 0 0
  label_reads() { label=$(read_text "$1" "$area_x" "$area_y" 60 20 "0123456789.X%" | tr -d ' \n'); [ "$label" = "20.04X" ]; }
  screen_until label label_reads || fail "the zoom label reads '$label' at 100 %, not 20.04X"
  echo "zoom label $label"
  mark=$(event_mark)
  choose_menu File "Close File"
  wait_event "document-closed $(literal "$home/region.tif") " "$mark" >/dev/null || fail "File > Close File left region.tif open"
fi

# --- Channel views of the LZW slide.
# The tab bar's text, read off the screen from the first tab on.
tabs_text() {
  local x y w h
  read -r x y w h _ < <(entries_of_kind "$main_title" tab | sort -n | head -n 1)
  convert "$1" -crop "900x${h}+${x}+${y}" +repage -resize 400% "$home/tabs.png"
  tabs=$(tesseract "$home/tabs.png" - --psm 6 2>/dev/null)
}
click_entry "$main_title" tab "$tissue"
wait_entry "$main_title" tab "$tissue" "t"
mark=$(event_mark)
choose_menu Image "Split into channels" "Split into RGB channels"
for colour in Red Green Blue; do
  wait_event "document-opened $(literal "$home/tissue.tif") name=$(literal "$tissue"):$colour\$" "$mark" >/dev/null ||
    fail "no $colour channel document after the split"
done
xdotool mousemove 0 0
# (The reader may split a name at its dot: blanks are not compared.)
three_tabs() {
  tabs_text "$1"
  local t
  for t in tissue.tif:Red tissue.tif:Green tissue.tif:Blue; do
    echo "$tabs" | tr -d ' ' | grep -qF "$t" || return 1
  done
}
screen_until tabs three_tabs || fail "the tabs after the split read: $tabs"
echo "tabs: $tabs"

# The last one added is shown: the blue band alone, then in grey.
vips extract_band "$home/tissue-1.ppm" "$home/b.v" 2 && vips linear "$home/b.v" "$home/z.v" 0 0 --uchar &&
  vips bandjoin "$home/z.v $home/z.v $home/b.v" "$home/blue.v" && vips copy "$home/blue.v" "$home/blue.ppm" &&
  vips bandjoin "$home/b.v $home/b.v $home/b.v" "$home/grey.v" && vips copy "$home/grey.v" "$home/grey.ppm" ||
  fail "vips could not make the band pictures"
wait_view "$tissue:Blue" "$mark"
cx=$((area_x + area_w / 2 - 200)); cy=$((area_y + area_h / 2))
blue_shown() { locate "$1" "$home/blue.ppm" "$cx" "$cy" 96 96; }
screen_until blue blue_shown || fail "the blue view in colour: the block occurs $located_matches times"
mark=$(event_mark)
choose_menu Image "Split into channels" "Split into grayscale channels"
wait_view "$tissue:Blue" "$mark"
grey_shown() { locate "$1" "$home/grey.ppm" "$cx" "$cy" 96 96; }
screen_until grey grey_shown || fail "the blue view in grey: the block occurs $located_matches times"
echo "the blue channel view shows the blue band, in colour and in grey"

# Close image channels (from the blue view): only the slide is left.
mark=$(event_mark)
choose_menu Image "Close image channels"
for colour in Red Green Blue; do
  wait_event "document-closed $(literal "$home/tissue.tif") name=$(literal "$tissue"):$colour\$" "$mark" >/dev/null ||
    fail "the $colour channel document was not closed"
done
no_channel_tabs() { tabs_text "$1"; ! echo "$tabs" | grep -q "Red\|Green\|Blue"; }
screen_until no-tabs no_channel_tabs || fail "channel tabs left after closing them: $tabs"

# --- Three slides locked together.
make_pyramid second 2200 2000
make_pyramid third 2600 1600
open_in_viewer "$home/second.tif"
second=$doc_name
open_in_viewer "$home/third.tif"
third=$doc_name
lock_all_views

mark=$(event_mark)
choose_menu Windows "Tile Vertically"
names=("$tissue" "$second" "$third")
files=(tissue second third)
declare -a view_x view_w area_xs area_ys area_ws area_hs
views_drawn() {   # mark
  local i
  for i in 0 1 2; do
    wait_view "${names[$i]}" "$1"
    area_xs[$i]=$area_x; area_ys[$i]=$area_y; area_ws[$i]=$area_w; area_hs[$i]=$area_h
    read -r "view_x[$i]" _ "view_w[$i]" _ _ < <(find_entry "$main_title" view "${names[$i]}")
  done
}
views_drawn "$mark"

# For each window, how far its slide's level 1 is scrolled against the
# screen: the level's x under any block found at mid-height, less the
# block's screen x.
positions() {   # screenshot
  local i x
  for i in 0 1 2; do
    position[$i]=""
    for x in $(seq $((area_xs[i] + 70)) 40 $((area_xs[i] + area_ws[i] - 80))); do
      if locate "$1" "$home/${files[$i]}-1.ppm" "$x" $((area_ys[i] + area_hs[i] / 2)) 64 64; then
        position[$i]="$((located_x - x)) $located_y"
        break
      fi
    done
    [ -n "${position[$i]}" ] || { position_error="no part of ${files[$i]}'s level 1 found in its window"; return 1; }
  done
}
declare -a position before after
screen_until locked-before positions || fail "$position_error"
before=("${position[@]}")

# A drag of 300 pixels to the left in the first window.
mark=$(event_mark)
xdotool mousemove $((area_xs[0] + area_ws[0] / 2)) $((area_ys[0] + area_hs[0] / 2 + 100)) mousedown 1
for step in $(seq 1 15); do
  sleep 0.03   # lets each move go out as its own event
  xdotool mousemove_relative -- -20 0
done
xdotool mouseup 1
xdotool mousemove 0 0
views_drawn "$mark"

# Each at the same fraction of its own scroll range, the content being the
# image with one viewport width on either side: scroll / (width + viewport).
widths=(1200 1100 1300)
scroll_of() {   # window index, its position
  local s
  read -r s _ <<<"$2"
  echo $((view_w[$1] + s + view_x[$1]))
}
locked() {
  positions "$1" || return 1
  local b0 a0 s0 si expected i
  read -r b0 _ <<<"${before[0]}"; read -r a0 _ <<<"${position[0]}"
  moved0=$((a0 - b0))
  [ "$moved0" -ge 290 ] && [ "$moved0" -le 310 ] || { position_error="the dragged view moved $moved0 pixels, not 300"; return 1; }
  s0=$(scroll_of 0 "${position[0]}")
  for i in 1 2; do
    si=$(scroll_of "$i" "${position[$i]}")
    # s_i / (w_i + vpw_i) = s0 / (w0 + vpw_0), to a few pixels
    expected=$(( s0 * (widths[i] + view_w[i]) / (widths[0] + view_w[0]) ))
    [ $((si - expected)) -ge -4 ] && [ $((si - expected)) -le 4 ] ||
      { position_error="locked view $i is scrolled to $si, expected about $expected after the first view's drag to $s0"; return 1; }
    echo "locked view $i scrolled to $si (expected $expected) with the dragged one at $s0"
  done
}
screen_until locked-after locked || fail "$position_error (before: ${before[*]}; after: ${position[*]})"
echo "ok"
