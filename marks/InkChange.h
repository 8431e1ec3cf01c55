// The pixels that one editing step changed on the annotated screen, and only those: where they
// lie (runs along rows), what they were and what they became. Undo writes the old colours back,
// redo the new ones, so neither has to draw any stroke again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/types.h"

namespace qv {

class CInkChange {
 public:
  // The largest side of a screen that a change can describe: runs keep 16-bit places.
  static constexpr int kMaxSide = 0xFFFF;

  // Compares two blocks of cx x cy pixels, `stride` pixels a row, that lie at `at` on the
  // screen. Only the low 24 bits of a colour count. Without `keepAfter` only the old colours
  // are kept (the new ones can be had elsewhere), and Redo is not to be used.
  static CInkChange Between(const COLORREF* before, const COLORREF* after, int cx, int cy,
                            int stride, Point at, bool keepAfter = true);

  // Adds the pixels of another change that lie apart from this one's.
  void Append(const CInkChange& other);
  // Gives back the room that appending left over.
  void Compact();

  // Writes the old (Undo) or new (Redo) colours into `screen`, `screenCx` pixels a row.
  void Undo(std::vector<COLORREF>& screen, int screenCx) const;
  void Redo(std::vector<COLORREF>& screen, int screenCx) const;

  // Undo of several changes, newest first, or their Redo, oldest first, in one pass: the same
  // pixels as one after another, but worked through `rows` rows of the screen at a time, so that
  // those rows stay in the processor's cache while every change writes its pixels there.
  static void UndoAll(const std::vector<const CInkChange*>& newestFirst, std::vector<COLORREF>& screen,
                      int screenCx, int rows);
  static void RedoAll(const std::vector<const CInkChange*>& oldestFirst, std::vector<COLORREF>& screen,
                      int screenCx, int rows);

  // The changed pixels as bands of `rows` rows of the screen from its top, each narrowed to
  // where its changes lie; bands without a change are left out.
  std::vector<Rect> Bands(int rows) const;
  // The same over the pixels of several changes.
  static std::vector<Rect> Bands(const std::vector<const CInkChange*>& changes, int rows);

  bool Empty() const { return m_runs.empty(); }
  // The rectangle around every changed pixel; empty when none changed.
  Rect Bounds() const { return m_bounds; }
  std::size_t Pixels() const { return m_before.size() / 3; }
  // What the change holds in memory, its own object included.
  std::size_t Bytes() const;

 private:
  struct Run {
    std::uint16_t x;
    std::uint16_t y;
    std::uint16_t length;
  };
  // The new colours in the order of the changed pixels, as runs of one colour: a pen paints
  // the pixels it changes in its one colour.
  struct Paint {
    COLORREF color;
    std::uint32_t count;
  };
  static void Replay(const std::vector<const CInkChange*>& changes, std::vector<COLORREF>& screen, int screenCx,
                     int rows, bool redo);

  std::vector<Run> m_runs;
  std::vector<std::uint8_t> m_before;  // red, green, blue of each changed pixel
  std::vector<Paint> m_after;
  Rect m_bounds{};
};

}  // namespace qv
