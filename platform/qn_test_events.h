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
//   window-shown <title>       a top-level window or dialog is on screen
//   window-closed <title>      it went
//   menu-shown <item>|<item>…  a popup menu opened, with its items' texts
//   command <id>               a command was performed
//   document-opened <path>     a document was added to the panel
//   document-closed <path>     it was closed
//   view-complete <path> level=<n> zoom=<percent>
//                              every visible tile of the view is drawn at
//                              its level
//   splash-shown, splash-gone  the start-up picture came and went
//   save-done <path>           an annotation or settings file was written
//   save-failed <path>: <why>  a save failed (the user is told)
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

    // The monotonic clock the lines carry, in milliseconds.
    std::int64_t nowMs();
}
