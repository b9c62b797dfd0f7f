#pragma once
// Whether there is an X display to show the viewer's windows on, asked before
// the toolkit makes any window: without one the toolkit carries on with an
// empty list of screens, and placing the first window on it ends the process.

#include <string>

namespace X11DisplayCheck
{
    // Why there is no X display (DISPLAY unset or empty, or no server there
    // lets this process in), naming the display; empty when there is one.
    std::string problem();
}
