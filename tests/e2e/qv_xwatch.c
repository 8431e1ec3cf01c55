/* Reports every top-level window that is mapped or unmapped on the display, one line each, as
 * the X server announces it:
 *   MAP <id> <x> <y> <width> <height> <override-redirect 0|1> <class>
 *   CONFIGURE <id> <x> <y> <width> <height>
 *   UNMAP <id>
 * Windows already viewable when it starts are reported as MAP first; then it prints WATCHING.
 * A window that a window manager has put in a frame of its own is still reported, as itself,
 * with its place on the screen: each window made on the root is followed wherever it goes.
 * With "close <id>" instead it sends that window the window manager's close request
 * (WM_PROTOCOLS / WM_DELETE_WINDOW), as a click on a title bar's close button would. */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Windows can vanish between the event and our query; such errors are expected. */
static int ignore_errors(Display* dpy, XErrorEvent* e)
{
    (void)dpy;
    (void)e;
    return 0;
}

/* at_x, at_y: its place on the screen when not the window's own (one in a manager's frame). */
static void report_map_at(Display* dpy, Window w, const int* at_x, const int* at_y)
{
    XWindowAttributes a;
    if (!XGetWindowAttributes(dpy, w, &a)) return;
    if (at_x) a.x = *at_x;
    if (at_y) a.y = *at_y;
    XClassHint hint = {0};
    const char* cls = "-";
    if (XGetClassHint(dpy, w, &hint) && hint.res_class) cls = hint.res_class;
    printf("MAP 0x%lx %d %d %d %d %d %s\n", (unsigned long)w, a.x, a.y, a.width, a.height,
           a.override_redirect ? 1 : 0, cls);
    fflush(stdout);
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
}

static void report_map(Display* dpy, Window w) { report_map_at(dpy, w, NULL, NULL); }

/* Where a window that is no longer the root's child is on the screen; 0 when it is the root's
 * (the root's own notices report it) or gone. */
static int place_on_root(Display* dpy, Window root, Window w, int* x, int* y)
{
    Window parent, found_root, *kids = NULL, child;
    unsigned n = 0;
    if (!XQueryTree(dpy, w, &found_root, &parent, &kids, &n)) return 0;
    if (kids) XFree(kids);
    if (parent == root) return 0;
    return XTranslateCoordinates(dpy, w, root, 0, 0, x, y, &child);
}

/* A notice that a followed window gives of itself, once it lives in a manager's frame (while it
 * is the root's child, the root's own notices report it). */
static void report_own(Display* dpy, Window root, XEvent* ev)
{
    const Window w = ev->xany.window;
    int x = 0, y = 0;
    if (ev->type == UnmapNotify) {
        /* Said even when the root's notice says it too: the manager may have handed the window
         * back to the root by now, and an unmap missed would leave it mapped for good. */
        printf("UNMAP 0x%lx\n", (unsigned long)w);
        fflush(stdout);
        return;
    }
    if (!place_on_root(dpy, root, w, &x, &y)) return;
    if (ev->type == MapNotify) {
        report_map_at(dpy, w, &x, &y);
    } else {
        printf("CONFIGURE 0x%lx %d %d %d %d\n", (unsigned long)w, x, y, ev->xconfigure.width,
               ev->xconfigure.height);
        fflush(stdout);
    }
}

static int send_close(Display* dpy, Window w)
{
    XEvent ev;
    memset(&ev, 0, sizeof ev);
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = (long)XInternAtom(dpy, "WM_DELETE_WINDOW", False);
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy, w, False, NoEventMask, &ev);
    XSync(dpy, False);
    return 0;
}

int main(int argc, char** argv)
{
    Display* dpy = XOpenDisplay(NULL);
    if (!dpy) { fprintf(stderr, "qv_xwatch: cannot open display\n"); return 2; }
    if (argc == 3 && strcmp(argv[1], "close") == 0)
        return send_close(dpy, (Window)strtoul(argv[2], NULL, 0));
    if (argc != 1) { fprintf(stderr, "usage: qv_xwatch [close <window id>]\n"); return 2; }

    XSetErrorHandler(ignore_errors);
    Window root = DefaultRootWindow(dpy);
    /* Select first, then list: a window mapped in between is reported twice, never missed. */
    XSelectInput(dpy, root, SubstructureNotifyMask);
    XSync(dpy, False);
    Window parent, *kids = NULL;
    unsigned n = 0;
    if (XQueryTree(dpy, root, &root, &parent, &kids, &n)) {
        for (unsigned i = 0; i < n; ++i) {
            XWindowAttributes a;
            if (XGetWindowAttributes(dpy, kids[i], &a) && a.map_state != IsUnmapped)
                report_map(dpy, kids[i]);
        }
        if (kids) XFree(kids);
    }
    printf("WATCHING\n");
    fflush(stdout);
    for (;;) {
        XEvent ev;
        XNextEvent(dpy, &ev);
        if (ev.type == CreateNotify && ev.xcreatewindow.parent == root) {
            XSelectInput(dpy, ev.xcreatewindow.window, StructureNotifyMask);
            continue;
        }
        /* The notices a followed window gives of itself: their event window is the window. */
        if ((ev.type == MapNotify && ev.xmap.event == ev.xmap.window) ||
            (ev.type == ConfigureNotify && ev.xconfigure.event == ev.xconfigure.window) ||
            (ev.type == UnmapNotify && ev.xunmap.event == ev.xunmap.window)) {
            report_own(dpy, root, &ev);
            continue;
        }
        if (ev.type == MapNotify && ev.xmap.event == root)
            report_map(dpy, ev.xmap.window);
        else if (ev.type == ConfigureNotify && ev.xconfigure.event == root) {
            printf("CONFIGURE 0x%lx %d %d %d %d\n", (unsigned long)ev.xconfigure.window,
                   ev.xconfigure.x, ev.xconfigure.y, ev.xconfigure.width, ev.xconfigure.height);
            fflush(stdout);
        } else if (ev.type == UnmapNotify && ev.xunmap.event == root) {
            printf("UNMAP 0x%lx\n", (unsigned long)ev.xunmap.window);
            fflush(stdout);
        }
    }
}
