// The program's one dialog template (102, in res/quorvane.rc) as the dialog manager reads it:
// its styles and its size, in dialog units turned into pixels by the template font's base units.
#pragma once

#include "platform/types.h"

namespace qv::model {

constexpr int kOverlayTemplateId = 102;
constexpr int kProgramIconId = 128;

constexpr DWORD DS_ABSALIGN = 0x00000001;
constexpr DWORD DS_SETFONT = 0x00000040;

// A hidden popup with the template font; the program takes the app-window style away itself.
constexpr DWORD kTemplateStyle = WS_POPUP | DS_SETFONT | DS_ABSALIGN;        // 0x80000041
constexpr DWORD kTemplateExStyle = WS_EX_APPWINDOW | WS_EX_TRANSPARENT;      // 0x00040020
constexpr int kTemplateCx = 5;  // dialog units
constexpr int kTemplateCy = 5;

// Base units of the template's 8-point font at 96 dots per inch: the average character width
// and the character height, in pixels, as the reference system measures its MS Sans Serif.
constexpr int kBaseUnitX = 7;
constexpr int kBaseUnitY = 13;

// MulDiv: the product divided, rounded half away from zero.
constexpr int MulDiv(int a, int b, int c) {
  const long long p = static_cast<long long>(a) * b;
  const long long q = p >= 0 ? (2 * p + c) / (2 * c) : -((-2 * p + c) / (2 * c));
  return static_cast<int>(q);
}

// Horizontal dialog units are quarters of the base width, vertical ones eighths of the height.
constexpr int DialogUnitsToPixelsX(int units) { return MulDiv(units, kBaseUnitX, 4); }
constexpr int DialogUnitsToPixelsY(int units) { return MulDiv(units, kBaseUnitY, 8); }

// Where a dialog made from the template first stands: DS_ABSALIGN places it at the screen's
// origin.
constexpr Rect TemplateRect() {
  return Rect{0, 0, DialogUnitsToPixelsX(kTemplateCx), DialogUnitsToPixelsY(kTemplateCy)};
}

}  // namespace qv::model
