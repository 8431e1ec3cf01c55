/* Timing probe of the performance harness: it drives the X server and watches its pixels, so that
 * every figure is taken at the X server, where the user would see it. Times are microseconds of
 * the monotonic clock. One command per run:
 *
 *   launch -- PROGRAM ARGS...   runs the program; prints "MAPPED <us> <window>" when a new
 *                               top-level window is viewable at 0,0 with the screen's size, then
 *                               "SHOWN <us> <differing grabs>" when the whole screen equals what it
 *                               was before the start. Reads stdin; on "end" or end of input it
 *                               kills the program, waits for its window to go and prints "ENDED";
 *                               on "key KEYSYM" it focuses the window, taps the key and prints
 *                               "GONE <us>" (no longer viewable), "EXITED_AT <us>", "ENDED".
 *   latency WIN COUNT           with the button held, COUNT pointer moves in short rows; prints
 *                               each move's time until the middle of its segment changes colour.
 *   feed WIN POINTS DELAY ROW SECONDS
 *                               draws POINTS points (fewer if SECONDS run out first) as zigzag
 *                               strokes, one per row from row ROW on,
 *                               the moves DELAY us apart, or with DELAY 0 each once the one before
 *                               is on the screen (no move merges with the next); prints "FED
 *                               <points> <strokes> <us> <missing vertices> <moves not seen>": a
 *                               vertex is missing when its pixel lacks the default pen's red, a
 *                               move is not seen when it did not show within 100 ms.
 *   typing WIN COUNT            text mode (T), a click, then COUNT letters typed one at a time,
 *                               20 to a text (Escape, a click lower down); prints each key's
 *                               time from its press until the text's line on the screen changes
 *                               (its glyph and the caret), -1 when it did not within 2 s.
 *   repaint WIN FIRST RUNS      per run (numbered from FIRST, each at a place of its own): a short
 *                               probe stroke, painted over from outside (the overlay's own copy
 *                               keeps it), then the keyboard focus moves away
 *                               from WIN (the overlay repaints everything on losing focus); prints
 *                               the time until the probe is back, the last thing a repaint draws.
 *
 * The rows of latency, feed and repaint are kept apart on the screen. */
#define _POSIX_C_SOURCE 200809L
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static Display* dpy;
static Window root;
static int scr_w, scr_h;

static long long now_us(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000000LL + ts.tv_nsec / 1000;
}

static void pause_us(long us)
{
    struct timespec ts = {us / 1000000, (us % 1000000) * 1000};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {}
}

static void die(const char* what)
{
    fprintf(stderr, "qv_perf_probe: %s\n", what);
    exit(2);
}

static int ignore_errors(Display* d, XErrorEvent* e)
{
    (void)d;
    (void)e;
    return 0;
}

/* ---- whole-screen grabs through shared memory: a 3840x2160 screen is 33 MB per grab ---- */

typedef struct {
    XImage* image;
    XShmSegmentInfo shm;
} Grab;

static void grab_open(Grab* g)
{
    int scr = DefaultScreen(dpy);
    if (!XShmQueryExtension(dpy)) die("the X server has no MIT-SHM");
    g->image = XShmCreateImage(dpy, DefaultVisual(dpy, scr), (unsigned)DefaultDepth(dpy, scr), ZPixmap,
                               NULL, &g->shm, (unsigned)scr_w, (unsigned)scr_h);
    if (!g->image) die("cannot create a shared image");
    g->shm.shmid = shmget(IPC_PRIVATE, (size_t)g->image->bytes_per_line * (size_t)scr_h, IPC_CREAT | 0600);
    if (g->shm.shmid < 0) die("shmget failed");
    g->shm.shmaddr = g->image->data = shmat(g->shm.shmid, NULL, 0);
    g->shm.readOnly = False;
    if (!XShmAttach(dpy, &g->shm)) die("cannot attach the shared image");
    XSync(dpy, False);
    shmctl(g->shm.shmid, IPC_RMID, NULL); /* freed once both sides detach */
}

static void grab_take(Grab* g)
{
    if (!XShmGetImage(dpy, root, g->image, 0, 0, AllPlanes)) die("XShmGetImage failed");
}

static size_t grab_size(const Grab* g) { return (size_t)g->image->bytes_per_line * (size_t)scr_h; }

static unsigned long grab_pixel(const Grab* g, int x, int y)
{
    const unsigned char* p = (const unsigned char*)g->image->data + (size_t)y * (size_t)g->image->bytes_per_line + (size_t)x * 4;
    return (unsigned long)p[0] | (unsigned long)p[1] << 8 | (unsigned long)p[2] << 16;
}

static unsigned long read_pixel(int x, int y)
{
    XImage* im = XGetImage(dpy, root, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!im) die("XGetImage failed");
    unsigned long v = XGetPixel(im, 0, 0) & 0xFFFFFF;
    XDestroyImage(im);
    return v;
}

/* Polls one pixel until pred holds or the deadline passes; returns the time taken, or -1. */
static long long wait_pixel(int x, int y, unsigned long colour, int want_equal, long long t0, long long timeout_us)
{
    for (;;) {
        unsigned long v = read_pixel(x, y);
        long long t = now_us();
        if ((v == colour) == (want_equal != 0)) return t - t0;
        if (t - t0 > timeout_us) return -1;
    }
}

/* ---- input through XTest ---- */

static void move_to(int x, int y)
{
    XTestFakeMotionEvent(dpy, DefaultScreen(dpy), x, y, CurrentTime);
    XFlush(dpy);
}

static void button(Bool down)
{
    XTestFakeButtonEvent(dpy, 1, down, CurrentTime);
    XSync(dpy, False);
}

static void focus(Window w)
{
    XSetInputFocus(dpy, w, RevertToPointerRoot, CurrentTime);
    XSync(dpy, False);
}

/* ---- launch ---- */

static int viewable(Window w)
{
    XWindowAttributes a;
    return XGetWindowAttributes(dpy, w, &a) && a.map_state == IsViewable;
}

static int same_geometry(Window w)
{
    XWindowAttributes a;
    return XGetWindowAttributes(dpy, w, &a) && a.map_state == IsViewable && a.x == 0 && a.y == 0 &&
           a.width == scr_w && a.height == scr_h;
}

/* The overlay gets the keyboard focus, as a click would give it, then one tap of the key; the
 * times run from the press to the window no longer viewable and to the program's end. */
static int end_by_key(pid_t pid, Window overlay, char* name)
{
    name[strcspn(name, " \n")] = '\0';
    const KeyCode code = XKeysymToKeycode(dpy, XStringToKeysym(name));
    if (code == 0) die("no such key");
    focus(overlay);
    pause_us(50000); /* the focus change is handled before the key comes */
    const long long t0 = now_us();
    XTestFakeKeyEvent(dpy, code, True, CurrentTime);
    XTestFakeKeyEvent(dpy, code, False, CurrentTime);
    XFlush(dpy);
    long long gone = -1, exited = -1;
    while (gone < 0 || exited < 0) {
        if (gone < 0 && !viewable(overlay)) gone = now_us() - t0;
        if (exited < 0 && waitpid(pid, NULL, WNOHANG) == pid) exited = now_us() - t0;
        if (now_us() - t0 > 30000000LL) die("the program did not end within 30 s of the key");
        pause_us(200);
    }
    printf("GONE %lld\nEXITED_AT %lld\nENDED\n", gone, exited);
    fflush(stdout);
    return 0;
}

static int cmd_launch(char** argv)
{
    XSelectInput(dpy, root, SubstructureNotifyMask);
    Grab want, seen;
    grab_open(&want);
    grab_open(&seen);
    grab_take(&want);
    /* Windows that are already there (the pattern) are not the program's. */
    Window parent, *kids = NULL, r;
    unsigned n = 0;
    XQueryTree(dpy, root, &r, &parent, &kids, &n);
    XSync(dpy, False);

    const long long t0 = now_us();
    pid_t pid = fork();
    if (pid < 0) die("fork failed");
    if (pid == 0) {
        execvp(argv[0], argv);
        _exit(127);
    }
    printf("STARTED %d\n", (int)pid);
    fflush(stdout);

    Window overlay = 0;
    while (!overlay) {
        XEvent ev;
        while (!XPending(dpy)) {
            int status;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                printf("EXITED %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
                return 3;
            }
            pause_us(200);
        }
        XNextEvent(dpy, &ev);
        Window w = 0;
        if (ev.type == MapNotify && ev.xmap.event == root) w = ev.xmap.window;
        if (ev.type == ConfigureNotify && ev.xconfigure.event == root) w = ev.xconfigure.window;
        if (!w) continue;
        int old = 0;
        for (unsigned i = 0; i < n; ++i) old |= kids[i] == w;
        if (!old && same_geometry(w)) overlay = w;
    }
    const long long mapped = now_us() - t0;
    printf("MAPPED %lld 0x%lx\n", mapped, (unsigned long)overlay);
    fflush(stdout);

    long differing = 0;
    for (;;) {
        grab_take(&seen);
        if (memcmp(seen.image->data, want.image->data, grab_size(&want)) == 0) break;
        ++differing;
        if (now_us() - t0 > 120000000LL) die("the screen never showed the frozen picture");
    }
    printf("SHOWN %lld %ld\n", now_us() - t0, differing);
    fflush(stdout);

    char line[64];
    while (fgets(line, sizeof line, stdin) && strncmp(line, "end", 3) != 0) {
        if (strncmp(line, "key ", 4) == 0) return end_by_key(pid, overlay, line + 4);
    }
    kill(pid, SIGKILL);
    waitpid(pid, NULL, 0);
    /* The X server destroys the windows with the program's connection. */
    while (same_geometry(overlay)) pause_us(1000);
    printf("ENDED\n");
    return 0;
}

/* ---- pointer event to pixel ---- */

enum { kRowStart = 40, kLatencyTop = 40, kLatencyRows = 8, kStep = 6, kProbeTop = 12 };

static int cmd_latency(Window overlay, int count)
{
    (void)overlay;
    int done = 0, row = 0;
    while (done < count) {
        /* Rows 5 px apart near the top, away from the feed's rows and the probes. */
        if (row == kLatencyRows) die("too many moves for the latency rows");
        const int y = kLatencyTop + 5 * row++;
        int x = kRowStart;
        move_to(x, y);
        button(True);
        pause_us(20000);
        for (; done < count && x + kStep < scr_w - kRowStart; ++done) {
            const int mid = x + kStep / 2;
            const unsigned long before = read_pixel(mid, y);
            x += kStep;
            const long long t0 = now_us();
            move_to(x, y);
            printf("%lld\n", wait_pixel(mid, y, before, /*want_equal=*/0, t0, 2000000));
        }
        button(False);
    }
    printf("DONE\n");
    return 0;
}

/* ---- typing ---- */

static void tap(KeySym sym)
{
    const KeyCode code = XKeysymToKeycode(dpy, sym);
    if (code == 0) die("no key for a symbol of the typing");
    XTestFakeKeyEvent(dpy, code, True, CurrentTime);
    XTestFakeKeyEvent(dpy, code, False, CurrentTime);
    XSync(dpy, False);
}

/* The band of a text's line: its pixels as the server has them. */
static XImage* band(int x, int y, int w, int h)
{
    XImage* im = XGetImage(dpy, root, x, y, (unsigned)w, (unsigned)h, AllPlanes, ZPixmap);
    if (!im) die("XGetImage failed");
    return im;
}

static int same_band(const XImage* a, const XImage* b)
{
    return memcmp(a->data, b->data, (size_t)a->bytes_per_line * (size_t)a->height) == 0;
}

/* Texts in the background between the pattern's rectangles, clear of its lines at y 383 and
 * x 511: the default pen's text is 16 pixels to the em, some 10 to a letter. */
enum { kTypeLeft = 600, kTypeTop = 250, kTypeGap = 40, kTypeBandW = 320, kTypeBandH = 24, kTypePerText = 20 };

static int cmd_typing(Window overlay, int count)
{
    focus(overlay);
    pause_us(50000);
    int done = 0, text = 0;
    while (done < count) {
        int y = kTypeTop + kTypeGap * text++;
        if (y + kTypeBandH >= 380) y += kTypeGap; /* below the pattern's white line from here on */
        if (y + kTypeBandH > scr_h - 240) die("too many letters for the screen's texts");
        tap(XK_t);
        pause_us(20000);
        move_to(kTypeLeft, y);
        button(True);
        button(False);
        pause_us(50000);
        for (int i = 0; i < kTypePerText && done < count; ++i, ++done) {
            XImage* before = band(kTypeLeft - 4, y - 2, kTypeBandW, kTypeBandH);
            const long long t0 = now_us();
            tap(XK_a + (KeySym)(done % 26));
            long long took = -1;
            for (;;) {
                XImage* now = band(kTypeLeft - 4, y - 2, kTypeBandW, kTypeBandH);
                const int same = same_band(before, now);
                XDestroyImage(now);
                const long long t = now_us() - t0;
                if (!same) {
                    took = t;
                    break;
                }
                if (t > 2000000) break;
            }
            XDestroyImage(before);
            printf("%lld\n", took);
            pause_us(5000);
        }
        tap(XK_Escape);
        pause_us(50000);
    }
    printf("DONE\n");
    return 0;
}

/* ---- strokes ---- */

/* Zigzag rows of fed points, 3 pixels high, one under the other. */
enum { kFeedTop = 100, kFeedGap = 3, kZig = 2 };

/* How long a fed move may take to show before the next one goes anyway: a few in a million do
 * not show at their vertex, and a long wait for each would make a million points take hours. */
static const long long kFeedWait = 100000;

/* Neither in the pattern nor a pen colour. */
static const unsigned long kScribble = 0x123456;
/* The overlay's pen when started without switches, as the harness starts it. */
static const unsigned long kPen = 0xFF0000;

static void scribble(Window overlay, int x, int y, int w, int h);

static int cmd_feed(Window overlay, long points, long delay_us, int first_row, long long budget_us)
{
    Grab g;
    grab_open(&g);
    const int per_row = (scr_w - 2 * kRowStart) / kZig;
    const int rows = (scr_h - kFeedTop - 10) / kFeedGap;
    if (first_row + (points + per_row - 1) / per_row > rows) die("the screen has too few rows for so many points");
    int* in_row = calloc((size_t)rows, sizeof *in_row);
    long fed = 0, missing = 0, slow = 0;
    int row = first_row;
    const long long t0 = now_us();
    for (; fed < points; ++row) {
        const int y = kFeedTop + row * kFeedGap;
        /* Presses and releases get room of their own: one taken late would join two rows. */
        move_to(kRowStart, y);
        XSync(dpy, False);
        pause_us(2000);
        button(True);
        pause_us(2000);
        if (row == first_row) {
            /* Rows over a screen painted anew, so that a vertex not drawn shows. After the press,
             * and once a repaint still under way (the overlay repaints on losing focus, and the
             * first press activates it) has reached the screen. */
            pause_us(300000);
            scribble(overlay, 0, y, scr_w, scr_h - y);
        }
        int i = 0;
        for (; i < per_row && fed < points; ++i, ++fed) {
            if (i == 0) continue;
            if (now_us() - t0 > budget_us) {
                points = fed; /* out of time: this stroke is the last */
                break;
            }
            if (delay_us > 0) pause_us(delay_us);
            move_to(kRowStart + i * kZig, y + (i % 2) * kZig);
            XSync(dpy, False);
            if (delay_us > 0) continue;
            /* Paced by the screen: the segment that this move ends starts at the vertex before;
             * once that shows in the pen's colour, the move was taken on its own (one sent
             * earlier would have been merged with it). The screen is updated by rectangles:
             * the pixel may first take the picture's colour, from the segment before. Rows are
             * never drawn twice: there, the overlay's copy would already hold the pen's colour. */
            const int px = kRowStart + (i - 1) * kZig, py = y + ((i - 1) % 2) * kZig;
            if (wait_pixel(px, py, kPen, /*want_equal=*/1, now_us(), kFeedWait) < 0) ++slow;
        }
        in_row[row] = i;
        pause_us(2000);
        button(False);
        pause_us(2000);
    }
    /* Every vertex but each row's last (a line leaves out its end point) in the pen's colour. */
    pause_us(300000);
    grab_take(&g);
    for (int r = first_row; r < row; ++r)
        for (int i = 0; i + 1 < in_row[r]; ++i)
            missing += grab_pixel(&g, kRowStart + i * kZig, kFeedTop + r * kFeedGap + (i % 2) * kZig) != kPen;
    free(in_row);
    printf("FED %ld %d %lld %ld %ld\n", fed, row - first_row, now_us() - t0, missing, slow);
    return 0;
}

/* Paints straight onto the overlay's X window: the screen changes, the overlay's own copy of
 * its pixels does not, so only a repaint by the program takes the paint away again. */
static void scribble(Window overlay, int x, int y, int w, int h)
{
    static GC gc;
    if (!gc) {
        gc = XCreateGC(dpy, overlay, 0, NULL);
        XSetForeground(dpy, gc, kScribble);
    }
    XFillRectangle(dpy, overlay, gc, x, y, (unsigned)w, (unsigned)h);
    XSync(dpy, False);
}

static int cmd_repaint(Window overlay, int first, int runs)
{
    XSetWindowAttributes a;
    a.override_redirect = True;
    Window away = XCreateWindow(dpy, root, 0, 0, 1, 1, 0, 0, InputOnly, CopyFromParent, CWOverrideRedirect, &a);
    XMapWindow(dpy, away);
    XSync(dpy, False);
    for (int run = first; run < first + runs; ++run) {
        const int y = kProbeTop + 4 * (run % 6);
        const int x = kRowStart + 30 * (run / 6);
        if (x + 20 >= scr_w) die("too many repaint runs for the screen's width");
        focus(overlay);
        pause_us(150000);
        /* A short stroke of its own: the last one recorded, so the last one a repaint draws. */
        move_to(x, y);
        XSync(dpy, False);
        button(True);
        pause_us(20000);
        const unsigned long before = read_pixel(x + 10, y);
        move_to(x + 20, y);
        if (wait_pixel(x + 10, y, before, 0, now_us(), 2000000) < 0) die("the probe stroke did not show");
        button(False);
        const unsigned long own = read_pixel(x + 10, y);
        scribble(overlay, x + 5, y, 10, 1);
        pause_us(100000);
        if (read_pixel(x + 10, y) != kScribble) die("the overlay repainted before the focus left it");

        const long long t0 = now_us();
        focus(away);
        printf("%lld\n", wait_pixel(x + 10, y, own, /*want_equal=*/1, t0, 60000000));
    }
    focus(overlay);
    printf("DONE\n");
    return 0;
}

int main(int argc, char** argv)
{
    if (argc < 2) die("usage: qv_perf_probe launch -- PROGRAM... | latency WIN COUNT | typing WIN COUNT | feed WIN POINTS DELAY ROW SECONDS | repaint WIN FIRST RUNS");
    dpy = XOpenDisplay(NULL);
    if (!dpy) die("cannot open the display");
    XSetErrorHandler(ignore_errors);
    root = DefaultRootWindow(dpy);
    scr_w = DisplayWidth(dpy, DefaultScreen(dpy));
    scr_h = DisplayHeight(dpy, DefaultScreen(dpy));
    setvbuf(stdout, NULL, _IOLBF, 0);
    if (strcmp(argv[1], "launch") == 0 && argc > 3 && strcmp(argv[2], "--") == 0) return cmd_launch(argv + 3);
    if (argc < 4) die("missing arguments");
    const Window w = (Window)strtoul(argv[2], NULL, 0);
    if (strcmp(argv[1], "latency") == 0) return cmd_latency(w, atoi(argv[3]));
    if (strcmp(argv[1], "typing") == 0) return cmd_typing(w, atoi(argv[3]));
    if (strcmp(argv[1], "feed") == 0 && argc == 7)
        return cmd_feed(w, atol(argv[3]), atol(argv[4]), atoi(argv[5]), atoll(argv[6]) * 1000000LL);
    if (strcmp(argv[1], "repaint") == 0 && argc == 5) return cmd_repaint(w, atoi(argv[3]), atoi(argv[4]));
    die("unknown command");
    return 2;
}
