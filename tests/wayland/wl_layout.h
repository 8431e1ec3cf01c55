// Positions of the test drivers: in the pixels of the whole layout, from its top left corner (the
// outputs laid out as the program lays them, each at its own pixels), mapped onto the
// compositor's own layout, in logical units, which is where a compositor moves the pointer to.
// Each position goes to the middle of its pixel on the output it lies on, or to its top left
// corner for a compositor that rounds the pointer's place to whole units (KWin: the middle, x.5,
// would go to the next pixel).
#pragma once

#include <algorithm>

#include "platform/wayland/WlConnection.h"

namespace qv::wl::test {

class CLayout {
 public:
  explicit CLayout(const CWlConnection& connection) : m_connection(connection) {
    bool first = true;
    for (const COutputInfo* each : connection.Outputs()) {
      const Rect r = connection.PixelRect(*each);
      const double k = each->PixelsPerUnit();
      const double right = each->x + each->Width() / k, bottom = each->y + each->Height() / k;
      pixels = first ? r
                     : Rect{std::min(pixels.left, r.left), std::min(pixels.top, r.top),
                            std::max(pixels.right, r.right), std::max(pixels.bottom, r.bottom)};
      left = first ? each->x : std::min(left, static_cast<double>(each->x));
      top = first ? each->y : std::min(top, static_cast<double>(each->y));
      this->right = first ? right : std::max(this->right, right);
      this->bottom = first ? bottom : std::max(this->bottom, bottom);
      first = false;
    }
  }

  // The point of the compositor's layout at the middle (or the corner) of pixel x, y.
  void Logical(int x, int y, double* lx, double* ly, bool middle = true) const {
    const double in = middle ? 0.5 : 0.0;
    const int px = x + pixels.left, py = y + pixels.top;
    for (const COutputInfo* each : m_connection.Outputs()) {
      const Rect r = m_connection.PixelRect(*each);
      if (px < r.left || px >= r.right || py < r.top || py >= r.bottom) continue;
      const double k = each->PixelsPerUnit();
      *lx = each->x + (px - r.left + in) / k;
      *ly = each->y + (py - r.top + in) / k;
      return;
    }
    *lx = x + in + left;
    *ly = y + in + top;
  }

  Rect pixels{};  // the layout in the program's pixels
  double left = 0, top = 0, right = 0, bottom = 0;  // and in the compositor's units

 private:
  const CWlConnection& m_connection;
};

}  // namespace qv::wl::test
