// The floor of the Wayland launch benchmark: the least a program can do to freeze the desktop
// into a window: one screen copy into a buffer, one surface over the output showing that buffer.
// It then waits until its standard input closes.
#include <unistd.h>

#include <cstdio>

#include "platform/wayland/WlCapture.h"
#include "platform/wayland/WlSurface.h"

int main() {
  qv::wl::CWlConnection& connection = qv::wl::CWlConnection::Get();
  if (!connection.IsOpen()) {
    std::fprintf(stderr, "wl_floor: no Wayland desktop\n");
    return 1;
  }
  std::string why;
  std::unique_ptr<qv::wl::CImage> picture = qv::wl::CaptureDesktop(connection, &why);
  if (picture == nullptr) {
    std::fprintf(stderr, "wl_floor: no picture of the desktop: %s\n", why.c_str());
    return 1;
  }
  qv::wl::CWlSurface surface(connection, "wl_floor");
  if (!surface.Resize(picture->Width(), picture->Height()) || !surface.Show()) {
    std::fprintf(stderr, "wl_floor: cannot show a surface\n");
    return 1;
  }
  // The screen copy's own buffer is what the surface shows: no copy of the picture at all.
  if (picture->Shm() != nullptr) {
    wl_surface_attach(surface.Surface(), picture->Shm()->Buffer(), 0, 0);
    wl_surface_damage_buffer(surface.Surface(), 0, 0, picture->Width(), picture->Height());
    wl_surface_commit(surface.Surface());
    connection.Flush();
  } else {
    qv::wl::CopyRect(*picture, 0, 0, *surface.Canvas(), 0, 0, picture->Width(), picture->Height());
    surface.DamageAll();
    surface.Present();
  }
  std::vector<short> ready;
  while (connection.Wait(-1, {STDIN_FILENO}, &ready)) {
    if (!ready.empty() && ready[0] != 0) {
      char c;
      if (read(STDIN_FILENO, &c, 1) <= 0) break;
    }
  }
  return 0;
}
