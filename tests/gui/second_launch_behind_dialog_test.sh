#!/usr/bin/env bash
# A second launch while the levels dialog is open: the launch is answered and
# ends as ever, but its slide opens only once the dialog has closed; until
# then the dialog's document stays in front and no other document comes.
# Both the first viewer's own name and the handed-over one are given with a
# ".." part (against the folder each launch started in), and the file label
# line shows each in its normal form.
set -u
viewer=$1
closer=$2
tool=$3
source "$(dirname "$0")/viewer_test_lib.sh"
source "$(dirname "$0")/command_test_lib.sh"

require_tools vips
own_display_and_home
start_openbox

for name in front behind; do
  vips gaussnoise "$home/n.v" 512 512 --mean 128 --sigma 30 &&
    vips linear "$home/n.v" "$home/c.v" '0.8 0.6 0.9' '20 40 10' --uchar &&
    vips tiffsave "$home/c.v" "$home/$name.tif" --tile --pyramid --compression lzw --tile-width 64 --tile-height 64 ||
    fail "vips could not write $name.tif"
done
rm -f "$home/n.v" "$home/c.v"
mkdir "$home/sub"
dialog_title="Adjust Image Levels"

# The first viewer's own name, relative to the folder it starts in.
start_viewer "sub/../front.tif"
wait_main_window
opened=$(wait_event "document-opened [^ ]*front\.tif name=") || fail "front.tif did not open"
[[ $opened == *" document-opened $home/front.tif name=front.tif" ]] || fail "the first viewer's own name was opened as: ${opened#* document-opened }"
wait_entry "$main_title" file-label "$home/front.tif - 512 x 512"

# The dialog, up and sampling its document.
mark=$(event_mark)
press_toolbar_button 28672
wait_window "$dialog_title" "$mark"

# A second launch: answered at once, but held back while the dialog is up.
mark=$(event_mark)
start_second_launch "sub/../behind.tif"
wait_exit "$launch_pid"
[ "$exit_status" = 0 ] || fail "the second launch ended with status $exit_status: $(cat "$home/second.log")"
launch_pid=""
wait_event "launch-waiting 1 launches\$" "$mark" >/dev/null || fail "the running viewer never told that the launch waits"
# The dialog goes on (its sampling ends) with the launch still waiting.
sampling_done() { ! entry_there "$dialog_title" progress "*" && entry_there "$dialog_title" button Auto "^e"; }
wait_until sampling_done || fail "the dialog's sampling did not end"
has_event "document-opened [^ ]*behind\.tif " "$mark" && fail "behind.tif opened while the levels dialog was up"
has_event "window-closed $(literal "$dialog_title")\$" "$mark" && fail "the levels dialog closed by itself"
entry_there "$main_title" tab "front.tif" "t" || fail "the dialog's document is not the front tab: $(entries_of_kind "$main_title" tab)"
entry_there "$main_title" tab "behind.tif" && fail "behind.tif has a tab while the dialog is up"

# Closed, the dialog lets the launch's slide open, and it comes to the front.
mark=$(event_mark)
click_entry "$dialog_title" button Cancel
wait_window_closed "$dialog_title" "$mark"
opened=$(wait_event "document-opened [^ ]*behind\.tif name=" "$mark") || fail "behind.tif did not open after the dialog closed"
[[ $opened == *" document-opened $home/behind.tif name=behind.tif" ]] || fail "the handed-over name was opened as: ${opened#* document-opened }"
wait_entry "$main_title" tab "behind.tif" "t"
wait_entry "$main_title" file-label "$home/behind.tif - 512 x 512"

quit_viewer
echo "ok"
