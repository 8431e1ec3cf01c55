// One mark on the frozen picture: its kind, the pen it was begun with, its geometry (the points
// the user gave it) and its undo record (the pixels it changed on the annotated screen). Every
// kind draws itself as chains of pen lines, so that drawing, the pixels it can touch and the
// eraser's hit test are written once here; a kind says only what its chains are and how it is
// written into an SVG. The kinds and how a press picks one: marks/MarkKinds.h.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "marks/InkChange.h"
#include "platform/framework/Afx.h"

namespace qv {

enum class MarkKind : unsigned char { Freehand, Line, Rectangle, Ellipse, Arrow, Highlight, Redaction, Text };

class CMarkDocument;

class CMark : public CObject {
 public:
  CMark(int nWidth, int nStyle, COLORREF crColor) : m_nWidth(nWidth), m_nStyle(nStyle), m_crColor(crColor) {}
  ~CMark() override = default;

  virtual MarkKind Kind() const = 0;

  // The drag that makes the mark: its first point at the press, then one call per move. A
  // freehand stroke keeps every point; the other kinds keep the press and the pointer, so that
  // a move redraws the whole mark (the rubber band).
  virtual void DragTo(Point point);
  virtual bool FollowsThePointer() const { return true; }

  // Where a move of the drag changes the screen: the whole mark, for kinds redrawn whole.
  virtual Rect DragBand() const { return Bounds(); }

  // A mark that blends with what lies beneath it cannot be drawn by a pen alone: it is put onto
  // the pixels beneath it with BlendInto, and Draw leaves the context alone.
  virtual bool Blends() const { return false; }
  // Blends the mark into `pixels`, `cx` x `cy` of them, whose 0, 0 is the screen's -offset;
  // `dc` is a context to make a scratch bitmap with. FALSE when that cannot be had.
  virtual BOOL BlendInto(IGdi& gdi, DcHandle dc, std::vector<COLORREF>& pixels, int cx, int cy, Point offset) const;

  // Draws the whole mark; FALSE when no pen could be made.
  BOOL Draw(IGdi& gdi, DcHandle dc) const { return DrawAt(gdi, dc, Point{0, 0}); }
  // The same, every point moved by `offset`: for drawing into a buffer of part of the screen.
  // With `clip` (in the mark's own coordinates), segments that cannot reach it are left out
  // where that changes no pixel inside it: pens without a dash pattern to keep going.
  virtual BOOL DrawAt(IGdi& gdi, DcHandle dc, Point offset, const Rect* clip = nullptr) const;
  // The pixels the mark can touch, its pen's width included; empty without points.
  virtual Rect Bounds() const;
  // The pixels of `within` the mark can touch, as bands of `rows` rows from its top, each
  // narrowed to where the mark's segments cross it; bands it does not reach are left out.
  std::vector<Rect> Bands(const Rect& within, int rows) const;
  // The eraser's test: the pen's line passes within `reach` pixels of `point`.
  virtual bool Touches(Point point, int reach) const;

  // The mark as one SVG element, pixel x, y being the square from x, y to x+1, y+1: lines run
  // through the pixels' centres. Nothing for a mark that leaves no trace.
  virtual void AppendSvg(std::string& svg) const = 0;

  int Width() const { return m_nWidth; }
  int Style() const { return m_nStyle; }
  COLORREF Color() const { return m_crColor; }
  // The pixels the mark changed when it went onto the annotated screen; null before that.
  const CInkChange* Record() const { return m_pInk.get(); }

  // The points as the user gave them: every one of a freehand stroke, the press and the pointer
  // of the other kinds.
  std::vector<Point> m_points;

 protected:
  // The chains drawn in another pen than the mark's own.
  BOOL DrawWith(IGdi& gdi, DcHandle dc, Point offset, const Rect* clip, int width, COLORREF color) const;
  // The pixels the chains of a pen of `width` cover, as a mask over cx x cy pixels whose 0, 0
  // is the screen's -offset: nonzero where the pen draws. Empty when it cannot be had.
  std::vector<COLORREF> Mask(IGdi& gdi, DcHandle dc, int cx, int cy, Point offset, int width) const;
  // The chains of segments the pen draws, each from its first point through the others.
  virtual void ForEachChain(const std::function<void(std::span<const Point>)>& chain) const = 0;
  // What the pen reaches beyond a segment's centre line: half its width and a little more for
  // round ends and the rasteriser's rounding.
  std::int64_t Reach(int extra) const;
  // The SVG pen of the mark: colour, width and dash pattern, as attributes.
  std::string SvgPen() const;
  // A dashed one-pixel pen draws its pattern along the whole chain: no segment may be left out.
  bool Dashed() const;

  int m_nWidth;
  int m_nStyle;
  COLORREF m_crColor;

 private:
  friend class CMarkDocument;
  std::unique_ptr<CInkChange> m_pInk;
};

// Point p of the screen as an SVG coordinate: the centre of its pixel.
std::string SvgNumber(double v);
// The pen style whose dash pattern an SVG pen carries as `dashes`; -1 for none of them.
int PenStyleOfDashes(std::string_view dashes);

}  // namespace qv
