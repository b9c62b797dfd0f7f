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

require_slides "$slides/cmu-1-small-region.svs"
require_tools xclip openslide-write-png vips import convert identify

own_display_and_home
start_openbox
start_viewer
wait_main_window
xdotool mousemove 0 0

owner() { "$owner_tool"; }
paste() { timeout "$event_timeout" xclip -selection clipboard -t "$1" -o >"$2" 2>"$home/xclip.log"; }
# Ctrl+C, performed once the viewer says so (command 12289).
copy() {
  local mark
  mark=$(event_mark)
  press_keys_in "$main_title" ctrl+c
  wait_event "command 12289\$" "$mark" >/dev/null || fail "Ctrl+C was not performed"
}
owned_by() { [ "$(owner)" = "$1" ]; }
owned_by_another_than() { [ "$(owner)" != "$1" ]; }

# --- No document: xclip's clipboard stays xclip's.
echo "kept by xclip" | xclip -i -selection clipboard
wait_until owned_by_another_than 0x0 || fail "xclip did not take the clipboard"
held=$(owner)
# Ctrl+C with no document: the command is disabled. Ctrl+O after it is a
# fence: once its chooser is shown, Ctrl+C has been handled.
mark=$(event_mark)
press_keys_in "$main_title" ctrl+c ctrl+o
wait_window "Choose file to load" "$mark"
has_event "command 12289\$" "$mark" && fail "Ctrl+C copied with no document"
[ "$(owner)" = "$held" ] || fail "Ctrl+C with no document took the clipboard: $(owner), was $held"
[ "$(xclip -selection clipboard -o)" = "kept by xclip" ] || fail "the text xclip holds changed"
mark=$(event_mark)
press_keys_in "Choose file to load" Escape
wait_window_closed "Choose file to load" "$mark"

# --- The slide, at 100 % of its one level.
ln -s "$slides/cmu-1-small-region.svs" "$home/cmu-1-small-region.tif"
mark=$(event_mark)
rc=$(second_launch "$home/cmu-1-small-region.tif")
[ "$rc" -eq 0 ] || fail "the second launch ended with status $rc"
wait_document "$home/cmu-1-small-region.tif" "$mark"
wait_view "$doc_name"

openslide-write-png "$slides/cmu-1-small-region.svs" 0 0 0 2220 2967 "$home/level.png" || fail "openslide-write-png failed"
convert "$home/level.png" -alpha off "$home/level.ppm"
vips rot "$home/level.ppm" "$home/turned.v" d90 || fail "vips rot failed"
vips copy "$home/turned.v" "$home/turned.png" && convert "$home/turned.png" -alpha off "$home/turned.ppm"

# Zoom In until the view is at 100 % of the full resolution.
for step in $(seq 0 8); do
  [[ $view_line == *" level=0 zoom=100 "* ]] && break
  mark=$(event_mark)
  click_toolbar_button 8192
  wait_view "$doc_name" "$mark"
done
[[ $view_line == *" level=0 zoom=100 "* ]] || fail "no Zoom In showed the level at 100 %: $view_line"
in_level() { middle_block_in "$1" "$home/level.ppm"; }
screen_until level in_level || fail "at 100 % the view's middle occurs $block_matches times in the level"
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

mark=$(event_mark)
click_toolbar_button 4130
wait_view "$doc_name" "$mark" "rotation=1 "
copy
[ "$(owner)" = "$first" ] || fail "the copy after turning changed the owner"
check_copy "rotation 1" "$home/turned.ppm"

# xclip takes the clipboard: the viewer lets go; the next copy takes it back.
echo "taken" | xclip -i -selection clipboard
wait_until owned_by_another_than "$first" || fail "xclip did not take the clipboard"
[ "$(xclip -selection clipboard -o)" = "taken" ] || fail "xclip's text is not served"
copy
[ "$(owner)" = "$first" ] || fail "the copy after xclip took the clipboard: owner $(owner), expected $first"
check_copy "taken back" "$home/turned.ppm"

quit_viewer
[ "$(owner)" = 0x0 ] || fail "the clipboard is still owned after quitting: $(owner)"
echo "ok"
