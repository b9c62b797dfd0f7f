/* Reads an area of the screen whose pixels tell their own image coordinates
 * (red and green the low bytes of x and y of a level, as the window tests'
 * coordinate slides are made) and says whether what is on screen is one
 * picture of the image or pieces of several.
 *
 * A view at 100 % of a level s times coarser than the slide's full size shows,
 * at screen pixel (x, y), red = (s x + a) mod 256 and green = (s y + b) mod
 * 256 for one offset (a, b) per frame. A frame painted partly at the old
 * scroll position and partly at the new one shows two offsets.
 *
 *   frame_check probe X Y W H
 *       one capture; prints "<s> <share>": the scale (1, 2, 4, 8 or 16)
 *       whose offsets agree best, and the share of pixels that agree, in %.
 *   frame_check nonwhite X Y W H
 *       one capture; prints how many of its pixels are not white.
 *   frame_check watch X Y W H S MS
 *       captures for MS milliseconds, each capture one GetImage request (the
 *       server answers it between two of the viewer's requests, never in
 *       the middle of one); prints one line per capture and, last,
 *       "frames <n> mixed <m>". A capture is mixed when, besides its main
 *       offset, another offset at least 8 away holds 10 % of its pixels.
 *       SIGTERM ends the watch early, after the capture under way. Exit
 *       status 1 when any capture was mixed.
 * White pixels (the view's border) do not count.
 */
#define _POSIX_C_SOURCE 200809L
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

struct modes
{
    int n;                 /* pixels that count */
    int x, y;              /* the main offsets */
    double share;          /* of pixels agreeing with both, in % */
    int otherX, otherY;    /* the strongest offsets 8 or more away */
    double otherShare;     /* in % of pixels, the larger of the two axes */
};

static volatile sig_atomic_t stopRequested = 0;

static void requestStop (int signalNumber)
{
    (void) signalNumber;
    stopRequested = 1;
}

static double now_ms (void)
{
    struct timespec t;
    clock_gettime (CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000.0 + t.tv_nsec / 1.0e6;
}

/* The strongest value of a 256-bin histogram summed over a window of +-3,
 * and the strongest 8 or more away from it. */
static void strongest (const long h[256], int *first, long *firstCount, int *second, long *secondCount)
{
    long best = -1, next = -1;
    int at = 0, nextAt = 0;
    for (int i = 0; i < 256; ++i)
    {
        long s = 0;
        for (int k = -3; k <= 3; ++k)
            s += h[(i + k) & 255];
        if (s > best) { best = s; at = i; }
    }
    for (int i = 0; i < 256; ++i)
    {
        const int d = (i - at) & 255;
        if (d < 8 || d > 248)
            continue;
        long s = 0;
        for (int k = -3; k <= 3; ++k)
        {
            const int dk = (i + k - at) & 255;
            if (dk >= 4 && dk <= 252)
                s += h[(i + k) & 255];
        }
        if (s > next) { next = s; nextAt = i; }
    }
    *first = at; *firstCount = best; *second = nextAt; *secondCount = next < 0 ? 0 : next;
}

static struct modes analyse (XImage *im, int X, int Y, int s)
{
    static long hx[256], hy[256];
    memset (hx, 0, sizeof hx);
    memset (hy, 0, sizeof hy);
    struct modes m = { 0 };
    for (int y = 0; y < im->height; y += 3)
        for (int x = 0; x < im->width; x += 3)
        {
            const unsigned long p = XGetPixel (im, x, y);
            const int r = (p >> 16) & 255, g = (p >> 8) & 255, b = p & 255;
            if (r > 250 && g > 250 && b > 250)
                continue;
            hx[(r - s * (x + X)) & 255]++;
            hy[(g - s * (y + Y)) & 255]++;
            m.n++;
        }
    if (m.n == 0)
        return m;
    long cx, cy, ox, oy;
    strongest (hx, &m.x, &cx, &m.otherX, &ox);
    strongest (hy, &m.y, &cy, &m.otherY, &oy);
    m.share = 100.0 * (cx < cy ? cx : cy) / m.n;
    m.otherShare = 100.0 * (ox > oy ? ox : oy) / m.n;
    return m;
}

int main (int argc, char **argv)
{
    if (argc < 6)
    {
        fprintf (stderr, "usage: frame_check probe|nonwhite X Y W H | watch X Y W H S MS\n");
        return 2;
    }
    const int X = atoi (argv[2]), Y = atoi (argv[3]), W = atoi (argv[4]), H = atoi (argv[5]);
    Display *display = XOpenDisplay (NULL);
    if (display == NULL)
    {
        fprintf (stderr, "frame_check: no display\n");
        return 2;
    }
    const Window root = DefaultRootWindow (display);

    if (strcmp (argv[1], "probe") == 0)
    {
        XImage *im = XGetImage (display, root, X, Y, (unsigned) W, (unsigned) H, AllPlanes, ZPixmap);
        if (im == NULL)
            return 2;
        int bestScale = 1;
        double bestShare = -1;
        for (int s = 1; s <= 16; s *= 2)
        {
            const struct modes m = analyse (im, X, Y, s);
            if (m.share > bestShare) { bestShare = m.share; bestScale = s; }
        }
        printf ("%d %.1f\n", bestScale, bestShare);
        XDestroyImage (im);
        XCloseDisplay (display);
        return 0;
    }

    if (strcmp (argv[1], "nonwhite") == 0)
    {
        XImage *im = XGetImage (display, root, X, Y, (unsigned) W, (unsigned) H, AllPlanes, ZPixmap);
        if (im == NULL)
            return 2;
        long count = 0;
        for (int y = 0; y < im->height; ++y)
            for (int x = 0; x < im->width; ++x)
                count += (XGetPixel (im, x, y) & 0xffffff) != 0xffffff;
        printf ("%ld\n", count);
        XDestroyImage (im);
        XCloseDisplay (display);
        return 0;
    }

    if (strcmp (argv[1], "watch") != 0 || argc < 8)
        return 2;
    const int s = atoi (argv[6]);
    const double duration = atof (argv[7]);
    struct sigaction action;
    memset (&action, 0, sizeof action);
    action.sa_handler = requestStop;
    action.sa_flags = SA_RESTART;
    sigaction (SIGTERM, &action, NULL);
    /* One line per capture as it is made: a script sees the watch running. */
    setvbuf (stdout, NULL, _IOLBF, 0);
    const double start = now_ms();
    int frames = 0, mixed = 0;
    while (! stopRequested && now_ms() - start < duration)
    {
        XImage *im = XGetImage (display, root, X, Y, (unsigned) W, (unsigned) H, AllPlanes, ZPixmap);
        if (im == NULL)
            return 2;
        const double t = now_ms() - start;
        const struct modes m = analyse (im, X, Y, s);
        const int isMixed = m.n > 0 && m.otherShare >= 10.0;
        printf ("%8.1f ms pixels %d offset %d,%d %.1f %% other %d,%d %.1f %%%s\n", t, m.n, m.x, m.y, m.share, m.otherX,
                m.otherY, m.otherShare, isMixed ? " MIXED" : "");
        frames++;
        mixed += isMixed;
        XDestroyImage (im);
    }
    printf ("frames %d mixed %d\n", frames, mixed);
    XCloseDisplay (display);
    return mixed > 0 ? 1 : 0;
}
