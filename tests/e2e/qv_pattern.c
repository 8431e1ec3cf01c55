/* Maps override-redirect windows of solid colours at given rectangles, so that the screen shows
 * a known picture. Arguments: X,Y,W,H,RRGGBB ... in screen pixels, later ones on top.
 * Prints READY once every window is mapped and drawn; then reads
 * commands from stdin: "unmap" unmaps every window and prints UNMAPPED. Ends on end of input. */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { kMaxRects = 64 };

static Window make_rect(Display* dpy, const char* text)
{
    int x, y;
    unsigned w, h;
    unsigned long rgb;
    if (sscanf(text, "%d,%d,%u,%u,%lx", &x, &y, &w, &h, &rgb) != 5 || w == 0 || h == 0) {
        fprintf(stderr, "qv_pattern: bad rectangle '%s' (want X,Y,W,H,RRGGBB)\n", text);
        exit(2);
    }
    int scr = DefaultScreen(dpy);
    XColor c = {0};
    c.red = (unsigned short)(((rgb >> 16) & 0xFF) * 0x101);
    c.green = (unsigned short)(((rgb >> 8) & 0xFF) * 0x101);
    c.blue = (unsigned short)((rgb & 0xFF) * 0x101);
    if (!XAllocColor(dpy, DefaultColormap(dpy, scr), &c)) {
        fprintf(stderr, "qv_pattern: cannot allocate colour %06lx\n", rgb);
        exit(2);
    }
    XSetWindowAttributes a;
    a.override_redirect = True;
    a.background_pixel = c.pixel;
    a.event_mask = StructureNotifyMask | ExposureMask;
    return XCreateWindow(dpy, RootWindow(dpy, scr), x, y, w, h, 0, CopyFromParent, InputOutput,
                         CopyFromParent, CWOverrideRedirect | CWBackPixel | CWEventMask, &a);
}

/* Waits until every window got the event type (MapNotify or UnmapNotify). */
static void wait_all(Display* dpy, const Window* wins, int n, int type)
{
    int seen = 0;
    char done[kMaxRects] = {0};
    while (seen < n) {
        XEvent ev;
        XNextEvent(dpy, &ev);
        if (ev.type != type) continue;
        for (int i = 0; i < n; ++i)
            if (wins[i] == ev.xany.window && !done[i]) { done[i] = 1; ++seen; }
    }
}

int main(int argc, char** argv)
{
    if (argc < 2 || argc - 1 > kMaxRects) {
        fprintf(stderr, "usage: qv_pattern X,Y,W,H,RRGGBB ... (at most %d)\n", kMaxRects);
        return 2;
    }
    Display* dpy = XOpenDisplay(NULL);
    if (!dpy) { fprintf(stderr, "qv_pattern: cannot open display\n"); return 2; }
    Window wins[kMaxRects];
    int n = argc - 1;
    for (int i = 0; i < n; ++i) wins[i] = make_rect(dpy, argv[i + 1]);
    for (int i = 0; i < n; ++i) XMapRaised(dpy, wins[i]);
    wait_all(dpy, wins, n, MapNotify);
    /* The background pixel is painted by the server when the window is mapped; a round trip
     * after the last MapNotify makes sure it is on the screen. */
    XSync(dpy, False);
    printf("READY\n");
    fflush(stdout);

    char line[64];
    while (fgets(line, sizeof line, stdin)) {
        if (strncmp(line, "unmap", 5) == 0) {
            for (int i = 0; i < n; ++i) XUnmapWindow(dpy, wins[i]);
            wait_all(dpy, wins, n, UnmapNotify);
            XSync(dpy, False);
            printf("UNMAPPED\n");
            fflush(stdout);
        }
    }
    XCloseDisplay(dpy);
    return 0;
}
