// The calls of cairo that the Wayland backend makes (wide pen strokes, text, message boxes), each
// resolved when first made: cairo and what it brings (fonts, PNG, the X libraries of its other
// targets) are a dozen libraries that no start needs before its picture is up, so the loader
// does not open them with the module. The definitions take the place of the library's within
// the module and are not exported from it.
#include <cairo.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace {

void* Cairo() {
  static void* const s_handle = [] {
    void* handle = dlopen("libcairo.so.2", RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      // A dependency of the program's package: without it nothing can be drawn.
      const char* why = dlerror();
      std::fprintf(stderr, "quorvane: cannot load cairo (%s)\n", why != nullptr ? why : "");
      std::abort();
    }
    return handle;
  }();
  return s_handle;
}

template <typename F>
F Resolve(const char* name) {
  void* address = dlsym(Cairo(), name);
  if (address == nullptr) {
    std::fprintf(stderr, "quorvane: cairo has no %s\n", name);
    std::abort();
  }
  return reinterpret_cast<F>(address);
}

}  // namespace

// Each call looks its function up once.
#define QV_CAIRO(result, name, params, args)                                   \
  result name params {                                                         \
    static const auto s_function = Resolve<decltype(&name)>(#name);            \
    return s_function args;                                                    \
  }

QV_CAIRO(cairo_t*, cairo_create, (cairo_surface_t * target), (target))
QV_CAIRO(void, cairo_destroy, (cairo_t * cr), (cr))
QV_CAIRO(void, cairo_fill, (cairo_t * cr), (cr))
QV_CAIRO(void, cairo_font_extents, (cairo_t * cr, cairo_font_extents_t* extents), (cr, extents))
QV_CAIRO(cairo_font_options_t*, cairo_font_options_create, (void), ())
QV_CAIRO(void, cairo_font_options_destroy, (cairo_font_options_t * options), (options))
QV_CAIRO(void, cairo_font_options_set_antialias,
         (cairo_font_options_t * options, cairo_antialias_t antialias), (options, antialias))
QV_CAIRO(void, cairo_font_options_set_hint_metrics,
         (cairo_font_options_t * options, cairo_hint_metrics_t metrics), (options, metrics))
QV_CAIRO(void, cairo_font_options_set_hint_style,
         (cairo_font_options_t * options, cairo_hint_style_t style), (options, style))
QV_CAIRO(cairo_surface_t*, cairo_image_surface_create, (cairo_format_t format, int width, int height),
         (format, width, height))
QV_CAIRO(cairo_surface_t*, cairo_image_surface_create_for_data,
         (unsigned char* data, cairo_format_t format, int width, int height, int stride),
         (data, format, width, height, stride))
QV_CAIRO(void, cairo_line_to, (cairo_t * cr, double x, double y), (cr, x, y))
QV_CAIRO(void, cairo_move_to, (cairo_t * cr, double x, double y), (cr, x, y))
QV_CAIRO(void, cairo_paint, (cairo_t * cr), (cr))
QV_CAIRO(void, cairo_rectangle, (cairo_t * cr, double x, double y, double width, double height),
         (cr, x, y, width, height))
QV_CAIRO(void, cairo_select_font_face,
         (cairo_t * cr, const char* family, cairo_font_slant_t slant, cairo_font_weight_t weight),
         (cr, family, slant, weight))
QV_CAIRO(void, cairo_set_antialias, (cairo_t * cr, cairo_antialias_t antialias), (cr, antialias))
QV_CAIRO(void, cairo_set_font_options, (cairo_t * cr, const cairo_font_options_t* options),
         (cr, options))
QV_CAIRO(void, cairo_set_font_size, (cairo_t * cr, double size), (cr, size))
QV_CAIRO(void, cairo_set_line_cap, (cairo_t * cr, cairo_line_cap_t cap), (cr, cap))
QV_CAIRO(void, cairo_set_line_join, (cairo_t * cr, cairo_line_join_t join), (cr, join))
QV_CAIRO(void, cairo_set_line_width, (cairo_t * cr, double width), (cr, width))
QV_CAIRO(void, cairo_set_source_rgb, (cairo_t * cr, double red, double green, double blue),
         (cr, red, green, blue))
QV_CAIRO(void, cairo_show_text, (cairo_t * cr, const char* utf8), (cr, utf8))
QV_CAIRO(void, cairo_stroke, (cairo_t * cr), (cr))
QV_CAIRO(void, cairo_surface_destroy, (cairo_surface_t * surface), (surface))
QV_CAIRO(void, cairo_surface_flush, (cairo_surface_t * surface), (surface))
QV_CAIRO(void, cairo_text_extents, (cairo_t * cr, const char* utf8, cairo_text_extents_t* extents),
         (cr, utf8, extents))
