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

skip_or_fail() {
  # In CI nothing is skipped.
  if [ "${CI:-}" = true ]; then fail "$1"; fi
  echo "SKIP: $1"; exit 77
}
[ -f "$slides/cmu-1-pyramid.tif" ] || skip_or_fail "the real slides are absent ($slides)"
for t in python3 xmllint xdotool xwininfo openbox; do
  command -v "$t" >/dev/null || skip_or_fail "$t is not installed"
done

own_display_and_home
start_openbox
ln -s "$slides/cmu-1-pyramid.tif" "$home/slide.tif"
annotations="$home/slide.xml"
rectangle_tool=24833

# A viewer of its own home ($1), its own runtime folder (so that it is not
# handed over to another viewer) and its own event lines ($2); sets viewer_pid.
start_viewer_at() {
  local own=$1 lines=$2
  mkdir -p "$own/run" && chmod 700 "$own/run"
  : >"$lines"
  (cd "$own" && HOME=$own XDG_CONFIG_HOME=$own/.config XDG_DATA_HOME=$own/.local/share \
     XDG_RUNTIME_DIR=$own/run KESTRIN_TEST_EVENTS=$lines exec "$viewer" "$home/slide.tif") >>"$home/viewer.log" 2>&1 &
  viewer_pid=$!
  viewer_pids="${viewer_pids:-} $viewer_pid"
}

# The first window of process $1 titled exactly $2, waiting up to 120 s.
window_of() {
  local id="" start=$SECONDS
  while (( SECONDS - start < 120 )); do
    id=$(xdotool search --all --pid "$1" --name "^$2\$" 2>/dev/null | head -n 1)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}

# Opens the slide in a viewer of home $1 with event lines $2; when $3 is
# given, the notice of elements not shown comes first and is answered. Sets
# main (the viewer's main window) and the document area.
open_slide() {
  local own=$1 lines=$2 notice=${3:-} alert
  viewer_events=$lines
  start_viewer_at "$own" "$lines"
  if [ -n "$notice" ]; then
    alert=$(window_of "$viewer_pid" "Annotations Not Shown") || fail "no notice of what is not shown"
    answer "$alert" "Annotations Not Shown" Return
  fi
  wait_event "document-opened .*slide\.tif" 0 || fail "the slide did not open"
  main=$(window_of "$viewer_pid" "$main_title") || fail "no main window"
  wait_maximised "$main" 100 || fail "the main window is not maximised"
  wait_gone "$splash_title" 600 || fail "the splash did not go"
  xdotool windowactivate --sync "$main" >/dev/null 2>&1
  window_geometry "$main"
  document_area
}

# Arms the rectangle tool from its toolbar button: the button takes clicks
# once the document's command states are applied, so it is clicked again
# until the command is performed.
arm_rectangle_tool() {
  local mark start=$SECONDS
  mark=$(event_mark)
  while :; do
    click_toolbar_button "$rectangle_tool"
    wait_event "command $rectangle_tool" "$mark" 3 >/dev/null && return 0
    (( SECONDS - start >= 90 )) && fail "the rectangle tool was never armed"
  done
}

# A drag with the left button through the given screen points; the pauses
# only let the X server deliver each motion before the next.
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

# A rectangle in the document area, $1 pixels right and $2 down of its middle.
draw_rectangle() {
  local x=$((doc_x + doc_w / 2 + $1)) y=$((doc_y + doc_h / 2 + $2))
  arm_rectangle_tool
  drag "$x" "$y" $((x + 20)) $((y + 15)) $((x + 60)) $((y + 40)) $((x + 90)) $((y + 60))
}

# Answers the window $1 titled $2 of the viewer with the key $3: the window
# manager gives it the keyboard once it is mapped, and the key is pressed
# again until the window is gone (a key that arrives before the window has
# the keyboard goes elsewhere).
answer() {
  local start=$SECONDS
  while :; do
    if "$tool" mapped "$1"; then
      press_key_in "$1" "$3"
      for _ in $(seq 1 30); do
        [ -z "$(xdotool search --all --pid "$viewer_pid" --name "^$2\$" 2>/dev/null)" ] && return 0
        sleep 0.1
      done
    fi
    if (( SECONDS - start >= 90 )); then
      import -window root "$home/unanswered.png" 2>/dev/null
      fail "'$2' did not take $3 (the keyboard is with '$(xdotool getwindowfocus getwindowname 2>/dev/null)')"
    fi
    sleep 0.1
  done
}

# Closes the main window, answers "Yes" to the unsaved-annotations question
# and any notice the save gives (its title in $1), and waits for the save
# and the end of the viewer.
close_saving() {
  local notice=${1:-} mark question alert
  mark=$(event_mark)
  "$closer" "$main" || fail "could not send the close request"
  question=$(window_of "$viewer_pid" "Unsaved Annotations") || fail "closing asked no 'Unsaved Annotations' question"
  answer "$question" "Unsaved Annotations" Return
  if [ -n "$notice" ]; then
    alert=$(window_of "$viewer_pid" "$notice") || fail "the save gave no '$notice' notice"
    answer "$alert" "$notice" Return
  fi
  wait_event "save-done $annotations\$" "$mark" || fail "the annotations were not saved: $(tail -n 5 "$viewer_events")"
  wait_exit "$viewer_pid" 600
  [ "$exit_status" = 0 ] || fail "the viewer ended with status $exit_status"
}

well_formed() {
  xmllint --noout "$1" 2>"$home/xmllint.log" || fail "$1 is not well-formed: $(cat "$home/xmllint.log")"
}

case "$mode" in
kept)
  for fixture in another-tool.xml bad-vertices.xml; do
    rm -f "$home"/slide.xml*
    cp "$fixtures/$fixture" "$annotations"
    for session in 1 2; do
      open_slide "$home/a$session-$fixture" "$home/events-$fixture-$session.log" yes
      draw_rectangle $((session * 40 - 200)) -120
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
  first_events=$viewer_events
  # The second reads it later, draws and saves first.
  open_slide "$home/second" "$home/events-second.log"
  draw_rectangle -200 -120
  close_saving
  cp "$annotations" "$home/saved-by-second.xml"

  # The first, which read before the second saved, saves now.
  viewer_pid=$first_pid
  main=$first_main
  viewer_events=$first_events
  xdotool windowactivate --sync "$main" >/dev/null 2>&1
  window_geometry "$main"
  document_area
  draw_rectangle 100 80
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
  # At once, without a click on the label box.
  xdotool type --delay 40 "typed label"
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
