#include "marks/InkChange.h"

#include <algorithm>
#include <cstring>

namespace qv {

namespace {
constexpr COLORREF kColorBits = 0x00FFFFFFu;
}  // namespace

CInkChange CInkChange::Between(const COLORREF* before, const COLORREF* after, int cx, int cy,
                               int stride, Point at, bool keepAfter) {
  CInkChange change;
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
  if (!m_after.empty() && paint != other.m_after.end() && m_after.back().color == paint->color) {
    m_after.back().count += (paint++)->count;
  }
  m_after.insert(m_after.end(), paint, other.m_after.end());
  m_bounds = Rect{std::min(m_bounds.left, other.m_bounds.left), std::min(m_bounds.top, other.m_bounds.top),
                  std::max(m_bounds.right, other.m_bounds.right),
                  std::max(m_bounds.bottom, other.m_bounds.bottom)};
}

std::vector<Rect> CInkChange::Bands(int rows) const { return Bands({this}, rows); }

std::vector<Rect> CInkChange::Bands(const std::vector<const CInkChange*>& changes, int rows) {
  std::vector<Rect> bands;
  if (rows <= 0) return bands;
  int top = kMaxSide, bottom = 0;
  for (const CInkChange* change : changes) {
    if (change->Empty()) continue;
    top = std::min<int>(top, change->m_bounds.top);
    bottom = std::max<int>(bottom, change->m_bounds.bottom);
  }
  if (top >= bottom) return bands;
  const int first = top / rows;
  const int count = (bottom - 1) / rows - first + 1;
  std::vector<Rect> grid(static_cast<std::size_t>(count), Rect{kMaxSide, kMaxSide, 0, 0});
  for (const CInkChange* change : changes) {
    for (const Run& run : change->m_runs) {
      Rect& band = grid[static_cast<std::size_t>(run.y / rows - first)];
      band.left = std::min<std::int32_t>(band.left, run.x);
      band.right = std::max<std::int32_t>(band.right, run.x + run.length);
      band.top = std::min<std::int32_t>(band.top, run.y);
      band.bottom = std::max<std::int32_t>(band.bottom, run.y + 1);
    }
  }
  for (const Rect& band : grid) {
    if (band.left < band.right) bands.push_back(band);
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

void CInkChange::UndoAll(const std::vector<const CInkChange*>& newestFirst, std::vector<COLORREF>& screen,
                         int screenCx, int rows) {
  Replay(newestFirst, screen, screenCx, rows, /*redo=*/false);
}

void CInkChange::RedoAll(const std::vector<const CInkChange*>& oldestFirst, std::vector<COLORREF>& screen,
                         int screenCx, int rows) {
  Replay(oldestFirst, screen, screenCx, rows, /*redo=*/true);
}

void CInkChange::Replay(const std::vector<const CInkChange*>& changes, std::vector<COLORREF>& screen, int screenCx,
                        int rows, bool redo) {
  // Where each change has got to: its runs lie top to bottom, so each band goes on from there.
  // The row of its next run is kept here, so that a band passes over a change with nothing
  // there without reading the change itself.
  struct Cursor {
    const Run* run;
    const Run* end;
    const std::uint8_t* old;
    const Paint* paint;
    std::uint32_t left;
    int next;
  };
  std::vector<Cursor> cursors;
  cursors.reserve(changes.size());
  int top = kMaxSide, bottom = 0;
  for (const CInkChange* change : changes) {
    if (change->Empty()) continue;
    const Paint* paint = change->m_after.data();
    cursors.push_back(Cursor{change->m_runs.data(), change->m_runs.data() + change->m_runs.size(),
                             change->m_before.data(), paint, change->m_after.empty() ? 0 : paint->count,
                             change->m_runs.front().y});
    top = std::min<int>(top, change->m_bounds.top);
    bottom = std::max<int>(bottom, change->m_bounds.bottom);
  }
  rows = std::max(rows, 1);
  for (int end = top + rows; !cursors.empty() && end - rows < bottom; end += rows) {
    bool finished = false;
    for (Cursor& c : cursors) {
      if (c.next >= end) continue;
      for (; c.run != c.end && c.run->y < end; ++c.run) {
        const Run& run = *c.run;
        COLORREF* out = screen.data() + static_cast<std::size_t>(run.y) * static_cast<std::size_t>(screenCx) + run.x;
        if (!redo) {
          for (int i = 0; i < run.length; ++i, c.old += 3) out[i] = Rgb(c.old[0], c.old[1], c.old[2]);
          continue;
        }
        for (int i = 0; i < run.length; ++i) {
          while (c.left == 0) c.left = (++c.paint)->count;
          out[i] = c.paint->color;
          --c.left;
        }
      }
      c.next = c.run != c.end ? c.run->y : kMaxSide;
      finished |= c.run == c.end;
    }
    if (finished) std::erase_if(cursors, [](const Cursor& c) { return c.run == c.end; });
  }
}

std::size_t CInkChange::Bytes() const {
  return sizeof *this + m_runs.capacity() * sizeof(Run) + m_before.capacity() +
         m_after.capacity() * sizeof(Paint);
}

}  // namespace qv
