/*
 * Lays out, draws and exports lines of typed text anchored at one point, the top left of the first
 * line. Typing and pen changes touch the characters or the em; the true widths, ascent and descent
 * come from Measure. It has to run after such a change, because the box, the hit test, the caret
 * and the SVG baselines work from those stored numbers. m_lines and m_widths keep one length, at
 * least 1, so back() is valid on both.
 */
#include "marks/TextMark.h"

#include <algorithm>
#include <climits>
#include <cstdio>

#include "platform/Utf8.h"

namespace qv {

namespace {

// Glyphs may reach a little past their advance and their cell: the bounds take a margin.
int SideMargin(int pixels) { return 2 + pixels / 6; }
int EndMargin(int pixels) { return 2 + pixels / 8; }
int CaretWidth(int pixels) { return std::max(1, pixels / 16); }

bool IsText(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;      // control characters
  if (c >= 0xD800 && c <= 0xDFFF) return false;                 // halves of a UTF-16 pair
  // The mask matches the last two code points of each plane, such as 0xFFFE and 0x1FFFF.
  if ((c & 0xFFFE) == 0xFFFE || (c >= 0xFDD0 && c <= 0xFDEF)) return false;  // noncharacters
  return c <= 0x10FFFF;
}

// A COLORREF keeps red in its lowest byte: 0x0000FF becomes #ff0000.
std::string Colour(COLORREF c) {
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", static_cast<unsigned>(c & 0xFF),
                static_cast<unsigned>((c >> 8) & 0xFF), static_cast<unsigned>((c >> 16) & 0xFF));
  return text;
}

// Stopping at half the 32-bit range leaves headroom, so that a small step such as the -1 in
// ForEachChain cannot overflow.
std::int32_t Clamp32(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN / 2, INT32_MAX / 2));
}

}  // namespace

// Size 16 gives 16 at width 1, 20 at width 3 and 14 at width 0; size 6 at width 0 comes to 4 and
// is raised to 6. The upper limit binds the base only, so a wide pen may pass it.
int TextPixels(int penWidth, int sizeAtWidthOne) {
  const int base = std::clamp(sizeAtWidthOne, kMinTextSize, kMaxTextSize);
  return std::max(base - 2 + 2 * std::clamp(penWidth, 0, 500), kMinTextSize);
}

CTextMark::CTextMark(const CMarkPen& pen, std::string family, int sizeAtWidthOne)
    : CMark(pen.width, PS_SOLID, pen.color),
      m_strFamily(std::move(family)),
      m_nSizeAtWidthOne(sizeAtWidthOne),
      m_nPixels(TextPixels(pen.width, sizeAtWidthOne)) {
  // An estimate that serves until Measure: an em of 16 gives 13 and 4, a line height of 17.
  m_nAscent = (m_nPixels * 4 + 2) / 5;
  m_nDescent = m_nPixels - m_nAscent + 1;
}

bool CTextMark::Type(char32_t c) {
  if (!IsText(c)) return false;
  m_lines.back().push_back(c);
  return true;
}

bool CTextMark::Backspace() {
  if (!m_lines.back().empty()) {
    m_lines.back().pop_back();
    return true;
  }
  // The first line stays even when empty; the code relies on there being one.
  if (m_lines.size() == 1) return false;
  m_lines.pop_back();
  m_widths.resize(m_lines.size());
  return true;
}

void CTextMark::NewLine() {
  m_lines.emplace_back();
  m_widths.push_back(0);
}

std::string CTextMark::LineUtf8(std::size_t i) const { return i < m_lines.size() ? EncodeUtf8(m_lines[i]) : ""; }

void CTextMark::SetPenWidth(int penWidth) {
  m_nWidth = penWidth;
  m_nPixels = TextPixels(penWidth, m_nSizeAtWidthOne);
}

void CTextMark::Measure(IGdi& gdi, DcHandle dc) {
  m_widths.assign(m_lines.size(), 0);
  bool metrics = false;
  const FontFace font = Font();
  for (std::size_t i = 0; i < m_lines.size(); ++i) {
    TextExtent extent;
    // An empty line still tells the font's height.
    if (gdi.MeasureFontText(dc, EncodeUtf8(m_lines[i]), font, &extent) && extent.width >= 0) {
      m_widths[i] = extent.width;
      // The first line that can be measured sets the height for all of them, as they share one
      // font.
      if (!metrics) {
        m_nAscent = std::max(extent.ascent, 1);
        m_nDescent = std::max(extent.descent, 0);
        metrics = true;
      }
    } else {
      // An em of 16 gives 10 pixels a character; the cap on the count keeps the product within an
      // int.
      m_widths[i] = static_cast<int>(std::min<std::size_t>(m_lines[i].size(), 1 << 16)) * ((m_nPixels * 3 + 2) / 5);
    }
  }
  if (!metrics) {
    m_nAscent = (m_nPixels * 4 + 2) / 5;
    m_nDescent = m_nPixels - m_nAscent + 1;
  }
  // This waits until the ascent is settled: a baseline at 100 with an ascent of 13 becomes a top
  // of 87. Clearing the flag keeps the next Measure from lifting the text again.
  if (m_bBaselinePlaced && !m_points.empty()) {
    m_points.front().y = Clamp32(std::int64_t{m_points.front().y} - m_nAscent);
    m_bBaselinePlaced = false;
  }
}

Rect CTextMark::Box() const {
  if (m_points.empty()) return Rect{};
  const Point& at = m_points.front();
  const int widest = m_widths.empty() ? 0 : *std::max_element(m_widths.begin(), m_widths.end());
  const std::int64_t height = std::int64_t{LineHeight()} * static_cast<std::int64_t>(m_lines.size());
  return Rect{at.x, at.y, Clamp32(std::int64_t{at.x} + widest), Clamp32(at.y + height)};
}

Rect CTextMark::Bounds() const {
  if (m_points.empty()) return Rect{};
  const Rect box = Box();
  // The caret's room is counted whether or not the text is being edited, so the bounds stay the
  // same when typing ends.
  const int side = SideMargin(m_nPixels), end = EndMargin(m_nPixels);
  return Rect{Clamp32(std::int64_t{box.left} - side), Clamp32(std::int64_t{box.top} - end),
              Clamp32(std::int64_t{box.right} + side + CaretWidth(m_nPixels) + 1),
              Clamp32(std::int64_t{box.bottom} + end)};
}

void CTextMark::ForEachChain(const std::function<void(std::span<const Point>)>& chain) const {
  if (m_points.empty()) return;
  const Rect b = Bounds();
  const Point outline[] = {{b.left, b.top}, {b.right - 1, b.top}, {b.right - 1, b.bottom - 1},
                           {b.left, b.bottom - 1}, {b.left, b.top}};
  chain(outline);
}

bool CTextMark::Touches(Point point, int reach) const {
  if (m_points.empty() || Empty()) return false;
  // Anywhere on the text's box, not only on its outline.
  const Rect box = Box();
  // In 64 bits a huge reach cannot overflow the sums below; a negative one counts as 0.
  const std::int64_t r = std::max(reach, 0);
  return point.x >= box.left - r && point.x < box.right + r && point.y >= box.top - r && point.y < box.bottom + r;
}

BOOL CTextMark::DrawAt(IGdi& gdi, DcHandle dc, Point offset, const Rect* clip) const {
  if (m_points.empty()) return TRUE;
  const Point& at = m_points.front();
  const FontFace font = Font();
  const int lineHeight = LineHeight();
  BOOL drawn = TRUE;
  if (!Empty()) {
    const COLORREF oldColor = gdi.SetTextColor(dc, m_crColor);
    const int oldMode = gdi.SetBkMode(dc, TRANSPARENT);
    for (std::size_t i = 0; i < m_lines.size(); ++i) {
      if (m_lines[i].empty()) continue;
      const std::int64_t top = at.y + std::int64_t{lineHeight} * static_cast<std::int64_t>(i);
      // The clip is compared before the offset is added, so it is in the mark's own coordinates.
      // The margin keeps lines whose glyphs reach past their cell.
      if (clip != nullptr && (top + lineHeight + EndMargin(m_nPixels) < clip->top ||
                              top - EndMargin(m_nPixels) >= clip->bottom)) {
        continue;
      }
      if (!gdi.DrawFontText(dc, at.x + offset.x, Clamp32(top + offset.y), EncodeUtf8(m_lines[i]), font)) {
        drawn = FALSE;
      }
    }
    gdi.SetBkMode(dc, oldMode);
    gdi.SetTextColor(dc, oldColor);
  }
  if (m_bEditing) {
    // The caret: a bar the line's height just after the last character.
    CPen pen(gdi);
    if (!pen.CreatePen(PS_SOLID, CaretWidth(m_nPixels), m_crColor)) return FALSE;
    // Declared after the pen, so it is destroyed before it.
    CSelectPen select(gdi, dc, pen.m_hPen);
    const int x = at.x + m_widths.back() + 1 + CaretWidth(m_nPixels) / 2 + offset.x;
    const std::int64_t top = at.y + std::int64_t{lineHeight} * static_cast<std::int64_t>(m_lines.size() - 1);
    gdi.MoveTo(dc, x, Clamp32(top + offset.y));
    gdi.LineTo(dc, x, Clamp32(top + lineHeight + offset.y));
  }
  return drawn;
}

// Going byte by byte does not split UTF-8, since the bytes of a longer sequence are all 0x80 or
// above.
std::string SvgEscaped(const std::string& utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (char c : utf8) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

void CTextMark::AppendSvg(std::string& svg) const {
  if (m_points.empty() || Empty()) return;
  const Point& at = m_points.front();
  // The baseline of the first line lies an ascent below the top the screen draws it at.
  const std::string x = std::to_string(at.x);
  // The fill and stroke here override those of the group WriteSvg opens, and "preserve" keeps runs
  // of blanks.
  svg += "<text fill=\"" + Colour(m_crColor) + "\" stroke=\"none\" font-family=\"" + SvgEscaped(m_strFamily) +
         "\" font-size=\"" + std::to_string(m_nPixels) + "\" xml:space=\"preserve\">";
  // Every line, an empty one too, so that reading the drawing back finds each in its place.
  for (std::size_t i = 0; i < m_lines.size(); ++i) {
    // A top of 87, an ascent of 13 and a line height of 17 give baselines at 100 and 117.
    const std::int64_t baseline = at.y + m_nAscent + std::int64_t{LineHeight()} * static_cast<std::int64_t>(i);
    svg += "<tspan x=\"" + x + "\" y=\"" + std::to_string(baseline) + "\">" + SvgEscaped(EncodeUtf8(m_lines[i])) +
           "</tspan>";
  }
  svg += "</text>\n";
}

std::unique_ptr<CMark> MakeText(const CMarkPen& pen) { return std::make_unique<CTextMark>(pen, kDefaultTextFont); }

}  // namespace qv
