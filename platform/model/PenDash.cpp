/*
 * Holds the dash patterns and settles the style and width a pen draws with, taking the width's
 * magnitude before deciding whether dashes survive.
 */
#include "platform/model/PenDash.h"

#include <climits>

namespace qv::model {

const DashPattern* DashPatternOf(int style) {
  static const DashPattern kDash{2, {18, 6}, 24};
  static const DashPattern kDot{2, {3, 3}, 6};
  static const DashPattern kDashDot{4, {9, 6, 3, 6}, 24};
  static const DashPattern kDashDotDot{6, {9, 3, 3, 3, 3, 3}, 24};
  switch (style) {
    case PS_DASH: return &kDash;
    case PS_DOT: return &kDot;
    case PS_DASHDOT: return &kDashDot;
    case PS_DASHDOTDOT: return &kDashDotDot;
    default: return nullptr;
  }
}

// Walks the runs, even indexes being on. For PS_DASHDOT at 40, 40 % 24 is 16; less 9 and 6 leaves
// 1, inside run 2, so on.
bool DashOn(const DashPattern& pattern, int pos) {
  int at = pos % pattern.total;
  for (int i = 0; i < pattern.count; ++i) {
    if (at < pattern.lengths[i]) return i % 2 == 0;
    at -= pattern.lengths[i];
  }
  return true;
}

int DrawnPenStyle(int style, int width) {
  if (DrawnPenWidth(width) > 1 && DashPatternOf(style) != nullptr) return PS_SOLID;
  return style;
}

int DrawnPenWidth(int width) {
  // INT_MIN has no positive counterpart, so negating it would overflow.
  if (width == INT_MIN) return INT_MAX;
  const int magnitude = width < 0 ? -width : width;
  return magnitude < 1 ? 1 : magnitude;
}

}  // namespace qv::model
