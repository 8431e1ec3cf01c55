/* The floor of the launch benchmark: the least any program can do to show a frozen desktop, in
 * plain C with Xlib alone (no C++ run time to load). It copies the root into a pixmap in the
 * server, maps one override-redirect window of the screen's size and copies the pixmap into it,
 * all in one batch of requests ended by one round trip; then it waits until its input ends or
 * it is stopped. The window is made first, as every program's is before it has a picture to
 * show. The benchmark watches the root's damage from before the start, so nothing here waits
 * for it. */
#include <X11/Xlib.h>
#include <unistd.h>

int main(void)
{
    Display* dpy = XOpenDisplay(NULL);
    if (!dpy) {
        static const char message[] = "x11_floor: cannot open display\n";
        (void)!write(2, message, sizeof message - 1);
        return 1;
    }
    const int screen = DefaultScreen(dpy);
    const Window root = RootWindow(dpy, screen);
    const unsigned width = (unsigned)DisplayWidth(dpy, screen);
    const unsigned height = (unsigned)DisplayHeight(dpy, screen);
    XSetWindowAttributes attributes = {0};
    attributes.override_redirect = True;
    attributes.background_pixmap = None;
    const Window window = XCreateWindow(dpy, root, 0, 0, width, height, 0, CopyFromParent, InputOutput,
                                        CopyFromParent, CWOverrideRedirect | CWBackPixmap, &attributes);
    const Pixmap picture = XCreatePixmap(dpy, root, width, height, (unsigned)DefaultDepth(dpy, screen));
    XGCValues values = {0};
    values.subwindow_mode = IncludeInferiors;
    values.graphics_exposures = False;
    GC gc = XCreateGC(dpy, root, GCSubwindowMode | GCGraphicsExposures, &values);
    XCopyArea(dpy, root, picture, gc, 0, 0, width, height, 0, 0);
    XMapRaised(dpy, window);
    XCopyArea(dpy, picture, window, gc, 0, 0, width, height, 0, 0);
    XSync(dpy, False);
    char buffer[256];
    while (read(0, buffer, sizeof buffer) > 0) {
    }
    XCloseDisplay(dpy);
    return 0;
}
