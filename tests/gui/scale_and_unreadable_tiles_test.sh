#!/usr/bin/env bash
# What the screen says about a slide, in the real window under openbox:
# - the zoom label of a pyramid that vips wrote with its default resolution
#   (an image tool's, no microscope's) reads the zoom in percent, the status
#   bar the percent alone and File Properties has no magnification; the same
#   file with its resolution set to 101600 pixels per inch (0.25 microns, a
#   40x scan) reads 40X times the zoom in the label and in the status bar,
#   and File Properties shows "Magnification 40X";
# - a pyramid two of whose tiles of the level on screen are damaged (their
#   bytes zeroed) shows those two tiles as a plain grey hatch, once their
#   reads have been given up, and the picture elsewhere: the middle of the
#   view equals vips's page, the other tiles show no hatch;
# - the magnifier lens over one of them, whose finer tiles are damaged too,
#   shows nothing but the hatch;
# - Ctrl+C puts what the view shows on the clipboard: read back by xclip,
#   the hatched tiles are the screen's pixels and the rest is vips's page;
# - a copy that cannot be made (the image dragged out of the view) says why
#   in an alert titled "Error" and leaves nothing on the clipboard, not the
#   picture copied before;
# - a slide whose level the overview and filmstrip picture are made from
#   has a damaged tile: the picture comes, that tile's part hatched in the
#   overview and in the filmstrip row, the rest the slide.
# With SHOTS=folder the screenshots of the hatch are written there as well.
set -u
viewer=$1
closer=$2
tool=$3
search=$4
source "$(dirname "$0")/viewer_test_lib.sh"
source "$(dirname "$0")/command_test_lib.sh"

require_tools vips vipsheader tiffset tesseract python3 import convert identify xdotool xclip
own_display_and_home
start_openbox
start_viewer
wait_main_window
wait_event "splash-gone" >/dev/null || fail "the splash did not go"
xdotool mousemove 0 0
wait_entry "$main_title" document-panel "*"
panel_w=$entry_w; panel_h=$entry_h

# 2400 x 1800 of colour noise: level 1 (1200 x 900) fits the panel whole
# while level 0 does not fit at 66 %, so a slide opens on level 1 at 100 %
# (50 % of the full resolution).
[ 1200 -le "$panel_w" ] && [ 900 -le "$panel_h" ] && { [ 1584 -ge "$panel_w" ] || [ 1188 -ge "$panel_h" ]; } ||
  fail "premise: a panel of $panel_w x $panel_h does not start the slides on level 1 at 100 %"
make_pyramid() {   # name compression [tile size]
  vips gaussnoise "$home/$1-n.v" 2400 1800 --mean 128 --sigma 50 &&
  vips linear "$home/$1-n.v" "$home/$1-c.v" '1 0.8 0.6' '0 20 40' --uchar &&
  vips tiffsave "$home/$1-c.v" "$home/$1.tif" --tile --pyramid --compression "$2" --tile-width "${3:-256}" --tile-height "${3:-256}" &&
  vips copy "$home/$1.tif[page=1]" "$home/$1-1.ppm" >"$home/vips.log" 2>&1 || fail "vips could not write $1: $(cat "$home/vips.log")"
  rm -f "$home/$1-n.v" "$home/$1-c.v"
}

open_in_viewer() {   # path: opened by a second launch; sets doc_name
  local mark rc
  mark=$(event_mark)
  rc=$(second_launch "$1")
  [ "$rc" -eq 0 ] || fail "the launch with $1 ended with status $rc"
  wait_document "$1" "$mark"
  open_mark=$mark
}

# --- The zoom label: in percent without a scale, in X with one.
make_pyramid plain jpeg
# The premise: vips wrote a resolution, and it is no microscope's (a pixel
# of more than 10 microns).
xres=$(vipsheader -f xres "$home/plain.tif")   # pixels per millimetre
python3 -c "import sys; sys.exit(0 if 0 < float('$xres') and 1000 / float('$xres') > 10 else 1)" ||
  fail "premise: vips's default resolution ($xres pixels per mm) is a slide's scale"
cp "$home/plain.tif" "$home/scaled.tif"
for tag in 282 283; do tiffset -s "$tag" 101600 "$home/scaled.tif" || fail "tiffset could not set tag $tag"; done
tiffset -s 296 2 "$home/scaled.tif" || fail "tiffset could not set the unit"

# The text of a part of a screenshot, enlarged for the reader. One thread:
# the reader's own threads make it many times slower on a busy machine.
read_text() {   # screenshot x y w h [whitelist]
  convert "$1" -crop "$4x$5+$2+$3" +repage -resize 400% png:- |
    if [ -n "${6:-}" ]; then OMP_THREAD_LIMIT=1 tesseract - - --psm 7 -c tessedit_char_whitelist="$6" 2>/dev/null
    else OMP_THREAD_LIMIT=1 tesseract - - --psm 6 2>/dev/null; fi
}
label_reads() {   # screenshot: the label at the visible area's corner
  label=$(read_text "$1" "$area_x" "$area_y" 60 20 "0123456789.X%" | tr -d ' \n')
  [ "$label" = "$expected_label" ]
}
bar_reads() {   # screenshot: the status bar, the pointer off the view (no readout)
  bar=$(read_text "$1" "$bar_x" "$bar_y" "$bar_w" "$bar_h" "0123456789.X%()" | tr -d ' \n')
  [ "$bar" = "$expected_bar" ]
}
properties_read() {   # screenshot: the File Properties window's rows
  properties=$(read_text "$1" "$props_x" "$props_y" "$props_w" "$props_h")
  [ "$(printf '%s\n' "$properties" | grep -c -E '^(File Name|DPI) ')" -eq 2 ] || return 1
  if [ -n "$expected_magnification" ]; then
    printf '%s\n' "$properties" | grep -q -E "^Magnification +$expected_magnification\$"
  else
    ! printf '%s\n' "$properties" | grep -q Magnification
  fi
}
wait_entry "$main_title" status-bar "*"
bar_x=$entry_x; bar_y=$entry_y; bar_w=$entry_w; bar_h=$entry_h
for slide in plain scaled; do
  open_in_viewer "$home/$slide.tif"
  wait_view "$doc_name" "$open_mark" " level=1 zoom=100 .* percent=50 name="
  if [ "$slide" = plain ]; then
    expected_label="50.00%"; expected_bar="50%"; expected_magnification=""
  else
    expected_label="20.00X"; expected_bar="50%(20X)"; expected_magnification="40X"
  fi
  screen_until "label-$slide" label_reads || fail "the zoom label of $slide.tif reads '$label' at 50 %, not $expected_label"
  screen_until "bar-$slide" bar_reads || fail "the status bar of $slide.tif reads '$bar' at 50 %, not $expected_bar"
  mark=$(event_mark)
  choose_menu File "File Properties"
  wait_window "File Properties" "$mark"
  read -r props_x props_y props_w props_h _ < <(find_entry "File Properties" window "File Properties")
  screen_until "properties-$slide" properties_read ||
    fail "File Properties of $slide.tif shows ${expected_magnification:-no} magnification: $properties"
  mark=$(event_mark)
  click_entry "File Properties" button OK
  wait_window_closed "File Properties" "$mark"
  echo "$slide.tif: the zoom label reads $label at 50 %, the status bar $bar, File Properties ${expected_magnification:-no} magnification"
done

# Zeroes the bytes of tiles (column,row) of a page of a classic TIFF.
damage_tiles() {   # file page tile...
python3 - "$@" <<'EOF' || fail "the tiles of $1 could not be damaged"
import struct, sys
path, directory, tiles = sys.argv[1], int(sys.argv[2]), [tuple(map(int, t.split(","))) for t in sys.argv[3:]]
data = bytearray(open(path, "rb").read())
assert data[:4] == b"II*\0", "not a classic little-endian TIFF"
offset = struct.unpack_from("<I", data, 4)[0]
for _ in range(directory):
    offset = struct.unpack_from("<I", data, offset + 2 + 12 * struct.unpack_from("<H", data, offset)[0])[0]
entries = {}
for i in range(struct.unpack_from("<H", data, offset)[0]):
    tag, kind, count, value = struct.unpack_from("<HHII", data, offset + 2 + 12 * i)
    entries[tag] = (kind, count, value)
def values(tag):
    kind, count, value = entries[tag]
    size = 2 if kind == 3 else 4
    at = offset + 2 + 12 * list(entries).index(tag) + 8 if count * size <= 4 else value
    return struct.unpack_from("<" + ("H" if kind == 3 else "I") * count, data, at)
width, tile_width = values(256)[0], values(322)[0]
across = (width + tile_width - 1) // tile_width
offsets, counts = values(324), values(325)
for x, y in tiles:
    index = x + y * across
    data[offsets[index]:offsets[index] + counts[index]] = bytes(counts[index])
open(path, "wb").write(data)
EOF
}

# --- Damaged tiles: (3, 0) and (0, 2) of level 1, their bytes zeroed, and
# for the lens the four tiles of level 0 under (3, 0).
make_pyramid damaged lzw
damage_tiles "$home/damaged.tif" 1 3,0 0,2
damage_tiles "$home/damaged.tif" 0 6,0 7,0 6,1 7,1

open_in_viewer "$home/damaged.tif"
# The view settles with the two tiles given up.
wait_view "$doc_name" "$open_mark" " level=1 zoom=100 .* percent=50 unreadable=2 name="

hatch_fill="#DCDCDC"; hatch_line="#A0A0A0"
# The colours of a w x h part of a screenshot, one "#RRGGBB" a line.
colours_in() {   # screenshot x y w h
  convert "$1" -crop "$4x$5+$2+$3" +repage -unique-colors -depth 8 txt:- | sed -n 's/.*\(#[0-9A-F]\{6\}\).*/\1/p'
}
hatched() {   # screenshot x y w h: only the hatch's two colours, both of them
  [ "$(colours_in "$@" | sort | tr '\n' ' ')" = "$hatch_line $hatch_fill " ]
}
shows_hatch_and_picture() {
  middle_block_in "$1" "$home/damaged-1.ppm" || { why="the middle block occurs ${block_matches:-0} times in vips's page"; return 1; }
  # Where the page's (0, 0) is on the screen.
  page_x=$((area_x + area_w / 2 - 64 - block_x)); page_y=$((area_y + area_h / 2 - 64 - block_y))
  local ox=$page_x oy=$page_y x y w h
  for tile in 0,0 1,0 2,0 3,0 4,0 0,1 1,1 2,1 3,1 4,1 0,2 1,2 2,2 3,2 4,2 0,3 1,3 2,3 3,3 4,3; do
    x=${tile%,*}; y=${tile#*,}
    w=$(( x == 4 ? 1200 - 4 * 256 : 256 )); h=$(( y == 3 ? 900 - 3 * 256 : 256 ))
    if [ "$tile" = 3,0 ] || [ "$tile" = 0,2 ]; then
      # (less the image's 1-pixel frame, which runs over the edge tiles)
      hatched "$1" $((ox + 256 * x + 1)) $((oy + 256 * y + 1)) $((w - 2)) $((h - 2)) || { why="tile $tile is not hatched"; return 1; }
    else
      [ "$(colours_in "$1" $((ox + 256 * x)) $((oy + 256 * y)) "$w" "$h" | wc -l)" -gt 1000 ] ||
        { why="tile $tile does not show the picture"; return 1; }
    fi
  done
  # A larger part of the picture equals the page, pixel for pixel.
  convert "$1" -crop "600x200+$((ox + 300))+$((oy + 300))" +repage "$home/part.ppm"
  convert "$home/damaged-1.ppm" -crop "600x200+300+300" +repage "$home/part-ref.ppm"
  "$search" equal "$home/part.ppm" "$home/part-ref.ppm" >"$home/equal.log" ||
    { why="the picture differs from vips's page: $(cat "$home/equal.log")"; return 1; }
}
screen_until hatch shows_hatch_and_picture || fail "the damaged slide: $why"
[ -n "${SHOTS:-}" ] && convert "$shot" "$SHOTS/hatch.png"
echo "damaged.tif: tiles 3,0 and 0,2 hatched, the rest equal to vips's page"

# --- The lens, in the corner inside the scroll bars, over the middle of
# (3, 0): it shows level 0 there, whose tiles are damaged as well.
lens_x=$((area_x + area_w - 160)); lens_y=$((area_y + area_h - 128))
xdotool mousemove $((page_x + 3 * 256 + 128)) $((page_y + 128))
lens_hatched() {
  [ "$(colours_in "$1" "$lens_x" "$lens_y" 1 1)" = "#00FF00" ] || { why="no lens outline at ($lens_x, $lens_y)"; return 1; }
  hatched "$1" $((lens_x + 1)) $((lens_y + 1)) 158 126 ||
    { why="the lens shows $(colours_in "$1" $((lens_x + 1)) $((lens_y + 1)) 158 126 | wc -l) colours"; return 1; }
}
screen_until lens lens_hatched || fail "the lens over a damaged tile: $why"
[ -n "${SHOTS:-}" ] && convert "$shot" "$SHOTS/lens.png"
xdotool mousemove 0 0
echo "the lens over tile 3,0 shows the hatch"

# --- Ctrl+C: the copy holds what the view shows.
copy_view() {
  local mark
  mark=$(event_mark)
  press_keys_in "$main_title" ctrl+c
  wait_event "command 12289\$" "$mark" >/dev/null || fail "Ctrl+C was not performed"
}
paste() { timeout "$event_timeout" xclip -selection clipboard -t "$1" -o >"$2" 2>"$home/xclip.log"; }
copy_view
shoot copied
paste image/png "$home/copy.png" || fail "no image/png on the clipboard: $(cat "$home/xclip.log")"
convert "$home/copy.png" -alpha off "$home/copy.ppm"
read -r copy_w copy_h < <(identify -format "%w %h\n" "$home/copy.ppm")
# Where the copy starts in the page: its top-left block found there.
convert "$home/copy.ppm" -crop 128x128+0+0 +repage "$home/copy-corner.ppm"
found=$("$search" find "$home/damaged-1.ppm" "$home/copy-corner.ppm")
[ "$(echo "$found" | tail -n 1)" = "matches 1" ] ||
  fail "the copy's corner occurs $(echo "$found" | tail -n 1 | cut -d' ' -f2) times in vips's page"
read -r copy_x copy_y <<<"$(echo "$found" | head -n 1)"
echo "the copy: $copy_w x $copy_h from ($copy_x, $copy_y) of the page"
for tile in 3,0 0,2; do
  x=${tile%,*}; y=${tile#*,}
  # The tile less the 1-pixel frame the view draws over the image's edges.
  tx=$((256 * x + 1)); ty=$((256 * y + 1)); tw=254; th=254
  [ "$tx" -ge "$copy_x" ] && [ "$ty" -ge "$copy_y" ] && [ $((tx + tw)) -le $((copy_x + copy_w)) ] &&
    [ $((ty + th)) -le $((copy_y + copy_h)) ] || fail "premise: tile $tile is not wholly in the copy"
  hatched "$home/copy.ppm" $((tx - copy_x)) $((ty - copy_y)) "$tw" "$th" || fail "tile $tile of the copy is not the hatch"
  convert "$home/copy.ppm" -crop "${tw}x$th+$((tx - copy_x))+$((ty - copy_y))" +repage "$home/copy-tile.ppm"
  convert "$shot" -crop "${tw}x$th+$((page_x + tx))+$((page_y + ty))" +repage "$home/screen-tile.ppm"
  "$search" equal "$home/copy-tile.ppm" "$home/screen-tile.ppm" >"$home/equal.log" ||
    fail "tile $tile of the copy differs from the screen: $(cat "$home/equal.log")"
done
convert "$home/copy.ppm" -crop "600x200+$((300 - copy_x))+$((300 - copy_y))" +repage "$home/copy-part.ppm"
convert "$home/damaged-1.ppm" -crop "600x200+300+300" +repage "$home/copy-part-ref.ppm"
"$search" equal "$home/copy-part.ppm" "$home/copy-part-ref.ppm" >"$home/equal.log" ||
  fail "the copy's picture differs from vips's page: $(cat "$home/equal.log")"
echo "the copy holds tiles 3,0 and 0,2 as the screen shows them, the rest as vips's page"

# --- A copy that cannot be made: the image dragged out of the view (two
# drags to the right, between the zoom slider and the lens), then Ctrl+C.
drag_right() {
  local y=$((area_y + area_h / 2)) x0=$((area_x + 40)) x1=$((area_x + area_w - 200)) i
  xdotool mousemove "$x0" "$y" mousedown 1
  for i in 1 2 3 4 5 6 7 8; do
    sleep 0.05   # lets the move go out as its own event
    xdotool mousemove $((x0 + (x1 - x0) * i / 8)) "$y"
  done
  sleep 0.05
  xdotool mouseup 1
}
drag_right
drag_right
xdotool mousemove 0 0
no_image_in_view() {   # the middle of the view shows none of the noise
  [ "$(colours_in "$1" $((area_x + 200)) $((area_y + 150)) $((area_w - 400)) $((area_h - 300)) | wc -l)" -le 2 ]
}
screen_until dragged-out no_image_in_view || fail "the image is still in the view after two drags"
# (The command is told done once its alert has gone.)
mark=$(event_mark)
press_keys_in "$main_title" ctrl+c
wait_window "Error" "$mark"
wait_entry "Error" window "Error"
alert_says_why() {
  alert_text=$(convert "$1" -crop "${entry_w}x$entry_h+$entry_x+$entry_y" +repage -resize 300% png:- |
               tesseract - - --psm 6 2>/dev/null | tr '\n' ' ')
  [[ ${alert_text,,} == *"to the clipboard"* ]] && [[ ${alert_text,,} == *"no part of the image"* ]]
}
screen_until alert alert_says_why || fail "the alert reads '$alert_text'"
paste TARGETS "$home/targets" && fail "the clipboard still offers $(tr '\n' ' ' <"$home/targets") after a copy that failed"
echo "a copy that cannot be made: the alert reads '$alert_text'; the clipboard offers nothing"
mark=$(event_mark)
press_keys_in "Error" Return
wait_window_closed "Error" "$mark"
wait_event "command 12289\$" "$mark" >/dev/null || fail "the failed copy was not told done after its alert"

# --- The overview and the filmstrip picture of a slide whose level 3 (300
# x 225 in 64-pixel tiles, 5 x 4) they are made from has a damaged tile
# (1, 1): previewed at 160 x 120, that tile is 34..68 across and down.
make_pyramid thumbs lzw 64
damage_tiles "$home/thumbs.tif" 3 1,1
open_in_viewer "$home/thumbs.tif"
wait_event "preview-done grid=5x4 .* unreadable=1\$" "$open_mark" >/dev/null ||
  fail "the picture's level of thumbs.tif was not read whole with one tile given up"
wait_event "filmstrip-picture thumbs\.tif\$" "$open_mark" >/dev/null || fail "the filmstrip row of thumbs.tif never got its picture"
wait_view "$doc_name" "$open_mark"
overview_of() {   # document name: the overview after its view in the layout
  local kind x y w h state text ours=""
  while read -r kind x y w h state text; do
    if [ "$kind" = view ]; then
      if [ "$text" = "$1" ]; then ours=1; else ours=""; fi
    fi
    if [ -n "$ours" ] && [ "$kind" = overview ]; then
      ov_x=$x; ov_y=$y; ov_w=$w; ov_h=$h
      return 0
    fi
  done < <(layout_entries "$main_title")
  return 1
}
wait_until overview_of "$doc_name" || fail "no overview in the layout of $doc_name"
[ "$ov_w" = 160 ] && [ "$ov_h" = 120 ] || fail "the overview is $ov_w x $ov_h, not 160 x 120"
wait_entry "$main_title" filmstrip "*"
# The fourth row: its picture centred, above the 24-pixel caption.
row_x=$((entry_x + (entry_w - 160) / 2)); row_y=$((entry_y + 3 * 184 + (184 - 120 - 24) / 2))
pictures_hatched() {
  local where name x y
  for where in "overview $ov_x $ov_y" "filmstrip $row_x $row_y"; do
    read -r name x y <<<"$where"
    hatched "$1" $((x + 37)) $((y + 37)) 28 28 || { why="the $name's picture at ($x, $y) is not hatched at 37..64"; return 1; }
    [ "$(colours_in "$1" $((x + 90)) $((y + 60)) 60 50 | wc -l)" -gt 20 ] ||
      { why="the $name's picture at ($x, $y) shows no slide at 90..149, 60..109"; return 1; }
  done
}
screen_until pictures pictures_hatched || fail "$why"
[ -n "${SHOTS:-}" ] && convert "$shot" "$SHOTS/pictures.png"
echo "thumbs.tif: the overview and the filmstrip picture came with tile 1,1 of level 3 hatched"

quit_viewer
echo "ok"

