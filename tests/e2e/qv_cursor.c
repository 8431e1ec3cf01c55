/* Prints the image of the pointer as the X server shows it now (XFixes), so that a test can see
 * which cursor a program set:
 *   CURSOR <width> <height> <xhot> <yhot>
 * followed by <height> lines of <width> pixels, each AARRGGBB in hex (alpha premultiplied).
 *
 * "qv_cursor arrow" prints instead the standard arrow that a program on this display gets
 * from the cursor theme (libXcursor, with the theme and size that the environment and the
 * server's resources choose), in the same form; or the line CORE when no theme has one and
 * the arrow is the core cursor font's. */
#include <X11/Xcursor/Xcursor.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <stdio.h>
#include <string.h>

static void print_image(unsigned width, unsigned height, unsigned xhot, unsigned yhot,
                        const unsigned long* wide, const XcursorPixel* narrow)
{
    printf("CURSOR %u %u %u %u\n", width, height, xhot, yhot);
    for (unsigned y = 0; y < height; ++y) {
        for (unsigned x = 0; x < width; ++x) {
            /* Each pixel is 32 bits of ARGB, whatever the width of unsigned long. */
            const unsigned long pixel = wide ? wide[y * width + x] : narrow[y * width + x];
            printf("%s%08lx", x ? " " : "", pixel & 0xFFFFFFFFul);
        }
        printf("\n");
    }
}

/* What XCreateFontCursor(XC_left_ptr) becomes through libXcursor: the theme's first image of
 * "left_ptr" at the default size, when the server takes ARGB cursors or the theme is asked to
 * replace core cursors too. */
static int print_theme_arrow(Display* dpy)
{
    if (!XcursorSupportsARGB(dpy) && !XcursorGetThemeCore(dpy)) {
        printf("CORE\n");
        return 0;
    }
    XcursorImages* images = XcursorLibraryLoadImages("left_ptr", XcursorGetTheme(dpy),
                                                     XcursorGetDefaultSize(dpy));
    if (!images || images->nimage < 1) {
        if (images) XcursorImagesDestroy(images);
        printf("CORE\n");
        return 0;
    }
    const XcursorImage* image = images->images[0];
    print_image(image->width, image->height, image->xhot, image->yhot, NULL, image->pixels);
    XcursorImagesDestroy(images);
    return 0;
}

int main(int argc, char** argv)
{
    const int arrow = argc == 2 && strcmp(argv[1], "arrow") == 0;
    if (argc > 1 && !arrow) { fprintf(stderr, "usage: qv_cursor [arrow]\n"); return 2; }
    Display* dpy = XOpenDisplay(NULL);
    if (!dpy) { fprintf(stderr, "qv_cursor: cannot open display\n"); return 2; }
    if (arrow) {
        const int status = print_theme_arrow(dpy);
        XCloseDisplay(dpy);
        return status;
    }
    int event_base, error_base;
    if (!XFixesQueryExtension(dpy, &event_base, &error_base)) {
        fprintf(stderr, "qv_cursor: the X server has no XFixes\n");
        return 2;
    }
    XFixesCursorImage* image = XFixesGetCursorImage(dpy);
    if (!image) { fprintf(stderr, "qv_cursor: no cursor image\n"); return 2; }
    print_image(image->width, image->height, image->xhot, image->yhot, image->pixels, NULL);
    XFree(image);
    XCloseDisplay(dpy);
    return 0;
}
