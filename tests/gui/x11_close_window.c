/* Asks a top-level window to close, as a window manager does when its close
   button is pressed: a WM_DELETE_WINDOW client message.
   Usage: x11_close_window WINDOW-ID
          x11_close_window --intern
   Exit status: 0 sent, 3 no such window (BadWindow: the id is stale and the
   caller looks the window up again), 1 any other failure, 2 usage.
   The toolkit looks the window-manager atoms up only when they already exist,
   as they do on any desktop with a window manager; a bare Xvfb has none, so
   --intern creates them before the viewer starts. */

#include <X11/Xlib.h>
#include <stdio.h>
#include <stdlib.h>

static int lastError = Success;

static int recordError (Display* display, XErrorEvent* error)
{
    (void) display;
    lastError = error->error_code;
    return 0;
}

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        fprintf (stderr, "usage: %s WINDOW-ID\n", argv[0]);
        return 2;
    }

    Display* display = XOpenDisplay (NULL);
    if (display == NULL)
    {
        fprintf (stderr, "cannot open display\n");
        return 1;
    }

    const Atom protocols = XInternAtom (display, "WM_PROTOCOLS", False);
    const Atom deleteWindow = XInternAtom (display, "WM_DELETE_WINDOW", False);
    XInternAtom (display, "WM_TAKE_FOCUS", False);
    XInternAtom (display, "_NET_WM_PING", False);

    if (argv[1][0] == '-')
    {
        XSync (display, False);
        XCloseDisplay (display);
        return 0;
    }

    /* A window that is gone by now is reported, not fatal. */
    XSetErrorHandler (recordError);

    const Window window = (Window) strtoul (argv[1], NULL, 0);
    XEvent event = { 0 };
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = protocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = (long) deleteWindow;
    event.xclient.data.l[1] = CurrentTime;

    const Status sent = XSendEvent (display, window, False, NoEventMask, &event);
    XSync (display, False);
    XCloseDisplay (display);
    if (lastError == BadWindow)
    {
        fprintf (stderr, "window %s is gone\n", argv[1]);
        return 3;
    }
    return sent && lastError == Success ? 0 : 1;
}
