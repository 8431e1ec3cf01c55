// Text of marks on X: cairo's xlib surface over the drawable, with the font that fontconfig
// gives for the family. cairo is opened the first time text is drawn or measured, not by the
// loader, so that a start without text pays nothing for it (LazyLibrary.h).
#pragma once

#include <X11/Xlib.h>

#include <string>

#include "platform/types.h"

namespace qv::x11 {

// Draws into a drawable of the screen's depth, `width` x `height`, the top of the line at y.
bool DrawCairoText(Display* dpy, Drawable drawable, Visual* visual, int width, int height, int x, int y,
                   const std::string& utf8, const FontFace& font, COLORREF color);
bool MeasureCairoText(const std::string& utf8, const FontFace& font, TextExtent* extent);

}  // namespace qv::x11
