#include "platform/gui/X11DisplayCheck.h"

#include <X11/Xlib.h>

#include <cstdlib>

namespace X11DisplayCheck
{
std::string problem()
{
    // An unset DISPLAY is no display, though the toolkit would then try ":0.0".
    const char* name = std::getenv ("DISPLAY");
    if (name == nullptr || *name == 0)
        return "no X display: DISPLAY is not set (run it on an X display, or under xvfb-run -a)";

    // A connection of its own, closed at once: the toolkit opens its own.
    Display* display = XOpenDisplay (name);
    if (display == nullptr)
        return std::string ("cannot open the X display \"") + name
               + "\" that DISPLAY names (no X server answers there, or it refuses this user)";
    XCloseDisplay (display);
    return {};
}
}
