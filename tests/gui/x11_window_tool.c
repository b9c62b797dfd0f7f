/* Small X11 requests the window tests need beyond xdotool and xprop.
   Usage: x11_window_tool restore WINDOW-ID   ask the window manager to take
                                              back the maximised state
          x11_window_tool maximise WINDOW-ID  ask it to maximise the window
          x11_window_tool mapped WINDOW-ID    status 0 when the window is viewable
          x11_window_tool size WINDOW-ID      prints the client size "W H"
          x11_window_tool shot FILE           the whole screen as a binary PPM
                                              (one GetImage request: a few
                                              milliseconds where a screenshot
                                              through ImageMagick takes most of
                                              a second) */

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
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

/* Writes the root window (the screen as shown) as a binary PPM. */
static int writeScreen (Display* display, const char* path)
{
    const Window root = DefaultRootWindow (display);
    XWindowAttributes attributes;
    if (! XGetWindowAttributes (display, root, &attributes))
        return 1;
    XImage* image = XGetImage (display, root, 0, 0, (unsigned) attributes.width, (unsigned) attributes.height,
                               AllPlanes, ZPixmap);
    if (image == NULL)
        return 1;
    /* Each channel's place and width from the visual's masks. */
    const unsigned long masks[3] = { image->red_mask, image->green_mask, image->blue_mask };
    int shifts[3], widths[3];
    for (int c = 0; c < 3; ++c)
    {
        unsigned long m = masks[c];
        shifts[c] = 0;
        widths[c] = 0;
        while (m != 0 && (m & 1) == 0) { m >>= 1; ++shifts[c]; }
        while (m & 1) { m >>= 1; ++widths[c]; }
    }
    FILE* out = fopen (path, "wb");
    unsigned char* row = malloc ((size_t) attributes.width * 3);
    int result = out == NULL || row == NULL ? 1 : 0;
    if (result == 0)
        fprintf (out, "P6\n%d %d\n255\n", attributes.width, attributes.height);
    for (int y = 0; result == 0 && y < attributes.height; ++y)
    {
        for (int x = 0; x < attributes.width; ++x)
        {
            const unsigned long pixel = XGetPixel (image, x, y);
            for (int c = 0; c < 3; ++c)
            {
                const unsigned long v = (pixel & masks[c]) >> shifts[c];
                const unsigned long top = (1ul << widths[c]) - 1;
                row[x * 3 + c] = (unsigned char) (widths[c] == 8 ? v : (top != 0 ? v * 255 / top : 0));
            }
        }
        if (fwrite (row, 3, (size_t) attributes.width, out) != (size_t) attributes.width)
            result = 1;
    }
    free (row);
    if (out != NULL && fclose (out) != 0)
        result = 1;
    XDestroyImage (image);
    return result;
}

int main (int argc, char** argv)
{
    if (argc != 3)
    {
        fprintf (stderr, "usage: %s restore|maximise|mapped|size WINDOW-ID, or shot FILE\n", argv[0]);
        return 2;
    }

    Display* display = XOpenDisplay (NULL);
    if (display == NULL)
    {
        fprintf (stderr, "cannot open display\n");
        return 2;
    }

    if (strcmp (argv[1], "shot") == 0)
    {
        const int written = writeScreen (display, argv[2]);
        XCloseDisplay (display);
        return written;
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
