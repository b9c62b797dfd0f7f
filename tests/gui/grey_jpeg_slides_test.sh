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

for t in vips import convert xwininfo xdotool; do
  command -v "$t" >/dev/null || { [ "${CI:-}" = true ] && { echo "FAIL: $t is not installed"; exit 1; }; echo "SKIP: $t is not installed"; exit 77; }
done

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
find_window "$splash_title" 100 >/dev/null || fail "no splash window"
wait_gone "$splash_title" 150 || fail "the splash did not go"
main=$(find_window "$main_title" 100) || fail "no main window"
wait_maximised "$main" 50 || fail "the main window is not maximised"
xdotool mousemove 0 0
window_geometry "$main"
document_area
# The start rule sees the document panel: the document area and its tab bar.
panel_w=$doc_w; panel_h=$((doc_h + 30))
[ 1200 -le "$panel_w" ] && [ 900 -le "$panel_h" ] && { [ 1584 -ge "$panel_w" ] || [ 1188 -ge "$panel_h" ]; } ||
  fail "premise: a panel of $panel_w x $panel_h does not start the slides on level 1 at 100 %"

# A block of the middle and a larger one around it, against a reference.
compare_middle() {   # reference what
  find_middle_block "$shot" "$1" "$2"
  local cx=$((doc_x + doc_w / 2)) cy=$((doc_y + doc_h / 2)) rx=$((block_x + 64 - 300)) ry=$((block_y + 64 - 200))
  [ "$rx" -ge 0 ] && [ "$ry" -ge 0 ] || fail "$2: the 600 x 400 block at ($rx, $ry) leaves the page"
  convert "$shot" -crop "600x400+$((cx - 300))+$((cy - 200))" +repage "$home/large.ppm"
  convert "$1" -crop "600x400+$rx+$ry" +repage "$home/large-ref.ppm"
  "$search" equal "$home/large.ppm" "$home/large-ref.ppm" >"$home/equal.log" ||
    fail "$2: the 600 x 400 block differs from vips's page: $(cat "$home/equal.log")"
  echo "$2: the middle block at ($block_x, $block_y) of vips's page 1; 600 x 400 around it equal"
}

# --- 1. The grey JPEG pyramid.
mark=$(event_mark)
read -r rc _ < <(second_launch "$home/grey.tif")
[ "$rc" -eq 0 ] || fail "the launch with grey.tif ended with status $rc"
wait_event "view-complete $home/grey.tif level=[0-9]+ .* percent=50 name=.*" "$mark" >/dev/null ||
  fail "the grey JPEG slide was never drawn at 50 % (events: $(tail -n 5 "$events" | tr '\n' ';'))"
xdotool mousemove 0 0
settled_screenshot grey
compare_middle "$home/grey-1.ppm" "grey JPEG pyramid"

# The filmstrip's row shows the slide in grey tones, not a white box (its
# caption's antialiased letters give a few hundred at most).
greys=$(convert "$shot" -crop "150x200+$((wx + 6))+$((wy + 24 + 64))" +repage \
        -fx "(abs(r-g) < 0.002 && abs(g-b) < 0.002 && r > 0.1 && r < 0.9) ? 1 : 0" -format "%[fx:round(mean*w*h)]" info:)
echo "filmstrip: $greys grey pixels"
[ "$greys" -gt 3000 ] || fail "the filmstrip row of the grey slide is not grey ($greys grey pixels)"

# --- 2. Three grey JPEG pyramids as one colour picture.
# File > Open from separate RGB: a press on the menu bar's title opens the
# popup (a window named "menu"); then keys: Open, Close File (on, with a
# document open), the command.
open_menu() {   # title x, then keys
  local x=$1 popup="" attempt
  shift
  for attempt in 1 2 3; do
    xdotool mousemove "$x" $((wy + 11)) mousedown 1
    popup=$(find_window "menu" 20)
    xdotool mouseup 1
    if [ -n "$popup" ]; then
      sleep 0.3
      [ "$(count_windows "menu")" -gt 0 ] && break
    fi
    popup=""
    xdotool key Escape
    sleep 1
  done
  [ -n "$popup" ] || fail "the menu at x $x did not open"
  for k in "$@"; do xdotool key "$k"; sleep 0.3; done
}

choose_file() {   # title path
  local chooser cx cy cw ch
  chooser=$(find_window "$1" 100) || fail "no '$1' chooser"
  wait_mapped "$chooser" 50 || fail "the '$1' chooser was never mapped"
  sleep 0.5
  read -r cx cy cw ch < <(xwininfo -id "$chooser" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
                                                     /^ *Width/ {w=$NF} /^ *Height/ {h=$NF} END {print x, y, w, h}')
  xdotool mousemove $((cx + cw / 2)) $((cy + ch - 63)) click 1
  sleep 0.2
  xdotool key --clearmodifiers ctrl+a
  xdotool type --delay 20 "$2"
  sleep 0.2
  xdotool mousemove $((cx + cw - 56)) $((cy + ch - 24)) click 1
  wait_gone "$1" 50 || fail "the '$1' chooser did not close"
}

mark=$(event_mark)
open_menu $((wx + 24)) Down Down Down Return
choose_file "Choose Red Channel" "$home/r.tif"
choose_file "Choose Green Channel" "$home/g.tif"
choose_file "Choose Blue Channel" "$home/b.tif"
wait_event "view-complete MultiChannel::.* level=[0-9]+ .* percent=50 name=.*" "$mark" >/dev/null ||
  fail "the merged grey JPEG slides were never drawn at 50 % (events: $(tail -n 5 "$events" | tr '\n' ';'))"
[ "$(count_windows "Bad File Format")" -eq 0 ] || fail "the three files were refused"
xdotool mousemove 0 0
settled_screenshot merged
compare_middle "$home/rgb-1.ppm" "three grey JPEG pyramids"

"$closer" "$main" || fail "could not send the close request"
wait_exit "$viewer_pid" 200
[ "$exit_status" = 0 ] || fail "the viewer ended with status $exit_status"
echo "ok"
