#!/usr/bin/env bash
# Grey slides with JPEG tiles in the real window, under openbox, against the
# pages vips decodes from the same files:
#  1. a grey JPEG pyramid written by vips (one sample, min-is-black) opens on
#     its level 1 at 100 %: the middle of the document area occurs exactly
#     once in vips's page 1, a larger block around it equals the page there,
#     and the filmstrip shows the slide in grey, not white;
#  2. three grey JPEG pyramids (the bands of one colour picture) opened with
#     File > Open from separate RGB show the colour picture that vips's three
#     pages joined give, pixel for pixel.
# Each comparison waits for the viewer's "view-complete" line of that view at
# 50 % (level 1 at 100 %), then for the screen to settle.
set -u
viewer=$1
closer=$2
tool=$3
search=$4
source "$(dirname "$0")/viewer_test_lib.sh"
source "$(dirname "$0")/command_test_lib.sh"

require_tools vips vipsheader import convert xwininfo xdotool
own_display_and_home
start_openbox

# --- The slides: 2400 x 1800, whose level 1 fits the document area of the
# 1600 x 1200 screen whole while level 0 does not fit even at 66 %.
(
  cd "$home" || exit 1
  # Grey: noise over a gradient, so that every block of the page is unique.
  vips gaussnoise n.v 2400 1800 --mean 0 --sigma 40 && vips xyz xy.v 2400 1800 &&
  vips extract_band xy.v x.v 0 && vips linear x.v g.v 0.05 60 && vips add g.v n.v s.v &&
  vips cast s.v grey.v uchar &&
  vips tiffsave grey.v grey.tif --tile --pyramid --compression jpeg --Q 85 --tile-width 256 --tile-height 256 &&
  vips copy "grey.tif[page=1]" p1.v && vips bandjoin "p1.v p1.v p1.v" p1rgb.v && vips copy p1rgb.v grey-1.ppm &&
  # Colour: three bands of different noise, each saved as a grey JPEG pyramid.
  for band in r g b; do
    vips gaussnoise "n$band.v" 2400 1800 --mean 128 --sigma 50 && vips cast "n$band.v" "$band.v" uchar &&
    vips tiffsave "$band.v" "$band.tif" --tile --pyramid --compression jpeg --Q 85 --tile-width 256 --tile-height 256 &&
    vips copy "$band.tif[page=1]" "$band-1.v" || exit 1
  done &&
  # (Joined grey bands stay grey to vips until told they are colour.)
  vips bandjoin "r-1.v g-1.v b-1.v" j-1.v && vips copy j-1.v rgb-1.v --interpretation srgb && vips copy rgb-1.v rgb-1.ppm &&
  rm -f ./*.v
) >"$home/vips.log" 2>&1 || fail "vips could not make the slides: $(cat "$home/vips.log")"
[ "$(vipsheader -f bands "$home/grey.tif")" = 1 ] || fail "premise: grey.tif is not one band"


start_viewer
wait_main_window
wait_event "splash-gone" >/dev/null || fail "the splash did not go"
xdotool mousemove 0 0
# The start rule sees the document panel (the document area and its tab bar).
wait_entry "$main_title" document-panel "*"
panel_w=$entry_w; panel_h=$entry_h
[ 1200 -le "$panel_w" ] && [ 900 -le "$panel_h" ] && { [ 1584 -ge "$panel_w" ] || [ 1188 -ge "$panel_h" ]; } ||
  fail "premise: a panel of $panel_w x $panel_h does not start the slides on level 1 at 100 %"

# A block of the visible area's middle found once in a reference, and a
# larger block around it equal to the reference there.
middle_equal() {   # ppm reference
  middle_block_in "$1" "$2" || { compare_error="the middle block occurs ${block_matches:-0} times in $(basename "$2")"; return 1; }
  local cx=$((area_x + area_w / 2)) cy=$((area_y + area_h / 2)) rx=$((block_x + 64 - 300)) ry=$((block_y + 64 - 200))
  [ "$rx" -ge 0 ] && [ "$ry" -ge 0 ] || { compare_error="the 600 x 400 block at ($rx, $ry) leaves the page"; return 1; }
  convert "$1" -crop "600x400+$((cx - 300))+$((cy - 200))" +repage "$home/large.ppm"
  convert "$2" -crop "600x400+$rx+$ry" +repage "$home/large-ref.ppm"
  "$search" equal "$home/large.ppm" "$home/large-ref.ppm" >"$home/equal.log" ||
    { compare_error="the 600 x 400 block differs from vips's page: $(cat "$home/equal.log")"; return 1; }
}

view_state() { sed 's/^[0-9]* //; s/ screen=[^ ]*//' <<<"$1"; }

# Waits for a document's view drawn at 50 % (level 1 at 100 %) where the
# window shows it, then reads the screen until its middle is the
# reference's (the view's newest line still the one waited for).
compare_middle() {   # name mark reference what
  local line
  wait_view "$1" "$2" " percent=50 name="
  line=$view_line
  shows_reference() { view_is_there "$cm_name" "$cm_mark" " percent=50 name=" && middle_equal "$1" "$cm_reference"; }
  cm_name=$1; cm_mark=$2; cm_reference=$3
  screen_until "$(echo "$4" | tr ' ' '-')" shows_reference || fail "$4: $compare_error"
  # What the view shows is still what was waited for (the line less its
  # time and the window's place on the screen).
  wait_view "$1" "$2" " percent=50 name="
  [ "$(view_state "$view_line")" = "$(view_state "$line")" ] || fail "$4: the view changed after it was drawn: $view_line"
  echo "$4: the middle block at ($block_x, $block_y) of vips's page 1; 600 x 400 around it equal"
}

# --- 1. The grey JPEG pyramid.
mark=$(event_mark)
rc=$(second_launch "$home/grey.tif")
[ "$rc" -eq 0 ] || fail "the launch with grey.tif ended with status $rc"
wait_document "$home/grey.tif" "$mark"
compare_middle "$doc_name" "$mark" "$home/grey-1.ppm" "grey JPEG pyramid"

# The filmstrip's row shows the slide in grey tones, not a white box (its
# caption's antialiased letters give a few hundred at most).
wait_event "filmstrip-picture grey\.tif\$" "$mark" >/dev/null || fail "the grey slide's filmstrip picture was never made"
wait_entry "$main_title" filmstrip "*"
strip="${entry_w}x${entry_h}+$entry_x+$entry_y"
greys_in_strip() {
  greys=$(convert "$1" -crop "$strip" +repage \
          -fx "(abs(r-g) < 0.002 && abs(g-b) < 0.002 && r > 0.1 && r < 0.9) ? 1 : 0" -format "%[fx:round(mean*w*h)]" info:)
  [ "$greys" -gt 3000 ]
}
screen_until filmstrip greys_in_strip || fail "the filmstrip row of the grey slide is not grey ($greys grey pixels)"
echo "filmstrip: $greys grey pixels"

# --- 2. Three grey JPEG pyramids as one colour picture, from File > Open
# from separate RGB: each chooser by its title, the name typed into its
# name box (its one text box), then its Open button.
choose_file() {   # title path mark
  wait_window "$1" "$3"
  type_in_name_box "$1" "$2"
  chosen_mark=$(event_mark)
  click_entry "$1" button Open
  wait_window_closed "$1" "$chosen_mark"
}

mark=$(event_mark)
choose_menu File "Open from separate RGB"
choose_file "Choose Red Channel" "$home/r.tif" "$mark"
choose_file "Choose Green Channel" "$home/g.tif" "$chosen_mark"
choose_file "Choose Blue Channel" "$home/b.tif" "$chosen_mark"
line=$(wait_event "document-opened MultiChannel::.* name=.*|window-shown Bad File Format" "$mark") ||
  fail "the three grey JPEG slides did not open"
[[ $line == *" document-opened "* ]] || fail "the three files were refused"
xdotool mousemove 0 0
compare_middle "${line#* name=}" "$mark" "$home/rgb-1.ppm" "three grey JPEG pyramids"

quit_viewer
echo "ok"
