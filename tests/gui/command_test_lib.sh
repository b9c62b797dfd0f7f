# Shared by the window tests that work the viewer's commands: where the main
# window's toolbar buttons and document area are, screenshots that wait for
# the screen to settle, and the comparison of the document area's middle
# with an independent reader's rendering. Source it after viewer_test_lib.sh.

# The main window's client area on the screen: sets wx wy ww wh.
window_geometry() {
  read -r wx wy ww wh < <(xwininfo -id "$1" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
                                                   /^ *Width/ {w=$NF} /^ *Height/ {h=$NF} END {print x, y, w, h}')
}

# The toolbar's buttons are 32 x 32 and its separators 3 wide, in the
# default set's order; the toolbar starts 1 pixel in from the client's left
# edge and 8 below the menu bar (24 high).
toolbar_order=(4096 bar 12289 24836 bar 4128 4129 4133 28672 bar 8192 8193 bar 4131 4130 4132 bar
               24832 24833 24834 24835 12291)

# The top-left corner of a command's toolbar button on the screen: "x y".
toolbar_button() {
  local x=$((wx + 1))
  for item in "${toolbar_order[@]}"; do
    if [ "$item" = "$1" ]; then echo "$x $((wy + 24 + 8))"; return 0; fi
    if [ "$item" = bar ]; then x=$((x + 3)); else x=$((x + 32)); fi
  done
  return 1
}

click_toolbar_button() {
  local x y
  read -r x y < <(toolbar_button "$1") || fail "no toolbar button for command $1"
  xdotool mousemove $((x + 16)) $((y + 16)) click 1
  sleep 0.3
  xdotool mousemove 0 0
}

# The screen, once two screenshots in a row are equal (at most 30 s): sets shot.
settled_screenshot() {
  local previous="" name=$1
  for i in $(seq 1 60); do
    sleep 0.5
    import -window root "$home/$name-$i.png" || fail "no screenshot"
    if [ -n "$previous" ] && cmp -s <(convert "$previous" rgb:-) <(convert "$home/$name-$i.png" rgb:-); then
      shot="$home/$name-$i.png"
      return 0
    fi
    previous="$home/$name-$i.png"
  done
  fail "the screen did not settle within 30 s ($name)"
}

# How far a rectangle of a screenshot (32 x 32 unless a width and height
# follow) lies from a colour: the mean over its pixels and channels of the
# absolute difference, in millionths.
ink() {
  convert "$1" -crop "${5:-32}x${6:-32}+$2+$3" +repage \( +clone -fill "$4" -colorize 100 \) \
    -compose difference -composite -format "%[fx:round(mean*1000000)]" info:
}

# The colour of one pixel of a screenshot, as ImageMagick names it.
pixel() { convert "$1" -format "%[pixel:p{$2,$3}]" info:; }

# The document area of the main window (tabs layout, filmstrip shown): the
# client area less the menu bar (24), the toolbar and file label lines (64)
# above, the status bar (40) below, the filmstrip (169) on the left and the
# tab bar (30): sets doc_x doc_y doc_w doc_h.
document_area() {
  doc_x=$((wx + 169)); doc_y=$((wy + 24 + 64 + 30))
  doc_w=$((ww - 169)); doc_h=$((wh - 24 - 104 - 30))
}

# Finds the 128 x 128 block in the middle of the document area of a
# screenshot in a reference picture (PPM): sets block_x block_y to the one
# place it occurs, or fails.
find_middle_block() {
  local cx=$((doc_x + doc_w / 2)) cy=$((doc_y + doc_h / 2)) found
  convert "$1" -crop "128x128+$((cx - 64))+$((cy - 64))" +repage "$home/block.ppm"
  found=$("$search" find "$2" "$home/block.ppm")
  [ "$(echo "$found" | tail -n 1)" = "matches 1" ] ||
    fail "$3: the middle block occurs $(echo "$found" | tail -n 1 | cut -d' ' -f2) times in $(basename "$2")"
  read -r block_x block_y <<<"$(echo "$found" | head -n 1)"
}
