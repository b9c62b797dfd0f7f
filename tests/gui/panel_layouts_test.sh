#!/usr/bin/env bash
# Layouts of the document panel in the real window under openbox, on three
# flat slides made by vips (2001 pixels wide: the profile's last label, 2000,
# falls on the plot's right end):
# - "Set Locked Views" keeps its rows in place: opened from the first
#   document, its second and third rows ticked by place and OK; opened
#   again from the third, the same rows show the same files (their cells
#   read from the screen) and the ticks are where they were put;
# - the docked profile's x-axis: its "0" clear of the value axis's line,
#   and its last label whole inside the plot, its tick not through it;
# - Windows > Windowed view cascades the windows one title bar apart: no
#   window covers the title bar of one before it, and every title shows
#   its letters whole (as tall as the front window's title).
# With SHOTS=folder the screenshots are written there as well.
set -u
viewer=$1
closer=$2
tool=$3
source "$(dirname "$0")/viewer_test_lib.sh"
source "$(dirname "$0")/command_test_lib.sh"

require_tools vips convert python3

own_display_and_home
start_openbox
settings_without_lens_and_overview

# Three slides of one flat colour each.
colours=("200 220 240" "240 220 200" "220 240 200")
for n in 1 2 3; do
  (
    cd "$home" || exit 1
    vips black b.v 2001 1500 --bands 3 && vips linear b.v c.v 1 "${colours[n - 1]}" --uchar &&
    vips copy c.v s.v --interpretation srgb &&
    vips tiffsave s.v "doc$n.tif" --tile --pyramid --compression lzw --tile-width 256 --tile-height 256 && rm -f ./*.v
  ) >"$home/vips.log" 2>&1 || fail "vips could not make the slides: $(cat "$home/vips.log")"
done

save_shot() { [ -n "${SHOTS:-}" ] && convert "$shot" "$SHOTS/$1.png"; return 0; }

mark=$(event_mark)
start_viewer "$home/doc1.tif" "$home/doc2.tif" "$home/doc3.tif"
wait_main_window
for n in 1 2 3; do wait_document "$home/doc$n.tif" "$mark"; done
wait_event "splash-gone" >/dev/null || fail "the splash did not go"
xdotool mousemove 0 0

# The document of a tab made active, told by the file label's line.
activate() {   # doc name
  click_entry "$main_title" tab "$1"
  xdotool mousemove 0 0
  wait_entry "$main_title" tab "$1" t
  wait_view "$1"
}

# ---- 1. Set Locked Views keeps its rows in place.
# The dialog's row toggles ("x y w h state", top to bottom) and the picture
# of its file name column.
lock_rows() { entries_of_kind "Set Locked Views" button | awk 'NF == 5 && $3 == 70' | sort -n -k2; }
open_lock_dialog() {
  local m
  m=$(event_mark)
  choose_menu Windows "Scroll lock"
  wait_window "Set Locked Views" "$m"
  wait_until three_rows || fail "the dialog does not list three rows: $(lock_rows | tr '\n' ';')"
}
three_rows() { [ "$(lock_rows | wc -l)" = 3 ]; }
# The file name cells of the three rows, right of the toggles.
name_cells() {
  local first last
  first=$(lock_rows | head -n 1); last=$(lock_rows | tail -n 1)
  read -r rx ry _ _ _ <<<"$first"
  read -r _ ly _ lh _ <<<"$last"
  convert "$1" -crop "600x$((ly + lh - ry))+$((rx + 72))+$ry" +repage "$2"
}
ticks() { lock_rows | awk '{ print ($5 ~ /t/) ? "x" : "-" }' | tr -d '\n'; }

activate doc1.tif
open_lock_dialog
[ "$(ticks)" = "---" ] || fail "rows ticked before any lock: $(ticks)"
screen_steady lock-first name_cells || fail "the dialog never stood still"
first_names=$steady
save_shot lock-first
for row in 2 3; do
  read -r x y w h _ < <(lock_rows | sed -n "${row}p")
  xdotool mousemove $((x + w / 2)) $((y + h / 2)) click 1
done
ticked_as_put() { [ "$(ticks)" = "-xx" ]; }
wait_until ticked_as_put || fail "the second and third rows did not take their ticks: $(ticks)"
mark=$(event_mark)
click_entry "Set Locked Views" button OK
wait_window_closed "Set Locked Views" "$mark"

activate doc3.tif
open_lock_dialog
screen_steady lock-again name_cells || fail "the dialog never stood still"
save_shot lock-again
[ "$(ticks)" = "-xx" ] || fail "opened from the third document, the ticks are at other rows: $(ticks) (ticked: -xx)"
cmp -s "$first_names" "$steady" || fail "opened from the third document, the rows show other files than before"
echo "the rows keep their files and ticks between openings"
mark=$(event_mark)
click_entry "Set Locked Views" button Cancel
wait_window_closed "Set Locked Views" "$mark"

# ---- 2. The profile's x-axis labels.
mark=$(event_mark)
choose_menu Image "Advanced graphing"
wait_event "command 24580\$" "$mark" >/dev/null || fail "Advanced graphing was not performed"
wait_entry "$main_title" graph-plot "*"
px=$entry_x; py=$entry_y; pw=$entry_w
xdotool mousemove 0 0
# The label rows under the axis, below the ticks: plot rows 263 to 274.
ly=$((py + 263)); lh=12
# Dark pixels of the label rows in columns [from, to) of the screen, with
# the last dark column.
dark_in() {   # ppm from to
  python3 - "$1" "$2" "$3" "$ly" "$lh" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
parts = data.split(maxsplit=4)
w = int(parts[1])
p = parts[4]
x0, x1, y0, h = map(int, sys.argv[2:6])
n = 0
last = -1
for y in range(y0, y0 + h):
    for x in range(x0, x1):
        i = (y * w + x) * 3
        if p[i] + p[i + 1] + p[i + 2] < 3 * 110:
            n += 1
            last = max(last, x)
print(n, last)
PY
}
# The "0" drawn (dark pixels a little right of the plot's left edge) and the
# labels drawn out to the right end.
axis_labelled() {
  read -r zero _ < <(dark_in "$1" $((px + 3)) $((px + 16)))
  read -r right _ < <(dark_in "$1" $((px + pw - 60)) $((px + pw)))
  [ "$zero" -gt 10 ] && [ "$right" -gt 10 ]
}
screen_until graph axis_labelled || fail "the profile's x-axis labels are not on screen (0: $zero, right end: $right dark pixels)"
save_shot graph
read -r at_line _ < <(dark_in "$shot_ppm" $((px - 1)) $((px + 3)))
[ "$at_line" -eq 0 ] || fail "an x-axis label touches the value axis's line ($at_line dark pixels within 3 columns of it)"
read -r _ last < <(dark_in "$shot_ppm" "$px" $((px + pw)))
[ "$last" -lt $((px + pw - 1)) ] || fail "the last x-axis label is cut at the plot's right end (ink in its last column $last)"
echo "x-axis labels: the 0 clear of the line, the last ending at column $last of $((px + pw - 1))"
# The last tick (the right-most dark column of plot rows 257 to 259, where
# only ticks are drawn) runs through no label: no ink in the label rows on
# its column or beside it.
read -r _ tick < <(ly=$((py + 257)) lh=3 dark_in "$shot_ppm" $((px + pw - 60)) $((px + pw)))
[ "$tick" -ge 0 ] || fail "no tick at the plot's right end"
read -r crossed _ < <(dark_in "$shot_ppm" $((tick - 1)) $((tick + 2)))
[ "$crossed" -eq 0 ] || fail "the last tick (column $tick) runs through its label ($crossed dark pixels of the label rows on it or beside it)"
echo "the last tick at column $tick, clear of its label"
mark=$(event_mark)
choose_menu Image "Advanced graphing"
wait_event "command 24580\$" "$mark" >/dev/null || fail "Advanced graphing was not performed"

# ---- 3. Windowed view: a cascade of whole titles.
mark=$(event_mark)
choose_menu Windows "Windowed view"
wait_event "command 20480\$" "$mark" >/dev/null || fail "Windowed view was not performed"
# "x y w h title" of each document window, top to bottom, and the title
# bar of each: from the window's top to its close button's bottom, left of
# its minimise button.
windows() {
  layout_entries "$main_title" | awk '
    $1 == "document-window" { x = $2; y = $3; w = $4; h = $5; t = $7 }
    $1 == "button" && $7 == "minimise" && t != "" { mx = $2 }
    $1 == "button" && $7 == "close" && t != "" { print x, y, w, h, mx, $3 + $5, t; t = "" }' | sort -n -k2
}
three_windows() { [ "$(windows | wc -l)" = 3 ]; }
wait_until three_windows || fail "not three document windows: $(windows | tr '\n' ';')"
xdotool mousemove 0 0
windows >"$home/windows.txt"
cat "$home/windows.txt"
# No window covers the title bar of one above it.
python3 - "$home/windows.txt" <<'PY' || fail "a window covers the title bar of another: $(tr '\n' ';' <"$home/windows.txt")"
import sys
rows = [line.split() for line in open(sys.argv[1])]
wins = [tuple(map(int, r[:6])) + (r[6],) for r in rows]
for i, (x, y, w, h, mx, bottom, title) in enumerate(wins):
    for (x2, y2, w2, h2, _, _, t2) in wins[i + 1:]:
        # The later window lies in front of the earlier one.
        if x2 < x + w and x < x2 + w2 and y2 < bottom and y < y2 + h2:
            sys.exit("%s covers the title bar of %s" % (t2, title))
PY

# Every title as tall on screen as the front window's: the rows of dark
# pixels between the window's left edge and its minimise button.
title_heights() {
  local x y w h mx bottom t
  while read -r x y w h mx bottom t; do
    python3 - "$1" "$x" "$y" "$mx" "$bottom" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
parts = data.split(maxsplit=4)
w = int(parts[1])
p = parts[4]
x0, y0, x1, y1 = map(int, sys.argv[2:6])
rows = [y for y in range(y0, y1) if any(p[(y * w + x) * 3] + p[(y * w + x) * 3 + 1] + p[(y * w + x) * 3 + 2] < 3 * 110
                                           for x in range(x0 + 6, x1 - 2))]
print(rows[-1] - rows[0] + 1 if rows else 0)
PY
  done <"$home/windows.txt" | tr '\n' ' '
}
titles_whole() {
  heights=$(title_heights "$1")
  read -r a b c <<<"$heights"
  [ "$c" -ge 8 ] && [ "$a" = "$c" ] && [ "$b" = "$c" ]
}
screen_until windowed titles_whole || fail "the titles are not all whole (heights on screen: $heights)"
save_shot windowed
echo "titles on screen, top to bottom: $heights pixels tall"

quit_viewer
echo "ok"
