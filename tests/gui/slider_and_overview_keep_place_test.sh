#!/usr/bin/env bash
# The zoom slider and the overview take the view where the user asked, in the
# real window under openbox: a slide written by vips (an LZW pyramid of
# colour noise, 2400 x 1800, levels down to 150 x 112) opened on its level 1
# at 100 % (50 %), the lens hidden. Where the view stands is read from the
# viewer's "view-complete" lines: their middle is the full-resolution image
# point at the middle of the visible area.
#  slider:   the slider dragged to its top (300 %) and clicked at its bottom
#            (6.25 %, where the whole image fits the view) keeps the middle
#            image point, within a few pixels of the level shown; from a
#            start dragged off the image's middle at 6.25 % the top keeps
#            that point too, and the bottom stands the image in the middle.
#  overview: the view dragged wholly off the slide; one press on the
#            overview brings the pressed image point to the middle; a drag
#            on it then takes the middle to the point under the pointer
#            where it is released.
set -u
viewer=$1
closer=$2
tool=$3
mode=$4
source "$(dirname "$0")/viewer_test_lib.sh"
source "$(dirname "$0")/command_test_lib.sh"
probe="python3 $(dirname "$0")/screen_probe.py"

require_tools vips python3

own_display_and_home
start_openbox

(
  cd "$home" || exit 1
  for band in r g b; do vips gaussnoise "$band.v" 2400 1800 --mean 128 --sigma 50 || exit 1; done &&
  vips bandjoin "r.v g.v b.v" n.v && vips linear n.v c.v '1 0.8 0.6' '0 20 40' --uchar &&
  vips copy c.v s.v --interpretation srgb &&
  vips tiffsave s.v slide.tif --tile --pyramid --compression lzw --tile-width 256 --tile-height 256 &&
  rm -f ./*.v
) >"$home/vips.log" 2>&1 || fail "vips could not make the slide: $(cat "$home/vips.log")"

# The lens would cover the view's corner; the overview stays.
mkdir -p "$home/.config/Quenlar"
cat >"$home/.config/Quenlar/Mirabex.xml" <<EOF
<?xml version="1.0" encoding="UTF-8"?>

<PROPERTIES>
  <VALUE name="ShowMagnifier" val="0"/>
</PROPERTIES>
EOF

start_viewer "$home/slide.tif"
wait_main_window
xdotool mousemove 0 0
wait_document "$home/slide.tif"
slide=$doc_name
wait_view "$slide" 0 " percent=50 name="

# The middle image point of the view's newest line: "x y".
middle_of() { [[ $1 =~ \ middle=(-?[0-9]+),(-?[0-9]+)\  ]] && echo "${BASH_REMATCH[1]} ${BASH_REMATCH[2]}"; }
corner_of() { [[ $1 =~ \ at=(-?[0-9]+),(-?[0-9]+)\  ]] && echo "${BASH_REMATCH[1]} ${BASH_REMATCH[2]}"; }

# Whether the view's newest line (matching PATTERN, after MARK) has its
# middle within TOLERANCE full-resolution pixels of (x, y).
middle_near() {   # mark pattern x y tolerance
  local mx my
  view_is_there "$slide" "$1" "$2" || return 1
  read -r mx my < <(middle_of "$view_line") || return 1
  [ $((mx - $3)) -ge -"$5" ] && [ $((mx - $3)) -le "$5" ] && [ $((my - $4)) -ge -"$5" ] && [ $((my - $4)) -le "$5" ]
}

# Waits for the view drawn with PATTERN after MARK and its middle near
# (x, y); WHAT names the step in the messages.
expect_middle() {   # what mark pattern x y tolerance
  wait_until middle_near "$2" "$3" "$4" "$5" "$6" ||
    fail "$1: the middle of the view is not within $6 pixels of ($4, $5): ${view_line:-no view line}"
  echo "$1: middle at $(middle_of "$view_line" | tr ' ' ','), asked ($4, $5) within $6"
}

# A few pixels of the level shown: three of them, in full-resolution pixels.
few_pixels() { echo $((3 << ${view_level:-0})); }

# A drag of the view by (dx, dy) from its middle, in steps.
drag_view() {   # dx dy
  local x=$((area_x + area_w / 2)) y=$((area_y + area_h / 2)) i
  xdotool mousemove "$x" "$y" mousedown 1
  for i in 1 2 3 4 5 6 7 8 9 10; do
    sleep 0.03   # lets each move go out as its own event
    xdotool mousemove $((x + $1 * i / 10)) $((y + $2 * i / 10))
  done
  sleep 0.03
  xdotool mouseup 1
  xdotool mousemove 0 0
}

if [ "$mode" = slider ]; then
  wait_entry "$main_title" zoom-slider "*"
  slider_x=$entry_cx; slider_top=$entry_y; slider_bottom=$((entry_y + entry_h - 1)); slider_cy=$entry_cy

  # The thumb dragged from the middle of the track to past its top: one
  # zoom, at the release.
  slider_to_top() {
    local i
    xdotool mousemove "$slider_x" "$slider_cy" mousedown 1
    for i in 1 2 3 4 5 6; do
      sleep 0.03
      xdotool mousemove "$slider_x" $((slider_cy - (slider_cy - slider_top + 40) * i / 6))
    done
    sleep 0.03
    xdotool mouseup 1
    xdotool mousemove 0 0
  }
  slider_click_bottom() { xdotool mousemove "$slider_x" "$slider_bottom" click 1 mousemove 0 0; }

  read -r sx sy < <(middle_of "$view_line")
  echo "opened: middle at ($sx, $sy)"

  # 1. From the opened view: the top keeps its middle, so does the bottom
  # (there the image fits, and its middle is that middle).
  mark=$(event_mark)
  slider_to_top
  wait_view "$slide" "$mark" " level=0 zoom=300 .* percent=300 name="
  expect_middle "slider at its top" "$mark" " percent=300 name=" "$sx" "$sy" "$(few_pixels)"
  mark=$(event_mark)
  slider_click_bottom
  wait_view "$slide" "$mark" " percent=6.25 name="
  expect_middle "slider at its bottom" "$mark" " percent=6.25 name=" "$sx" "$sy" "$(few_pixels)"

  # 2. Dragged off the image's middle at 6.25 % (one screen pixel is 16
  # image pixels): the top keeps the new middle.
  read -r ax ay < <(corner_of "$view_line")
  read -r mx my < <(middle_of "$view_line")
  mark=$(event_mark)
  drag_view 40 30
  wait_view "$slide" "$mark" " at=$((ax - 40)),$((ay - 30)) .* percent=6.25 name="
  read -r px py < <(middle_of "$view_line")
  echo "dragged: middle at ($px, $py)"
  [ $((mx - px)) -ge 600 ] && [ $((my - py)) -ge 440 ] || fail "the drag did not move the middle by (640, 480): ($mx, $my) to ($px, $py)"
  mark=$(event_mark)
  slider_to_top
  wait_view "$slide" "$mark" " percent=300 name="
  expect_middle "slider at its top after the drag" "$mark" " percent=300 name=" "$px" "$py" "$(few_pixels)"

  # 3. And down again: the whole image fits, and stands in the middle.
  mark=$(event_mark)
  slider_click_bottom
  wait_view "$slide" "$mark" " percent=6.25 name="
  expect_middle "slider at its bottom after the drag" "$mark" " percent=6.25 name=" 1200 900 "$(few_pixels)"
elif [ "$mode" = overview ]; then
  wait_entry "$main_title" overview "*"
  ox=$entry_x; oy=$entry_y; ow=$entry_w; oh=$entry_h
  [ "$ow" = 160 ] && [ "$oh" -ge 119 ] && [ "$oh" -le 120 ] || fail "the overview is $ow x $oh, not 160 x 120"
  # The image point under an overview pixel: the middle of that pixel, 15
  # image pixels a side (the picture's height is rounded).
  under() { echo $(( ($1 * 2400 + 1200) / ow )) $(( ($2 * 2400 + 1200) / ow )); }
  tolerance=$((2400 / ow + 6))

  # The view dragged wholly off the slide, to the right and down (the
  # border is as large as the viewport): three strokes (the content's end
  # stops the last), then the visible area holds nothing of the slide below
  # the slider and the overview.
  for stroke in 1 2 3; do
    xdotool mousemove $((area_x + 100)) $((area_y + 280)) mousedown 1
    for i in 1 2 3 4 5 6 7 8 9 10; do
      sleep 0.03
      xdotool mousemove $((area_x + 100 + 70 * i)) $((area_y + 280 + 50 * i))
    done
    sleep 0.03
    xdotool mouseup 1
  done
  xdotool mousemove 0 0
  nothing_of_the_slide() {
    [ "$($probe nonwhite "$1" "$area_x" $((area_y + 260)) $((area_w - 20)) $((area_h - 280)))" -eq 0 ]
  }
  screen_until off nothing_of_the_slide || fail "the view was not dragged off the slide"
  cp "$shot_ppm" "$home/off.ppm"

  # One press: the pressed point at the middle, in the first state drawn.
  qx=48; qy=72
  read -r wx wy < <(under "$qx" "$qy")
  mark=$(event_mark)
  xdotool mousemove $((ox + qx)) $((oy + qy)) click 1 mousemove 0 0
  expect_middle "one press on the overview" "$mark" " percent=50 name=" "$wx" "$wy" "$tolerance"
  first=$(lines_after "$mark" | grep -m 1 -E "^[0-9]+ view-complete .* name=$(literal "$slide")\$")
  read -r fx fy < <(middle_of "$first")
  [ $((fx - wx)) -ge -"$tolerance" ] && [ $((fx - wx)) -le "$tolerance" ] && [ $((fy - wy)) -ge -"$tolerance" ] && [ $((fy - wy)) -le "$tolerance" ] ||
    fail "the first view drawn after the press has its middle at ($fx, $fy), not near ($wx, $wy)"

  # A drag on the overview: the middle follows the pointer to where it is
  # released.
  read -r wx wy < <(under 20 100)
  mark=$(event_mark)
  xdotool mousemove $((ox + 120)) $((oy + 30)) mousedown 1
  for i in 1 2 3 4 5 6 7 8 9 10; do
    sleep 0.03
    xdotool mousemove $((ox + 120 - 10 * i)) $((oy + 30 + 7 * i))
  done
  sleep 0.03
  xdotool mouseup 1
  xdotool mousemove 0 0
  expect_middle "a drag on the overview" "$mark" " percent=50 name=" "$wx" "$wy" "$tolerance"
else
  fail "unknown mode $mode"
fi

quit_viewer
echo "ok"
