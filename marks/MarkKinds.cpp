/*
 * Looks up a kind's row in one constant table and calls the maker stored there, so making a mark
 * needs no switch over the kinds.
 */
#include "marks/MarkKinds.h"

namespace qv {

namespace {

constexpr MarkKindRow kKinds[] = {
    {MarkKind::Freehand, "freehand", MakeFreehand},
    {MarkKind::Line, "line", MakeLine},
    {MarkKind::Rectangle, "rectangle", MakeRectangle},
    {MarkKind::Ellipse, "ellipse", MakeEllipse},
    {MarkKind::Arrow, "arrow", MakeArrow},
    {MarkKind::Highlight, "highlight", MakeHighlight},
    {MarkKind::Redaction, "redaction", MakeRedaction},
    {MarkKind::Text, "text", MakeText},
};

}  // namespace

std::span<const MarkKindRow> MarkKinds() { return kKinds; }

const MarkKindRow& MarkKindOf(MarkKind kind) {
  for (const MarkKindRow& row : kKinds) {
    if (row.kind == kind) return row;
  }
  // A kind without a row gets the first one, freehand, so the reference is always to a real row.
  return kKinds[0];
}

std::unique_ptr<CMark> MakeMark(MarkKind kind, const CMarkPen& pen) { return MarkKindOf(kind).make(pen); }

}  // namespace qv
