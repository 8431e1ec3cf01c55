// The text mark: lines of text typed at the place of a click, in the pen's colour, in a scalable
// font whose size follows the pen's width. Its box (every line's advance, the lines' height)
// is measured through the window system's text calls whenever the text or its size changes,
// so that its bounds, its bands and the eraser's test need no context.
#pragma once

#include <string>
#include <vector>

#include "marks/MarkKinds.h"

namespace qv {

// The family of the text when no setting names one: each system's own sans-serif face.
inline constexpr const char* kDefaultTextFont = "sans-serif";

// The em of the text at the starting pen width of 1, when no setting gives another, and the
// sizes a setting may give.
inline constexpr int kDefaultTextSize = 16;
inline constexpr int kMinTextSize = 6;
inline constexpr int kMaxTextSize = 400;

// The em of the text, in pixels, for a pen width: `sizeAtWidthOne` at width 1, two more for
// each step of W, and at width 0 and below two less.
int TextPixels(int penWidth, int sizeAtWidthOne = kDefaultTextSize);

class CTextMark : public CMark {
 public:
  CTextMark(const CMarkPen& pen, std::string family, int sizeAtWidthOne = kDefaultTextSize);
  MarkKind Kind() const override { return MarkKind::Text; }
  // A drag moves nothing: the text stays where the click placed it.
  void DragTo(Point point) override { (void)point; }
  bool FollowsThePointer() const override { return false; }

  // Typing. A character that is no text (a control character, a surrogate, a noncharacter) is
  // refused: false. Backspace takes the last character, or the last line break; false when
  // there is nothing to take.
  bool Type(char32_t c);
  bool Backspace();
  void NewLine();
  bool Empty() const { return m_lines.size() == 1 && m_lines.front().empty(); }
  const std::vector<std::u32string>& Lines() const { return m_lines; }
  std::string LineUtf8(std::size_t i) const;
  // The size follows the pen width given.
  void SetPenWidth(int penWidth);
  int Pixels() const { return m_nPixels; }
  const std::string& Family() const { return m_strFamily; }
  FontFace Font() const { return FontFace{m_strFamily.c_str(), m_nPixels}; }

  // While the text is being typed a caret shows where the next character goes; it is no part
  // of the finished mark.
  void SetEditing(bool editing) { m_bEditing = editing; }
  bool Editing() const { return m_bEditing; }

  // Measures every line in the text's font; without a measure (the call failed) a line is taken
  // as 3/5 of the em a character, so that the box still holds what is drawn in most fonts.
  void Measure(IGdi& gdi, DcHandle dc);
  // A text read back from a saved drawing knows its first line's baseline, not its top, which
  // depends on the font's ascent here: its point is that baseline until the next Measure puts
  // the top an ascent above it.
  void PlaceBaseline() { m_bBaselinePlaced = true; }
  int LineHeight() const { return m_nAscent + m_nDescent; }
  int Ascent() const { return m_nAscent; }
  // The box of the text as laid out: from the click to the widest line and the last line's foot.
  Rect Box() const;

  Rect Bounds() const override;
  bool Touches(Point point, int reach) const override;
  BOOL DrawAt(IGdi& gdi, DcHandle dc, Point offset, const Rect* clip = nullptr) const override;
  void AppendSvg(std::string& svg) const override;

 protected:
  // The outline of the bounds: the bands the undo record covers are the whole box.
  void ForEachChain(const std::function<void(std::span<const Point>)>& chain) const override;

 private:
  std::string m_strFamily;
  int m_nSizeAtWidthOne;
  int m_nPixels;
  std::vector<std::u32string> m_lines{std::u32string()};
  std::vector<int> m_widths{0};
  int m_nAscent;
  int m_nDescent;
  bool m_bEditing = false;
  bool m_bBaselinePlaced = false;
};

// The text as an SVG text node's content: &, <, > and quotes as entities.
std::string SvgEscaped(const std::string& utf8);

}  // namespace qv
