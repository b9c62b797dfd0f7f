#pragma once
// Lines a window test can wait on instead of waiting for time.
//
// When the environment variable KESTRIN_TEST_EVENTS names a file, the viewer
// appends one line per event there: the viewer's own monotonic time in
// milliseconds, a blank, the event's kind, and its detail after a blank
// when it has one. Without the variable nothing is opened or written, and a
// call costs one test of a flag read once.
//
// The kinds in use, so that tests and code agree on them:
//   window-shown <title>       a top-level window, dialog or popup menu is
//                              on screen
//   window-closed <title>      it went
//   layout <title>|<entry>|... where a shown window and its controls are on
//                              the screen, posted before its window-shown and
//                              again whenever any of it moves or changes.
//                              Each entry is "<kind> <x> <y> <w> <h> <state>
//                              <text>"; the first is "window" with the title.
//                              Kinds: window, menu-title (a menu bar's menu),
//                              menu-item, tool (a toolbar item; the text is
//                              its command id), tab, button, text (a text
//                              box: its name, else its text), combo,
//                              progress, and the viewer's own parts by their
//                              component id (view, filmstrip, status-bar,
//                              document-panel, graph-panel...) with their
//                              names; a label of theirs (file-label, the
//                              line that names the active image) with the
//                              text it shows. The state is "e" (enabled) or
//                              "d" (disabled), then "t" when ticked or the front
//                              tab, "h" when it is the highlighted menu item,
//                              "f" when it has the keyboard focus (for the
//                              window: when the application has it and
//                              one of the window's components holds it).
//                              A "|" in a text is written as "/".
//   menu-shown <item>|<item>…  a popup menu opened, with its items' texts: a
//                              separator is "-", an item that cannot be
//                              chosen starts with "~"
//   command <id>               a command was performed
//   document-opened <path> name=<name>
//                              a document was added to the panel
//   document-closed <path> name=<name>
//                              it was closed
//   annotations-reading <path> an image's annotation file begins to be read
//   annotations-read <path> outcome=<read|absent|unreadable|stopped>
//                 bytes=<n> regions=<n>
//                              the read ended and the document took it:
//                              how many bytes of the file were read and how
//                              many regions it shows (its alerts, when there
//                              are any, follow)
//   annotations-unreadable <path> reason=<text>
//                              why the file that was read cannot be (the
//                              reason its alert gives), after its
//                              annotations-read
//   view-complete <path> level=<n> zoom=<percent> rotation=<q> channel=<c>
//                 at=<x>,<y> screen=<x>,<y>,<w>,<h> middle=<x>,<y>
//                 percent=<zoom> [unreadable=<n>] name=<document name>
//                              every visible tile of a document's view is
//                              drawn at its level (0 the full resolution,
//                              each next one half as wide), at that zoom
//                              within it; at is the visible area's corner in
//                              the view, screen the visible area on the
//                              screen, middle the full-resolution image
//                              point at the visible area's middle (rounded;
//                              outside the image when the middle is in the
//                              border), percent the zoom in percent of the
//                              full resolution, unreadable the tiles drawn
//                              as unreadable (when there are any). Told
//                              once per state, and
//                              again when the view is drawn anew (filters,
//                              channel)
//   filmstrip-picture <title>  a filmstrip row shows its image's picture
//                              (the title under it)
//   preview-done grid=<across>x<down> pace=<ms> reads=<ms> held=<ms> [unreadable=<n>]
//                              a filmstrip picture's level has been read
//                              whole (the preview worker's pass over its
//                              tile grid, paced at that many ms a tile);
//                              reads is the time spent reading tiles, held
//                              what the machine's load added to the pass:
//                              sleeps that overran the pace, and the time
//                              the worker waited for a processor while it
//                              read (a read blocked on anything else is not
//                              held, so a stalled read shows); unreadable
//                              the picture's tiles given up after their
//                              retries (when any)
//   splash-shown, splash-gone  the start-up picture came and went
//   splash-going by=<click|time> looked-before=<ms>
//                              it goes at a look of its timer, for a click
//                              or for its time; looked-before is the time of
//                              the look before (0 when none)
//   launch-sending <n> names   a later launch connects to the running viewer
//                              to hand its names over (told by the launch,
//                              at each attempt)
//   launch-received <n> names  the running viewer has a later launch's names
//                              (told by the thread that serves launches,
//                              before the launch is answered)
//   launch-handed-over <n> names
//                              told by a later launch itself: the running
//                              viewer took its names, and it ends
//   launch-waiting <n> launches
//                              launches that came wait for a modal run (a
//                              dialog, chooser, alert or menu) to end before
//                              their files open
//   save-done <path>           an annotation or settings file was written
//   save-failed <path>: <why>  a save failed (the user is told); each save
//                              posts one of the two, once
// A line never holds a line break: one in the detail is written as a blank.
//
// Lines are written with one append each, so lines of several threads never
// mix.

#include <cstdint>
#include <string_view>

namespace qn_test_events
{
    // True when KESTRIN_TEST_EVENTS names a file that could be opened.
    bool enabled();

    // Appends "<ms> <kind>[ <detail>]\n" when enabled.
    void post (std::string_view kind, std::string_view detail = {});

    // Reads KESTRIN_TEST_EVENTS again and writes to the file it names now
    // (closing the one before): for a test whose process may have posted
    // before the variable was set. Not while another thread posts.
    void reopen();

    // The monotonic clock the lines carry, in milliseconds.
    std::int64_t nowMs();

    // How long the calling thread has waited, ready to run, for a processor
    // since it started, in nanoseconds (the kernel's schedstat); -1 when the
    // kernel does not tell. What a loaded machine adds to a thread's work,
    // and nothing of the time it was blocked.
    std::int64_t readyWaitNs();
}
