// A desktop to freeze: the root in one colour and a few coloured windows on it, all painted by
// the server from their background colours, so that every pixel is known without a client
// drawing anything. Prints "ready" once the server shows them; a line "recolor" on standard input
// paints every window in another colour; end of input ends the program.
//
// usage: x11_pattern [WIDTHxHEIGHT-of-the-screen-to-tile]
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "tests/x11/X11Pattern.h"

int main() {
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) {
    std::fprintf(stderr, "x11_pattern: cannot open display\n");
    return 1;
  }
  {
    // Its windows go before the connection does.
    qv::x11test::CPattern pattern(dpy);
    pattern.Show();
    std::printf("ready\n");
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
      if (line == "recolor") {
        pattern.Recolor();
        std::printf("recolored\n");
        std::fflush(stdout);
      }
    }
  }
  XCloseDisplay(dpy);
  return 0;
}
