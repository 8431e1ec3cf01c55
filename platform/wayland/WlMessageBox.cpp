// The message box on Wayland: a small surface of its own over the overlay, centred on the
// output, with the text and one OK button, drawn with cairo. It is modal: until it is dismissed
// (OK clicked, or Enter, Escape or space), the program's windows take no input, while the
// clipboard is still served. The text is also said on standard error.
#include <cairo.h>
#include <linux/input-event-codes.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/wayland/WlPorts.h"
#include "platform/wayland/WlWindows.h"

namespace qv::wl {

namespace {

constexpr int kMargin = 16;
constexpr int kButtonWidth = 80;
constexpr int kButtonHeight = 26;
constexpr int kLineHeight = 18;
constexpr double kFontSize = 13;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string::size_type start = 0;
  for (;;) {
    const auto end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

void Paint(CImage& image, const std::vector<std::string>& lines, const Rect& button) {
  image.Detach();
  cairo_surface_t* surface = cairo_image_surface_create_for_data(
      reinterpret_cast<unsigned char*>(image.Row(0)), CAIRO_FORMAT_RGB24, image.Width(),
      image.Height(), image.Stride());
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 0xF0 / 255.0, 0xF0 / 255.0, 0xF0 / 255.0);
  cairo_paint(cr);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, kFontSize);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    cairo_move_to(cr, kMargin, kMargin + kLineHeight * static_cast<double>(i + 1) - 4);
    cairo_show_text(cr, lines[i].c_str());
  }
  cairo_set_line_width(cr, 1);
  cairo_rectangle(cr, button.left + 0.5, button.top + 0.5, button.right - button.left - 1,
                  button.bottom - button.top - 1);
  cairo_stroke(cr);
  cairo_text_extents_t extents;
  cairo_text_extents(cr, "OK", &extents);
  cairo_move_to(cr, (button.left + button.right - extents.width) / 2,
                (button.top + button.bottom + extents.height) / 2);
  cairo_show_text(cr, "OK");
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  cairo_surface_destroy(surface);
}

int TextWidth(const std::vector<std::string>& lines) {
  cairo_surface_t* scratch = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
  cairo_t* cr = cairo_create(scratch);
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, kFontSize);
  double width = 0;
  for (const std::string& line : lines) {
    cairo_text_extents_t extents;
    cairo_text_extents(cr, line.c_str(), &extents);
    width = std::max(width, extents.x_advance);
  }
  cairo_destroy(cr);
  cairo_surface_destroy(scratch);
  return static_cast<int>(width) + 1;
}

}  // namespace

int CWlWindows::RunMessageBox(model::WindowRecord& box, const char* caption, UINT type) {
  (void)type;  // one OK button is all the program asks for
  std::fprintf(stderr, "%s: %s\n", caption != nullptr ? caption : "", box.text.c_str());
  const COutputInfo* output = m_connection.PrimaryOutput();
  if (!m_connection.IsOpen() || output == nullptr) return IDOK;
  const std::vector<std::string> lines = Lines(box.text);
  const int width = std::min(output->Width(), std::max(TextWidth(lines), kButtonWidth) + 2 * kMargin);
  const int height = kMargin + kLineHeight * static_cast<int>(lines.size()) + kMargin +
                     kButtonHeight + kMargin;
  const Rect button{(width - kButtonWidth) / 2, height - kMargin - kButtonHeight,
                    (width + kButtonWidth) / 2, height - kMargin};
  CWlSurface surface(m_connection, caption != nullptr ? caption : "quorvane");
  if (!surface.Resize(width, height)) return IDOK;
  Paint(*surface.Canvas(), lines, button);
  CPlacement placement;
  placement.x = (output->Width() - width) / 2;
  placement.y = (output->Height() - height) / 2;
  if (!surface.Show(placement)) return IDOK;
  surface.DamageAll();
  surface.Present();
  bool dismissed = false;
  surface.onClose = [&dismissed] { dismissed = true; };
  while (!dismissed && !m_connection.Broken()) {
    while (!dismissed && !m_events.empty()) {
      const CEvent event = m_events.front();
      m_events.pop_front();
      if (const auto* p = std::get_if<CPointerEvent>(&event)) {
        if (p->surface != surface.Surface()) continue;
        if (p->kind == CPointerEvent::Kind::Enter) CursorsPointerEntered();
        const int x = static_cast<int>(p->x * surface.Scale());
        const int y = static_cast<int>(p->y * surface.Scale());
        if (p->kind == CPointerEvent::Kind::Button && !p->pressed && p->button == BTN_LEFT &&
            x >= button.left && x < button.right && y >= button.top && y < button.bottom) {
          dismissed = true;
        }
      } else if (const auto* k = std::get_if<CKeyEvent>(&event)) {
        // The keys come to the overlay, which keeps the keyboard; while the box is up they are
        // the box's.
        if (k->pressed && (k->resolved == XKB_KEY_Return || k->resolved == XKB_KEY_KP_Enter ||
                           k->resolved == XKB_KEY_Escape || k->resolved == XKB_KEY_space)) {
          dismissed = true;
        }
      }
      // Everything else is input for the disabled windows: dropped.
    }
    if (dismissed) break;
    std::vector<pollfd> fds;
    ClipboardAddPollFds(fds);
    if (!m_connection.WaitFor(-1, fds)) break;
    ClipboardServe(fds, 0);
  }
  surface.Hide();
  return IDOK;
}

}  // namespace qv::wl
