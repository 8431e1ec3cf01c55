// Mouse pointers on Wayland: a cursor surface of the seat's pointer, showing a .cur file read by
// our own parser, or the cursor theme's arrow through libwayland-cursor. The compositor takes a
// shape only with the serial of the pointer's entry, so it is set on each enter and, when the
// program chose another, once the program waits.
#include <wayland-cursor.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "formats/CursorFile.h"
#include "platform/wayland/WlPorts.h"
#include "platform/wayland/WlShmBuffer.h"
#include "platform/wayland/WlWindows.h"

namespace qv::wl {

namespace {

constexpr long kMaxCursorFileBytes = 4 * 1024 * 1024;
constexpr int kThemeSize = 24;

struct CWlCursor {
  std::unique_ptr<CShmBuffer> buffer;  // files; the arrow's buffer is the theme's
  wl_buffer* themeBuffer = nullptr;
  int width = 0;
  int height = 0;
  int xHot = 0;
  int yHot = 0;
  int scale = 1;
};

bool ReadFile(const char* name, std::vector<std::uint8_t>* bytes) {
  std::FILE* file = std::fopen(name, "rb");
  if (file == nullptr) return false;
  std::uint8_t buffer[65536];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    bytes->insert(bytes->end(), buffer, buffer + n);
    if (bytes->size() > static_cast<std::size_t>(kMaxCursorFileBytes)) break;
  }
  const bool ok = std::ferror(file) == 0 && bytes->size() <= static_cast<std::size_t>(kMaxCursorFileBytes);
  std::fclose(file);
  return ok;
}

class CWlCursors final : public ICursors {
 public:
  CursorHandle LoadCursorFromFile(const char* fileName) override {
    CWlConnection& connection = CWlConnection::Get();
    if (fileName == nullptr || !connection.IsOpen()) return nullptr;
    std::vector<std::uint8_t> bytes;
    if (!ReadFile(fileName, &bytes)) return nullptr;
    const std::optional<formats::CCursorImage> parsed = formats::ParseCursorFile(bytes.data(), bytes.size());
    if (!parsed) return nullptr;
    auto cursor = std::make_unique<CWlCursor>();
    // Premultiplied ARGB, as the parser gives it and wl_shm takes it.
    cursor->buffer = CShmBuffer::Create(connection.Shm(), parsed->width, parsed->height,
                                        parsed->width * 4, WL_SHM_FORMAT_ARGB8888);
    if (cursor->buffer == nullptr) return nullptr;
    std::memcpy(cursor->buffer->Data(), parsed->argb.data(), parsed->argb.size() * 4);
    cursor->width = parsed->width;
    cursor->height = parsed->height;
    cursor->xHot = parsed->xHot;
    cursor->yHot = parsed->yHot;
    CWlCursor* raw = cursor.release();
    m_loaded.insert(raw);
    return reinterpret_cast<CursorHandle>(raw);
  }

  CursorHandle LoadArrowCursor() override {
    if (!CWlConnection::Get().IsOpen()) return nullptr;
    // Shared, as the system's own cursors are: never destroyed. The theme is read when the
    // arrow is first shown.
    return reinterpret_cast<CursorHandle>(&m_arrow);
  }

  BOOL DestroyCursor(CursorHandle handle) override {
    auto* cursor = reinterpret_cast<CWlCursor*>(handle);
    if (m_loaded.erase(cursor) == 0) return FALSE;  // the shared arrow, or not a cursor
    if (m_current == cursor) {
      m_current = nullptr;
      m_bPending = true;
      Apply();  // the surface must not show a buffer that goes away
    }
    delete cursor;
    return TRUE;
  }

  CursorHandle SetCursor(CursorHandle handle) override {
    auto* cursor = reinterpret_cast<CWlCursor*>(handle);
    if (cursor != nullptr && cursor != &m_arrow && m_loaded.count(cursor) == 0) return nullptr;
    CWlCursor* previous = m_current;
    // Shown when the program next waits for input, so that the shape never stands between a
    // start and its picture.
    m_bPending = m_bPending || cursor != previous;
    m_current = cursor;
    return reinterpret_cast<CursorHandle>(previous);
  }

  void Entered() {
    m_bPending = true;
    Apply();
  }

  void ApplyPending() {
    if (m_bPending) Apply();
  }

 private:
  bool LoadArrow() {
    if (m_arrow.themeBuffer != nullptr) return true;
    CWlConnection& connection = CWlConnection::Get();
    const COutputInfo* output = connection.PrimaryOutput();
    const int scale = output != nullptr ? output->scale : 1;
    const char* size = std::getenv("XCURSOR_SIZE");
    const int base = size != nullptr && std::atoi(size) > 0 ? std::atoi(size) : kThemeSize;
    m_theme = wl_cursor_theme_load(std::getenv("XCURSOR_THEME"), base * scale, connection.Shm());
    if (m_theme == nullptr) return false;
    wl_cursor* arrow = wl_cursor_theme_get_cursor(m_theme, "left_ptr");
    if (arrow == nullptr) arrow = wl_cursor_theme_get_cursor(m_theme, "default");
    if (arrow == nullptr || arrow->image_count == 0) return false;
    wl_cursor_image* image = arrow->images[0];
    m_arrow.themeBuffer = wl_cursor_image_get_buffer(image);
    m_arrow.width = static_cast<int>(image->width);
    m_arrow.height = static_cast<int>(image->height);
    m_arrow.xHot = static_cast<int>(image->hotspot_x);
    m_arrow.yHot = static_cast<int>(image->hotspot_y);
    m_arrow.scale = scale;
    return m_arrow.themeBuffer != nullptr;
  }

  void Apply() {
    CWlConnection& connection = CWlConnection::Get();
    CWlInput& input = Windows().Input();
    wl_pointer* pointer = input.Pointer();
    if (pointer == nullptr || input.EnterSerial() == 0 || input.PointerSurface() == nullptr) return;
    m_bPending = false;
    if (m_current == nullptr) {
      wl_pointer_set_cursor(pointer, input.EnterSerial(), nullptr, 0, 0);
      connection.Flush();
      return;
    }
    if (m_current == &m_arrow && !LoadArrow()) return;
    if (m_surface == nullptr) m_surface = wl_compositor_create_surface(connection.Compositor());
    wl_buffer* buffer = m_current->buffer != nullptr ? m_current->buffer->Buffer() : m_current->themeBuffer;
    // A file's picture has the output's pixels; the theme's arrow was loaded at its scale.
    const int scale = m_current == &m_arrow ? m_current->scale : 1;
    wl_surface_set_buffer_scale(m_surface, scale);
    wl_surface_attach(m_surface, buffer, 0, 0);
    wl_surface_damage_buffer(m_surface, 0, 0, m_current->width, m_current->height);
    wl_surface_commit(m_surface);
    wl_pointer_set_cursor(pointer, input.EnterSerial(), m_surface, m_current->xHot / scale,
                          m_current->yHot / scale);
    connection.Flush();
  }

  CWlCursor m_arrow;
  wl_cursor_theme* m_theme = nullptr;
  wl_surface* m_surface = nullptr;
  std::set<CWlCursor*> m_loaded;
  CWlCursor* m_current = nullptr;
  bool m_bPending = false;
};

CWlCursors& Cursors() {
  static CWlCursors s_cursors;
  return s_cursors;
}

}  // namespace

ICursors& WlCursors() { return Cursors(); }

void CursorsPointerEntered() { Cursors().Entered(); }

void CursorsApplyPending() { Cursors().ApplyPending(); }

}  // namespace qv::wl
