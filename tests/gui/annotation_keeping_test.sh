#!/usr/bin/env bash
# No annotation is lost in the real window (openbox, xdotool), in one of three
# modes:
#   kept         another tool's annotation file, then a file whose regions
#                have NaN and 1e300 vertices: each goes through two sessions
#                (open, the notice of what is not shown answered, a rectangle
#                drawn, the main window closed, "Yes"); afterwards every
#                element of the original is still in the file, in its place,
#                byte for byte where this viewer did not change it (read by
#                python3's ElementTree, checked by xmllint).
#   two-viewers  two viewers (separate homes) on one slide: the one that read
#                first saves last; the newer file is kept as
#                slide.xml.changed-1, the user is told, and both files are
#                whole.
#   typed-label  a rectangle drawn and text typed at once, the window closed
#                with "Yes": the text is the region's "Text" in the file.
#   many-names   a session with a rectangle not yet saved is handed (by
#                second launches) a slide whose annotation file holds 65,536
#                different attribute names (the most a file may hold), then,
#                held to an address space of what it maps and 1.5 GiB more
#                (prlimit), one of 64 MiB of 2.3 million layers: the first is
#                read whole (the viewer tells how many bytes it read) and what
#                it does not show is told, the second is refused for want of
#                memory, naming the limit, before it is read whole; the
#                slides show either way; the session then closes, asking to
#                save its work and saving it, and the files are left as they
#                were.
#   many-regions a slide whose annotation file holds 100,000 small regions
#                labelled "cell N" in the viewer's own layout (a cell-level
#                set), half of them in one layer, the other half each in a
#                layer of its own (as tools that write every object as a
#                layer make them): the file is read whole, the regions are
#                drawn over the slide, the menus answer, and the viewer
#                closes without a question, leaving the file as it was.
# Every wait is for state: the viewer's event lines and window titles.
set -u
viewer=$1
closer=$2
tool=$3
slides=$4
fixtures=$5
mode=$6
source "$(dirname "$0")/viewer_test_lib.sh"
source "$(dirname "$0")/command_test_lib.sh"

require_slides "$slides/cmu-1-pyramid.tif"
require_tools python3 xmllint

own_display_and_home
start_openbox
ln -s "$slides/cmu-1-pyramid.tif" "$home/slide.tif"
annotations="$home/slide.xml"
rectangle_tool=24833

# A viewer of its own home ($1), its own runtime folder (so that it is not
# handed over to another viewer) and its own event lines ($2), which the
# waits read from now on; sets viewer_pid.
start_viewer_at() {
  local own=$1
  events=$2
  mkdir -p "$own/run" && chmod 700 "$own/run"
  : >"$events"
  (cd "$own" && HOME=$own XDG_CONFIG_HOME=$own/.config XDG_DATA_HOME=$own/.local/share \
     XDG_RUNTIME_DIR=$own/run KESTRIN_TEST_EVENTS=$events exec "$viewer" "$home/slide.tif") >>"$home/viewer.log" 2>&1 &
  viewer_pid=$!
  viewer_pids="${viewer_pids:-} $viewer_pid"
}

# The main window of this viewer process (two viewers' main windows have
# the same title and, maximised, the same place).
own_main() { x_search --all --pid "$viewer_pid" --name "^$(literal "$main_title")\$" | head -n 1; }
main_found() { main=$(own_main); [ -n "$main" ]; }

# Gives this viewer's main window the keyboard (and the top of the stack,
# where the clicks meant for it land), as its own event lines tell.
activate_main() {
  entry_there "$main_title" window "$main_title" f && return 0
  xdotool windowactivate --sync "$main" >/dev/null 2>&1 || xdotool windowfocus --sync "$main" >/dev/null 2>&1
  wait_until entry_there "$main_title" window "$main_title" f || fail "the main window never got the keyboard focus"
}

# Opens the slide in a viewer of home $1 with event lines $2; when $3 is
# given, the notice of elements not shown comes and is answered. Sets main,
# doc_name, and the centre of the view's visible area (cx, cy) once the
# view is drawn and the splash has gone.
open_slide() {
  local own=$1 lines=$2 notice=${3:-} mark
  start_viewer_at "$own" "$lines"
  if [ -n "$notice" ]; then
    wait_window "Annotations Not Shown"
    mark=$(event_mark)
    press_keys_in "Annotations Not Shown" Return
    wait_window_closed "Annotations Not Shown" "$mark"
  fi
  wait_document "$home/slide.tif"
  wait_event "window-shown $(literal "$main_title")\$" >/dev/null || fail "no main window was shown"
  wait_until main_found || fail "no main window of the viewer $viewer_pid"
  wait_until is_maximised "$main" || fail "the main window is not maximised: $(xprop -id "$main" _NET_WM_STATE)"
  wait_event "splash-gone" >/dev/null || fail "the splash did not go"
  wait_view "$doc_name"
  cx=$((area_x + area_w / 2)); cy=$((area_y + area_h / 2))
  activate_main
}

# A drag with the left button through the given screen points; the pauses
# only let each motion go out as its own event.
drag() {
  xdotool mousemove "$1" "$2" mousedown 1
  shift 2
  while [ $# -ge 2 ]; do
    sleep 0.05
    xdotool mousemove "$1" "$2"
    shift 2
  done
  sleep 0.05
  xdotool mouseup 1
}

# A rectangle in the view, $1 pixels right and $2 down of its middle, drawn
# with the tool armed from its toolbar button.
draw_rectangle() {
  local x=$((cx + $1)) y=$((cy + $2))
  activate_main
  click_toolbar_button "$rectangle_tool"
  drag "$x" "$y" $((x + 20)) $((y + 15)) $((x + 60)) $((y + 40)) $((x + 90)) $((y + 60))
}

# The new shape's label box in the view, holding the keyboard focus (and,
# when given, the text $1).
label_box_focused() {
  entries_of_kind "$main_title" text | awk -v t="${1-}" '
    { text = $0; sub(/^[^ ]+ [^ ]+ [^ ]+ [^ ]+ [^ ]+ ?/, "", text) }
    $5 ~ /f/ && (t == "" || text == t) { found = 1 }
    END { exit found ? 0 : 1 }'
}
wait_label_box() {   # [text]
  wait_until label_box_focused "${1-}" ||
    fail "no label box${1:+ reading '$1'} holds the keyboard after the drag: $(entries_of_kind "$main_title" text | tr '\n' ';')"
}

# Closes the main window, answers "Yes" to the unsaved-annotations question
# and any notice the save gives (its title in $1), and waits for the save
# and the end of the viewer.
close_saving() {
  local notice=${1:-} mark
  mark=$(event_mark)
  "$closer" "$main" || fail "could not send the close request"
  wait_window "Unsaved Annotations" "$mark"
  press_keys_in "Unsaved Annotations" Return    # Yes
  if [ -n "$notice" ]; then
    wait_window "$notice" "$mark"
    press_keys_in "$notice" Return
  fi
  wait_event "save-done $(literal "$annotations")\$" "$mark" >/dev/null || fail "the annotations were not saved"
  wait_exit "$viewer_pid"
  [ "$exit_status" = 0 ] || fail "the viewer ended with status $exit_status"
  local told
  told=$(lines_after "$mark" | grep -c -E "^[0-9]+ save-(done|failed) $(literal "$annotations")(\$|: )")
  [ "$told" -eq 1 ] || fail "one save was told $told times: $(lines_after "$mark" | grep -E '^[0-9]+ save-')"
}

well_formed() {
  xmllint --noout "$1" 2>"$home/xmllint.log" || fail "$1 is not well-formed: $(cat "$home/xmllint.log")"
}

case "$mode" in
many-regions)
  # Rings of 3 to 6 pixels about the middles of a 400 x 250 grid over the
  # slide (2220 x 2967), every one a region of its own labelled as tools
  # label cells; the first 50,000 in one layer, the others each in a layer
  # of its own.
  python3 - "$annotations" <<'EOF'
import math, random, sys
rnd = random.Random(3)
with open(sys.argv[1], "w", newline="") as f:
    w = f.write
    def start_layer(n):
        w('  <Annotation LineColor="65280" Id="%d" Name="" Visible="1" Selected="%d">\r\n' % (n, n == 1))
        w('    <Attributes>\r\n      <Attribute Name="Description" Value=""/>\r\n    </Attributes>\r\n')
        w('    <Regions>\r\n')
    def end_layer():
        w('    </Regions>\r\n  </Annotation>\r\n')
    w('<Annotations MicronsPerPixel="0.25">\r\n')
    n = 0
    for row in range(400):
        for column in range(250):
            n += 1
            layer_each = n > 50000
            if n == 1 or layer_each:
                start_layer(n)
            cx, cy = 4 + column * 8.8, 4 + row * 7.4
            r = rnd.uniform(3, 6)
            w('      <Region Id="%d" Type="0" Selected="0" Zoom="1" Text="cell %d" NegativeROA="0" Analyze="0">\r\n' % (n, n))
            w('        <Vertices>\r\n')
            for v in range(12):
                a = 2 * math.pi * v / 12
                w('          <Vertex X="%.3f" Y="%.3f"/>\r\n' % (cx + r * math.cos(a), cy + r * math.sin(a)))
            w('        </Vertices>\r\n        <Attributes/>\r\n      </Region>\r\n')
            if n == 50000 or layer_each:
                end_layer()
    w('</Annotations>\r\n')
EOF
  cp "$annotations" "$home/as-written.xml"
  size=$(stat -c %s "$annotations")
  open_slide "$home/session" "$home/events-session.log"
  read_line=$(wait_event "annotations-read $(literal "$annotations") ") || fail "the read of slide.xml never ended"
  echo "slide.xml ($size bytes): $read_line"
  [[ $read_line == *" outcome=read bytes=$size regions=100000" ]] || fail "slide.xml was not read whole: $read_line"

  # The menus answer; then the regions are on the screen, green over the
  # slide.
  mark=$(event_mark)
  click_entry "$main_title" menu-title File
  wait_event "menu-shown" "$mark" >/dev/null || fail "the File menu did not open"
  xdotool key Escape
  wait_view "$doc_name"
  green_drawn() {
    [ "$(python3 "$(dirname "$0")/screen_probe.py" count "$1" "$area_x" "$area_y" "$area_w" "$area_h" 0 255 0)" -ge 20000 ]
  }
  screen_until many-regions green_drawn || fail "the regions are not drawn over the slide (see $shot)"

  # Nothing changed: no question, and the file is as it was.
  mark=$(event_mark)
  "$closer" "$main" || fail "could not send the close request"
  wait_exit "$viewer_pid"
  [ "$exit_status" = 0 ] || fail "the viewer ended with status $exit_status"
  has_event "window-shown Unsaved Annotations" "$mark" && fail "the viewer asked to save annotations nobody changed"
  cmp -s "$annotations" "$home/as-written.xml" || fail "slide.xml was changed"
  ;;

many-names)
  require_slides "$slides/cmu-1-small-region.svs" "$slides/kidney-48-5.tif"
  require_tools prlimit
  # 65,536 names, and a file of 64 MiB of layers that are all alike.
  python3 - "$home/second.xml" "$home/third.xml" <<'EOF'
import sys
with open(sys.argv[1], "w") as f:
    f.write('<Annotations MicronsPerPixel="0.25">')
    f.write("".join('<X a%d="1"/>' % n for n in range(65536)))
    f.write("</Annotations>\n")
alike = '<Annotation Id="1" Name="n"/>'
with open(sys.argv[2], "w") as f:
    f.write("<Annotations>")
    f.write(alike * ((64 * 1024 * 1024 - 30) // len(alike)))
    f.write("</Annotations>\n")
EOF
  session=$home/session
  open_slide "$session" "$home/events-session.log"
  draw_rectangle -200 -120
  wait_label_box

  # Two other slides: the viewer shows a slide it has open again instead
  # of opening it twice.
  ln -s "$slides/cmu-1-small-region.svs" "$home/second.tif"
  ln -s "$slides/kidney-48-5.tif" "$home/third.tif"
  for case in "second read Annotations Not Shown" "third unreadable Annotation File Unreadable"; do
    read -r name outcome alert <<<"$case"
    if [ "$name" = third ]; then
      # The viewer may map 1.5 GiB more than it does now: far less than the
      # document of 2.3 million layers would take.
      mapped=$(awk '/^VmSize:/ { print $2 }' "/proc/$viewer_pid/status")
      [ -n "$mapped" ] || fail "the viewer's mapped size cannot be read"
      prlimit --pid "$viewer_pid" --as=$((mapped * 1024 + 1536 * 1024 * 1024)) ||
        fail "could not limit the viewer's address space"
    fi
    cp "$home/$name.xml" "$home/$name-as-written.xml"
    size=$(stat -c %s "$home/$name.xml")
    mark=$(event_mark)
    launched=$( (cd "$session" && HOME=$session XDG_CONFIG_HOME=$session/.config XDG_DATA_HOME=$session/.local/share \
      XDG_RUNTIME_DIR=$session/run timeout "$event_timeout" "$viewer" "$home/$name.tif") >>"$home/$name.log" 2>&1; echo $?)
    [ "$launched" = 0 ] || fail "the launch of $name.tif ended with status $launched: $(cat "$home/$name.log")"
    wait_event "annotations-reading $(literal "$home/$name.xml")\$" "$mark" >/dev/null || fail "$name.xml was never read"
    wait_document "$home/$name.tif" "$mark"
    read_line=$(wait_event "annotations-read $(literal "$home/$name.xml") " "$mark") || fail "the read of $name.xml never ended"
    echo "$name.xml ($size bytes): $read_line"
    if [ "$name" = third ]; then
      # Refused before the whole file was read.
      [[ $read_line =~ \ outcome=unreadable\ bytes=([0-9]+)\  ]] && [ "${BASH_REMATCH[1]}" -lt "$size" ] ||
        fail "$name.xml: not refused before its $size bytes were read: $read_line"
      why=$(wait_event "annotations-unreadable $(literal "$home/$name.xml") " "$mark") || fail "no reason was given for $name.xml"
      echo "$why"
      [[ $why == *" reason=not enough memory: reading it would take more than "*"address-space limit"* ]] ||
        fail "$name.xml was not refused for want of memory under the address-space limit: $why"
    else
      [[ $read_line == *" outcome=$outcome bytes=$size "* ]] || fail "$name.xml: not $outcome after reading its $size bytes: $read_line"
    fi
    wait_window "$alert" "$mark"
    press_keys_in "$alert" Return
    wait_window_closed "$alert" "$mark"
    wait_view "$doc_name"
  done

  close_saving
  for name in second third; do
    cmp -s "$home/$name.xml" "$home/$name-as-written.xml" || fail "$name.xml was changed"
    [ -z "$(ls "$home" | grep "^$name\.xml\.")" ] || fail "$name.xml was moved aside without a save: $(ls "$home")"
  done
  well_formed "$annotations"
  python3 - "$annotations" <<'EOF' || fail "the session's rectangle is not in slide.xml: $(cat "$annotations")"
import sys, xml.etree.ElementTree as ET
assert len(list(ET.parse(sys.argv[1]).getroot().iter("Region"))) == 1
EOF
  ;;

kept)
  for fixture in another-tool.xml bad-vertices.xml; do
    rm -f "$home"/slide.xml*
    cp "$fixtures/$fixture" "$annotations"
    for session in 1 2; do
      open_slide "$home/a$session-$fixture" "$home/events-$fixture-$session.log" yes
      draw_rectangle $((session * 40 - 200)) -120
      wait_label_box
      close_saving
    done
    well_formed "$annotations"
    python3 - "$fixtures/$fixture" "$annotations" <<'EOF' || fail "$fixture: not everything was kept: $(cat "$annotations")"
import sys, xml.etree.ElementTree as ET
original = ET.parse(sys.argv[1]).getroot()
saved = ET.parse(sys.argv[2]).getroot()

def canon(e):
    return (e.tag, list(e.attrib.items()), (e.text or "").strip(), [canon(c) for c in e])

# Every child of o is among the children of s, in the same order: untouched
# (equal to the byte, attribute order included), or a container this viewer
# added to (a layer, its regions) that kept its attributes and, in turn,
# every child of its own.
def kept_in(o, s):
    children = list(s)
    at = 0
    for child in o:
        while at < len(children):
            candidate = children[at]
            at += 1
            if canon(candidate) == canon(child):
                break
            if (candidate.tag == child.tag and child.attrib.items() <= candidate.attrib.items()
                    and kept_in(child, candidate)):
                break
        else:
            print("lost or changed:", ET.tostring(child, encoding="unicode")[:200])
            return False
    return True

assert original.attrib.items() <= saved.attrib.items(), "root attributes %r" % saved.attrib
assert kept_in(original, saved)
drawn = len(list(saved.iter("Region"))) - len(list(original.iter("Region")))
assert drawn == 2, "regions drawn: %d" % drawn
EOF
  done
  ;;

two-viewers)
  cp "$fixtures/one-region.xml" "$annotations"
  # The first viewer reads the file and keeps it open.
  open_slide "$home/first" "$home/events-first.log"
  first_pid=$viewer_pid
  first_main=$main
  first_events=$events
  first_doc=$doc_name
  # The second reads it later, draws and saves first.
  open_slide "$home/second" "$home/events-second.log"
  draw_rectangle -200 -120
  wait_label_box
  close_saving
  cp "$annotations" "$home/saved-by-second.xml"

  # The first, which read before the second saved, saves now.
  viewer_pid=$first_pid
  main=$first_main
  events=$first_events
  wait_view "$first_doc"
  cx=$((area_x + area_w / 2)); cy=$((area_y + area_h / 2))
  draw_rectangle 100 80
  wait_label_box
  close_saving "Annotation File Kept"

  [ -f "$annotations.changed-1" ] || fail "the newer file was not kept: $(ls -a "$home")"
  cmp -s "$annotations.changed-1" "$home/saved-by-second.xml" || fail "the kept file is not the second viewer's"
  [ ! -e "$annotations.changed-2" ] || fail "the file was kept twice"
  cmp -s "$annotations.bak" "$fixtures/one-region.xml" || fail "the backup is not the file both read"
  well_formed "$annotations"
  well_formed "$annotations.changed-1"
  python3 - "$annotations" "$annotations.changed-1" <<'EOF' || fail "the two files are not both whole"
import sys, xml.etree.ElementTree as ET
def regions(path):
    return [(r.get("Text"), tuple((v.get("X"), v.get("Y")) for v in r.iter("Vertex")))
            for r in ET.parse(path).getroot().iter("Region")]
first, second = regions(sys.argv[1]), regions(sys.argv[2])
assert len(first) == 2 and len(second) == 2, (first, second)
assert first[0] == second[0] and first[0][0] == "there before both", (first, second)
assert first[1] != second[1], "both drew the same region"
EOF
  ;;

typed-label)
  open_slide "$home/typing" "$home/events-typing.log"
  draw_rectangle -200 -120
  # At once, without a click on the label box or a wait for it.
  xdotool type --delay 40 "typed label"
  wait_label_box "typed label"
  close_saving
  well_formed "$annotations"
  python3 - "$annotations" <<'EOF' || fail "the typed text is not the region's label: $(cat "$annotations")"
import sys, xml.etree.ElementTree as ET
texts = [r.get("Text") for r in ET.parse(sys.argv[1]).getroot().iter("Region")]
assert texts == ["typed label"], texts
EOF
  ;;

*)
  fail "unknown mode $mode"
  ;;
esac
echo "ok"
