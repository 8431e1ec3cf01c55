// The highlighter: a wide freehand stroke that tints what lies beneath it, as ink of that colour
// multiplied over the picture at the pen's strength (half by default), so that dark text under
// it stays dark. The
// stroke's pixels are found once, as a mask, and each is tinted once: where the stroke crosses
// itself it is no darker.
#include <algorithm>
#include <cstdlib>
#include <string>

#include "marks/MarkKinds.h"

namespace qv {

namespace {

// Wide enough to cover a line of text at the thinnest pen; each step of the width adds three.
int HighlightWidth(int penWidth) { return 12 + 3 * std::clamp(penWidth, 1, 1 << 16); }

// From white towards the colour by the strength in percent: what white beneath becomes. Half
// way, (c + 256) / 2 exactly.
COLORREF Tint(COLORREF color, int opacity) {
  auto toward = [&](unsigned c) { return static_cast<int>(c + ((255 - c) * (100 - opacity) + 50) / 100); };
  return Rgb(toward(color & 0xFF), toward((color >> 8) & 0xFF), toward((color >> 16) & 0xFF));
}

COLORREF Multiply(COLORREF under, COLORREF tint) {
  auto channel = [&](int shift) {
    return static_cast<int>((((under >> shift) & 0xFF) * ((tint >> shift) & 0xFF) + 127) / 255);
  };
  return Rgb(channel(0), channel(8), channel(16));
}

class CHighlightMark : public CMark {
 public:
  explicit CHighlightMark(const CMarkPen& pen)
      : CMark(HighlightWidth(pen.width), PS_SOLID, pen.color), m_nOpacity(std::clamp(pen.opacity, 1, 100)) {}
  MarkKind Kind() const override { return MarkKind::Highlight; }
  bool Blends() const override { return true; }

  // Every point is kept, as a freehand stroke keeps them, but each move puts on only the new
  // segment's pixels: the rest of the stroke is where it was.
  void DragTo(Point point) override { m_points.push_back(point); }
  Rect DragBand() const override {
    if (m_points.size() < 2) return Bounds();
    const Point& a = m_points[m_points.size() - 2];
    const Point& b = m_points.back();
    const int margin = static_cast<int>(Reach(2));
    return Rect{std::min(a.x, b.x) - margin, std::min(a.y, b.y) - margin, std::max(a.x, b.x) + margin + 1,
                std::max(a.y, b.y) + margin + 1};
  }

  BOOL BlendInto(IGdi& gdi, DcHandle dc, std::vector<COLORREF>& pixels, int cx, int cy, Point offset) const override {
    if (m_points.size() < 2) return TRUE;  // a click leaves no mark, as a stroke's does not
    const std::vector<COLORREF> mask = Mask(gdi, dc, cx, cy, offset, m_nWidth);
    if (mask.size() != pixels.size()) return FALSE;
    const COLORREF tint = Tint(m_crColor, m_nOpacity);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
      if ((mask[i] & 0x00FFFFFFu) != 0) pixels[i] = Multiply(pixels[i], tint);
    }
    return TRUE;
  }

  void AppendSvg(std::string& svg) const override {
    if (m_points.size() < 2) return;
    // The colour at the strength multiplied over the picture is the tint multiplied over it.
    svg += "<path " + SvgPen() + " stroke-opacity=\"" + Opacity() + "\" style=\"mix-blend-mode:multiply\" d=\"";
    for (std::size_t i = 0; i < m_points.size(); ++i) {
      svg += i == 0 ? "M" : " L";
      svg += SvgNumber(m_points[i].x + 0.5) + " " + SvgNumber(m_points[i].y + 0.5);
    }
    svg += "\"/>\n";
  }

 protected:
  void ForEachChain(const std::function<void(std::span<const Point>)>& chain) const override { chain(m_points); }

 private:
  // 50 is "0.5", 100 is "1", 7 is "0.07".
  std::string Opacity() const {
    std::string text = m_nOpacity == 100 ? "1" : "0." + std::string(m_nOpacity < 10 ? "0" : "") + std::to_string(m_nOpacity);
    while (text.size() > 1 && text.back() == '0') text.pop_back();
    return text;
  }

  int m_nOpacity;
};

}  // namespace

std::unique_ptr<CMark> MakeHighlight(const CMarkPen& pen) { return std::make_unique<CHighlightMark>(pen); }

}  // namespace qv
