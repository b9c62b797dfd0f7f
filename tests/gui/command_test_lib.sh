# Shared by the window tests that work the viewer's commands: toolbar
# buttons found by their command in the window's layout, the document's
# visible area from the view's own report, pixels of screenshots, and the
# comparison of the visible area's middle with an independent reader's
# rendering. Source it after viewer_test_lib.sh.

# A click on a command's toolbar button, once it is enabled; waits until the
# command was performed.
click_toolbar_button() {   # command id
  local mark
  mark=$(event_mark)
  click_entry "$main_title" tool "$1"
  xdotool mousemove 0 0
  wait_event "command $1\$" "$mark" >/dev/null || fail "the toolbar button of command $1 did nothing"
}

# A click on a command's toolbar button that runs a dialog: its command is
# told done only when the dialog has closed.
press_toolbar_button() {   # command id
  click_entry "$main_title" tool "$1"
  xdotool mousemove 0 0
}

# The top-left corner and size of a command's toolbar button: sets tool_x
# tool_y tool_w tool_h (any state).
toolbar_button() {   # command id
  wait_entry "$main_title" tool "$1"
  tool_x=$entry_x; tool_y=$entry_y; tool_w=$entry_w; tool_h=$entry_h
}

# How far a rectangle of a screenshot lies from a colour: the mean over its
# pixels and channels of the absolute difference, in millionths.
ink() {   # picture x y colour w h
  convert "$1" -crop "$5x$6+$2+$3" +repage \( +clone -fill "$4" -colorize 100 \) \
    -compose difference -composite -format "%[fx:round(mean*1000000)]" info:
}

# The colour of one pixel of a screenshot, as ImageMagick names it.
pixel() { convert "$1" -format "%[pixel:p{$2,$3}]" info:; }

# Finds the 128 x 128 block in the middle of the view's visible area (from
# wait_view) of a screenshot in a reference picture (PPM): sets block_x
# block_y when it occurs exactly once there. Status 1 otherwise, with
# block_matches saying how often it occurs.
middle_block_in() {   # screenshot reference
  local cx=$((area_x + area_w / 2)) cy=$((area_y + area_h / 2)) found
  convert "$1" -crop "128x128+$((cx - 64))+$((cy - 64))" +repage "$home/block.ppm"
  found=$("$search" find "$2" "$home/block.ppm")
  block_matches=$(echo "$found" | tail -n 1 | cut -d' ' -f2)
  [ "$(echo "$found" | tail -n 1)" = "matches 1" ] || return 1
  read -r block_x block_y <<<"$(echo "$found" | head -n 1)"
}

# A slide of one flat colour, (200, 220, 240): an LZW pyramid of 256-pixel
# tiles written by vips, in the test's home.
flat_slide() {   # width height path
  (
    cd "$home" || exit 1
    vips black b.v "$1" "$2" --bands 3 && vips linear b.v c.v 1 '200 220 240' --uchar &&
      vips copy c.v s.v --interpretation srgb &&
      vips tiffsave s.v "$3" --tile --pyramid --compression lzw --tile-width 256 --tile-height 256 && rm -f ./*.v
  ) >"$home/vips.log" 2>&1 || fail "vips could not make the slide: $(cat "$home/vips.log")"
}
