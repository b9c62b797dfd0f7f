/* Prints the window that owns a selection, as the tests compare it between
   two copies: its id in hexadecimal and its name, or 0x0 when there is no
   owner.
   Usage: x11_selection_owner [SELECTION]   (default CLIPBOARD) */

#include <X11/Xlib.h>
#include <stdio.h>

int main (int argc, char** argv)
{
    if (argc > 2)
    {
        fprintf (stderr, "usage: %s [SELECTION]\n", argv[0]);
        return 2;
    }

    Display* display = XOpenDisplay (NULL);
    if (display == NULL)
    {
        fprintf (stderr, "cannot open display\n");
        return 1;
    }

    const Atom selection = XInternAtom (display, argc == 2 ? argv[1] : "CLIPBOARD", False);
    const Window owner = XGetSelectionOwner (display, selection);
    char* name = NULL;
    if (owner != None && XFetchName (display, owner, &name) && name != NULL)
    {
        printf ("0x%lx %s\n", (unsigned long) owner, name);
        XFree (name);
    }
    else
    {
        printf ("0x%lx\n", (unsigned long) owner);
    }
    XCloseDisplay (display);
    return 0;
}
