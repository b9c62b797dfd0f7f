/* Small X11 requests the window tests need beyond xdotool and xprop.
   Usage: x11_window_tool restore WINDOW-ID   ask the window manager to take
                                              back the maximised state
          x11_window_tool maximise WINDOW-ID  ask it to maximise the window
          x11_window_tool mapped WINDOW-ID    status 0 when the window is viewable
          x11_window_tool size WINDOW-ID      prints the client size "W H" */

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int setMaximised (Display* display, Window window, int on)
{
    XEvent event;
    memset (&event, 0, sizeof (event));
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom (display, "_NET_WM_STATE", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = on ? 1 : 0; /* add or remove */
    event.xclient.data.l[1] = (long) XInternAtom (display, "_NET_WM_STATE_MAXIMIZED_HORZ", False);
    event.xclient.data.l[2] = (long) XInternAtom (display, "_NET_WM_STATE_MAXIMIZED_VERT", False);
    event.xclient.data.l[3] = 1;
    return XSendEvent (display, DefaultRootWindow (display), False,
                       SubstructureRedirectMask | SubstructureNotifyMask, &event) ? 0 : 1;
}

int main (int argc, char** argv)
{
    if (argc != 3)
    {
        fprintf (stderr, "usage: %s restore|maximise|mapped|size WINDOW-ID\n", argv[0]);
        return 2;
    }

    Display* display = XOpenDisplay (NULL);
    if (display == NULL)
    {
        fprintf (stderr, "cannot open display\n");
        return 2;
    }

    const Window window = (Window) strtoul (argv[2], NULL, 0);
    int result = 2;
    XWindowAttributes attributes;

    if (strcmp (argv[1], "restore") == 0)
        result = setMaximised (display, window, 0);
    else if (strcmp (argv[1], "maximise") == 0)
        result = setMaximised (display, window, 1);
    else if (strcmp (argv[1], "mapped") == 0)
        result = XGetWindowAttributes (display, window, &attributes) && attributes.map_state == IsViewable ? 0 : 1;
    else if (strcmp (argv[1], "size") == 0 && XGetWindowAttributes (display, window, &attributes))
    {
        printf ("%d %d\n", attributes.width, attributes.height);
        result = 0;
    }

    XSync (display, False);
    XCloseDisplay (display);
    return result;
}
