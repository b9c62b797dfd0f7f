#!/usr/bin/env bash
# "Adjust Image Levels" in the real window, on an LZW pyramid written by
# vips: its toolbar button opens the dialog with its progress bar; when the
# sampling ends the bar is gone and "Auto" is drawn enabled; Auto changes the
# view's pixels; Cancel, and the dialog's close button, give the screen back
# exactly as it was before; OK keeps the change, and after the document is
# closed (File > Close File) and opened again (a second launch) the view
# shows it again, pixel for pixel.
set -u
viewer=$1
closer=$2
tool=$3
source "$(dirname "$0")/viewer_test_lib.sh"
source "$(dirname "$0")/command_test_lib.sh"

for t in vips import convert xwininfo; do
  command -v "$t" >/dev/null || { echo "SKIP: $t is not installed"; exit 77; }
done

own_display_and_home
start_openbox

# Noise in 64-pixel tiles: the dialog samples the 2000 x 2000 level, 1024
# tiles, which takes it a few seconds.
fixture="$home/levels.tif"
vips gaussnoise "$home/n.v" 2000 2000 --mean 128 --sigma 30 &&
  vips linear "$home/n.v" "$home/c.v" '0.8 0.6 0.9' '20 40 10' --uchar &&
  vips tiffsave "$home/c.v" "$fixture" --tile --pyramid --compression lzw --tile-width 64 --tile-height 64 ||
  fail "vips could not write the fixture"
rm -f "$home/n.v" "$home/c.v"

start_viewer "$fixture"
main=$(find_window "$main_title" 100) || fail "no main window"
wait_gone "$splash_title" 150 || fail "the splash did not go"
wait_maximised "$main" 50 || fail "the main window is not maximised"
xdotool mousemove 0 0
window_geometry "$main"
document_area

# A part of the document area the centred dialog leaves free.
view_part() { convert "$1" -crop "400x300+$((doc_x + 20))+$((doc_y + 20))" +repage "$2"; }
# The magnifier lens in the view's bottom-right corner shows the pixels
# around wherever the pointer last crossed the view, and the zoom slider's
# knob in the top-left corner is drawn at a fractional place that may move
# by a fraction of a pixel when the view announces a change: both are
# blanked; the levels change the picture, not them.
whole_view() {
  convert "$1" -crop "${doc_w}x${doc_h}+$doc_x+$doc_y" +repage -fill black \
    -draw "rectangle $((doc_w - 200)),$((doc_h - 160)) $doc_w,$doc_h" -draw "rectangle 0,0 60,260" "$2"
}
same_pixels() { cmp -s <(convert "$1" rgb:-) <(convert "$2" rgb:-); }

settled_screenshot start
whole_view "$shot" "$home/start.ppm"
view_part "$shot" "$home/start-part.ppm"

# The dialog's content (288 x 260) sits at the bottom of its window, inside
# a 1-pixel border, under the toolkit's title bar: sets dlg_x dlg_y (the
# content's corner) and the window's own corner and size.
open_dialog() {
  click_toolbar_button 28672
  dialog=$(find_window "Adjust Image Levels" 50) || fail "the levels button opened no dialog"
  import -window root "$home/dialog-first.png"
  read -r win_x win_y win_w win_h < <(xwininfo -id "$dialog" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
                                                              /^ *Width/ {w=$NF} /^ *Height/ {h=$NF} END {print x, y, w, h}')
  dlg_x=$((win_x + 1)); dlg_y=$((win_y + win_h - 1 - 260))
}

# Colours in a rectangle of a screenshot.
colours() { convert "$1" -crop "$2x$3+$4+$5" +repage -format "%k" info:; }

# Waits for the sampling to end: the progress bar's row (88, 200, 112 x 16)
# becomes one plain colour. Sets ended.
wait_sampling() {
  for i in $(seq 1 120); do
    import -window root "$home/dialog-$i.png"
    if [ "$(colours "$home/dialog-$i.png" 112 16 $((dlg_x + 88)) $((dlg_y + 200)))" = 1 ]; then
      ended="$home/dialog-$i.png"
      return 0
    fi
    sleep 0.25
  done
  fail "the sampling did not end within 30 s"
}

click_in_dialog() {
  xdotool mousemove $((dlg_x + $1)) $((dlg_y + $2)) click 1
  sleep 0.3
  xdotool mousemove 0 0
}

auto_changes_the_view() {
  click_in_dialog 218 28
  settled_screenshot "auto-$1"
  view_part "$shot" "$home/auto-part.ppm"
  same_pixels "$home/auto-part.ppm" "$home/start-part.ppm" && fail "$1: Auto did not change the view"
  return 0
}

expect_start_again() {
  settled_screenshot "$1"
  whole_view "$shot" "$home/now.ppm"
  same_pixels "$home/now.ppm" "$home/start.ppm" || fail "$1 did not give back the view's pixels"
}

# --- First run: the progress bar, then Auto enabled; Auto, then Cancel.
open_dialog
[ "$(colours "$home/dialog-first.png" 112 16 $((dlg_x + 88)) $((dlg_y + 200)))" -gt 1 ] ||
  fail "no progress bar when the dialog opened"
bg=$(pixel "$home/dialog-first.png" $((dlg_x + 150)) $((dlg_y + 250)))
auto_before=$(ink "$home/dialog-first.png" $((dlg_x + 186)) $((dlg_y + 16)) "$bg" 64 24)
wait_sampling
auto_after=$(ink "$ended" $((dlg_x + 186)) $((dlg_y + 16)) "$bg" 64 24)
echo "Auto: $auto_before while sampling, $auto_after afterwards"
[ $((100 * auto_before / auto_after)) -le 80 ] || fail "Auto is not drawn enabled after the sampling"
auto_changes_the_view "first run"
click_in_dialog 240 208
wait_gone "Adjust Image Levels" 50 || fail "Cancel did not close the dialog"
expect_start_again "Cancel"

# --- Second run: Auto, then the dialog's close button.
open_dialog
wait_sampling
auto_changes_the_view "second run"
xdotool mousemove $((win_x + win_w - 14)) $((win_y + 14)) click 1
xdotool mousemove 0 0
wait_gone "Adjust Image Levels" 50 || fail "the close button did not close the dialog"
expect_start_again "the close button"

# --- Third run: Auto, then OK.
open_dialog
wait_sampling
auto_changes_the_view "third run"
click_in_dialog 48 208
wait_gone "Adjust Image Levels" 50 || fail "OK did not close the dialog"
settled_screenshot adjusted
whole_view "$shot" "$home/adjusted.ppm"
same_pixels "$home/adjusted.ppm" "$home/start.ppm" && fail "OK did not keep the adjustment"

# File > Close File (the menu's second item), then the file again.
# The keys go to the menu once its window is there (a busy machine opens it
# late, and a click meeting the end of the dialog's modal state is dropped).
menu=""
for _ in 1 2 3; do
  xdotool mousemove $((wx + 20)) $((wy + 12)) click 1
  menu=$(find_window "menu" 20) && break
done
[ -n "$menu" ] || fail "the File menu did not open"
xdotool key Down Down Return
wait_gone "menu" 50 || fail "the File menu did not close"
xdotool mousemove 0 0
# A loaded machine may settle the screen before the close has run: read it
# again until the document area is empty (or 20 readings).
for i in $(seq 1 20); do
  settled_screenshot "closed-$i"
  convert "$shot" -crop "${doc_w}x${doc_h}+$doc_x+$doc_y" +repage "$home/closed.ppm"
  [ "$(colours "$home/closed.ppm" "$doc_w" "$doc_h" 0 0)" -le 2 ] && break
done
[ "$(colours "$home/closed.ppm" "$doc_w" "$doc_h" 0 0)" -le 2 ] || fail "File > Close File left the document open"
grep -q 'name="Filter:AAF8278D-3551-40AA-BDE1-4D6BCB346BE6"' "$home/.config/Quenlar/"*.xml ||
  fail "no levels state in the image's settings file"

read -r rc took < <(second_launch "$fixture")
[ "$rc" -eq 0 ] || fail "the second launch ended with status $rc"
xdotool mousemove 0 0
# The overview fills in when the preview of the reopened slide is ready,
# which may be after the view itself has settled.
back=""
for i in $(seq 1 20); do
  settled_screenshot "reopened-$i"
  whole_view "$shot" "$home/reopened.ppm"
  same_pixels "$home/reopened.ppm" "$home/adjusted.ppm" && { back=1; break; }
done
[ -n "$back" ] || fail "the adjustment is not back after reopening"

"$closer" "$main" || fail "could not send the close request"
wait_exit "$viewer_pid" 200
[ "$exit_status" = 0 ] || fail "the viewer ended with status $exit_status"
echo "ok"
