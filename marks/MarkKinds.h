// The kinds of mark, one row each: its name (the SVG's class and the tests' name for it) and
// how it is made. A new kind is a file of its own in marks/ with its maker, a row here, and the
// key that picks it at the press (overlay/KeyCommand.h, app/Usage.cpp).
#pragma once

#include <memory>
#include <span>

#include "marks/Mark.h"

namespace qv {

// The pen a mark is begun with.
struct CMarkPen {
  int width = 1;
  int style = PS_SOLID;
  COLORREF color = 0;
  int opacity = 50;  // the highlighter's strength over the picture, in percent from 1 to 100
};

struct MarkKindRow {
  MarkKind kind;
  const char* name;
  std::unique_ptr<CMark> (*make)(const CMarkPen& pen);
};

std::span<const MarkKindRow> MarkKinds();
const MarkKindRow& MarkKindOf(MarkKind kind);
std::unique_ptr<CMark> MakeMark(MarkKind kind, const CMarkPen& pen);

// The makers, each in the kind's own file.
std::unique_ptr<CMark> MakeFreehand(const CMarkPen& pen);   // marks/Stroke.cpp
std::unique_ptr<CMark> MakeLine(const CMarkPen& pen);       // marks/Stroke.cpp
std::unique_ptr<CMark> MakeRectangle(const CMarkPen& pen);  // marks/RectangleMark.cpp
std::unique_ptr<CMark> MakeEllipse(const CMarkPen& pen);    // marks/EllipseMark.cpp
std::unique_ptr<CMark> MakeArrow(const CMarkPen& pen);      // marks/ArrowMark.cpp
std::unique_ptr<CMark> MakeHighlight(const CMarkPen& pen);  // marks/HighlightMark.cpp
std::unique_ptr<CMark> MakeRedaction(const CMarkPen& pen);  // marks/Redaction.cpp
std::unique_ptr<CMark> MakeText(const CMarkPen& pen);       // marks/TextMark.cpp, in the default font

}  // namespace qv
