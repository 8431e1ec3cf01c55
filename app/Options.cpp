#include <climits>
#include <cstdint>

#include "app/OverlayApp.h"
#include "app/Settings.h"
#include "app/SwitchParser.h"
#include "app/Usage.h"
#include "overlay/OverlayDlg.h"

namespace qv {

int AtoiSaturating(const char* text) {
  if (text == nullptr) return 0;
  const char* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = *p == '-';
    ++p;
  }
  // Accumulate the magnitude, stopping at the first value past the 32-bit range.
  const std::int64_t limit = negative ? -static_cast<std::int64_t>(INT_MIN) : INT_MAX;
  std::int64_t magnitude = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    magnitude = magnitude * 10 + (*p - '0');
    if (magnitude > limit) {
      magnitude = limit;
      break;
    }
  }
  return static_cast<int>(negative ? -magnitude : magnitude);
}

namespace {

// CString::Find, Left, Mid and Right with their bounds rules.
int Find(const std::string& s, char c, int start) {
  if (start < 0) start = 0;
  if (static_cast<std::size_t>(start) >= s.size()) return -1;
  const std::size_t at = s.find(c, static_cast<std::size_t>(start));
  return at == std::string::npos ? -1 : static_cast<int>(at);
}
std::string Left(const std::string& s, int count) {
  if (count <= 0) return {};
  return s.substr(0, static_cast<std::size_t>(count));
}
std::string Mid(const std::string& s, int first, int count) {
  if (count <= 0 || first < 0 || static_cast<std::size_t>(first) >= s.size()) return {};
  return s.substr(static_cast<std::size_t>(first), static_cast<std::size_t>(count));
}
std::string Right(const std::string& s, int count) {
  if (count <= 0) return {};
  if (static_cast<std::size_t>(count) >= s.size()) return s;
  return s.substr(s.size() - static_cast<std::size_t>(count));
}

unsigned LowByte(const std::string& text) {
  return static_cast<unsigned>(AtoiSaturating(text.c_str())) & 0xFFu;
}

}  // namespace

COLORREF COverlayApp::ParseColor(std::string text) {
  const int n = static_cast<int>(text.size());
  const int a = Find(text, ',', 0);
  const int b = Find(text, ',', a + 1);
  const unsigned red = LowByte(Left(text, a));
  const unsigned green = LowByte(Mid(text, a + 1, b - a - 1));
  const unsigned blue = LowByte(Right(text, n - b - 1));
  return red + green * 256u + blue * 65536u;
}

void COverlayApp::ApplyCommandLine(COverlayDlg* pDlg) {
  const CSwitchParser switches(m_lpCmdLine.c_str(), /*caseSensitive=*/false);
  // A switch not on the command line is looked up in the settings file.
  const COptionSource parser(switches, &m_settings);

  // A drawing taken up again is the picture of every start.
  if (m_pOpened != nullptr) pDlg->SetOpenedDrawing(std::move(m_pOpened), m_strOpenedName);

  // Switches of the annotation commands; without them nothing changes. Read first, so that a
  // "start" before everything else freezes the same screens as the final start.
  if (parser.HasSwitch("allscreens")) pDlg->m_bAllScreens = TRUE;
  if (parser.HasSwitch("copyonexit")) pDlg->m_bCopyOnExit = TRUE;
  if (parser.HasSwitch("redact")) pDlg->SetRedaction(parser.GetSwitchValue("redact"));
  if (parser.HasSwitch("textfont")) pDlg->SetTextFont(parser.GetSwitchValue("textfont"));
  if (parser.HasSwitch("textsize")) pDlg->SetTextSize(AtoiSaturating(parser.GetSwitchValue("textsize")));
  if (parser.HasSwitch("undomemory")) pDlg->SetUndoMemory(AtoiSaturating(parser.GetSwitchValue("undomemory")));
  if (parser.HasSwitch("highlightopacity")) {
    pDlg->SetHighlightOpacity(AtoiSaturating(parser.GetSwitchValue("highlightopacity")));
  }
  if (parser.HasSwitch("palette")) {
    std::vector<PaletteEntry> entries;
    std::string bad;
    ParsePalette(parser.GetSwitchValue("palette"), &entries, &bad);  // the good entries before a bad one
    pDlg->m_palette = std::move(entries);
  }
  if (parser.HasSwitch("savefolder")) pDlg->m_strSaveFolder = parser.GetSwitchValue("savefolder");
  if (parser.HasSwitch("savename")) pDlg->m_strSaveName = parser.GetSwitchValue("savename");
  if (parser.HasSwitch("nolast")) pDlg->m_bKeepLast = FALSE;

  if (parser.HasSwitch("start")) pDlg->StartOverlay();
  if (parser.HasSwitch("clear")) pDlg->ClearStrokes();
  if (parser.HasSwitch("cursor")) pDlg->SetCursorFile(parser.GetSwitchValue("cursor"));
  if (parser.HasSwitch("color")) pDlg->SetPenColor(ParseColor(parser.GetSwitchValue("color")));
  // "thickness" is the usual spelling of "thinkness", the program's own spelling, kept for
  // compatibility: that one wins when both appear.
  if (parser.HasSwitch("thinkness")) {
    pDlg->SetPenWidth(AtoiSaturating(parser.GetSwitchValue("thinkness")));
  } else if (parser.HasSwitch("thickness")) {
    pDlg->SetPenWidth(AtoiSaturating(parser.GetSwitchValue("thickness")));
  }
  if (parser.HasSwitch("pentype")) {
    pDlg->SetPenType(AtoiSaturating(parser.GetSwitchValue("pentype")));
  }
  // The close handling runs to its end inside the send; the rows below still apply.
  if (parser.HasSwitch("exit")) pDlg->SendMessage(WM_CLOSE, 0, 0);

  for (const KeyDoc& row : KeyTable()) {
    const char* name = row.bindSwitch + 1;  // the parser keeps the name without its "-"
    if (parser.HasSwitch(name)) {
      // The first byte of the value; an empty value binds the byte 0, which no key produces.
      row.binding(*pDlg) = static_cast<signed char>(parser.GetSwitchValue(name)[0]);
    }
  }

  pDlg->StartOverlay();  // every run ends with the overlay started; the result is not looked at
}

}  // namespace qv
