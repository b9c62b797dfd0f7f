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

for t in vips vipsheader import convert xwininfo xdotool; do
  command -v "$t" >/dev/null || { echo "SKIP: $t is not installed"; exit 77; }
done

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
cat >"$home/.config/Quenlar/Mirabex.xml" <<EOF
<?xml version="1.0" encoding="UTF-8"?>

<PROPERTIES>
  <VALUE name="LastExportFormat" val="5"/>
  <VALUE name="LastSaveFolderPath" val="$home"/>
</PROPERTIES>
EOF

start_viewer "$slide"
find_window "$splash_title" 100 >/dev/null || fail "no splash window"
wait_gone "$splash_title" 150 || fail "the splash did not go"
main=$(find_window "$main_title" 100) || fail "no main window"
wait_maximised "$main" 50 || fail "the main window is not maximised"
xdotool mousemove 0 0
[ "$(count_windows "Error opening file")" -eq 0 ] ||
  { echo "SKIP: this build of the viewer does not open slides yet"; exit 77; }

# Screenshots until two in a row are equal.
settle() {
  local previous="" i
  for i in $(seq 1 60); do
    sleep 0.5
    import -window root "$home/shot.png" || fail "no screenshot"
    convert "$home/shot.png" rgb:"$home/shot.rgb"
    if [ -n "$previous" ] && cmp -s "$previous" "$home/shot.rgb"; then return 0; fi
    cp "$home/shot.rgb" "$home/previous.rgb"
    previous="$home/previous.rgb"
  done
  fail "the screen did not settle within 30 s"
}

# The image coordinates a screen pixel shows (from the last screenshot).
decode_screen() {
  local r g b
  read -r r g b < <(od -An -tu1 -j $(( ($2 * 1600 + $1) * 3 )) -N3 "$home/shot.rgb")
  echo "$(( r + (b & 7) * 256 )) $(( g + (b >> 3) * 256 ))"
}

# The image coordinates the first pixel of an export shows.
decode_file() {
  vips extract_area "$1" "$home/first.v" 0 0 1 1 && vips rawsave "$home/first.v" "$home/first.raw" || return 1
  local r g b
  read -r r g b < <(od -An -tu1 -N3 "$home/first.raw")
  echo "$(( r + (b & 7) * 256 )) $(( g + (b >> 3) * 256 ))"
}

settle
read -r wx wy ww wh < <(xwininfo -id "$main" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
                                                  /^ *Width/ {w=$NF} /^ *Height/ {h=$NF} END {print x, y, w, h}')
# Where image pixel (0, 0) is on the screen, from the middle of the window;
# a second point must agree (the view is at 100 %).
cx=$((wx + ww / 2)); cy=$((wy + wh / 2))
read -r ix iy < <(decode_screen "$cx" "$cy")
ox=$((cx - ix)); oy=$((cy - iy))
read -r jx jy < <(decode_screen $((cx + 37)) $((cy + 23)))
[ "$jx" -eq $((ix + 37)) ] && [ "$jy" -eq $((iy + 23)) ] ||
  fail "the view does not show the slide at 100 %: ($ix, $iy) at the middle, ($jx, $jy) 37, 23 further"
echo "image origin on the screen: ($ox, $oy)"

# The toolbar's fourth item is "Output Crop Tool": open image, a bar, copy,
# crop; buttons as wide as the 32-pixel bar, a bar a tenth of it, the
# toolbar 8 pixels into the content, under the 24-pixel menu bar.
crop_tool() { xdotool mousemove $((wx + 1 + 32 + 3 + 32 + 16)) $((wy + 24 + 8 + 16)) click 1; sleep 0.3; }

drag() {
  xdotool mousemove "$1" "$2" mousedown 1
  sleep 0.2
  xdotool mousemove $(( ($1 + $3) / 2 )) $(( ($2 + $4) / 2 ))
  sleep 0.1
  xdotool mousemove "$3" "$4"
  sleep 0.2
  xdotool mouseup 1
}

options_dialog() {
  local d
  d=$(find_window "File Output Options" 100) || fail "no 'File Output Options' dialog"
  wait_mapped "$d" 50 || fail "the options dialog was never mapped"
  read -r dx dy dw dh < <(xwininfo -id "$d" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
                                                  /^ *Width/ {w=$NF} /^ *Height/ {h=$NF} END {print x, y, w, h}')
  dialog=$d
}

# OK: 16 from the left, its bottom 8 + the 26-pixel title bar + 8 above
# the content's bottom (350 high), as the rows are laid out.
# A loaded machine may map the dialog before it takes clicks: the press is
# made again until the dialog goes or the save chooser comes.
press_ok() {
  for _ in 1 2 3; do
    xdotool mousemove $((dx + 16 + 30)) $((dy + 26 + 350 - 8 - 26 - 8 - 12)) click 1
    for _ in $(seq 1 $((30 * patience))); do
      [ "$(count_windows "File Output Options")" -eq 0 ] && return 0
      [ "$(count_windows "Choose file to save")" -gt 0 ] && return 0
      sleep 0.1
    done
  done
  fail "OK in the options dialog did nothing"
}

# The toolkit's chooser: a click into its "file:" box (63 pixels above its
# bottom edge), the name typed, a click on "Save" (bottom right).
save_as() {
  local chooser cx cy cw ch
  chooser=$(find_window "Choose file to save" 100) || fail "no 'Choose file to save' chooser"
  wait_mapped "$chooser" 50 || fail "the chooser was never mapped"
  sleep 0.5
  read -r cx cy cw ch < <(xwininfo -id "$chooser" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
                                                     /^ *Width/ {w=$NF} /^ *Height/ {h=$NF} END {print x, y, w, h}')
  xdotool mousemove $((cx + cw / 2)) $((cy + ch - 63)) click 1
  sleep 0.2
  xdotool key --clearmodifiers ctrl+a
  xdotool type --delay 20 "$1"
  sleep 0.2
  xdotool mousemove $((cx + cw - 56)) $((cy + ch - 24)) click 1
  wait_gone "Choose file to save" 50 || fail "the chooser did not close"
}

wait_file() {
  for _ in $(seq 1 200); do
    [ -f "$1" ] && [ "$(count_windows "Exporting...")" -eq 0 ] && return 0
    sleep 0.1
  done
  fail "no $1 after the export"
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
crop_tool
drag $((ox + 200)) $((oy + 150)) $((ox + 600)) $((oy + 450))
options_dialog
press_ok
save_as "$home/first"
wait_file "$home/first.tif"
read -r w1 h1 x1 y1 < <(check_export "$home/first.tif")
echo "first export: $w1 x $h1 from ($x1, $y1)"
[ "${x1}" -ge 198 ] && [ "$x1" -le 202 ] && [ "$y1" -ge 148 ] && [ "$y1" -le 152 ] &&
  [ "$w1" -ge 396 ] && [ "$w1" -le 404 ] || fail "the first export is not the drawn area"

# --- 2. Again from the File menu, the crop area kept; while the dialog is
# open, its right edge is dragged 100 pixels by its top right handle.
# File's fourth item (Open File, Close File, Open from separate RGB, Export
# to file...); the keys go to the menu once its window is there.
file_menu=""
for _ in 1 2 3; do
  xdotool mousemove $((wx + 20)) $((wy + 12)) click 1
  file_menu=$(find_window "menu" 20) && break
done
[ -n "$file_menu" ] || fail "the File menu did not open"
xdotool key Down Down Down Down Return
options_dialog
[ -n "${SHOTS:-}" ] && import -window root "$SHOTS/dialog-open.png"
drag $((ox + 600)) $((oy + 150)) $((ox + 700)) $((oy + 150))
sleep 0.3
[ -n "${SHOTS:-}" ] && import -window root "$SHOTS/edge-dragged.png"
press_ok
save_as "$home/second"
wait_file "$home/second.tif"
read -r w2 h2 x2 y2 < <(check_export "$home/second.tif")
echo "second export: $w2 x $h2 from ($x2, $y2)"
[ $((w2 - w1)) -ge 98 ] && [ $((w2 - w1)) -le 102 ] || fail "the second export is $w2 wide, the first $w1: not wider by the drag"
[ "$h2" -eq "$h1" ] && [ "$x2" -eq "$x1" ] && [ "$y2" -eq "$y1" ] || fail "the drag moved more than the right edge"

# --- 3. A large export, cancelled.
read -r rc took < <(second_launch "$home/big.tif")
[ "$rc" -eq 0 ] || fail "the second launch with big.tif ended with status $rc"
sleep 3
settle
crop_tool
drag $((wx + ww / 2 - 100)) $((wy + wh / 2 - 100)) $((wx + ww / 2 + 100)) $((wy + wh / 2 + 100))
options_dialog
# The crop toggle (the fourth row for the TIFF formats) off: the whole level.
xdotool mousemove $((dx + 16 + 10)) $((dy + 26 + 95 + 12)) click 1
sleep 0.2
press_ok
save_as "$home/big-export"
progress=$(find_window "Exporting..." 100) || fail "no 'Exporting...' window"
sleep 1
read -r px py pw ph < <(xwininfo -id "$progress" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
                                                       /^ *Width/ {w=$NF} /^ *Height/ {h=$NF} END {print x, y, w, h}')
xdotool mousemove $((px + pw / 2)) $((py + ph * 95 / 100 - 12)) click 1
wait_gone "Exporting..." 100 || fail "'Exporting...' did not close after Cancel"
sleep 0.5
[ ! -e "$home/big-export.tif" ] || fail "a cancelled export left $home/big-export.tif"
ls "$home" | grep -q '^qntmp' && fail "a cancelled export left a temporary file: $(ls "$home" | grep '^qntmp')"
[ "$(count_windows "Error")" -eq 0 ] || fail "a cancelled export showed an alert"

"$closer" "$main" || fail "could not send the close request"
wait_exit "$viewer_pid" 300
[ "$exit_status" = 0 ] || fail "the viewer ended with status $exit_status"
echo "ok"
