// Entry of the viewer's test executable: the toolkit is initialised once for
// the whole process, as the application does, so components, timers and the
// message loop work inside tests.

#include "app/ViewerHooks.h"
#include "ChildEntry.h"

#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xlib.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace
{
    // The toolkit loads the X11 client libraries at run time and unloads them
    // before the process ends. Keeping them mapped lets the leak checker name
    // what they hold for the display connection (tests/viewer/lsan.supp), so
    // leak checking stays on for the viewer's own code.
    void keepX11LibrariesLoaded()
    {
        for (const char* name : { "libX11.so.6", "libXext.so.6", "libXcursor.so.1", "libXinerama.so.1",
                                  "libXrender.so.1", "libXrandr.so.2" })
            dlopen (name, RTLD_LAZY | RTLD_GLOBAL | RTLD_NODELETE);
    }

    // The toolkit looks the window-manager atoms up only when they already
    // exist, as they do on any desktop; a bare Xvfb has none until a client
    // makes them (the test server runs with -noreset, so they stay).
    void createWindowManagerAtoms()
    {
        if (std::getenv ("DISPLAY") == nullptr)
            return;
        if (Display* display = XOpenDisplay (nullptr))
        {
            for (const char* atom : { "WM_PROTOCOLS", "WM_DELETE_WINDOW", "WM_TAKE_FOCUS", "_NET_WM_PING",
                                      "WM_CHANGE_STATE", "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE",
                                      "_NET_WM_STATE_HIDDEN", "_NET_WM_STATE_FULLSCREEN", "_NET_FRAME_EXTENTS",
                                      "_NET_WORKAREA", "_MOTIF_WM_HINTS", "_NET_WM_ALLOWED_ACTIONS",
                                      "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_COMBO",
                                      "_NET_WM_ACTION_RESIZE", "_NET_WM_ACTION_FULLSCREEN",
                                      "_NET_WM_ACTION_MINIMIZE", "_NET_WM_ACTION_CLOSE",
                                      "_NET_WM_ACTION_MAXIMIZE_HORZ", "_NET_WM_ACTION_MAXIMIZE_VERT",
                                      "_NET_WM_ACTION_MOVE" })
                XInternAtom (display, atom, False);
            XSync (display, False);
            XCloseDisplay (display);
        }
    }

    // The application's toolkit answers X errors by carrying on (a window
    // another client destroyed between two requests, say); Xlib's default
    // ends the process. Tests carry on as the application does, and say so.
    int reportXError (Display* display, XErrorEvent* event)
    {
        char text[128] = {};
        XGetErrorText (display, event->error_code, text, sizeof (text));
        std::fprintf (stderr, "X error ignored: %s (request %d, resource 0x%lx)\n", text,
                      int (event->request_code), static_cast<unsigned long> (event->resourceid));
        return 0;
    }
}

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    keepX11LibrariesLoaded();
    createWindowManagerAtoms();
    XSetErrorHandler (reportXError);
    juce::ScopedJuceInitialiser_GUI toolkit;
    installViewerHooks();
    if (const char* child = std::getenv (childentry::variable()))
        return childentry::runNamed (child);
    return RUN_ALL_TESTS();
}
