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

require_tools vips import convert
own_display_and_home
start_openbox

# Noise in 32-pixel tiles: the dialog samples the 2000 x 2000 level, 4096
# tiles, which takes it many seconds, on a busy machine more than the test
# needs to picture it.
fixture="$home/levels.tif"
vips gaussnoise "$home/n.v" 2000 2000 --mean 128 --sigma 30 &&
  vips linear "$home/n.v" "$home/c.v" '0.8 0.6 0.9' '20 40 10' --uchar &&
  vips tiffsave "$home/c.v" "$fixture" --tile --pyramid --compression lzw --tile-width 32 --tile-height 32 ||
  fail "vips could not write the fixture"
rm -f "$home/n.v" "$home/c.v"

dialog_title="Adjust Image Levels"
start_viewer "$fixture"
wait_main_window
wait_document "$fixture"
xdotool mousemove 0 0
# The overview shows the filmstrip row's picture: the view is whole once
# that is made and the view is drawn.
wait_event "filmstrip-picture levels\.tif\$" >/dev/null || fail "the slide's picture was never made"
wait_view "$doc_name"
# The splash lies over the middle of the view (where the dialog will be)
# for its 4 s, which may end after the view is drawn: the pixels the test
# starts from are the view's alone.
wait_window_closed "$splash_title"

# A part of the visible area the centred dialog leaves free.
view_part() { convert "$1" -crop "400x300+$((area_x + 20))+$((area_y + 20))" +repage "$2"; }
# The magnifier lens in the view's bottom-right corner shows the pixels
# around wherever the pointer last crossed the view, and the zoom slider's
# knob in the top-left corner is drawn at a fractional place that may move
# by a fraction of a pixel when the view announces a change: both are
# blanked; the levels change the picture, not them.
whole_view() {
  convert "$1" -crop "${area_w}x${area_h}+$area_x+$area_y" +repage -fill black \
    -draw "rectangle $((area_w - 200)),$((area_h - 160)) $area_w,$area_h" -draw "rectangle 0,0 60,260" "$2"
}
same_pixels() { cmp -s <(convert "$1" rgb:-) <(convert "$2" rgb:-); }

screen_steady start whole_view || fail "the view never stood still"
cp "$steady" "$home/start.ppm"
view_part "$shot_ppm" "$home/start-part.ppm"

# The dialog from its toolbar button; its first picture (the dialog's part
# of the screen alone, to be quick) is taken as soon as the viewer tells it
# is shown and drawn, while it samples: the viewer's layout of the dialog
# shows the progress bar and Auto disabled until after that picture.
# Drawn: the bottom-left corner of the picture is the light look's even
# background, not what lay there before.
dialog_drawn() {
  local lo hi
  read -r lo hi < <(convert "$1" -crop "32x4+4+$((win_h - 8))" +repage -colorspace Gray \
    -format "%[fx:round(minima*255)] %[fx:round(maxima*255)]" info:)
  [ "$lo" = "$hi" ] && [ "$lo" -ge 200 ]
}
open_dialog() {
  local mark shown first_enabled taken start=$SECONDS
  mark=$(event_mark)
  press_toolbar_button 28672
  wait_event "window-shown $(literal "$dialog_title")\$" "$mark" >/dev/null || fail "no window '$dialog_title' was shown"
  read -r win_x win_y win_w win_h _ < <(find_entry "$dialog_title" window "$dialog_title")
  dialog_first="$home/dialog-first.png"
  while :; do
    import -window root -crop "${win_w}x${win_h}+${win_x}+${win_y}" +repage "$dialog_first" || fail "no screenshot"
    taken=$(viewer_clock_ms)
    dialog_drawn "$dialog_first" && break
    (( SECONDS - start >= event_timeout )) && fail "the dialog was never drawn at ($win_x, $win_y)"
  done
  # The picture holds the dialog where the X server has it.
  wait_window "$dialog_title" "$mark"
  [ "$(x_geometry "$window")" = "$win_x $win_y $win_w $win_h viewable" ] ||
    fail "the dialog pictured at $win_x $win_y $win_w $win_h is at $(x_geometry "$window")"
  shown=$(wait_event "layout $(literal "$dialog_title")\|" "$mark")
  sampling_seen=0
  local auto_disabled='\|button [0-9 ]+ d Auto\|'
  if [[ $shown =~ $auto_disabled && $shown == *"|progress "* ]]; then
    first_enabled=$(lines_after "$mark" | grep -m 1 -E "^[0-9]+ layout $(literal "$dialog_title")\|.*\|button [0-9 ]+ e[a-z]* Auto\|")
    [ -z "$first_enabled" ] || [ "$(event_time "$first_enabled")" -gt "$taken" ] && sampling_seen=1
  fi
}
# The sampling has ended once the bar is gone and Auto is enabled.
sampling_done() { ! entry_there "$dialog_title" progress "*" && entry_there "$dialog_title" button Auto "^e"; }
wait_sampling() {
  wait_until sampling_done || fail "the sampling did not end (the dialog's layout: $(layout_entries "$dialog_title" | tr '\n' '|'))"
}

auto_changes_the_view() {
  local mark
  mark=$(event_mark)
  click_entry "$dialog_title" button Auto
  xdotool mousemove 0 0
  wait_view "$doc_name" "$mark"
  differs_from_start() { view_part "$1" "$home/auto-part.ppm"; ! same_pixels "$home/auto-part.ppm" "$home/start-part.ppm"; }
  screen_until "auto-$1" differs_from_start || fail "$1: Auto did not change the view"
}

# The dialog closed and the view drawn again without the preview: the
# screen as at the start.
expect_start_again() {
  local mark=$2
  wait_window_closed "$dialog_title" "$mark"
  as_at_start() { whole_view "$1" "$home/now.ppm"; same_pixels "$home/now.ppm" "$home/start.ppm"; }
  screen_until "$1" as_at_start || fail "$1 did not give back the view's pixels"
}

# --- First run: the progress bar, then Auto enabled; Auto, then Cancel.
open_dialog
[ "$sampling_seen" = 1 ] || fail "no progress bar (and Auto not disabled) when the dialog opened and was pictured"
bg=$(pixel "$dialog_first" 4 $((win_h - 4)))
wait_entry "$dialog_title" button Auto
auto_before=$(ink "$dialog_first" $((entry_x - win_x)) $((entry_y - win_y)) "$bg" "$entry_w" "$entry_h")
wait_sampling
enabled_drawn() { auto_after=$(ink "$1" "$entry_x" "$entry_y" "$bg" "$entry_w" "$entry_h"); [ $((100 * auto_before / auto_after)) -le 80 ]; }
screen_until sampled enabled_drawn || fail "Auto is not drawn enabled after the sampling ($auto_before while sampling, $auto_after afterwards)"
echo "Auto: $auto_before while sampling, $auto_after afterwards"
auto_changes_the_view "first run"
mark=$(event_mark)
click_entry "$dialog_title" button Cancel
expect_start_again "Cancel" "$mark"

# --- Second run: Auto, then the dialog's close button.
open_dialog
wait_sampling
auto_changes_the_view "second run"
mark=$(event_mark)
click_entry "$dialog_title" button close
expect_start_again "the close button" "$mark"

# --- Third run: Auto, then OK.
open_dialog
wait_sampling
auto_changes_the_view "third run"
mark=$(event_mark)
click_entry "$dialog_title" button OK
wait_window_closed "$dialog_title" "$mark"
xdotool mousemove 0 0
screen_steady adjusted whole_view || fail "the view never stood still after OK"
cp "$steady" "$home/adjusted.ppm"
same_pixels "$home/adjusted.ppm" "$home/start.ppm" && fail "OK did not keep the adjustment"

# File > Close File, then the file again.
mark=$(event_mark)
choose_menu File "Close File"
wait_event "document-closed $(literal "$fixture") " "$mark" >/dev/null || fail "File > Close File left the document open"
grep -q 'name="Filter:AAF8278D-3551-40AA-BDE1-4D6BCB346BE6"' "$home/.config/Quenlar/"*.xml ||
  fail "no levels state in the image's settings file"

mark=$(event_mark)
rc=$(second_launch "$fixture")
[ "$rc" -eq 0 ] || fail "the second launch ended with status $rc"
wait_document "$fixture" "$mark"
xdotool mousemove 0 0
wait_view "$doc_name" "$mark"
# The overview fills in when the preview of the reopened slide is ready,
# which may be after the view itself is drawn.
as_adjusted() { whole_view "$1" "$home/reopened.ppm"; same_pixels "$home/reopened.ppm" "$home/adjusted.ppm"; }
screen_until reopened as_adjusted || fail "the adjustment is not back after reopening"

quit_viewer
echo "ok"
