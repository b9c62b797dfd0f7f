#!/usr/bin/env bash
# Without an X display the viewer says on standard error which display it
# lacks, ends with status 1 and writes nothing: no settings, no hand-over
# files, nothing else in its home. Tried with DISPLAY unset, empty, and
# naming a display that no server holds (a number this test keeps free).
set -u
viewer=$1
source "$(dirname "$0")/viewer_test_lib.sh"

require_tools flock timeout
private_home
take_display_number || fail "no free display number from :200 to :399"
absent=":$display_number"

# Runs the viewer with DISPLAY as given ("unset" for none), a slide named on
# its command line; sets status and said (its standard error).
run_viewer_with_display() {
  (cd "$home" && if [ "$1" = unset ]; then unset DISPLAY; else export DISPLAY=$1; fi
   HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share XDG_RUNTIME_DIR=$home/run \
     KESTRIN_TEST_EVENTS=$events exec timeout "$event_timeout" "$viewer" "$home/slide.tif") \
    >"$home/viewer.log" 2>"$home/stderr.log"
  status=$?
  said=$(cat "$home/stderr.log")
}

# Everything in the home but the test's own logs.
home_contents() {
  (cd "$home" && find . -mindepth 1 ! -name viewer.log ! -name stderr.log | sort)
}

before=$(home_contents)
for display in unset "" "$absent"; do
  run_viewer_with_display "$display"
  case $display in
    unset|"") names="DISPLAY is not set" ;;
    *) names="X display \"$absent\"" ;;
  esac
  [ "$status" = 1 ] || fail "DISPLAY=${display:-(empty)}: the viewer ended with status $status (said: $said)"
  [ "$(printf '%s\n' "$said" | grep -c .)" = 1 ] || fail "DISPLAY=${display:-(empty)}: not one line on standard error: $said"
  case $said in
    "kestrin-viewer: "*"$names"*) ;;
    *) fail "DISPLAY=${display:-(empty)}: the line does not name the missing display ($names): $said" ;;
  esac
  after=$(home_contents)
  [ "$after" = "$before" ] || fail "DISPLAY=${display:-(empty)}: the viewer wrote into its home: $(diff <(echo "$before") <(echo "$after") | grep '^>')"
  [ ! -s "$events" ] || fail "DISPLAY=${display:-(empty)}: the viewer told events: $(cat "$events")"
done
echo "ok"
