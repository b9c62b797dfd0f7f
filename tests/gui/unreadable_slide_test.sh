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

[ -f "$slides/unreadable.svs" ] || { echo "SKIP: the real slides are absent ($slides)"; exit 77; }

own_display_and_home
start_openbox
ln -s "$slides/unreadable.svs" "$home/unreadable.tif"
ln -s "$slides/small.svs" "$home/small.tif"
start_viewer "$home/unreadable.tif"

main=$(find_window "$main_title" 100) || fail "no main window"
wait_mapped "$main" 100 || fail "the main window was never mapped"
wait_gone "$splash_title" 150 || fail "the splash did not go"
sleep 2
[ "$(count_windows "Error opening file")" -eq 0 ] || fail "unreadable.tif showed the open alert"

# CPU time (user + system) over 5 s, once the start is over: a worker
# retrying the broken tile without pause would take a whole core.
cpu() { awk '{print $14 + $15}' "/proc/$viewer_pid/stat"; }
ticks=$(getconf CLK_TCK)
before=$(cpu)
sleep 5
after=$(cpu)
used=$(( (after - before) * 1000 / ticks ))
echo "CPU time over 5 s: $used ms"
[ "$used" -le 1250 ] || fail "the viewer used $used ms of CPU time in 5 s with a broken tile on screen"

read -r rc took < <(second_launch "$home/small.tif")
[ "$rc" -eq 0 ] || fail "the second launch ended with status $rc"
sleep 2
[ "$(count_windows "Error opening file")" -eq 0 ] || fail "small.tif did not open"

"$closer" "$main" || fail "could not send the close request"
wait_exit "$viewer_pid" 200
[ "$exit_status" = 0 ] || fail "the viewer ended with status $exit_status"
recent=$(grep -o 'name="MRU[0-9]" val="[^"]*"' "$home/.config/Quenlar/Mirabex.xml" | sed 's/.* val="\(.*\)"/\1/')
[ "$recent" = "$(printf '%s\n%s' "$home/unreadable.tif" "$home/small.tif")" ] || fail "the recent files are: $recent"
echo "ok"
