// A message box grows with its text: the whole usage made one 1089 pixels high, its caption and
// OK button off a 768-pixel screen. This box keeps the text's columns in a fixed-width font and
// scrolls what does not fit, so that it is never taller than the work area.
#include "platform/win32/UsageBox.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/win32/Win32Api.h"

namespace qv::win32 {
namespace {

constexpr int kTextId = 100;
constexpr int kColumns = 80;
// Rows of text shown at most; the rest scrolls (the usage is about 50).
constexpr int kRowsShown = 36;

struct BoxData {
  std::string text;  // lines broken with "\r\n", as an edit field wants them
  int lines;
};

// The box's frame in dialog units is not used: WM_INITDIALOG sizes it in pixels from its fonts.
std::vector<WORD> Template(const char* caption) {
  std::vector<WORD> t(sizeof(DLGTEMPLATE) / sizeof(WORD), 0);
  auto* header = reinterpret_cast<DLGTEMPLATE*>(t.data());
  header->style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFOREGROUND;
  t.push_back(0);  // no menu
  t.push_back(0);  // the dialog class
  for (const char* c = caption; *c != '\0'; ++c) t.push_back(static_cast<WORD>(static_cast<unsigned char>(*c)));
  t.push_back(0);
  return t;
}

int TextHeight(HWND window, HFONT font, int* averageWidth) {
  HDC dc = ::GetDC(window);
  HGDIOBJ old = ::SelectObject(dc, font);
  TEXTMETRICA metrics{};
  ::GetTextMetricsA(dc, &metrics);
  ::SelectObject(dc, old);
  ::ReleaseDC(window, dc);
  if (averageWidth != nullptr) *averageWidth = metrics.tmAveCharWidth;
  return metrics.tmHeight;
}

void Layout(HWND dlg, const BoxData& data) {
  auto* fixed = static_cast<HFONT>(::GetStockObject(ANSI_FIXED_FONT));
  auto* gui = static_cast<HFONT>(::GetStockObject(DEFAULT_GUI_FONT));
  HWND text = ::CreateWindowExA(WS_EX_CLIENTEDGE, "EDIT", data.text.c_str(),
                                WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_TABSTOP | ES_MULTILINE |
                                    ES_READONLY | ES_AUTOVSCROLL,
                                0, 0, 0, 0, dlg, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kTextId)),
                                nullptr, nullptr);
  HWND ok = ::CreateWindowExA(0, "BUTTON", "OK", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON,
                              0, 0, 0, 0, dlg, reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDOK)),
                              nullptr, nullptr);
  ::SendMessageA(text, WM_SETFONT, reinterpret_cast<WPARAM>(fixed), FALSE);
  ::SendMessageA(ok, WM_SETFONT, reinterpret_cast<WPARAM>(gui), FALSE);

  int charWidth = 8;
  const int row = TextHeight(text, fixed, &charWidth);
  const int guiRow = TextHeight(ok, gui, nullptr);
  const int margin = std::max(6, guiRow / 2);
  const int buttonWidth = std::max(80, guiRow * 6);
  const int buttonHeight = guiRow + 10;
  // The field's frame and scroll bar, and the edit control's own inner margins.
  const int fieldExtraW = 2 * ::GetSystemMetrics(SM_CXEDGE) + ::GetSystemMetrics(SM_CXVSCROLL) + 8;
  const int fieldExtraH = 2 * ::GetSystemMetrics(SM_CYEDGE) + 4;

  RECT work{};
  if (!::SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0)) {
    work = RECT{0, 0, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)};
  }
  const LONG style = ::GetWindowLongA(dlg, GWL_STYLE);
  const LONG exStyle = ::GetWindowLongA(dlg, GWL_EXSTYLE);
  RECT frame{0, 0, 0, 0};
  ::AdjustWindowRectEx(&frame, static_cast<DWORD>(style), FALSE, static_cast<DWORD>(exStyle));
  const int frameW = frame.right - frame.left;
  const int frameH = frame.bottom - frame.top;

  // As wide as 80 columns, as tall as the text or kRowsShown rows, and never past the work area.
  const int workW = work.right - work.left;
  const int workH = work.bottom - work.top;
  const int fieldW = std::min(charWidth * kColumns + fieldExtraW, workW - frameW - 2 * margin);
  const int wantH = row * std::min(data.lines, kRowsShown) + fieldExtraH;
  const int fieldH = std::max(row * 3 + fieldExtraH,
                              std::min(wantH, workH - frameH - buttonHeight - 3 * margin));
  const int clientW = fieldW + 2 * margin;
  const int clientH = fieldH + buttonHeight + 3 * margin;
  const int boxW = clientW + frameW;
  const int boxH = clientH + frameH;
  ::SetWindowPos(dlg, nullptr, work.left + std::max(0, (workW - boxW) / 2),
                 work.top + std::max(0, (workH - boxH) / 2), boxW, boxH, SWP_NOZORDER | SWP_NOACTIVATE);
  ::MoveWindow(text, margin, margin, fieldW, fieldH, FALSE);
  ::MoveWindow(ok, (clientW - buttonWidth) / 2, margin * 2 + fieldH, buttonWidth, buttonHeight, FALSE);
  ::SendMessageA(dlg, DM_SETDEFID, IDOK, 0);
  ::SetFocus(ok);
}

INT_PTR CALLBACK BoxProc(HWND dlg, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      Layout(dlg, *reinterpret_cast<const BoxData*>(lParam));
      return FALSE;  // the focus is set: on OK, so that Enter dismisses the box
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
        ::EndDialog(dlg, IDOK);
        return TRUE;
      }
      return FALSE;
    default:
      return FALSE;
  }
}

}  // namespace

void ShowUsageBox(const std::string& text, const char* caption) {
  BoxData data{"", 0};
  for (char c : text) {
    if (c == '\n') {
      data.text += "\r\n";
      ++data.lines;
    } else {
      data.text += c;
    }
  }
  const std::vector<WORD> dialog = Template(caption);
  ::DialogBoxIndirectParamA(::GetModuleHandleA(nullptr), reinterpret_cast<const DLGTEMPLATE*>(dialog.data()),
                            nullptr, BoxProc, reinterpret_cast<LPARAM>(&data));
}

}  // namespace qv::win32
