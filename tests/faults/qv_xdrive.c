/* Drives the pointer (by warps) and the buttons and keys (through XTest), fast, and reads back what the X server shows.
 * Commands come one per line on stdin; each gets one answer line on stdout.
 *
 *   bg <rrggbb>            colour of the picture under the strokes (default 000000)
 *   press <x> <y>          pointer to x,y, left button down                      -> OK
 *   release                left button up                                         -> OK
 *   move <x> <y>           pointer to x,y, without waiting for a result           -> OK
 *   step <x> <y>           pointer to x,y (one pixel along an axis from the last point), then
 *                          waits until the pixel just before x,y differs from bg, i.e. until the
 *                          program has drawn that segment. Waiting for each segment keeps the
 *                          window system from merging moves, so each move is a recorded point.
 *                                                                                 -> OK | TIMEOUT
 *   serpentine <x> <y> <len> <rows> <gap>
 *                          one stroke: press at x,y, then rows of len steps, alternately right
 *                          and left, each row gap pixels below the last; release  -> OK <points>
 *   hstroke <x> <y> <len>  one stroke: press at x,y, len steps to the right, release
 *                                                                                 -> OK <points>
 *   key <keysym name>      a tap of that key                                      -> OK
 *   pixel <x> <y>          -> PIXEL <rrggbb>
 *   cursor                 the pointer image (XFixes)
 *                          -> CURSOR <w> <h> <xhot> <yhot> <opaque pixels> <hash of pixels>
 *   quit
 * A command that cannot be done answers ERROR <why>. */
#define _POSIX_C_SOURCE 200809L
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static Display* dpy;
static Window root;
static unsigned long background;
static int last_x, last_y;

static double now(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

static unsigned long pixel_at(int x, int y)
{
    XImage* image = XGetImage(dpy, root, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return background;
    unsigned long value = XGetPixel(image, 0, 0) & 0xFFFFFFul;
    XDestroyImage(image);
    return value;
}

static void pointer_to(int x, int y)
{
    /* A warp, not an XTest motion: under a fast stream of XTest motions Wine now and then hands
     * a window a pointer position at twice the real coordinates (seen with a plain Win32 window,
     * qv_winhelper mouselog); a warp makes only the core motion event, and no such position. */
    XWarpPointer(dpy, None, root, 0, 0, 0, 0, x, y);
    last_x = x;
    last_y = y;
}

static int sign(int v) { return (v > 0) - (v < 0); }

/* The pixel next to the new point on the side of the old one is the last one the segment draws
 * (a line excludes its end point). */
static int step_to(int x, int y)
{
    int before_x = x - sign(x - last_x), before_y = y - sign(y - last_y);
    pointer_to(x, y);
    XSync(dpy, False);
    double deadline = now() + 10.0;
    for (int tries = 0; pixel_at(before_x, before_y) == background; ++tries) {
        if (now() > deadline) return 0;
        if (tries > 50) {
            struct timespec pause = {0, 100000};
            nanosleep(&pause, NULL);
        }
    }
    return 1;
}

static void button(Bool down)
{
    XTestFakeButtonEvent(dpy, 1, down, CurrentTime);
    XSync(dpy, False);
}

static void cursor(void)
{
    XFixesCursorImage* image = XFixesGetCursorImage(dpy);
    if (!image) {
        printf("ERROR no cursor image\n");
        return;
    }
    unsigned long hash = 1469598103934665603ul;
    unsigned opaque = 0;
    for (unsigned i = 0; i < (unsigned)image->width * image->height; ++i) {
        unsigned long argb = image->pixels[i] & 0xFFFFFFFFul;
        if (argb >> 24) ++opaque;
        hash = (hash ^ argb) * 1099511628211ul;
    }
    printf("CURSOR %u %u %u %u %u %016lx\n", image->width, image->height, image->xhot, image->yhot,
           opaque, hash);
    XFree(image);
}

int main(void)
{
    dpy = XOpenDisplay(NULL);
    if (!dpy) {
        fprintf(stderr, "qv_xdrive: cannot open the display\n");
        return 2;
    }
    int a, b, c, d;
    if (!XTestQueryExtension(dpy, &a, &b, &c, &d) || !XFixesQueryExtension(dpy, &a, &b)) {
        fprintf(stderr, "qv_xdrive: the X server lacks XTest or XFixes\n");
        return 2;
    }
    root = DefaultRootWindow(dpy);
    setvbuf(stdout, NULL, _IOLBF, 0);
    char line[512];
    while (fgets(line, sizeof line, stdin)) {
        char verb[32] = "", name[64] = "";
        int x = 0, y = 0, len = 0, rows = 0, gap = 0;
        unsigned rgb = 0;
        sscanf(line, "%31s", verb);
        if (!strcmp(verb, "quit")) break;
        if (!strcmp(verb, "bg") && sscanf(line, "%*s %x", &rgb) == 1) {
            background = rgb;
            printf("OK\n");
        } else if (!strcmp(verb, "press") && sscanf(line, "%*s %d %d", &x, &y) == 2) {
            pointer_to(x, y);
            button(True);
            printf("OK\n");
        } else if (!strcmp(verb, "release")) {
            button(False);
            printf("OK\n");
        } else if (!strcmp(verb, "move") && sscanf(line, "%*s %d %d", &x, &y) == 2) {
            pointer_to(x, y);
            XSync(dpy, False);
            printf("OK\n");
        } else if (!strcmp(verb, "step") && sscanf(line, "%*s %d %d", &x, &y) == 2) {
            printf(step_to(x, y) ? "OK\n" : "TIMEOUT %d %d\n", x, y);
        } else if (!strcmp(verb, "serpentine") &&
                   sscanf(line, "%*s %d %d %d %d %d", &x, &y, &len, &rows, &gap) == 5) {
            long points = 1;
            int ok = 1;
            pointer_to(x, y);
            button(True);
            for (int row = 0; ok && row < rows; ++row) {
                int dir = row % 2 ? -1 : 1;
                for (int i = 0; ok && i < len; ++i, ++points) ok = step_to(last_x + dir, last_y);
                for (int i = 0; ok && row + 1 < rows && i < gap; ++i, ++points)
                    ok = step_to(last_x, last_y + 1);
            }
            button(False);
            if (ok) printf("OK %ld\n", points);
            else printf("TIMEOUT %d %d\n", last_x, last_y);
        } else if (!strcmp(verb, "hstroke") && sscanf(line, "%*s %d %d %d", &x, &y, &len) == 3) {
            int ok = 1;
            pointer_to(x, y);
            button(True);
            for (int i = 0; ok && i < len; ++i) ok = step_to(last_x + 1, last_y);
            button(False);
            if (ok) printf("OK %d\n", len + 1);
            else printf("TIMEOUT %d %d\n", last_x, last_y);
        } else if (!strcmp(verb, "key") && sscanf(line, "%*s %63s", name) == 1) {
            KeyCode code = XKeysymToKeycode(dpy, XStringToKeysym(name));
            if (!code) {
                printf("ERROR no key %s\n", name);
                continue;
            }
            XTestFakeKeyEvent(dpy, code, True, CurrentTime);
            XTestFakeKeyEvent(dpy, code, False, CurrentTime);
            XSync(dpy, False);
            printf("OK\n");
        } else if (!strcmp(verb, "pixel") && sscanf(line, "%*s %d %d", &x, &y) == 2) {
            printf("PIXEL %06lx\n", pixel_at(x, y));
        } else if (!strcmp(verb, "cursor")) {
            cursor();
        } else {
            printf("ERROR unknown command %s\n", verb);
        }
    }
    XCloseDisplay(dpy);
    return 0;
}
