#!/usr/bin/env bash
# A slide whose structure is sound but whose one tile is corrupt: it opens
# without an alert, the viewer does not spin on the tile (its CPU time
# settles), and the next slide handed over by a second launch opens too.
set -u
viewer=$1
closer=$2
tool=$3
slides=$4
source "$(dirname "$0")/viewer_test_lib.sh"

require_slides "$slides/unreadable.svs" "$slides/small.svs"
own_display_and_home
start_openbox
ln -s "$slides/unreadable.svs" "$home/unreadable.tif"
ln -s "$slides/small.svs" "$home/small.tif"
start_viewer "$home/unreadable.tif"

wait_main_window
opened=$(wait_event "document-opened $(literal "$home/unreadable.tif") |window-shown Error opening file\$") ||
  fail "unreadable.tif did not open"
[[ $opened == *document-opened* ]] || fail "unreadable.tif showed the open alert"
wait_event "splash-gone" >/dev/null || fail "the splash did not go"

# CPU time (user + system) over 5 s of the viewer's life once the start is
# over: a worker retrying the broken tile without pause would take a whole
# core. (The 5 s measure; they wait for nothing.)
cpu() { awk '{print $14 + $15}' "/proc/$viewer_pid/stat"; }
ticks=$(getconf CLK_TCK)
before=$(cpu)
sleep 5
after=$(cpu)
used=$(( (after - before) * 1000 / ticks ))
echo "CPU time over 5 s: $used ms"
[ "$used" -le 1250 ] || fail "the viewer used $used ms of CPU time in 5 s with a broken tile on screen"

mark=$(event_mark)
rc=$(second_launch "$home/small.tif")
[ "$rc" -eq 0 ] || fail "the second launch ended with status $rc"
opened=$(wait_event "document-opened $(literal "$home/small.tif") |window-shown Error opening file\$" "$mark") ||
  fail "small.tif did not open"
[[ $opened == *document-opened* ]] || fail "small.tif showed the open alert"

quit_viewer
recent=$(grep -o 'name="MRU[0-9]" val="[^"]*"' "$home/.config/Quenlar/Mirabex.xml" | sed 's/.* val="\(.*\)"/\1/')
[ "$recent" = "$(printf '%s\n%s' "$home/unreadable.tif" "$home/small.tif")" ] || fail "the recent files are: $recent"
echo "ok"
