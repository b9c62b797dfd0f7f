#!/usr/bin/env bash
# A slide on screen, end to end: the viewer started from the project folder
# with ../shared/slides/cmu-1-pyramid.tif (as make run starts it), under
# openbox on a screen where the view starts on a file level at 100 %. A block
# from the middle of the document area must occur exactly once in OpenSlide's
# rendering of that level, a larger block around it must equal the rendering
# at the same place, and the view must open centred. Then Ctrl+O shows the
# open chooser, a second launch with an unreadable file shows the open alert,
# one with a link to another slide opens it, and after quitting the recent
# files hold exactly the two slides that opened.
set -u
viewer=$1
closer=$2
tool=$3
search=$4
project=$5
slides=$6
source "$(dirname "$0")/viewer_test_lib.sh"

if [ ! -f "$slides/cmu-1-pyramid.tif" ]; then
  echo "SKIP: the real slides are absent ($slides)"
  exit 77
fi
for t in openslide-write-png openslide-show-properties import convert xwininfo; do
  command -v "$t" >/dev/null || { echo "SKIP: $t is not installed"; exit 77; }
done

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

find_window "$splash_title" 100 >/dev/null || fail "no splash window"
wait_gone "$splash_title" 150 || fail "the splash did not go"
main=$(find_window "$main_title" 100) || fail "no main window"
wait_maximised "$main" 50 || fail "the main window is not maximised"
xdotool mousemove 0 0

# Screenshots until two in a row are equal.
previous=""
settled=0
for i in $(seq 1 60); do
  sleep 0.5
  import -window root "$home/shot$i.png" || fail "no screenshot"
  if [ -n "$previous" ] && cmp -s <(convert "$previous" rgb:-) <(convert "$home/shot$i.png" rgb:-); then
    settled=1
    shot="$home/shot$i.png"
    break
  fi
  previous="$home/shot$i.png"
done
[ "$settled" = 1 ] || fail "the screen did not settle within 30 s"

# The document area, measured from the window: the client area less the
# menu bar (24), the content's layout (filmstrip 160 + scroll bar 8 + 1 on
# the left; file label line and toolbar 64 above, status bar 40 below) and
# the tab bar (30).
read -r wx wy ww wh < <(xwininfo -id "$main" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
                                                  /^ *Width/ {w=$NF} /^ *Height/ {h=$NF} END {print x, y, w, h}')
panel_x=$((wx + 169)); panel_y=$((wy + 24 + 64))
panel_w=$((ww - 169)); panel_h=$((wh - 24 - 104))

# The start-level rule on the panel's area (what the view is given).
read -r lw lh <<<"$(openslide-show-properties "$slides/cmu-1-pyramid.tif" |
  awk -F"'" '/openslide.level\[0\].width/ {w=$2} /openslide.level\[0\].height/ {h=$2} END {print w, h}')"
level=-1
steps=0; w=$lw; h=$lh; zoom=100
while true; do
  if [ "$w" -le "$panel_w" ] && [ "$h" -le "$panel_h" ]; then zoom=100; break; fi
  if [ $((w * 84 / 100)) -lt "$panel_w" ] && [ $((h * 84 / 100)) -lt "$panel_h" ]; then zoom=84; break; fi
  if [ $((w * 66 / 100)) -lt "$panel_w" ] && [ $((h * 66 / 100)) -lt "$panel_h" ]; then zoom=66; break; fi
  [ "$w" -le 256 ] && [ "$h" -le 256 ] && break
  w=$((w / 2)); h=$((h / 2)); steps=$((steps + 1))
done
count=$(openslide-show-properties "$slides/cmu-1-pyramid.tif" | awk -F"'" '/openslide.level-count/ {print $2}')
for ((l = 0; l < count; l++)); do
  fw=$(openslide-show-properties "$slides/cmu-1-pyramid.tif" | awk -F"'" "/openslide.level\\[$l\\].width/ {print \$2}")
  fh=$(openslide-show-properties "$slides/cmu-1-pyramid.tif" | awk -F"'" "/openslide.level\\[$l\\].height/ {print \$2}")
  [ "$fw" = "$w" ] && [ "$fh" = "$h" ] && level=$l
done
[ "$zoom" = 100 ] && [ "$level" -ge 0 ] ||
  fail "premise: a panel of ${panel_w} x ${panel_h} starts on a layer of $w x $h at $zoom %, not a file level at 100 %"
echo "panel ${panel_w} x ${panel_h} at ($panel_x, $panel_y): level $level ($w x $h) at 100 %"

# OpenSlide's rendering of that level, whole.
openslide-write-png "$slides/cmu-1-pyramid.tif" 0 0 "$level" "$w" "$h" "$home/level.png" || fail "openslide-write-png failed"
convert "$home/level.png" -alpha off "$home/level.ppm"

# A 128 x 128 block from the middle of the document area.
doc_y=$((panel_y + 30)); doc_h=$((panel_h - 30))
cx=$((panel_x + panel_w / 2)); cy=$((doc_y + doc_h / 2))
convert "$shot" -crop "128x128+$((cx - 64))+$((cy - 64))" +repage "$home/block.ppm"
found=$("$search" find "$home/level.ppm" "$home/block.ppm")
[ "$(echo "$found" | tail -n 1)" = "matches 1" ] || fail "the block occurs $(echo "$found" | tail -n 1 | cut -d' ' -f2) times in the level"
read -r bx by <<<"$(echo "$found" | head -n 1)"
echo "block at ($bx, $by) of the level"

# 400 x 300 around it, at the same offset.
rx=$((bx + 64 - 200)); ry=$((by + 64 - 150))
[ "$rx" -ge 0 ] && [ "$ry" -ge 0 ] && [ $((rx + 400)) -le "$w" ] && [ $((ry + 300)) -le "$h" ] ||
  fail "the 400 x 300 block at ($rx, $ry) leaves the level"
convert "$shot" -crop "400x300+$((cx - 200))+$((cy - 150))" +repage "$home/large.ppm"
convert "$home/level.ppm" -crop "400x300+$rx+$ry" +repage "$home/large-ref.ppm"
"$search" equal "$home/large.ppm" "$home/large-ref.ppm" >"$home/equal.log" ||
  fail "the 400 x 300 block differs from OpenSlide's: $(cat "$home/equal.log")"

# Opened centred: the block's centre near the level's centre.
dx=$((bx + 64 - w / 2)); dy=$((by + 64 - h / 2))
[ "${dx#-}" -le 32 ] && [ "${dy#-}" -le 32 ] || fail "the view is off centre by ($dx, $dy)"

# Ctrl+O: the open chooser.
press_key_in "$main" ctrl+o
chooser=$(find_window "Choose file to load" 50) || fail "Ctrl+O showed no 'Choose file to load' window"
press_key_in "$chooser" Escape
wait_gone "Choose file to load" 50 || fail "the chooser did not go on Escape"

# A second launch with a file the viewer cannot read: the open alert.
read -r rc took < <(second_launch "$slides/boxes.tiff")
[ "$rc" -eq 0 ] || fail "the second launch ended with status $rc"
alert=$(find_window "Error opening file" 100) || fail "no 'Error opening file' alert for boxes.tiff"
press_key_in "$alert" Return
wait_gone "Error opening file" 50 || fail "the alert did not go on Return"

# Another with a link to small.svs named .tif: it opens, without an alert.
ln -s "$slides/small.svs" "$home/small.tif"
read -r rc took < <(second_launch "$home/small.tif")
[ "$rc" -eq 0 ] || fail "the second launch with small.tif ended with status $rc"
sleep 2
[ "$(count_windows "Error opening file")" -eq 0 ] || fail "small.tif did not open"

"$closer" "$main" || fail "could not send the close request"
wait_exit "$viewer_pid" 200
[ "$exit_status" = 0 ] || fail "the viewer ended with status $exit_status"

settings="$home/.config/Quenlar/Mirabex.xml"
[ -f "$settings" ] || fail "no settings file"
recent=$(grep -o 'name="MRU[0-9]" val="[^"]*"' "$settings" | sed 's/.* val="\(.*\)"/\1/')
first=$(echo "$recent" | sed -n 1p)
[[ $first == /* ]] && [ "$(realpath "$first")" = "$(realpath "$slides/cmu-1-pyramid.tif")" ] ||
  fail "the first recent file is '$first'"
[ "$(echo "$recent" | sed -n 2p)" = "$home/small.tif" ] || fail "the recent files are: $recent"
[ "$(echo "$recent" | wc -l)" -eq 2 ] || fail "the recent files are: $recent"
echo "ok"
