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
source "$(dirname "$0")/command_test_lib.sh"

require_slides "$slides/cmu-1-pyramid.tif"
require_tools python3

own_display_and_home
start_openbox
ln -s "$slides/cmu-1-pyramid.tif" "$home/slide.tif"
annotations="$home/slide.xml"

# The viewer on the slide, its view drawn; sets main and the centre (cx, cy)
# of the view's visible area.
open_slide() {
  local mark
  mark=$(event_mark)
  start_viewer "$home/slide.tif"
  wait_window "$main_title" "$mark"
  main=$window
  wait_until is_maximised "$main" || fail "the main window is not maximised"
  wait_document "$home/slide.tif" "$mark"
  wait_view "$doc_name" "$mark"
  cx=$((area_x + area_w / 2)); cy=$((area_y + area_h / 2))
}

rectangle_tool() { click_toolbar_button 24833; }
freehand_tool() { click_toolbar_button 24835; }

# A drag with the left button through the given screen points.
drag() {
  xdotool mousemove "$1" "$2" mousedown 1
  shift 2
  while [ $# -ge 2 ]; do
    sleep 0.05   # lets each move go out as its own event
    xdotool mousemove "$1" "$2"
    shift 2
  done
  xdotool mouseup 1
}

close_document_saving() {
  local mark
  mark=$(event_mark)
  choose_menu File "Close File"
  wait_window "Unsaved Annotations" "$mark"
  press_keys_in "Unsaved Annotations" Return    # Yes
  wait_event "save-done $(literal "$annotations")\$" "$mark" >/dev/null || fail "nothing was saved beside the slide"
  wait_event "document-closed $(literal "$home/slide.tif") " "$mark" >/dev/null || fail "the document did not close"
  # One save, told once.
  local told
  told=$(lines_after "$mark" | grep -c -E "^[0-9]+ save-(done|failed) $(literal "$annotations")(\$|: )")
  [ "$told" -eq 1 ] || fail "one save was told $told times: $(lines_after "$mark" | grep -E '^[0-9]+ save-')"
}

# ---- First run.
open_slide

rectangle_tool
drag $((cx - 200)) $((cy - 150)) $((cx - 170)) $((cy - 130)) $((cx - 120)) $((cy - 100)) $((cx - 100)) $((cy - 90))
freehand_tool
points=()
for s in $(seq 0 15); do points+=($((cx - 250 + 12 * s)) $((cy + 150 + (s % 4) * 9))); done
drag "${points[@]}"

# "Edit Annotations...": the name of the first layer, its text box at the
# top of the dialog, replaced by "Tumour".
mark=$(event_mark)
choose_menu View "Edit Annotations..."
wait_window "Annotations" "$mark"
read -r dw dh < <(x_geometry "$window" | awk '{print $3, $4}')
[ "$dw" = 800 ] && [ "$dh" = 600 ] || fail "the dialog is $dw x $dh"
top_text=$(entries_of_kind "Annotations" text | sort -n -k2 | head -n 1)
[ -n "$top_text" ] || fail "no text box in the dialog: $(layout_entries "Annotations" | tr '\n' '|')"
read -r tx ty tw th _ <<<"$top_text"
xdotool mousemove $((tx + tw / 2)) $((ty + th / 2)) click 1
focused_text_box() { entries_of_kind "Annotations" text | awk '$5 ~ /f/' | grep -q .; }
wait_until focused_text_box || fail "the layer's name did not take the keyboard focus"
xdotool key --clearmodifiers ctrl+a
xdotool type --delay 30 "Tumour"
xdotool key Return
wait_entry "Annotations" text "Tumour"
mark=$(event_mark)
click_entry "Annotations" button OK
wait_window_closed "Annotations" "$mark"

# The rectangle selected by a click inside it, then Delete and "Yes".
xdotool mousemove $((cx - 150)) $((cy - 120)) click 1
mark=$(event_mark)
press_keys_in "$main_title" Delete
wait_window "Delete Annotation" "$mark"
mark=$(event_mark)
press_keys_in "Delete Annotation" Return    # Yes
wait_window_closed "Delete Annotation" "$mark"

close_document_saving
quit_viewer

python3 - "$annotations" <<'PY' || fail "the saved annotations are not as drawn: $(cat "$annotations")"
import sys, xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
layers = root.findall("Annotation")
assert len(layers) == 1, "layers: %d" % len(layers)
assert layers[0].get("Name") == "Tumour", "layer name %r" % layers[0].get("Name")
types = [r.get("Type") for r in layers[0].iter("Region")]
assert types == ["0"], "region types %r" % types
vertices = list(layers[0].iter("Vertex"))
assert len(vertices) > 2, "the freehand line has %d vertices" % len(vertices)
PY

# ---- Second run: drags of d and 2d.
rm -f "$annotations" "$annotations.bak"
open_slide
rectangle_tool
drag $((cx - 300)) $((cy - 200)) $((cx - 280)) $((cy - 190)) $((cx - 240)) $((cy - 170))
rectangle_tool
drag $((cx - 300)) $((cy + 50)) $((cx - 260)) $((cy + 70)) $((cx - 180)) $((cy + 110))
close_document_saving
quit_viewer

python3 - "$annotations" <<'PY' || fail "the two rectangles are not in the ratio 2: $(cat "$annotations")"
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
PY
echo "ok"
