#!/usr/bin/env bash
# Labels at a user's real scale in the real window (openbox, xdotool), on a
# slide of one flat colour (an LZW pyramid written by vips), in one of two
# modes:
#   cells       10,000 cells of 13 vertices labelled "cell N", in the
#               viewer's own layout: the file is read whole and the File menu
#               answers; seen whole, the cells are drawn and no label is (it
#               would be a blot of thousands); zoomed in to 200 %, where a
#               few hundred lie in view, their labels are drawn and can be
#               read (black text in magenta boxes); a double click on one
#               opens it for typing, Return keeps the text typed, and the
#               window closes after its question (No).
#   huge-label  one region whose label is 7 million character references
#               (a file of 49 MB): the window answers with it in view, with
#               it selected, and after a double click on its label, which
#               says the label is too long to type in; the file is left as
#               it was.
# Every wait is for state: the viewer's event lines and the screen.
set -u
viewer=$1
closer=$2
tool=$3
mode=$4
source "$(dirname "$0")/viewer_test_lib.sh"
source "$(dirname "$0")/command_test_lib.sh"

require_tools vips python3 convert

own_display_and_home
start_openbox

slide="$home/flat.tif"
flat_slide 4000 4000 "$slide"
annotations="$home/flat.xml"
settings_without_lens_and_overview
probe="$(dirname "$0")/screen_probe.py"

# Pixels of the slide on screen (less a few at its edges, where the view
# frames it in black) that are black enough to be a label's outline or
# text: nothing else on this slide is.
black_in_view() {
  on_screen 0 0; local x0=$((sx > area_x ? sx : area_x)) y0=$((sy > area_y ? sy : area_y))
  on_screen 4000 4000
  local x1=$((sx < area_x + area_w ? sx : area_x + area_w)) y1=$((sy < area_y + area_h ? sy : area_y + area_h))
  python3 - "$1" $((x0 + 4)) $((y0 + 4)) $((x1 - x0 - 8)) $((y1 - y0 - 8)) <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
parts = data.split(maxsplit=4)
w = int(parts[1])
p = parts[4]
x0, y0, aw, ah = map(int, sys.argv[2:6])
# A row at a time, each channel marked 1 where it is below 40, the three
# marks and-ed as one number: the work stays in the interpreter's C code.
dark = bytes(1 if v < 40 else 0 for v in range(256))
n = 0
for y in range(y0, y0 + ah):
    row = p[(y * w + x0) * 3:(y * w + x0 + aw) * 3]
    r, g, b = (int.from_bytes(row[c::3].translate(dark), "big") for c in range(3))
    n += bin(r & g & b).count("1")
print(n)
PY
}

# Where the view shows a point of the image at the zoom and middle the last
# view line tells (no rotation): sets sx, sy.
on_screen() {   # image x, image y
  [[ $view_line =~ \ middle=(-?[0-9]+),(-?[0-9]+)\  ]] || fail "no middle in the view line: $view_line"
  local mx=${BASH_REMATCH[1]} my=${BASH_REMATCH[2]} percent
  [[ $view_line =~ \ percent=([0-9.]+) ]] || fail "no percent in the view line: $view_line"
  percent=${BASH_REMATCH[1]}
  read -r sx sy < <(python3 -c "print(round($area_x + $area_w / 2 + ($1 - $mx) * $percent / 100), round($area_y + $area_h / 2 + ($2 - $my) * $percent / 100))")
}

# (A click right after the menu closed may open it again: the menu bar lets
# go of the pointer a moment later. The checks come after the clicks.)
file_menu_answers() {
  local mark
  mark=$(event_mark)
  click_entry "$main_title" menu-title File
  wait_event "menu-shown" "$mark" >/dev/null || fail "the File menu did not open $1"
  mark=$(event_mark)
  xdotool key Escape
  wait_event "window-closed menu" "$mark" >/dev/null || fail "the File menu did not close $1"
  xdotool mousemove 0 0
  echo "the File menu answered $1"
}

# Starts the viewer on the slide and waits until its annotation file is read
# whole, with the given number of regions, and the splash has gone.
open_and_read() {   # regions
  local size read_line
  size=$(stat -c %s "$annotations")
  start_viewer "$slide"
  wait_main_window
  wait_document "$slide"
  read_line=$(wait_event "annotations-read $(literal "$annotations") ") || fail "the read of flat.xml never ended"
  echo "flat.xml ($size bytes): $read_line"
  [[ $read_line == *" outcome=read bytes=$size regions=$1" ]] || fail "flat.xml was not read whole: $read_line"
  wait_event "splash-gone" >/dev/null || fail "the splash did not go"
  xdotool mousemove 0 0
}

case "$mode" in
cells)
  # Rings of radius 12 about the middles of a 100 x 100 grid 40 pixels
  # apart, each closed by its first vertex again.
  python3 - "$annotations" <<'EOF'
import math, sys
with open(sys.argv[1], "w", newline="") as f:
    w = f.write
    w('<Annotations MicronsPerPixel="0.25">\r\n')
    w('  <Annotation LineColor="16711935" Id="1" Name="cells" Visible="1" Selected="1">\r\n')
    w('    <Attributes>\r\n      <Attribute Name="Description" Value=""/>\r\n    </Attributes>\r\n')
    w('    <Regions>\r\n')
    n = 0
    for row in range(100):
        for column in range(100):
            n += 1
            cx, cy = 20 + column * 40, 20 + row * 40
            w('      <Region Id="%d" Type="0" Selected="0" Zoom="1" Text="cell %d" NegativeROA="0" Analyze="0">\r\n' % (n, n))
            w('        <Vertices>\r\n')
            for v in range(13):
                a = 2 * math.pi * (v % 12) / 12
                w('          <Vertex X="%.3f" Y="%.3f"/>\r\n' % (cx + 12 * math.cos(a), cy + 12 * math.sin(a)))
            w('        </Vertices>\r\n        <Attributes/>\r\n      </Region>\r\n')
    w('    </Regions>\r\n  </Annotation>\r\n</Annotations>\r\n')
EOF
  open_and_read 10000
  file_menu_answers "with the cells read"

  # Seen whole: the cells in magenta, and not one label.
  wait_view "$doc_name"
  echo "seen whole: $view_line"
  cells_without_labels() {
    [ "$(python3 "$probe" count "$1" $((area_x + area_w / 2 - 100)) $((area_y + area_h / 2 - 100)) 200 200 255 0 255)" -ge 2000 ] &&
      [ "$(black_in_view "$1")" -eq 0 ]
  }
  screen_until whole cells_without_labels ||
    fail "seen whole, the cells are not drawn, or labels are ($(black_in_view "$shot_ppm") black pixels; see $shot)"
  [ -n "${SHOTS:-}" ] && convert "$shot" "$SHOTS/cells-whole.png"

  # Zoom In up to 200 % of the full resolution: a few hundred cells in
  # view, their labels drawn.
  for step in $(seq 0 10); do
    [[ $view_line == *" level=0 zoom=200 "* ]] && break
    mark=$(event_mark)
    click_toolbar_button 8192
    wait_view "$doc_name" "$mark"
  done
  [[ $view_line == *" level=0 zoom=200 "* ]] || fail "Zoom In never showed the slide at 200 %: $view_line"
  echo "at 200 % after $step clicks on Zoom In: $view_line"
  labels_drawn() { [ "$(black_in_view "$1")" -ge 20000 ]; }
  screen_until zoomed labels_drawn || fail "at 200 % the labels are not drawn ($(black_in_view "$shot_ppm") black pixels; see $shot)"
  echo "at 200 %: $(black_in_view "$shot_ppm") black pixels of labels in view"
  [ -n "${SHOTS:-}" ] && convert "$shot" "$SHOTS/cells-labelled.png"

  # The label of the cell nearest the middle of the view: right of its
  # ring (8 pixels beyond the ring's box), its top 12 pixels above the
  # ring's lower edge.
  [[ $view_line =~ \ middle=(-?[0-9]+),(-?[0-9]+)\  ]] || fail "no middle in the view line: $view_line"
  column=$(( (BASH_REMATCH[1] - 20 + 20) / 40 )); row=$(( (BASH_REMATCH[2] - 20 + 20) / 40 ))
  cell=$((row * 100 + column + 1))
  on_screen $((20 + column * 40 + 12)) $((20 + row * 40 + 12))
  lx=$((sx + 8 + 15)); ly=$((sy - 12 + 11))
  echo "cell $cell: its label at about $lx,$ly"
  mark=$(event_mark)
  xdotool mousemove "$lx" "$ly" click --repeat 2 --delay 80 1
  wait_entry "$main_title" text "cell $cell" "f"
  echo "the label of cell $cell is open for typing at $entry_x,$entry_y ($entry_w x $entry_h)"
  # The double click took the word under it; the text typed goes at its end.
  xdotool key End
  xdotool type --delay 40 " mitosis"
  wait_entry "$main_title" text "cell $cell mitosis"
  xdotool key Return
  label_closed() { read -r _ _ w _ _ < <(find_entry "$main_title" text "cell $cell mitosis") && [ "$w" -lt 236 ]; }
  wait_until label_closed || fail "Return did not close the label: $(entries_of_kind "$main_title" text | tr '\n' ';')"
  xdotool mousemove 0 0
  file_menu_answers "with the labels drawn"

  # The change is asked about on closing: No, and the viewer ends.
  mark=$(event_mark)
  "$closer" "$(window_id "$main_title")" || fail "could not send the close request"
  wait_window "Unsaved Annotations" "$mark"
  click_entry "Unsaved Annotations" button No
  wait_exit "$viewer_pid"
  [ "$exit_status" = 0 ] || fail "the viewer ended with status $exit_status"
  ;;

huge-label)
  # A rectangle from (1000, 1000) to (3000, 2600) labelled with 7 million
  # character references.
  python3 - "$annotations" <<'EOF'
import sys
with open(sys.argv[1], "w", newline="") as f:
    w = f.write
    w('<Annotations MicronsPerPixel="0.25">\r\n')
    w('  <Annotation LineColor="16711935" Id="1" Name="" Visible="1" Selected="1">\r\n')
    w('    <Regions>\r\n')
    w('      <Region Id="1" Type="1" Selected="0" Zoom="1" Text="')
    w("&#1078;" * 7000000)
    w('">\r\n        <Vertices>\r\n')
    for x, y in ((1000, 1000), (3000, 1000), (3000, 2600), (1000, 2600)):
        w('          <Vertex X="%d" Y="%d"/>\r\n' % (x, y))
    w('        </Vertices>\r\n      </Region>\r\n    </Regions>\r\n  </Annotation>\r\n</Annotations>\r\n')
EOF
  cp "$annotations" "$home/as-written.xml"
  open_and_read 1
  file_menu_answers "with the label read"

  # Its box, ten lines, is drawn right of the rectangle.
  wait_view "$doc_name"
  label_drawn() { [ "$(black_in_view "$1")" -ge 500 ]; }
  screen_until huge label_drawn || fail "the label is not drawn ($(black_in_view "$shot_ppm") black pixels; see $shot)"
  [ -n "${SHOTS:-}" ] && convert "$shot" "$SHOTS/huge-label.png"

  # Selected by a click on its left edge: its label is an editor then, of
  # what the box shows.
  on_screen 1000 1800
  mark=$(event_mark)
  xdotool mousemove "$sx" "$sy" click 1
  xdotool mousemove 0 0
  wait_entry "$main_title" text "*"
  echo "selected: its label box at $entry_x,$entry_y ($entry_w x $entry_h)"
  [ "$entry_h" -le $((10 * 14 + 8)) ] || fail "the selected label's box is $entry_h pixels high"

  # A double click on it: too long to type in, the user is told.
  mark=$(event_mark)
  xdotool mousemove $((entry_x + entry_w / 2)) $((entry_y + entry_h / 2)) click --repeat 2 --delay 80 1
  wait_window "Label Too Long" "$mark"
  press_keys_in "Label Too Long" Return
  wait_window_closed "Label Too Long" "$mark"
  xdotool mousemove 0 0
  file_menu_answers "with the region selected, after the double click"

  # Nothing changed: no question, and the file is as it was.
  mark=$(event_mark)
  "$closer" "$(window_id "$main_title")" || fail "could not send the close request"
  wait_exit "$viewer_pid"
  [ "$exit_status" = 0 ] || fail "the viewer ended with status $exit_status"
  has_event "window-shown Unsaved Annotations" "$mark" && fail "the viewer asked to save annotations nobody changed"
  cmp -s "$annotations" "$home/as-written.xml" || fail "flat.xml was changed"
  ;;

*)
  fail "no mode $mode"
  ;;
esac
echo "ok"
