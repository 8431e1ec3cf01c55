// Solid rectangles on the compositor's output, so that the screen shows a known picture:
//   wl_pattern [--cover] X,Y,W,H,RRGGBB...
// One surface on the bottom layer over every output (one for each: CWlSurface's views),
// coordinates in the layout's pixels from its top left corner, black where no rectangle lies (as
// the X pattern lies over a black root); with --cover only the first rectangle, on the overlay layer
// with the keyboard, for a window that comes up over others. The pointer is not drawn over it. Prints READY once the compositor has shown it (its first frame is done), reads
// commands from standard input: "unmap" (prints UNMAPPED once gone), end of input to quit.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/wayland/WlInput.h"
#include "platform/wayland/WlSurface.h"
#include "wlr-layer-shell-unstable-v1-client-protocol.h"

namespace {

struct CRect {
  int x, y, w, h;
  std::uint32_t rgb;
};

// No pointer is drawn over the pattern, so that a picture of it has none.
class CNoPointer final : public qv::wl::IInputSink {
 public:
  qv::wl::CWlInput* input = nullptr;
  void OnPointer(const qv::wl::CPointerEvent& e) override {
    if (e.kind == qv::wl::CPointerEvent::Kind::Enter && input != nullptr && input->Pointer() != nullptr) {
      wl_pointer_set_cursor(input->Pointer(), e.serial, nullptr, 0, 0);
    }
  }
  void OnKey(const qv::wl::CKeyEvent&) override {}
  void OnKeyboardFocus(wl_surface*, bool) override {}
};

bool g_frameDone = false;
void FrameDone(void*, wl_callback* callback, std::uint32_t) {
  g_frameDone = true;
  wl_callback_destroy(callback);
}
const wl_callback_listener kFrameListener = {.done = FrameDone};

}  // namespace

int main(int argc, char** argv) {
  std::vector<CRect> rects;
  bool cover = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--cover") == 0) {
      cover = true;
      continue;
    }
    CRect r{};
    char colour[16] = {0};
    if (std::sscanf(argv[i], "%d,%d,%d,%d,%15s", &r.x, &r.y, &r.w, &r.h, colour) != 5) {
      std::fprintf(stderr, "wl_pattern: bad rectangle %s\n", argv[i]);
      return 2;
    }
    r.rgb = static_cast<std::uint32_t>(std::strtoul(colour, nullptr, 16));
    rects.push_back(r);
  }
  qv::wl::CWlConnection& connection = qv::wl::CWlConnection::Get();
  const qv::wl::COutputInfo* output = connection.PrimaryOutput();
  if (!connection.IsOpen() || output == nullptr) {
    std::fprintf(stderr, "wl_pattern: no Wayland desktop\n");
    return 1;
  }
  CNoPointer sink;
  qv::wl::CWlInput input(connection, sink);
  sink.input = &input;
  qv::wl::CWlSurface surface(connection, cover ? "qv_cover" : "qv_pattern");
  // Over every output: rectangles are in the layout's pixels from its top left corner, which lies
  // at `left, top` of the primary output's.
  int left = 0, top = 0, width = output->Width(), height = output->Height();
  int layoutLeft = 0, layoutTop = 0;
  {
    qv::Rect layout{};
    for (const qv::wl::COutputInfo* each : connection.Outputs()) {
      layout = qv::wl::UnionRect(layout, connection.PixelRect(*each));
    }
    width = layout.right - layout.left;
    height = layout.bottom - layout.top;
    layoutLeft = layout.left;
    layoutTop = layout.top;
  }
  if (cover && !rects.empty()) {
    left = rects[0].x;
    top = rects[0].y;
    width = rects[0].w;
    height = rects[0].h;
  }
  if (!surface.Resize(width, height) || !surface.Canvas()->Detach()) return 1;
  for (const CRect& r : rects) {
    for (int y = std::max(0, r.y - top); y < std::min(height, r.y - top + r.h); ++y) {
      for (int x = std::max(0, r.x - left); x < std::min(width, r.x - left + r.w); ++x) {
        surface.Canvas()->Row(y)[x] = r.rgb;
      }
    }
  }
  if (!surface.Show(cover ? qv::wl::CPlacement{left + layoutLeft, top + layoutTop, 3, true}
                          : qv::wl::CPlacement{layoutLeft, layoutTop, 1, false})) {
    std::fprintf(stderr, "wl_pattern: cannot show a surface\n");
    return 1;
  }
  wl_callback_add_listener(wl_surface_frame(surface.Surface()), &kFrameListener, nullptr);
  surface.DamageAll();
  surface.Present();
  while (!g_frameDone) {
    if (!connection.Wait(-1)) return 1;
  }
  std::printf("READY\n");
  std::fflush(stdout);
  std::string line;
  std::vector<short> ready;
  while (connection.Wait(-1, {STDIN_FILENO}, &ready)) {
    if (ready.empty() || ready[0] == 0) continue;
    char c;
    if (read(STDIN_FILENO, &c, 1) <= 0) break;
    if (c != '\n') {
      line += c;
      continue;
    }
    if (line == "unmap") {
      surface.Hide();
      connection.Roundtrip();
      // The compositor has taken the unmap; the reader polls the screen for what it shows.
      std::printf("UNMAPPED\n");
      std::fflush(stdout);
    }
    line.clear();
  }
  return 0;
}
