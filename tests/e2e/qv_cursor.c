/* Prints the image of the pointer as the X server shows it now (XFixes), so that a test can see
 * which cursor a program set:
 *   CURSOR <width> <height> <xhot> <yhot>
 * followed by <height> lines of <width> pixels, each AARRGGBB in hex (alpha premultiplied). */
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <stdio.h>

int main(void)
{
    Display* dpy = XOpenDisplay(NULL);
    if (!dpy) { fprintf(stderr, "qv_cursor: cannot open display\n"); return 2; }
    int event_base, error_base;
    if (!XFixesQueryExtension(dpy, &event_base, &error_base)) {
        fprintf(stderr, "qv_cursor: the X server has no XFixes\n");
        return 2;
    }
    XFixesCursorImage* image = XFixesGetCursorImage(dpy);
    if (!image) { fprintf(stderr, "qv_cursor: no cursor image\n"); return 2; }
    printf("CURSOR %u %u %u %u\n", image->width, image->height, image->xhot, image->yhot);
    for (unsigned y = 0; y < image->height; ++y) {
        for (unsigned x = 0; x < image->width; ++x)
            /* Each pixel is 32 bits of ARGB, whatever the width of unsigned long. */
            printf("%s%08lx", x ? " " : "", image->pixels[y * image->width + x] & 0xFFFFFFFFul);
        printf("\n");
    }
    XFree(image);
    XCloseDisplay(dpy);
    return 0;
}
