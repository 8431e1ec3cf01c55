/*
 * Stores the difference between two pixel blocks as three parallel lists: runs of changed pixels,
 * their old colours as bytes, and their new colours as counted repeats. Only order ties the lists
 * together: the nth pixel met while walking the runs owns the nth byte triple and the nth unit of
 * paint count. Between builds the lists in that order, Append keeps it by joining them end to end,
 * and Undo and Redo rely on it as they step through runs and colours side by side.
 */
#include "overlay/InkChange.h"

#include <algorithm>
#include <cstring>

namespace qv {

namespace {
constexpr COLORREF kColorBits = 0x00FFFFFFu;
}  // namespace

CInkChange CInkChange::Between(const COLORREF* before, const COLORREF* after, int cx, int cy,
                               int stride, Point at, bool keepAfter) {
  CInkChange change;
  // A block past these limits gives an empty change, just like two equal blocks. The upper limit
  // lets the narrowing casts to 16 bits below keep their values.
  if (cx <= 0 || cy <= 0 || at.x < 0 || at.y < 0 || at.x + cx > kMaxSide || at.y + cy > kMaxSide) {
    return change;
  }
  int left = cx, right = 0, top = cy, bottom = 0;
  for (int y = 0; y < cy; ++y) {
    const COLORREF* b = before + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride);
    const COLORREF* a = after + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride);
    int x = 0;
    while (x < cx) {
      // Most of a block is unchanged: whole stretches of it are passed over at once.
      constexpr int kStretch = 16;
      // This compares all 32 bits, so a stretch that differs only in the top bytes falls through
      // to the masked test, which still finds it unchanged.
      if (x + kStretch <= cx && std::memcmp(b + x, a + x, kStretch * sizeof(COLORREF)) == 0) {
        x += kStretch;
        continue;
      }
      if (((b[x] ^ a[x]) & kColorBits) == 0) {
        ++x;
        continue;
      }
      const int start = x;
      while (x < cx && ((b[x] ^ a[x]) & kColorBits) != 0) {
        const COLORREF old = b[x];
        change.m_before.push_back(static_cast<std::uint8_t>(old & 0xFFu));
        change.m_before.push_back(static_cast<std::uint8_t>((old >> 8) & 0xFFu));
        change.m_before.push_back(static_cast<std::uint8_t>((old >> 16) & 0xFFu));
        const COLORREF now = a[x] & kColorBits;
        if (!keepAfter) {
          // nothing more to keep
        } else if (!change.m_after.empty() && change.m_after.back().color == now) {
          // Paint counts pixels, not places, so it carries on across gaps and rows: 5 red pixels
          // in one row and 3 in the next make two runs but one paint of 8.
          ++change.m_after.back().count;
        } else {
          change.m_after.push_back(Paint{now, 1});
        }
        ++x;
      }
      change.m_runs.push_back(Run{static_cast<std::uint16_t>(at.x + start),
                                  static_cast<std::uint16_t>(at.y + y),
                                  static_cast<std::uint16_t>(x - start)});
      left = std::min(left, start);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = y + 1;
    }
  }
  if (!change.m_runs.empty()) {
    change.m_bounds = Rect{at.x + left, at.y + top, at.x + right, at.y + bottom};
  }
  change.m_runs.shrink_to_fit();
  change.m_before.shrink_to_fit();
  change.m_after.shrink_to_fit();
  return change;
}

void CInkChange::Append(const CInkChange& other) {
  if (other.Empty()) return;
  if (Empty()) {
    *this = other;
    return;
  }
  m_runs.insert(m_runs.end(), other.m_runs.begin(), other.m_runs.end());
  m_before.insert(m_before.end(), other.m_before.begin(), other.m_before.end());
  auto paint = other.m_after.begin();
  // Merging at the seam keeps neighbouring paints different in colour, as Between leaves them.
  if (!m_after.empty() && paint != other.m_after.end() && m_after.back().color == paint->color) {
    m_after.back().count += (paint++)->count;
  }
  m_after.insert(m_after.end(), paint, other.m_after.end());
  m_bounds = Rect{std::min(m_bounds.left, other.m_bounds.left), std::min(m_bounds.top, other.m_bounds.top),
                  std::max(m_bounds.right, other.m_bounds.right),
                  std::max(m_bounds.bottom, other.m_bounds.bottom)};
}

std::vector<Rect> CInkChange::Bands(int rows) const {
  std::vector<Rect> bands;
  if (Empty() || rows <= 0) return bands;
  const int first = m_bounds.top / rows;
  // The bottom is exclusive, hence the minus one: with 8 rows a band, top 5 and bottom 16 give
  // bands 0 and 1, not an empty third.
  const int count = (m_bounds.bottom - 1) / rows - first + 1;
  // Left starts beyond right, so the first run sets both, and a band no run touched is recognised
  // below.
  std::vector<Rect> grid(static_cast<std::size_t>(count), Rect{kMaxSide, 0, 0, 0});
  for (const Run& run : m_runs) {
    Rect& band = grid[static_cast<std::size_t>(run.y / rows - first)];
    band.left = std::min<std::int32_t>(band.left, run.x);
    band.right = std::max<std::int32_t>(band.right, run.x + run.length);
  }
  for (int i = 0; i < count; ++i) {
    Rect band = grid[static_cast<std::size_t>(i)];
    if (band.left >= band.right) continue;
    band.top = std::max((first + i) * rows, m_bounds.top);
    band.bottom = std::min((first + i + 1) * rows, m_bounds.bottom);
    bands.push_back(band);
  }
  return bands;
}

void CInkChange::Compact() {
  m_runs.shrink_to_fit();
  m_before.shrink_to_fit();
  m_after.shrink_to_fit();
}

void CInkChange::Undo(std::vector<COLORREF>& screen, int screenCx) const {
  const std::uint8_t* old = m_before.data();
  for (const Run& run : m_runs) {
    COLORREF* out = screen.data() + static_cast<std::size_t>(run.y) * static_cast<std::size_t>(screenCx) + run.x;
    for (int i = 0; i < run.length; ++i, old += 3) out[i] = Rgb(old[0], old[1], old[2]);
  }
}

void CInkChange::Redo(std::vector<COLORREF>& screen, int screenCx) const {
  auto paint = m_after.begin();
  // Counts the pixels still to come from the current paint, which may span several runs.
  std::uint32_t left = paint != m_after.end() ? paint->count : 0;
  for (const Run& run : m_runs) {
    COLORREF* out = screen.data() + static_cast<std::size_t>(run.y) * static_cast<std::size_t>(screenCx) + run.x;
    for (int i = 0; i < run.length; ++i) {
      while (left == 0) left = (++paint)->count;
      out[i] = paint->color;
      --left;
    }
  }
}

std::size_t CInkChange::Bytes() const {
  // Capacities are counted, so room left over by Append shows here until Compact.
  return sizeof *this + m_runs.capacity() * sizeof(Run) + m_before.capacity() +
         m_after.capacity() * sizeof(Paint);
}

}  // namespace qv
