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
# With KEEP_SHOTS=path, the screenshots of a failure are kept there.
set -u
viewer=$1
tool=$2
search=$3
slides=$4
source "$(dirname "$0")/viewer_test_lib.sh"

for t in vips tesseract import convert xwininfo xdotool; do
  command -v "$t" >/dev/null || { echo "SKIP: $t is not installed"; exit 77; }
done

own_display_and_home
start_openbox
start_viewer
find_window "$splash_title" 100 >/dev/null || fail "no splash window"
wait_gone "$splash_title" 150 || fail "the splash did not go"
main=$(find_window "$main_title" 100) || fail "no main window"
wait_maximised "$main" 50 || fail "the main window is not maximised"

# The document area, measured from the window as the open-road test does: the
# client area less the menu bar (24), the content's layout (filmstrip 160 +
# scroll bar 8 + 1 on the left; file label line and toolbar 64 above, status
# bar 40 below); the documents' tab bar (30) above the viewport.
read -r wx wy ww wh < <(xwininfo -id "$main" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
                                                  /^ *Width/ {w=$NF} /^ *Height/ {h=$NF} END {print x, y, w, h}')
panel_x=$((wx + 169)); panel_y=$((wy + 24 + 64))
panel_w=$((ww - 169)); panel_h=$((wh - 24 - 104))
vp_x=$panel_x; vp_y=$((panel_y + 30)); vp_w=$panel_w; vp_h=$((panel_h - 30))
bar=8   # the look's scroll-bar thickness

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

# Screenshots until two in a row are equal; sets shot.
settle() {
  local previous="" i
  for i in $(seq 1 60); do
    sleep 0.4
    import -window root "$home/s$i.png" || fail "no screenshot"
    if [ -n "$previous" ] && cmp -s <(convert "$previous" rgb:-) <(convert "$home/s$i.png" rgb:-); then
      shot="$home/s$i.png"; return 0
    fi
    previous="$home/s$i.png"
  done
  fail "the screen did not settle"
}

# The menu bar's menus, opened by a press that is held a moment (the
# toolkit opens a menu on the press); then keys.
menu_keys() {   # title-x keys...
  local x=$1; shift
  xdotool mousemove "$x" $((wy + 11)); sleep 0.3
  xdotool mousedown 1; sleep 0.4; xdotool mouseup 1; sleep 0.6
  for k in "$@"; do xdotool key "$k"; sleep 0.3; done
}
image_menu=$((wx + 194)); windows_menu=$((wx + 273))

# Where a w x h block of the shot at (x, y) occurs in a reference picture:
# prints "x y", fails unless exactly once.
locate() {   # reference x y w h what
  convert "$shot" -crop "$4x$5+$2+$3" +repage "$home/block.ppm"
  local found
  found=$("$search" find "$1" "$home/block.ppm")
  [ "$(echo "$found" | tail -n 1)" = "matches 1" ] || fail "$6: the block occurs $(echo "$found" | tail -n 1 | cut -d' ' -f2) times"
  echo "$found" | head -n 1
}

# The text of a part of the shot, enlarged for the reader.
read_text() {   # x y w h [whitelist]
  convert "$shot" -crop "$3x$4+$1+$2" +repage -resize 400% "$home/text.png"
  if [ -n "${5:-}" ]; then
    tesseract "$home/text.png" - --psm 7 -c tessedit_char_whitelist="$5" 2>/dev/null
  else
    tesseract "$home/text.png" - --psm 6 2>/dev/null
  fi
}

open_in_viewer() {
  read -r rc _ < <(second_launch "$@")
  [ "$rc" -eq 0 ] || fail "the launch with $* ended with status $rc"
}

# --- The lens.
make_pyramid tissue 2400 1800
open_in_viewer "$home/tissue.tif"
xdotool mousemove 0 0
settle

# Green outline pixels in the lower half of the viewport: the lens alone
# (the overview's outline is in the upper corner).
half=$((vp_h / 2))
read -r gw gh gx gy < <(convert "$shot" -crop "${vp_w}x$((vp_h - half))+$vp_x+$((vp_y + half))" +repage \
  -fill black +opaque "rgb(0,255,0)" -format "%@" info: | sed 's/[x+]/ /g')
lens_x=$((vp_x + gx)); lens_y=$((vp_y + half + gy))
[ "$gw" = 160 ] && [ "$gh" = 128 ] || fail "the green outline is $gw x $gh, not 160 x 128"
# (The viewport estimate may be a pixel larger: the tabs draw a 1-pixel outline.)
dx=$((vp_x + vp_w - bar - 160 - lens_x)); dy=$((vp_y + vp_h - bar - 128 - lens_y))
[ "$dx" -ge 0 ] && [ "$dx" -le 1 ] && [ "$dy" -ge 0 ] && [ "$dy" -le 1 ] ||
  fail "the lens is at ($lens_x, $lens_y), not in the bottom-right corner inside the scroll bars"
echo "lens at ($lens_x, $lens_y)"

check_lens_at() {   # pointer x y
  xdotool mousemove "$1" "$2"
  settle
  # The main view's level-1 pixel under the pointer, from a block away from it.
  local bx=$(($1 - 250)) by=$(($2 - 32)) lx ly tx ty fx fy
  read -r lx ly < <(locate "$home/tissue-1.ppm" "$bx" "$by" 64 64 "the view at ($bx, $by)")
  tx=$((lx + $1 - bx)); ty=$((ly + $2 - by))
  # The lens inside its outline, in the next finer page.
  read -r fx fy < <(locate "$home/tissue-0.ppm" $((lens_x + 1)) $((lens_y + 1)) 158 126 "the lens")
  local ex=$((2 * tx - 79)) ey=$((2 * ty - 63))
  [ $((fx - ex)) -ge -2 ] && [ $((fx - ex)) -le 2 ] && [ $((fy - ey)) -ge -2 ] && [ $((fy - ey)) -le 2 ] ||
    fail "the lens shows page 0 at ($fx, $fy), expected about ($ex, $ey) for the pointer over ($tx, $ty)"
  echo "pointer over ($tx, $ty) of level 1: the lens shows page 0 from ($fx, $fy)"
}
check_lens_at $((vp_x + 500)) $((vp_y + 400))
check_lens_at $((vp_x + 700)) $((vp_y + 250))

# Its menu.
xdotool mousemove $((lens_x + 80)) $((lens_y + 64))
settle
cp "$shot" "$home/before.png"
before=$home/before.png
xdotool click 3
settle
# The menu is what changed on the screen.
read -r mw mh mx my < <(convert "$before" "$shot" -compose difference -composite -colorspace gray -threshold 0 \
                        -format "%@" info: | sed 's/[x+]/ /g')
menu=$(read_text "$mx" "$my" "$mw" "$mh")
for item in "200%" "300%" "400%"; do
  echo "$menu" | grep -q "$item" || fail "the lens's menu shows '$menu', without $item"
done
xdotool key Escape
sleep 0.5

# --- The zoom label at 100 % of a slide of 0.499 microns per pixel.
if [ -f "$slides/cmu-1-small-region.svs" ]; then
  ln -s "$slides/cmu-1-small-region.svs" "$home/region.tif"
  open_in_viewer "$home/region.tif"
  sleep 1
  xdotool mousemove $((vp_x + 600)) $((vp_y + 400))
  # As far in as it goes (300 %), then two steps back.
  for _ in $(seq 1 20); do xdotool click 4; sleep 0.05; done
  xdotool click 5; sleep 0.2; xdotool click 5
  xdotool mousemove 0 0
  settle
  label=$(read_text "$vp_x" "$vp_y" 60 20 "0123456789.X%" | tr -d ' \n')
  [ "$label" = "20.04X" ] || fail "the zoom label reads '$label' at 100 %, not 20.04X"
  echo "zoom label $label"
  menu_keys $((wx + 24)) Down Down Return      # File > Close File
  sleep 1
else
  echo "note: $slides/cmu-1-small-region.svs is absent; the label at 0.499 microns per pixel is not read"
fi


# --- Channel views of the LZW slide.
click_tab_of() {   # pattern: the tab whose text matches, found by the text reader
  settle
  convert "$shot" -crop 900x30+"$vp_x"+"$panel_y" +repage -resize 400% "$home/tabs.png"
  local left
  left=$(tesseract "$home/tabs.png" - --psm 6 tsv 2>/dev/null | awk -F'\t' -v n="$1" '$12 ~ n {print $7; exit}')
  [ -n "$left" ] || { cp "$shot" "${KEEP_SHOTS:-/dev/null}" 2>/dev/null; cp "$home/tabs.png" "${KEEP_SHOTS:-/dev/null}.tabs.png" 2>/dev/null; } ; [ -n "$left" ] || fail "no tab named like $1: $(tesseract "$home/tabs.png" - --psm 6 2>/dev/null)"
  xdotool mousemove $((vp_x + left / 4 + 10)) $((panel_y + 15)) click 1
  sleep 0.5
}
click_tab_of '^t?issue[.]tif$'
menu_keys "$image_menu" Down Right Return      # Split into channels > Split into RGB channels
xdotool mousemove 0 0
settle
convert "$shot" -crop 900x30+"$vp_x"+"$panel_y" +repage -resize 400% "$home/tabs.png"
# (The reader may split a name at its dot: blanks are not compared.)
tabs=$(tesseract "$home/tabs.png" - --psm 6 2>/dev/null)
for t in tissue.tif:Red tissue.tif:Green tissue.tif:Blue; do
  echo "$tabs" | tr -d ' ' | grep -qF "$t" || fail "no tab $t after the split: $tabs"
done
echo "tabs: $tabs"

# The last one added is shown: the blue band alone, then in grey.
vips extract_band "$home/tissue-1.ppm" "$home/b.v" 2 && vips linear "$home/b.v" "$home/z.v" 0 0 --uchar &&
  vips bandjoin "$home/z.v $home/z.v $home/b.v" "$home/blue.v" && vips copy "$home/blue.v" "$home/blue.ppm" &&
  vips bandjoin "$home/b.v $home/b.v $home/b.v" "$home/grey.v" && vips copy "$home/grey.v" "$home/grey.ppm" ||
  fail "vips could not make the band pictures"
cx=$((vp_x + vp_w / 2 - 200)); cy=$((vp_y + vp_h / 2))
locate "$home/blue.ppm" "$cx" "$cy" 96 96 "the blue view in colour" >/dev/null
menu_keys "$image_menu" Down Right Down Return # ... > Split into grayscale channels
xdotool mousemove 0 0
settle
locate "$home/grey.ppm" "$cx" "$cy" 96 96 "the blue view in grey" >/dev/null
echo "the blue channel view shows the blue band, in colour and in grey"

# Close image channels (from the blue view): only the slide is left.
# A loaded machine may settle the screen before the command has run: the
# tabs are read again until the channel tabs are gone (or 20 readings).
menu_keys "$image_menu" Down Down Return
xdotool mousemove 0 0
for attempt in $(seq 1 20); do
  settle
  convert "$shot" -crop 900x30+"$vp_x"+"$panel_y" +repage -resize 400% "$home/tabs.png"
  tabs=$(tesseract "$home/tabs.png" - --psm 6 2>/dev/null)
  echo "$tabs" | grep -q "Red\|Green\|Blue" || break
done
echo "$tabs" | grep -q "Red\|Green\|Blue" && fail "channel tabs left after closing them: $tabs"

# --- Three slides locked together.
make_pyramid second 2200 2000
make_pyramid third 2600 1600
open_in_viewer "$home/second.tif"
open_in_viewer "$home/third.tif"
sleep 1
menu_keys "$windows_menu" Up Return            # Scroll lock
dialog=$(find_window "Set Locked Views" 50) || fail "no 'Set Locked Views' dialog"
read -r dx dy < <(xwininfo -id "$dialog" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF} END {print x, y}')
xdotool mousemove $((dx + 40)) $((dy + 26 + 28)) click 1    # Check All
sleep 0.5
xdotool mousemove $((dx + 46)) $((dy + 600 - 28)) click 1   # OK
wait_gone "Set Locked Views" 50 || fail "the dialog did not close on OK"

menu_keys "$windows_menu" Up Up Return         # Tile Vertically
xdotool mousemove 0 0
settle
third_w=$((panel_w / 3))
# For each window, how far its slide's level 1 is scrolled against the
# screen: the level's x under any block found at mid-height, less the
# block's screen x.
positions() {
  local i name x found lx ly
  for i in 0 1 2; do
    name=$(echo tissue second third | cut -d' ' -f$((i + 1)))
    found=""
    for x in $(seq $((panel_x + i * third_w + 70)) 40 $((panel_x + (i + 1) * third_w - 80))); do
      convert "$shot" -crop "64x64+$x+$((panel_y + panel_h / 2))" +repage "$home/block.ppm"
      if "$search" find "$home/$name-1.ppm" "$home/block.ppm" >"$home/found.txt"; then
        read -r lx ly <"$home/found.txt"
        found="$((lx - x)) $ly"
        break
      fi
    done
    [ -n "$found" ] || found="FAIL: no part of $name's level 1 found in its window"
    echo "$found"
  done
}
# (A failure inside the substitution comes back as its text.)
check_positions() {
  local line
  for line in "$@"; do
    [[ $line =~ ^-?[0-9]+\ [0-9]+$ ]] || { cp "$shot" "${KEEP_SHOTS:-/dev/null}" 2>/dev/null; fail "$line"; }
  done
}
mapfile -t before < <(positions)
check_positions "${before[@]}"
cp "$shot" "${KEEP_SHOTS:-/dev/null}.before.png" 2>/dev/null
# A drag of 300 pixels to the left in the first window.
xdotool mousemove $((panel_x + third_w / 2)) $((panel_y + panel_h / 2 + 100))
xdotool mousedown 1
for step in $(seq 1 15); do xdotool mousemove_relative -- -20 0; sleep 0.03; done
xdotool mouseup 1
xdotool mousemove 0 0
settle
mapfile -t after < <(positions)
check_positions "${after[@]}"
cp "$shot" "${KEEP_SHOTS:-/dev/null}.after.png" 2>/dev/null
echo "before: ${before[*]} | after: ${after[*]}"
# Each at the same fraction of its own scroll range, the content being the
# image with one viewport width on either side: scroll / (width + viewport).
widths=(1200 1100 1300)
read -r b0 _ <<<"${before[0]}"; read -r a0 _ <<<"${after[0]}"
moved0=$((a0 - b0))
[ "$moved0" -ge 290 ] && [ "$moved0" -le 310 ] || fail "the dragged view moved $moved0 pixels, not 300"
vpw=$((third_w - 2))
scroll_of() {   # window index, its entry of after
  local s
  read -r s _ <<<"$2"
  echo $((vpw + s + panel_x + $1 * third_w))
}
s0=$(scroll_of 0 "${after[0]}")
for i in 1 2; do
  si=$(scroll_of "$i" "${after[$i]}")
  # s_i / (w_i + vpw) = s0 / (w0 + vpw), to a few pixels
  expected=$(( s0 * (widths[i] + vpw) / (widths[0] + vpw) ))
  [ $((si - expected)) -ge -4 ] && [ $((si - expected)) -le 4 ] ||
    fail "locked view $i is scrolled to $si, expected about $expected after the first view's drag to $s0"
  echo "locked view $i scrolled to $si (expected $expected) with the dragged one at $s0"
done

echo "ok"
