/* Reports every top-level window that is mapped or unmapped on the display, one line each, as
 * the X server announces it:
 *   MAP <id> <x> <y> <width> <height> <override-redirect 0|1> <class>
 *   CONFIGURE <id> <x> <y> <width> <height>
 *   UNMAP <id>
 * Windows already viewable when it starts are reported as MAP first; then it prints WATCHING.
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

static void report_map(Display* dpy, Window w)
{
    XWindowAttributes a;
    if (!XGetWindowAttributes(dpy, w, &a)) return;
    XClassHint hint = {0};
    const char* cls = "-";
    if (XGetClassHint(dpy, w, &hint) && hint.res_class) cls = hint.res_class;
    printf("MAP 0x%lx %d %d %d %d %d %s\n", (unsigned long)w, a.x, a.y, a.width, a.height,
           a.override_redirect ? 1 : 0, cls);
    fflush(stdout);
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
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
