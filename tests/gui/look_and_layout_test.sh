#!/usr/bin/env bash
# The viewer's looks in the real window, under openbox, on a slide whose
# pixels tell their own coordinates (made by vips):
# - before the pointer has been over the view, the magnifier lens shows the
#   image at the view's middle, not an empty picture;
# - fast drags at 100 % of a level never put pieces of two scroll positions
#   on screen: every capture of the viewport during the drags is one picture
#   of the image (frame_check reads each with one request);
# - alerts and file choosers are as light as the main window, and the
#   alert's warning triangle lies whole inside the box.
# With SHOTS=folder the screenshots are written there as well.
set -u
viewer=$1
tool=$2
frames=$3
source "$(dirname "$0")/viewer_test_lib.sh"

# In CI a missing tool fails the test; elsewhere it skips, saying why.
for t in vips import convert xwininfo xdotool; do
  command -v "$t" >/dev/null && continue
  [ "${CI:-}" = true ] && { echo "FAIL: $t is not installed (CI never skips)"; exit 1; }
  echo "SKIP: $t is not installed"; exit 77
done
probe="$(dirname "$0")/screen_probe.py"

own_display_and_home
start_openbox
# The pointer far from where the document will be (the window manager
# puts it in the middle of the screen).
for _ in $(seq 1 50); do
  xdotool mousemove 0 0
  [ "$(xdotool getmouselocation | cut -d' ' -f1,2)" = "x:0 y:0" ] && break
  sleep 0.1
done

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
find_window "$splash_title" 100 >/dev/null || fail "no splash window"
wait_gone "$splash_title" 150 || fail "the splash did not go"
main=$(find_window "$main_title" 100) || fail "no main window"
wait_maximised "$main" 50 || fail "the main window is not maximised"

# The viewport, measured from the window as the lens test does.
read -r wx wy ww wh < <(xwininfo -id "$main" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
                                                  /^ *Width/ {w=$NF} /^ *Height/ {h=$NF} END {print x, y, w, h}')
vp_x=$((wx + 169)); vp_y=$((wy + 24 + 64 + 30))
vp_w=$((ww - 169)); vp_h=$((wh - 24 - 104 - 30))
bar=8
shot() { import -window root "$home/$1.png" || fail "no screenshot"; [ -n "${SHOTS:-}" ] && cp "$home/$1.png" "$SHOTS/"; return 0; }

# --- 1. The lens before the pointer came: the image at the view's middle.
# Its inside (the lens less its green outline) is read again until it holds
# the image: the slide has no white pixel, the view's border is white.
lens_x=$((vp_x + vp_w - bar - 160)); lens_y=$((vp_y + vp_h - bar - 128))
coloured=0
for _ in $(seq 1 120); do
  coloured=$("$frames" nonwhite $((lens_x + 2)) $((lens_y + 2)) 156 124)
  [ "$coloured" -ge $((156 * 124 * 9 / 10)) ] && break
  sleep 0.5
done
shot lens-before-the-pointer
[ "$coloured" -ge $((156 * 124 * 9 / 10)) ] ||
  fail "the lens shows no image before the pointer was over the view ($coloured of $((156 * 124)) pixels not white)"

# --- 2. Fast drags at 100 %: whole pictures only.
# Wheel steps in over the middle until the view shows a level at 100 % (the
# screen's offsets agree at a power-of-two scale).
cx=$((vp_x + vp_w / 2)); cy=$((vp_y + vp_h / 2))
# The area read: the viewport less the overview, lens and zoom panel corners.
ax=$((vp_x + 60)); ay=$((vp_y + 160)); aw=$((vp_w - 260)); ah=$((vp_h - 320))
xdotool mousemove "$cx" "$cy"
scale=""
for _ in $(seq 1 16); do
  settled=""
  for _ in $(seq 1 60); do
    read -r s share < <("$frames" probe "$ax" "$ay" "$aw" "$ah")
    if [ "${share%.*}" -ge 99 ]; then settled=1; break; fi
    sleep 0.5
  done
  if [ -n "$settled" ] && [ "$s" -le 2 ]; then scale=$s; break; fi
  xdotool click 4
  sleep 0.3
done
[ -n "$scale" ] || fail "no wheel step showed a level at 100 % (last: scale $s, $share % agreeing)"
echo "the view shows a level at 100 %: $scale image pixels a screen pixel"

# Drags of every speed while the screen is read, at most every few ms.
"$frames" watch "$ax" "$ay" "$aw" "$ah" "$scale" 9000 >"$home/frames.log" &
watcher=$!
for d in 40 120 300 600; do
  xdotool mousemove $((cx + d / 2)) $((cy + d / 3)) mousedown 1
  for _ in 1 2 3 4 5 6; do xdotool mousemove_relative -- $((-d / 6)) $((-d / 9)); done
  xdotool mouseup 1
  xdotool mousemove $((cx - d / 2)) $((cy - d / 3)) mousedown 1
  for _ in 1 2 3 4 5 6; do xdotool mousemove_relative -- $((d / 6)) $((d / 9)); done
  xdotool mouseup 1
done
wait "$watcher"
status=$?
tail -n 1 "$home/frames.log"
[ "$(tail -n 1 "$home/frames.log" | awk '{print $2}')" -ge 20 ] || fail "too few captures: $(tail -n 1 "$home/frames.log")"
[ "$status" -eq 0 ] || fail "pieces of two positions on screen at once: $(grep MIXED "$home/frames.log" | head -n 5)"

# --- 3. The alert and the file chooser are light; the triangle is whole.
xdotool mousemove 0 0
printf 'not a slide' >"$home/broken.tif"
read -r rc _ < <(second_launch "$home/broken.tif")
[ "$rc" -eq 0 ] || fail "the second launch ended with status $rc"
alert=$(find_window "Error opening file" 100) || fail "no alert for a file that is no slide"
sleep 0.5
read -r ax ay aw ah < <(xwininfo -id "$alert" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
                                                   /^ *Width/ {w=$NF} /^ *Height/ {h=$NF} END {print x, y, w, h}')
shot alert
convert "$home/alert.png" -crop "${aw}x${ah}+${ax}+${ay}" +repage -depth 8 "$home/alert-box.ppm"
brightness=$(convert "$home/alert-box.ppm" -colorspace Gray -format "%[fx:round(mean*255)]" info:)
[ "$brightness" -ge 200 ] || fail "the alert is dark (mean grey $brightness of 255)"
# The triangle's orange pixels: none in the first columns, some further in.
left=$(python3 "$probe" count "$home/alert-box.ppm" 0 0 4 "$ah" 224 108 0)
inside=$(python3 "$probe" count "$home/alert-box.ppm" 4 0 76 "$ah" 224 108 0)
[ "$inside" -gt 300 ] || fail "no warning triangle in the alert's first 80 columns ($inside orange pixels)"
[ "$left" -eq 0 ] || fail "the warning triangle reaches the alert's left edge ($left orange pixels in its first 4 columns)"
press_key_in "$alert" Return
wait_gone "Error opening file" 100 || fail "the alert did not go"

press_key_in "$main" ctrl+o
chooser=$(find_window "Choose file to load" 100) || fail "no open chooser for Ctrl+O"
sleep 0.5
read -r ax ay aw ah < <(xwininfo -id "$chooser" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
                                                     /^ *Width/ {w=$NF} /^ *Height/ {h=$NF} END {print x, y, w, h}')
shot chooser
brightness=$(convert "$home/chooser.png" -crop "${aw}x${ah}+${ax}+${ay}" +repage -colorspace Gray -format "%[fx:round(mean*255)]" info:)
[ "$brightness" -ge 180 ] || fail "the file chooser is dark (mean grey $brightness of 255)"
press_key_in "$chooser" Escape
wait_gone "Choose file to load" 100 || fail "the chooser did not go"

echo "PASS"
