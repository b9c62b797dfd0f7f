#!/usr/bin/env bash
# Ctrl+C in the real window, read back by xclip:
# - with no document open, a clipboard that xclip owns is left as it is;
# - with cmu-1-small-region.svs open (a ".tif" link, by a second launch) and
#   shown at 100 % of its level in a document area of about 1400 x 1000, the
#   clipboard offers image/png and image/bmp; both read back as the same
#   pixels, equal to vips's crop of OpenSlide's rendering of the region the
#   view shows (found by its top-left block); the picture is far larger than
#   one X request, so it goes out in pieces (INCR);
# - two copies leave the same owner window ("Clipboard");
# - turned once (Rotate Right), the copy equals vips's crop of the rendering
#   turned by vips (rot d90);
# - when xclip takes the clipboard the viewer lets go, and the next Ctrl+C
#   takes it back with the view's pixels.
set -u
viewer=$1
closer=$2
tool=$3
search=$4
owner_tool=$5
slides=$6
source "$(dirname "$0")/viewer_test_lib.sh"
source "$(dirname "$0")/command_test_lib.sh"

if [ ! -f "$slides/cmu-1-small-region.svs" ]; then
  echo "SKIP: the real slides are absent ($slides)"
  exit 77
fi
for t in xclip openslide-write-png vips import convert identify xwininfo; do
  command -v "$t" >/dev/null || { echo "SKIP: $t is not installed"; exit 77; }
done

own_display_and_home
start_openbox
start_viewer
main=$(find_window "$main_title" 100) || fail "no main window"
wait_gone "$splash_title" 150 || fail "the splash did not go"
wait_maximised "$main" 50 || fail "the main window is not maximised"
xdotool mousemove 0 0
window_geometry "$main"

owner() { "$owner_tool"; }
paste() { timeout 30 xclip -selection clipboard -t "$1" -o >"$2" 2>"$home/xclip.log"; }
copy() {
  press_key_in "$main" ctrl+c
  xdotool mousemove 0 0
  sleep 0.5
}

# --- No document: xclip's clipboard stays xclip's.
echo "kept by xclip" | xclip -i -selection clipboard
sleep 0.3
held=$(owner)
[ "$held" != 0x0 ] || fail "xclip did not take the clipboard"
copy
[ "$(owner)" = "$held" ] || fail "Ctrl+C with no document took the clipboard: $(owner), was $held"
[ "$(xclip -selection clipboard -o)" = "kept by xclip" ] || fail "the text xclip holds changed"

# --- The slide, at 100 % of its one level.
ln -s "$slides/cmu-1-small-region.svs" "$home/cmu-1-small-region.tif"
read -r rc took < <(second_launch "$home/cmu-1-small-region.tif")
[ "$rc" -eq 0 ] || fail "the second launch ended with status $rc"
sleep 1
[ "$(count_windows "Error opening file")" -eq 0 ] || fail "the slide did not open"
window_geometry "$main"
document_area

openslide-write-png "$slides/cmu-1-small-region.svs" 0 0 0 2220 2967 "$home/level.png" || fail "openslide-write-png failed"
convert "$home/level.png" -alpha off "$home/level.ppm"
vips rot "$home/level.ppm" "$home/turned.v" d90 || fail "vips rot failed"
vips copy "$home/turned.v" "$home/turned.png" && convert "$home/turned.png" -alpha off "$home/turned.ppm"

# Zoom In until the screen's middle is the level at 100 %.
at_full=0
for step in $(seq 0 8); do
  settled_screenshot "zoom-$step"
  cx=$((doc_x + doc_w / 2)); cy=$((doc_y + doc_h / 2))
  convert "$shot" -crop "128x128+$((cx - 64))+$((cy - 64))" +repage "$home/block.ppm"
  if [ "$("$search" find "$home/level.ppm" "$home/block.ppm" | tail -n 1)" = "matches 1" ]; then
    at_full=1
    break
  fi
  click_toolbar_button 8192
done
[ "$at_full" = 1 ] || fail "no Zoom In showed the level at 100 %"
echo "the level at 100 % after $step clicks on Zoom In"

# The copy read back in both forms, checked against the reference: the
# picture's top-left block is found in it, and the crop there is equal.
check_copy() {
  local name=$1 reference=$2
  paste TARGETS "$home/$name.targets" || fail "$name: no TARGETS: $(cat "$home/xclip.log")"
  grep -qx image/png "$home/$name.targets" && grep -qx image/bmp "$home/$name.targets" ||
    fail "$name: the targets are $(tr '\n' ' ' <"$home/$name.targets")"
  paste image/bmp "$home/$name.bmp" || fail "$name: no image/bmp: $(cat "$home/xclip.log")"
  paste image/png "$home/$name.png" || fail "$name: no image/png: $(cat "$home/xclip.log")"
  local bytes width height
  bytes=$(stat -c %s "$home/$name.bmp")
  [ "$bytes" -gt 262144 ] || fail "$name: a picture of $bytes bytes needs no INCR; the view is too small"
  read -r width height < <(identify -format "%w %h\n" "$home/$name.bmp")
  echo "$name: $width x $height, $bytes bytes as BMP"
  [ "$width" -ge 1200 ] && [ "$height" -ge 800 ] || fail "$name: the copy is only $width x $height"
  convert "$home/$name.bmp" -alpha off "$home/$name-bmp.ppm"
  convert "$home/$name.png" -alpha off "$home/$name-png.ppm"
  "$search" equal "$home/$name-bmp.ppm" "$home/$name-png.ppm" >"$home/equal.log" ||
    fail "$name: the PNG and the BMP differ: $(cat "$home/equal.log")"

  convert "$home/$name-bmp.ppm" -crop 128x128+0+0 +repage "$home/corner.ppm"
  local found x y
  found=$("$search" find "$reference" "$home/corner.ppm")
  [ "$(echo "$found" | tail -n 1)" = "matches 1" ] ||
    fail "$name: the copy's corner occurs $(echo "$found" | tail -n 1 | cut -d' ' -f2) times in the reference"
  read -r x y <<<"$(echo "$found" | head -n 1)"
  vips crop "$reference" "$home/$name-ref.v" "$x" "$y" "$width" "$height" || fail "$name: vips crop failed"
  vips copy "$home/$name-ref.v" "$home/$name-ref.png" && convert "$home/$name-ref.png" -alpha off "$home/$name-ref.ppm"
  "$search" equal "$home/$name-bmp.ppm" "$home/$name-ref.ppm" >"$home/equal.log" ||
    fail "$name: the copy differs from vips's crop at ($x, $y): $(cat "$home/equal.log")"
}

copy
first=$(owner)
[[ $first == *" Clipboard" ]] || fail "after Ctrl+C the clipboard's owner is '$first'"
check_copy "rotation 0" "$home/level.ppm"

# A second copy: the same owner window.
copy
[ "$(owner)" = "$first" ] || fail "a second copy changed the owner: $(owner), was $first"

click_toolbar_button 4130
settled_screenshot turned
copy
[ "$(owner)" = "$first" ] || fail "the copy after turning changed the owner"
check_copy "rotation 1" "$home/turned.ppm"

# xclip takes the clipboard: the viewer lets go; the next copy takes it back.
echo "taken" | xclip -i -selection clipboard
sleep 0.3
taken=$(owner)
[ "$taken" != "$first" ] || fail "xclip did not take the clipboard"
[ "$(xclip -selection clipboard -o)" = "taken" ] || fail "xclip's text is not served"
copy
[ "$(owner)" = "$first" ] || fail "the copy after xclip took the clipboard: owner $(owner), expected $first"
check_copy "taken back" "$home/turned.ppm"

"$closer" "$main" || fail "could not send the close request"
wait_exit "$viewer_pid" 200
[ "$exit_status" = 0 ] || fail "the viewer ended with status $exit_status"
[ "$(owner)" = 0x0 ] || fail "the clipboard is still owned after quitting: $(owner)"
echo "ok"
