/*
 * Draws one line of UTF-8 text into an X drawable through cairo, and measures such a line without
 * needing a drawable. Both functions first fetch one shared table of cairo entry points, filled on
 * first use, and return false when that table is incomplete, so a caller must be ready for text
 * that was not drawn or measured. Both set the font through the same helper, so the measured size
 * fits what is drawn. Only the table outlives a call: surface, context and font options are made
 * and released within it.
 */
#include "platform/x11/X11Text.h"

#include <cairo/cairo-xlib.h>
#include <cairo/cairo.h>

#include <cmath>

#include "platform/x11/LazyLibrary.h"

namespace qv::x11 {

namespace {

// cairo's functions, looked up once; null members when cairo or one of them is missing.
struct CCairo {
  // decltype takes each signature from cairo's headers without evaluating the function, so these
  // members by themselves need no link to the library.
  decltype(&cairo_xlib_surface_create) xlib_surface_create = nullptr;
  decltype(&cairo_image_surface_create) image_surface_create = nullptr;
  decltype(&cairo_surface_flush) surface_flush = nullptr;
  decltype(&cairo_surface_destroy) surface_destroy = nullptr;
  decltype(&cairo_create) create = nullptr;
  decltype(&cairo_destroy) destroy = nullptr;
  decltype(&cairo_select_font_face) select_font_face = nullptr;
  decltype(&cairo_set_font_size) set_font_size = nullptr;
  decltype(&cairo_font_options_create) font_options_create = nullptr;
  decltype(&cairo_font_options_destroy) font_options_destroy = nullptr;
  decltype(&cairo_font_options_set_antialias) font_options_set_antialias = nullptr;
  decltype(&cairo_font_options_set_hint_style) font_options_set_hint_style = nullptr;
  decltype(&cairo_font_options_set_hint_metrics) font_options_set_hint_metrics = nullptr;
  decltype(&cairo_set_font_options) set_font_options = nullptr;
  decltype(&cairo_font_extents) font_extents = nullptr;
  decltype(&cairo_text_extents) text_extents = nullptr;
  decltype(&cairo_set_source_rgb) set_source_rgb = nullptr;
  decltype(&cairo_move_to) move_to = nullptr;
  decltype(&cairo_show_text) show_text = nullptr;
  // The one flag callers test, in place of nineteen pointers.
  bool ok = false;
};

// A function-local static, so the lookup runs once and its failure is kept too: later calls do not
// try again.
const CCairo& Cairo() {
  static const CCairo s_cairo = [] {
    CLazyLibrary& lib = Library(LazyLib::kCairo);
    CCairo c;
    c.xlib_surface_create = QV_LAZY(lib, cairo_xlib_surface_create);
    c.image_surface_create = QV_LAZY(lib, cairo_image_surface_create);
    c.surface_flush = QV_LAZY(lib, cairo_surface_flush);
    c.surface_destroy = QV_LAZY(lib, cairo_surface_destroy);
    c.create = QV_LAZY(lib, cairo_create);
    c.destroy = QV_LAZY(lib, cairo_destroy);
    c.select_font_face = QV_LAZY(lib, cairo_select_font_face);
    c.set_font_size = QV_LAZY(lib, cairo_set_font_size);
    c.font_options_create = QV_LAZY(lib, cairo_font_options_create);
    c.font_options_destroy = QV_LAZY(lib, cairo_font_options_destroy);
    c.font_options_set_antialias = QV_LAZY(lib, cairo_font_options_set_antialias);
    c.font_options_set_hint_style = QV_LAZY(lib, cairo_font_options_set_hint_style);
    c.font_options_set_hint_metrics = QV_LAZY(lib, cairo_font_options_set_hint_metrics);
    c.set_font_options = QV_LAZY(lib, cairo_set_font_options);
    c.font_extents = QV_LAZY(lib, cairo_font_extents);
    c.text_extents = QV_LAZY(lib, cairo_text_extents);
    c.set_source_rgb = QV_LAZY(lib, cairo_set_source_rgb);
    c.move_to = QV_LAZY(lib, cairo_move_to);
    c.show_text = QV_LAZY(lib, cairo_show_text);
    // A function added to the table must join this test as well, or a missing one would be called
    // through a null pointer.
    c.ok = c.xlib_surface_create && c.image_surface_create && c.surface_flush && c.surface_destroy && c.create &&
           c.destroy && c.select_font_face && c.set_font_size && c.font_options_create && c.font_options_destroy &&
           c.font_options_set_antialias && c.font_options_set_hint_style && c.font_options_set_hint_metrics &&
           c.set_font_options && c.font_extents && c.text_extents && c.set_source_rgb && c.move_to && c.show_text;
    return c;
  }();
  return s_cairo;
}

// Grey smoothing and outlines unhinted, as an SVG renderer draws the same text.
void UseFont(const CCairo& c, cairo_t* cr, const FontFace& font) {
  c.select_font_face(cr, font.family, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  // No scale is set on the context, so one cairo unit is one pixel.
  c.set_font_size(cr, font.pixels);
  cairo_font_options_t* options = c.font_options_create();
  c.font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  c.font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  // With metrics unhinted, advances and ascents can be fractions, which is why the callers round
  // them up.
  c.font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  c.set_font_options(cr, options);
  // cairo copied the options into the context, so they can go at once.
  c.font_options_destroy(options);
}

}  // namespace

// Width and height are those of the drawable, not of the text; x is where the line starts.
bool DrawCairoText(Display* dpy, Drawable drawable, Visual* visual, int width, int height, int x, int y,
                   const std::string& utf8, const FontFace& font, COLORREF color) {
  const CCairo& c = Cairo();
  if (!c.ok || dpy == nullptr || drawable == None || visual == nullptr) return false;
  cairo_surface_t* surface = c.xlib_surface_create(dpy, drawable, visual, width, height);
  cairo_t* cr = c.create(surface);
  UseFont(c, cr, font);
  cairo_font_extents_t extents;
  // The ascent comes from the font, not from the letters, so every text in one font gets the same
  // baseline: y = 20 with an ascent of 11.3 gives 20 + 12 = 32, a whole pixel row.
  c.font_extents(cr, &extents);
  // A COLORREF keeps red in its low byte: 0x00FF8000 gives red 0, green 128/255 and blue 1.
  c.set_source_rgb(cr, (color & 0xFF) / 255.0, ((color >> 8) & 0xFF) / 255.0, ((color >> 16) & 0xFF) / 255.0);
  // GDI places the line's top at y; cairo its baseline.
  c.move_to(cr, x, y + std::ceil(extents.ascent));
  // cairo takes a null-terminated string, so text after an embedded null is not drawn.
  c.show_text(cr, utf8.c_str());
  c.destroy(cr);
  // Finishes cairo's pending drawing before the caller draws into the same drawable by other
  // means.
  c.surface_flush(surface);
  c.surface_destroy(surface);
  return true;
}

bool MeasureCairoText(const std::string& utf8, const FontFace& font, TextExtent* extent) {
  const CCairo& c = Cairo();
  if (!c.ok || extent == nullptr) return false;
  // Metrics need a context but no display; nothing is painted on this single pixel.
  cairo_surface_t* surface = c.image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
  cairo_t* cr = c.create(surface);
  UseFont(c, cr, font);
  cairo_font_extents_t fontExtents;
  c.font_extents(cr, &fontExtents);
  cairo_text_extents_t textExtents;
  // The advance is used rather than the inked width, so trailing blanks count; 40.2 is reported as
  // 41.
  c.text_extents(cr, utf8.c_str(), &textExtents);
  *extent = TextExtent{static_cast<int>(std::ceil(textExtents.x_advance)), static_cast<int>(std::ceil(fontExtents.ascent)),
                       static_cast<int>(std::ceil(fontExtents.descent))};
  c.destroy(cr);
  c.surface_destroy(surface);
  return true;
}

}  // namespace qv::x11
