#!/usr/bin/env bash
# The filmstrip, the status bar and the overview in a real window: the viewer
# started with cmu-1-small-region.svs (through a ".tif" link) under openbox.
# The first filmstrip row gets its picture within 6 s of appearing and has the
# selected row's 2-pixel outline; the status bar is (240, 240, 240) without
# green until a wheel step zooms past 100 %; the overview in the view's top
# right holds a one-pixel (0, 255, 0) outline; dragging that outline scrolls
# the view by the drag times the overview's scale, found by searching the
# view's middle block in OpenSlide's rendering of the slide.
set -u
viewer=$1
closer=$2
tool=$3
search=$4
project=$5
slides=$6
source "$(dirname "$0")/viewer_test_lib.sh"
probe="python3 $(dirname "$0")/screen_probe.py"

if [ ! -f "$slides/cmu-1-small-region.svs" ]; then
  echo "SKIP: the real slides are absent ($slides)"
  exit 77
fi
for t in openslide-write-png openslide-show-properties import convert xwininfo python3; do
  command -v "$t" >/dev/null || { echo "SKIP: $t is not installed"; exit 77; }
done

own_display_and_home
start_openbox
ln -s "$slides/cmu-1-small-region.svs" "$home/cmu-1-small-region.tif"
start_viewer "$home/cmu-1-small-region.tif"

find_window "$splash_title" 100 >/dev/null || fail "no splash window"
main=$(find_window "$main_title" 150) || fail "no main window"
wait_maximised "$main" 50 || fail "the main window is not maximised"
xdotool mousemove 0 0

shoot() {
  import -window root "$home/$1.png" || fail "no screenshot"
  convert "$home/$1.png" "$home/$1.ppm"
}

# The content's layout (menu bar 24 above it): the filmstrip from (1, 64),
# 160 wide plus the look's 8-pixel scroll bar; the panel beside it; the
# status bar 16 high, 40 above the bottom; the panel's tab bar 30 high.
read -r wx wy ww wh < <(xwininfo -id "$main" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
                                                  /^ *Width/ {w=$NF} /^ *Height/ {h=$NF} END {print x, y, w, h}')
cx=$wx; cy=$((wy + 24)); W=$ww; H=$((wh - 24))
row_x=$((cx + 1)); row_y=$((cy + 64)); row_w=168; row_h=184
panel_x=$((cx + 169)); panel_y=$((cy + 64)); panel_w=$((W - 169)); panel_h=$((H - 104))
bar_x=$((cx + 1)); bar_y=$((cy + H - 40)); bar_w=$((W - 6)); bar_h=16
doc_y=$((panel_y + 30)); doc_h=$((panel_h - 30))

# The first row: it appears with the document, white until its preview
# comes, which is within 6 s (the preview worker paces one pass over the
# level to about 5 s).
# Only the row is grabbed: the polls stay quick.
shoot_row() {
  import -window root -crop "${row_w}x${row_h}+${row_x}+${row_y}" +repage "$home/row.png" || fail "no screenshot"
  convert "$home/row.png" "$home/row.ppm"
}
row_at=""
for _ in $(seq 1 200); do
  shoot_row
  if [ "$($probe pixel "$home/row.ppm" 0 60)" = "0 0 0" ]; then row_at=$(now_ms); break; fi
  sleep 0.05
done
[ -n "$row_at" ] || fail "no filmstrip row within 20 s of the window"
# Sanitizer builds decode several times slower: twice the time there.
budget=6000
[ -n "${KESTRIN_SANITIZED_BUILD:-}" ] && budget=12000
row_ok=0
while [ $(( $(now_ms) - row_at )) -le "$budget" ]; do
  picture=$($probe nonwhite "$home/row.ppm" 3 3 $((row_w - 6)) $((row_h - 30)))
  if [ "$picture" -gt 500 ]; then row_ok=1; echo "row picture after $(( $(now_ms) - row_at )) ms"; break; fi
  sleep 0.05
  shoot_row
done
[ "$row_ok" = 1 ] || fail "the first filmstrip row is still white $budget ms after it appeared ($picture pixels not white)"
# Selected: its outline is 2 pixels wide.
[ "$($probe pixel "$home/row.ppm" 0 60)" = "0 0 0" ] || fail "no outline at the row's left edge"
[ "$($probe pixel "$home/row.ppm" 1 60)" = "0 0 0" ] || fail "the selected row's outline is not 2 pixels wide"
[ "$($probe pixel "$home/row.ppm" 2 60)" != "0 0 0" ] || fail "the selected row's outline is wider than 2 pixels"

# Screenshots until two in a row are equal.
settle() {
  local previous="" i
  for i in $(seq 1 60); do
    sleep 0.4
    shoot "settle$i"
    if [ -n "$previous" ] && cmp -s "$previous" "$home/settle$i.ppm"; then
      cp "$home/settle$i.ppm" "$home/$1.ppm"
      return 0
    fi
    previous="$home/settle$i.ppm"
  done
  fail "the screen did not settle within 24 s"
}
settle before

# The status bar: its grey beyond the fields, no green at 100 % or below.
[ "$($probe pixel "$home/before.ppm" $((bar_x + bar_w - 12)) $((bar_y + 8)))" = "240 240 240" ] ||
  fail "the status bar is not (240, 240, 240): $($probe pixel "$home/before.ppm" $((bar_x + bar_w - 12)) $((bar_y + 8)))"
[ "$($probe count "$home/before.ppm" $bar_x $bar_y $bar_w $bar_h 0 255 0)" -eq 0 ] || fail "the zoom field is green at the start"

# The overview's outline in the top right of the view.
outline=$($probe outline "$home/before.ppm" $((panel_x + panel_w - 260)) $doc_y 260 260 0 255 0) ||
  fail "no one-pixel green outline in the top right of the view: $outline"
read -r ox oy ow oh <<<"$outline"
echo "overview outline at ($ox, $oy), $ow x $oh"

# OpenSlide's rendering of the slide's level 0, and the overview's scale:
# the chain halves 2220 x 2967 until a 240-pixel tile holds it, the preview
# is that layer fitted into 160 x 160.
read -r lw lh <<<"$(openslide-show-properties "$slides/cmu-1-small-region.svs" |
  awk -F"'" '/openslide.level\[0\].width/ {w=$2} /openslide.level\[0\].height/ {h=$2} END {print w, h}')"
openslide-write-png "$slides/cmu-1-small-region.svs" 0 0 0 "$lw" "$lh" "$home/level.png" || fail "openslide-write-png failed"
convert "$home/level.png" -alpha off "$home/level.ppm"
scale=$(awk -v w="$lw" -v h="$lh" 'BEGIN { a = 1; while (w > 240 || h > 240) { w = int (w / 2); h = int (h / 2); a *= 2 }
                                         f = 160 / h; if (160 / w < f) f = 160 / w; print a * w / int (w * f) }')
echo "one overview pixel: $scale pixels of level 0"

# The view's middle block, found once in level 0 (the view is at 100 % of it).
middle() {
  local mx=$((panel_x + panel_w / 2)) my=$((doc_y + doc_h / 2)) found
  convert "$home/$1.ppm" -crop "128x128+$((mx - 64))+$((my - 64))" +repage "$home/$1-block.ppm"
  found=$("$search" find "$home/level.ppm" "$home/$1-block.ppm")
  [ "$(echo "$found" | tail -n 1)" = "matches 1" ] ||
    fail "the middle block of '$1' occurs $(echo "$found" | tail -n 1 | cut -d' ' -f2) times in level 0"
  echo "$found" | head -n 1
}
read -r bx by <<<"$(middle before)"
echo "middle block at ($bx, $by) of level 0"

# Drag the outline from its centre by (dx, dy), towards the side with room.
dx=8; [ $((bx + 64)) -gt $((lw / 2)) ] && dx=-8
dy=10; [ $((by + 64)) -gt $((lh / 2)) ] && dy=-10
px=$((ox + ow / 2)); py=$((oy + oh / 2))
xdotool mousemove "$px" "$py" mousedown 1
for i in 1 2 3 4; do
  xdotool mousemove $((px + dx * i / 4)) $((py + dy * i / 4)); sleep 0.15
done
xdotool mouseup 1
xdotool mousemove 0 0
settle after
read -r ax ay <<<"$(middle after)"
echo "after dragging ($dx, $dy): middle block at ($ax, $ay)"
awk -v moved=$((ax - bx)) -v drag=$dx -v s="$scale" 'BEGIN { d = moved - drag * s; exit !(d <= s && d >= -s) }' ||
  fail "the view moved $((ax - bx)) pixels across for a drag of $dx overview pixels ($scale each)"
awk -v moved=$((ay - by)) -v drag=$dy -v s="$scale" 'BEGIN { d = moved - drag * s; exit !(d <= s && d >= -s) }' ||
  fail "the view moved $((ay - by)) pixels down for a drag of $dy overview pixels ($scale each)"

# One wheel step up over the view: 200 %, and the zoom field turns green.
xdotool mousemove $((panel_x + panel_w / 2)) $((doc_y + doc_h / 2)) click 4
xdotool mousemove 0 0
settle zoomed
[ "$($probe count "$home/zoomed.ppm" $bar_x $bar_y $bar_w $bar_h 0 255 0)" -gt 100 ] ||
  fail "the zoom field did not turn green at 200 %"

"$closer" "$main" || fail "could not send the close request"
wait_exit "$viewer_pid" 200
[ "$exit_status" = 0 ] || fail "the viewer ended with status $exit_status"
echo "ok"
