#!/usr/bin/env bash
# Annotations in the real window, under openbox, driven with xdotool. First
# run: the rectangle tool armed by its toolbar button and a drag on the view;
# a freehand line; the layer renamed in "Edit Annotations..."; the rectangle
# selected by a click and deleted with Delete and "Yes"; the document closed
# with "Yes" to "Unsaved Annotations". The file beside the slide, read by
# python3's ElementTree, holds the layer's name and the freehand line, not the
# rectangle. Second run: two rectangles drawn with drags of d and 2d screen
# pixels have image sizes in the ratio 2, within a pixel.
set -u
viewer=$1
closer=$2
tool=$3
slides=$4
source "$(dirname "$0")/viewer_test_lib.sh"

[ -f "$slides/cmu-1-pyramid.tif" ] || { echo "SKIP: the real slides are absent ($slides)"; exit 77; }
for t in python3 xwininfo; do
  command -v "$t" >/dev/null || { echo "SKIP: $t is not installed"; exit 77; }
done

own_display_and_home
start_openbox
ln -s "$slides/cmu-1-pyramid.tif" "$home/slide.tif"
annotations="$home/slide.xml"

geometry() {
  xwininfo -id "$1" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
                           /^ *Width/ {w=$NF} /^ *Height/ {h=$NF} END {print x, y, w, h}'
}

# The viewer on the slide, settled; sets main, wx, wy, ww, wh and the
# centre (cx, cy) of the document's view.
open_slide() {
  start_viewer "$home/slide.tif"
  main=$(find_window "$main_title" 100) || fail "no main window"
  wait_gone "$splash_title" 150 || fail "the splash did not go"
  wait_maximised "$main" 50 || fail "the main window is not maximised"
  sleep 2
  read -r wx wy ww wh < <(geometry "$main")
  # Below the menu bar (24): the toolbar 8 down, the file label line, then the
  # document panel right of the filmstrip (169) with its tab bar (30); the
  # status bar line (40) at the bottom.
  cx=$((wx + 169 + (ww - 169) / 2))
  cy=$((wy + 24 + 64 + 30 + (wh - 24 - 104 - 30) / 2))
  [ "$(count_windows "Error opening file")" -eq 0 ] || fail "the slide did not open"
}

# The toolbar's buttons are 32 pixels square from x = 1, the bars between
# groups 3 wide: arrow, rectangle, ellipse, freehand, ruler start at 399.
toolbar_button() {
  xdotool mousemove $((wx + 1 + $1 + 16)) $((wy + 24 + 8 + 16)) click 1
  sleep 0.3
}
rectangle_tool() { toolbar_button 431; }
freehand_tool() { toolbar_button 495; }

# A drag with the left button through the given screen points.
drag() {
  xdotool mousemove "$1" "$2" mousedown 1
  shift 2
  while [ $# -ge 2 ]; do
    sleep 0.05
    xdotool mousemove "$1" "$2"
    shift 2
  done
  sleep 0.05
  xdotool mouseup 1
  sleep 0.3
}

# A menu of the menu bar by its x, then an item by its place in the menu's
# window ("menu"): a 2-pixel border, items 22 high, separators 10.
# A click that arrives while a modal box is still ending is dropped: tried
# up to three times.
menu_item() {
  local popup="" mx my mw mh
  for _ in 1 2 3; do
    xdotool mousemove $((wx + $1)) $((wy + 12)) click 1
    popup=$(find_window "menu" 20) && break
  done
  [ -n "$popup" ] || fail "the menu at x $1 did not open"
  read -r mx my mw mh < <(geometry "$popup")
  xdotool mousemove $((mx + 30)) $((my + 2 + $2))
  sleep 0.2
  xdotool click 1
  wait_gone "menu" 50 || fail "the menu did not close"
}

close_document_saving() {
  menu_item 24 33    # File: Open File, Close File
  question=$(find_window "Unsaved Annotations" 50) || fail "closing asked no 'Unsaved Annotations' question"
  press_key_in "$question" Return    # Yes
  wait_gone "Unsaved Annotations" 50 || fail "the question did not go"
  sleep 0.5
  [ -f "$annotations" ] || fail "nothing was saved beside the slide"
}

quit_viewer() {
  "$closer" "$main" || fail "could not send the close request"
  wait_exit "$viewer_pid" 200
  [ "$exit_status" = 0 ] || fail "the viewer ended with status $exit_status"
}

# ---- First run.
open_slide

rectangle_tool
drag $((cx - 200)) $((cy - 150)) $((cx - 170)) $((cy - 130)) $((cx - 120)) $((cy - 100)) $((cx - 100)) $((cy - 90))
freehand_tool
points=()
for s in $(seq 0 15); do points+=($((cx - 250 + 12 * s)) $((cy + 150 + (s % 4) * 9))); done
drag "${points[@]}"

# "Edit Annotations...": View's seventh item (Zoom In, Zoom Out, a
# separator, three View items above it), then the Name cell of the first
# layer: the layer table starts 16, 40 inside the content (under the 1-pixel
# border and the 26-pixel title bar), its header is 28 high, the Name column
# starts at 100.
menu_item 130 $((5 * 22 + 10 + 11))
dialog=$(find_window "Annotations" 50) || fail "Edit Annotations... showed no 'Annotations' window"
read -r dx dy dw dh < <(geometry "$dialog")
[ "$dw" = 800 ] && [ "$dh" = 600 ] || fail "the dialog is $dw x $dh"
xdotool mousemove $((dx + 1 + 16 + 1 + 100 + 30)) $((dy + 27 + 40 + 1 + 28 + 11)) click 1
sleep 0.3
xdotool type --delay 30 "Tumour"
xdotool key Return
sleep 0.3
xdotool mousemove $((dx + 1 + 16 + 30)) $((dy + dh - 1 - 64 + 12)) click 1    # OK
wait_gone "Annotations" 50 || fail "OK did not close the dialog"
sleep 0.5    # the modal loop ends after the window goes

# The rectangle selected by a click inside it, then Delete and "Yes".
xdotool mousemove $((cx - 150)) $((cy - 120)) click 1
sleep 0.3
press_key_in "$main" Delete
question=$(find_window "Delete Annotation" 50) || fail "Delete asked no 'Delete Annotation' question"
press_key_in "$question" Return    # Yes
wait_gone "Delete Annotation" 50 || fail "the question did not go"
sleep 0.5

close_document_saving
quit_viewer

python3 - "$annotations" <<'EOF' || fail "the saved annotations are not as drawn: $(cat "$annotations")"
import sys, xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
layers = root.findall("Annotation")
assert len(layers) == 1, "layers: %d" % len(layers)
assert layers[0].get("Name") == "Tumour", "layer name %r" % layers[0].get("Name")
types = [r.get("Type") for r in layers[0].iter("Region")]
assert types == ["0"], "region types %r" % types
vertices = list(layers[0].iter("Vertex"))
assert len(vertices) > 2, "the freehand line has %d vertices" % len(vertices)
EOF

# ---- Second run: drags of d and 2d.
rm -f "$annotations" "$annotations.bak"
open_slide
rectangle_tool
drag $((cx - 300)) $((cy - 200)) $((cx - 280)) $((cy - 190)) $((cx - 240)) $((cy - 170))
rectangle_tool
drag $((cx - 300)) $((cy + 50)) $((cx - 260)) $((cy + 70)) $((cx - 180)) $((cy + 110))
close_document_saving
quit_viewer

python3 - "$annotations" <<'EOF' || fail "the two rectangles are not in the ratio 2: $(cat "$annotations")"
import sys, xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
sizes = []
for region in root.iter("Region"):
    xs = [float(v.get("X")) for v in region.iter("Vertex")]
    ys = [float(v.get("Y")) for v in region.iter("Vertex")]
    sizes.append((max(xs) - min(xs), max(ys) - min(ys)))
assert len(sizes) == 2, "regions: %d" % len(sizes)
(w1, h1), (w2, h2) = sizes
print("image sizes %.1f x %.1f and %.1f x %.1f" % (w1, h1, w2, h2))
assert abs(w2 - 2 * w1) <= 1 and abs(h2 - 2 * h1) <= 1
EOF
echo "ok"
