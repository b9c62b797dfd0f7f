#!/usr/bin/env bash
# Starts the viewer in a private home, finds its main window by title, then
# ends it by the close button (close-button) or by SIGTERM (sigterm) and
# checks that it quits cleanly.
set -u
viewer=$1
closer=$2
mode=$3
title="Kestrin Viewer - Version 1.31"

if [ -z "${DISPLAY:-}" ]; then
  echo "no DISPLAY: run the window tests under an X server (make test starts Xvfb)"
  exit 1
fi

"$closer" --intern || { echo "cannot reach the X server"; exit 1; }

home=$(mktemp -d)
mkdir -m 700 "$home/run"
pid=""
trap '[ -n "$pid" ] && kill -9 $pid 2>/dev/null; rm -rf "$home"' EXIT
HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share XDG_RUNTIME_DIR=$home/run \
  "$viewer" >"$home/out.log" 2>&1 &
pid=$!

# The main window, once it is mapped (shown): the viewer makes one X window
# for it, but an id can still go stale between the look-up and its use, so a
# BadWindow answer means looking it up again.
findWindow() {
  window=""
  for _ in $(seq 1 300); do
    window=$(xdotool search --onlyvisible --name "^${title}\$" 2>/dev/null | head -n 1)
    [ -n "$window" ] && return 0
    if ! kill -0 $pid 2>/dev/null; then
      wait $pid
      echo "the viewer ended (status $?) before showing its window"
      cat "$home/out.log"; exit 1
    fi
    sleep 0.1
  done
  echo "no window titled '$title' was shown"; cat "$home/out.log"; exit 1
}

findWindow
echo "found window $window: $(xprop -id "$window" WM_NAME 2>&1)"

case "$mode" in
  close-button)
    for attempt in 1 2 3 4 5; do
      "$closer" "$window"
      rc=$?
      [ $rc -eq 0 ] && break
      if [ $rc -ne 3 ] || [ $attempt -eq 5 ]; then
        echo "could not send the close request (status $rc)"; exit 1
      fi
      echo "window $window went stale; looking it up again"
      findWindow
    done ;;
  sigterm) kill -TERM $pid ;;
  *) echo "unknown mode $mode"; exit 2 ;;
esac

for _ in $(seq 1 200); do
  if ! kill -0 $pid 2>/dev/null; then
    wait $pid
    rc=$?
    if [ $rc -ne 0 ]; then
      echo "the viewer exited with status $rc"; cat "$home/out.log"; exit 1
    fi
    echo "the viewer quit cleanly"
    exit 0
  fi
  sleep 0.1
done
echo "the viewer did not quit within 20 s"
cat "$home/out.log"
exit 1
