#!/usr/bin/env bash
# The filmstrip, the status bar and the overview in a real window: the viewer
# started with cmu-1-small-region.svs (through a ".tif" link) under openbox.
# The first filmstrip row gets its picture within 6 s of its document
# opening (the viewer's own times, less what the machine's load added; a
# stalled tile read is not load) and
# has the selected row's 2-pixel outline; the status bar is (240, 240, 240)
# without green until a wheel step zooms past 100 %; the overview in the
# view's top right holds a one-pixel (0, 255, 0) outline; dragging that
# outline scrolls the view by the drag times the overview's scale, found by
# searching the view's middle block in OpenSlide's rendering of the slide.
set -u
viewer=$1
closer=$2
tool=$3
search=$4
project=$5
slides=$6
source "$(dirname "$0")/viewer_test_lib.sh"
source "$(dirname "$0")/command_test_lib.sh"
probe="python3 $(dirname "$0")/screen_probe.py"

require_slides "$slides/cmu-1-small-region.svs"
require_tools openslide-write-png openslide-show-properties import convert python3

own_display_and_home
start_openbox
ln -s "$slides/cmu-1-small-region.svs" "$home/cmu-1-small-region.tif"
start_viewer "$home/cmu-1-small-region.tif"

wait_event "window-shown $(literal "$splash_title")\$" >/dev/null || fail "no splash window"
wait_main_window
xdotool mousemove 0 0
opened=$(wait_event "document-opened $(literal "$home/cmu-1-small-region.tif") ") || fail "the slide did not open"
doc_name=${opened#* name=}

# The row's picture: the preview worker paces one pass over a level to about
# 5 s (5000 ms over the level's tiles, 10 to 100 ms a tile), then the row
# shows it: within 6 s of the document's opening, on the viewer's own
# clock, less what a loaded machine added to the pass (sleeps that overran
# their pace, and the time its tile reads waited for a processor), which the
# viewer tells. A read that stalls (blocked, not waiting for a processor)
# counts in full. Sanitizer builds run several times slower.
picture=$(wait_event "filmstrip-picture cmu-1-small-region\.tif\$") || fail "the first filmstrip row never got its picture"
pass=$(wait_event "preview-done ") || fail "the preview worker never told its pass done"
[[ $pass =~ grid=([0-9]+)x([0-9]+)\ pace=([0-9]+)\ reads=([0-9]+)\ held=([0-9]+)$ ]] ||
  fail "a preview line without its grid, pace, reads and hold: $pass"
tiles=$((BASH_REMATCH[1] * BASH_REMATCH[2])); pace=${BASH_REMATCH[3]}; reads=${BASH_REMATCH[4]}; held=${BASH_REMATCH[5]}
paced=$((5000 / tiles)); [ "$paced" -lt 10 ] && paced=10; [ "$paced" -gt 100 ] && paced=100
[ "$pace" -eq "$paced" ] || fail "the preview was paced at $pace ms a tile for $tiles tiles, not $paced"
took=$(( $(event_time "$picture") - $(event_time "$opened") ))
budget=6000
[ -n "${KESTRIN_SANITIZED_BUILD:-}" ] && budget=12000
echo "the row's picture came $took ms after the document opened; its tile reads took $reads ms; the machine held the pass up for $held ms"
[ $((took - held)) -le "$budget" ] || fail "the first filmstrip row got its picture $took ms after its document opened, $((took - held)) ms without the $held ms the machine held it up"

# The first row, at the top of the filmstrip, 160 + 24 high.
wait_entry "$main_title" filmstrip "*"
row_x=$entry_x; row_y=$entry_y; row_w=$entry_w; row_h=184
row_drawn() {
  [ "$($probe pixel "$1" "$row_x" $((row_y + 60)))" = "0 0 0" ] &&
    [ "$($probe nonwhite "$1" $((row_x + 3)) $((row_y + 3)) $((row_w - 6)) $((row_h - 30)))" -gt 500 ]
}
screen_until row row_drawn || fail "the first filmstrip row shows no picture: $($probe nonwhite "$shot_ppm" $((row_x + 3)) $((row_y + 3)) $((row_w - 6)) $((row_h - 30))) pixels not white"
# Selected: its outline is 2 pixels wide.
[ "$($probe pixel "$shot_ppm" $((row_x + 1)) $((row_y + 60)))" = "0 0 0" ] || fail "the selected row's outline is not 2 pixels wide"
[ "$($probe pixel "$shot_ppm" $((row_x + 2)) $((row_y + 60)))" != "0 0 0" ] || fail "the selected row's outline is wider than 2 pixels"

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

# The status bar and the view's part of the window.
wait_entry "$main_title" status-bar "*"
bar_x=$entry_x; bar_y=$entry_y; bar_w=$entry_w; bar_h=$entry_h
wait_entry "$main_title" view "$doc_name"
view_x=$entry_x; view_y=$entry_y; view_w=$entry_w

# The view drawn, at 100 % of level 0, its overview's outline there.
wait_view "$doc_name"
settled_view() {
  middle_block_in "$1" "$home/level.ppm" || return 1
  outline=$($probe outline "$1" $((view_x + view_w - 260)) "$view_y" 260 260 0 255 0) || return 1
}
screen_until before settled_view || fail "the view's middle is not level 0 ($block_matches matches) or no one-pixel green outline in its top right: $outline"
bx=$block_x; by=$block_y
read -r ox oy ow oh <<<"$outline"
echo "overview outline at ($ox, $oy), $ow x $oh; middle block at ($bx, $by) of level 0"

# The status bar: its grey beyond the fields, no green at 100 % or below.
[ "$($probe pixel "$shot_ppm" $((bar_x + bar_w - 12)) $((bar_y + 8)))" = "240 240 240" ] ||
  fail "the status bar is not (240, 240, 240): $($probe pixel "$shot_ppm" $((bar_x + bar_w - 12)) $((bar_y + 8)))"
[ "$($probe count "$shot_ppm" "$bar_x" "$bar_y" "$bar_w" "$bar_h" 0 255 0)" -eq 0 ] || fail "the zoom field is green at the start"

# Drag the outline from its centre by (dx, dy), towards the side with room.
dx=8; [ $((bx + 64)) -gt $((lw / 2)) ] && dx=-8
dy=10; [ $((by + 64)) -gt $((lh / 2)) ] && dy=-10
px=$((ox + ow / 2)); py=$((oy + oh / 2))
mark=$(event_mark)
xdotool mousemove "$px" "$py" mousedown 1
for i in 1 2 3 4; do
  sleep 0.05   # lets the move go out as its own event
  xdotool mousemove $((px + dx * i / 4)) $((py + dy * i / 4))
done
xdotool mouseup 1
xdotool mousemove 0 0
wait_view "$doc_name" "$mark"
within_a_pixel() { awk -v moved="$1" -v drag="$2" -v s="$scale" 'BEGIN { d = moved - drag * s; exit !(d <= s && d >= -s) }'; }
moved_by_the_drag() {
  middle_block_in "$1" "$home/level.ppm" || return 1
  within_a_pixel $((block_x - bx)) "$dx" && within_a_pixel $((block_y - by)) "$dy"
}
screen_until after moved_by_the_drag ||
  fail "after a drag of ($dx, $dy) overview pixels ($scale each) the view moved by ($((block_x - bx)), $((block_y - by)))"
echo "after dragging ($dx, $dy): middle block at ($block_x, $block_y)"

# One wheel step up over the view: 200 %, and the zoom field turns green.
mark=$(event_mark)
xdotool mousemove $((area_x + area_w / 2)) $((area_y + area_h / 2)) click 4
xdotool mousemove 0 0
wait_view "$doc_name" "$mark" "zoom=200 "
green_zoom_field() { [ "$($probe count "$1" "$bar_x" "$bar_y" "$bar_w" "$bar_h" 0 255 0)" -gt 100 ]; }
screen_until zoomed green_zoom_field || fail "the zoom field did not turn green at 200 %"

quit_viewer
echo "ok"
