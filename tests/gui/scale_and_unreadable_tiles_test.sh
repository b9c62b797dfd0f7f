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
#   view equals vips's page, the other tiles show no hatch.
# With SHOTS=folder the hatch's screenshot is written there as well.
set -u
viewer=$1
closer=$2
tool=$3
search=$4
source "$(dirname "$0")/viewer_test_lib.sh"
source "$(dirname "$0")/command_test_lib.sh"

require_tools vips vipsheader tiffset tesseract python3 import convert xdotool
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
make_pyramid() {   # name compression
  vips gaussnoise "$home/$1-n.v" 2400 1800 --mean 128 --sigma 50 &&
  vips linear "$home/$1-n.v" "$home/$1-c.v" '1 0.8 0.6' '0 20 40' --uchar &&
  vips tiffsave "$home/$1-c.v" "$home/$1.tif" --tile --pyramid --compression "$2" --tile-width 256 --tile-height 256 &&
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

# --- Damaged tiles: (3, 0) and (0, 2) of level 1, their bytes zeroed.
make_pyramid damaged lzw
python3 - "$home/damaged.tif" 1 3,0 0,2 <<'EOF' || fail "the tiles could not be damaged"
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
  local ox=$((area_x + area_w / 2 - 64 - block_x)) oy=$((area_y + area_h / 2 - 64 - block_y)) x y w h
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

quit_viewer
echo "ok"
