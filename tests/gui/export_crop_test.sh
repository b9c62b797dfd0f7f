#!/usr/bin/env bash
# Export from the real window, under openbox, on a slide whose pixels tell
# their own coordinates (red and green the low bytes of x and y, blue their
# high bits), made by vips from "vips xyz". Each export's first pixel says
# where it starts, and the file must equal "vips crop" of the slide there:
#  1. "Output Crop Tool", a drag over the image: the options dialog opens;
#     OK, then a name typed into the toolkit's save chooser;
#  2. again from the File menu, dragging the crop area's right edge while
#     the dialog is open: the second export is wider by the drag;
#  3. a large export (12600 x 12000, LZW) of another slide, cancelled with
#     its "Cancel": the "Exporting..." window closes and no file (nor
#     temporary file) appears.
set -u
viewer=$1
closer=$2
tool=$3
source "$(dirname "$0")/viewer_test_lib.sh"
source "$(dirname "$0")/command_test_lib.sh"

require_tools vips vipsheader import convert
own_display_and_home
start_openbox

# --- The slides.
# 1400 x 1000 fits the document area of the 1600 x 1200 screen: the view
# starts on level 0 at 100 %, one screen pixel per image pixel.
slide="$home/coords.tif"
(
  cd "$home" || exit 1
  vips xyz xy.v 1400 1000 &&
  vips extract_band xy.v x.v 0 && vips extract_band xy.v y.v 1 &&
  vips boolean_const x.v xl.v and 255 && vips boolean_const y.v yl.v and 255 &&
  vips boolean_const x.v xh.v rshift 8 && vips boolean_const y.v yh.v rshift 8 &&
  vips boolean_const yh.v yh4.v lshift 3 && vips boolean xh.v yh4.v b.v or &&
  vips bandjoin "xl.v yl.v b.v" rgb.v && vips cast rgb.v rgbu.v uchar &&
  vips copy rgbu.v srgb.v --interpretation srgb &&
  vips tiffsave srgb.v coords.tif --tile --pyramid --tile-width 256 --tile-height 256 --compression lzw &&
  vips replicate srgb.v "big.tif[tile,pyramid,compression=jpeg,Q=85,tile-width=256,tile-height=256]" 9 12 &&
  rm -f ./*.v
) >"$home/vips.log" 2>&1 || fail "vips could not make the slides: $(cat "$home/vips.log")"

# The export format starts as LZW (the last export format of the settings).
mkdir -p "$home/.config/Quenlar"
cat >"$home/.config/Quenlar/Mirabex.xml" <<XML
<?xml version="1.0" encoding="UTF-8"?>

<PROPERTIES>
  <VALUE name="LastExportFormat" val="5"/>
  <VALUE name="LastSaveFolderPath" val="$home"/>
</PROPERTIES>
XML

options="File Output Options"
chooser="Choose file to save"
start_viewer "$slide"
wait_main_window
wait_document "$slide"
xdotool mousemove 0 0
wait_view "$doc_name"
screen_width=$(xwininfo -root | awk '/^ *Width/ {print $NF}')

# The image coordinates a screen pixel shows (from the last screenshot).
decode_screen() {
  local r g b
  read -r r g b < <(od -An -tu1 -j $(( ($2 * screen_width + $1) * 3 )) -N3 "$home/shot.rgb")
  echo "$(( r + (b & 7) * 256 )) $(( g + (b >> 3) * 256 ))"
}

# The image coordinates the first pixel of an export shows.
decode_file() {
  vips extract_area "$1" "$home/first.v" 0 0 1 1 && vips rawsave "$home/first.v" "$home/first.raw" || return 1
  local r g b
  read -r r g b < <(od -An -tu1 -N3 "$home/first.raw")
  echo "$(( r + (b & 7) * 256 )) $(( g + (b >> 3) * 256 ))"
}

# Where image pixel (0, 0) is on the screen, from the middle of the view;
# a second point must agree (the view is at 100 %).
cx=$((area_x + area_w / 2)); cy=$((area_y + area_h / 2))
at_100_percent() {
  convert "$1" rgb:"$home/shot.rgb"
  read -r ix iy < <(decode_screen "$cx" "$cy")
  read -r jx jy < <(decode_screen $((cx + 37)) $((cy + 23)))
  [ "$jx" -eq $((ix + 37)) ] && [ "$jy" -eq $((iy + 23)) ]
}
screen_until view at_100_percent ||
  fail "the view does not show the slide at 100 %: ($ix, $iy) at the middle, ($jx, $jy) 37, 23 further"
ox=$((cx - ix)); oy=$((cy - iy))
echo "image origin on the screen: ($ox, $oy)"

crop_tool() { click_toolbar_button 24836; }

drag() {
  xdotool mousemove "$1" "$2" mousedown 1
  sleep 0.05   # lets each move go out as its own event
  xdotool mousemove $(( ($1 + $3) / 2 )) $(( ($2 + $4) / 2 ))
  sleep 0.05
  xdotool mousemove "$3" "$4"
  sleep 0.05
  xdotool mouseup 1
}

# OK: the dialog goes, or the save chooser comes over it.
press_ok() {
  local mark
  mark=$(event_mark)
  click_entry "$options" button OK
  wait_event "window-closed $(literal "$options")\$|window-shown $(literal "$chooser")\$" "$mark" >/dev/null ||
    fail "OK in the options dialog did nothing"
}

# The toolkit's chooser: its file name box (its one text box) given the
# name, then its "Save" button once the name makes it enabled.
save_as() {
  local mark
  type_in_name_box "$chooser" "$1"
  mark=$(event_mark)
  click_entry "$chooser" button Save
  wait_window_closed "$chooser" "$mark"
}

# The export command is told performed once everything it showed has
# gone (an alert about a failure among them): then the file must be there.
export_done() {   # mark
  local line
  line=$(wait_event "command 24577\$|window-shown Error" "$1") || fail "the export never ended"
  [[ $line == *" command "* ]] || fail "the export showed an alert: ${line#* window-shown }"
}
wait_file() {   # file mark
  export_done "$2"
  [ -f "$1" ] || fail "no $1 after the export"
}

# The export equals vips' crop of the slide where its first pixel lies.
check_export() {
  local file=$1 w h x0 y0
  w=$(vipsheader -f width "$file"); h=$(vipsheader -f height "$file")
  read -r x0 y0 < <(decode_file "$file") || fail "cannot read the first pixel of $file"
  vips crop "$slide" "$home/ref.v" "$x0" "$y0" "$w" "$h" && vips rawsave "$home/ref.v" "$home/ref.raw" &&
    vips rawsave "$file" "$home/out.raw" || fail "vips could not read $file or crop the slide"
  cmp -s "$home/ref.raw" "$home/out.raw" || fail "$file ($w x $h from ($x0, $y0)) differs from vips crop of the slide"
  echo "$w $h $x0 $y0"
}

# --- 1. A crop drawn, OK, a name typed.
mark=$(event_mark)
crop_tool
drag $((ox + 200)) $((oy + 150)) $((ox + 600)) $((oy + 450))
wait_window "$options" "$mark"
press_ok
wait_window "$chooser" "$mark"
save_as "$home/first"
wait_file "$home/first.tif" "$mark"
read -r w1 h1 x1 y1 < <(check_export "$home/first.tif")
echo "first export: $w1 x $h1 from ($x1, $y1)"
[ "${x1}" -ge 198 ] && [ "$x1" -le 202 ] && [ "$y1" -ge 148 ] && [ "$y1" -le 152 ] &&
  [ "$w1" -ge 396 ] && [ "$w1" -le 404 ] || fail "the first export is not the drawn area"

# --- 2. Again from the File menu, the crop area kept; while the dialog is
# open, its right edge is dragged 100 pixels by its top right handle; the
# dialog's sizes follow it.
mark=$(event_mark)
choose_menu File "Export to file..."
wait_window "$options" "$mark"
sizes_before=$(entries_of_kind "$options" combo | tr '\n' '|')
drag $((ox + 600)) $((oy + 150)) $((ox + 700)) $((oy + 150))
sizes_changed() { [ "$(entries_of_kind "$options" combo | tr '\n' '|')" != "$sizes_before" ]; }
wait_until sizes_changed || fail "the options dialog's sizes did not follow the dragged edge: $sizes_before"
press_ok
wait_window "$chooser" "$mark"
save_as "$home/second"
wait_file "$home/second.tif" "$mark"
read -r w2 h2 x2 y2 < <(check_export "$home/second.tif")
echo "second export: $w2 x $h2 from ($x2, $y2)"
[ $((w2 - w1)) -ge 98 ] && [ $((w2 - w1)) -le 102 ] || fail "the second export is $w2 wide, the first $w1: not wider by the drag"
[ "$h2" -eq "$h1" ] && [ "$x2" -eq "$x1" ] && [ "$y2" -eq "$y1" ] || fail "the drag moved more than the right edge"

# --- 3. A large export, cancelled.
mark=$(event_mark)
rc=$(second_launch "$home/big.tif")
[ "$rc" -eq 0 ] || fail "the second launch with big.tif ended with status $rc"
wait_document "$home/big.tif" "$mark"
wait_view "$doc_name" "$mark"
mark=$(event_mark)
crop_tool
drag $((area_x + area_w / 2 - 100)) $((area_y + area_h / 2 - 100)) $((area_x + area_w / 2 + 100)) $((area_y + area_h / 2 + 100))
wait_window "$options" "$mark"
# The crop toggle off: the whole level.
crop_toggle="Crop output (Use mouse to adjust)"
click_entry "$options" button "$crop_toggle" "^et"
wait_entry "$options" button "$crop_toggle" "^e[^t]*$"
press_ok
wait_window "$chooser" "$mark"
save_as "$home/big-export"
wait_window "Exporting..." "$mark"
click_entry "Exporting..." button Cancel
wait_window_closed "Exporting..." "$mark"
export_done "$mark"
[ ! -e "$home/big-export.tif" ] || fail "a cancelled export left $home/big-export.tif"
# The export's temporary is hidden, named after the target and its writer.
ls -A "$home" | grep -q '^\.big-export\.tif\.tmp-' &&
  fail "a cancelled export left a temporary file: $(ls -A "$home" | grep '^\.big-export\.tif\.tmp-')"

quit_viewer
echo "ok"
