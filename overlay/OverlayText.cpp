// Text marks: text mode (T) places a text at a click, typed characters go into it in the pen
// colour, Backspace and Enter edit it, Escape or a click elsewhere ends it. While a text is
// typed every key types; only keys held with Control (without Alt, which with Control is AltGr
// on Windows) are commands.
#include <algorithm>

#include "overlay/OverlayDlg.h"

namespace qv {

namespace {
Rect Union(const Rect& a, const Rect& b) {
  if (a.right <= a.left || a.bottom <= a.top) return b;
  if (b.right <= b.left || b.bottom <= b.top) return a;
  return Rect{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
              std::max(a.bottom, b.bottom)};
}
}  // namespace

void COverlayDlg::PlaceText(Point point) {
  auto text = std::make_unique<CTextMark>(CMarkPen{m_nPenWidth, PS_SOLID, m_crPenColor}, m_strTextFont, m_nTextSize);
  text->m_points.push_back(point);
  text->SetEditing(true);
  m_pText = text.get();
  m_chHighSurrogate = 0;
  m_marks.Begin(std::move(text));
  ShowTextChange(Rect{});
}

void COverlayDlg::EndText() {
  if (!Typing()) {
    m_pText = nullptr;
    return;
  }
  CTextMark* text = m_pText;
  m_pText = nullptr;
  const Rect bounds = text->Bounds();
  text->SetEditing(false);
  if (text->Empty()) {
    m_marks.Discard();
    return;
  }
  m_marks.Finish();
  // The caret goes.
  m_marks.RepairRect(bounds);
}

void COverlayDlg::ShowTextChange(const Rect& before) {
  if (!Typing()) return;
  {
    CClientDC dc(this);
    m_pText->Measure(m_ports.gdi, dc.m_hDC);
  }
  m_marks.RepairRect(Union(before, m_pText->Bounds()));
}

void COverlayDlg::OnTypedUnit(WPARAM unit) {
  char32_t c = static_cast<char32_t>(unit);
  if (unit >= 0xD800 && unit <= 0xDBFF) {
    m_chHighSurrogate = static_cast<char16_t>(unit);
    return;
  }
  if (unit >= 0xDC00 && unit <= 0xDFFF) {
    if (m_chHighSurrogate == 0) return;  // a lone half is no character
    c = 0x10000 + ((static_cast<char32_t>(m_chHighSurrogate) - 0xD800) << 10) + (static_cast<char32_t>(unit) - 0xDC00);
  }
  m_chHighSurrogate = 0;
  const Rect before = m_pText->Bounds();
  if (m_pText->Type(c)) ShowTextChange(before);
}

BOOL COverlayDlg::OnTypingKey(WPARAM vk) {
  const Rect before = m_pText->Bounds();
  switch (vk & 0xFFFF) {
    case VK_RETURN:
      // A new line, not the dialog's OK.
      m_pText->NewLine();
      ShowTextChange(before);
      return TRUE;
    case VK_BACK:
      if (m_pText->Backspace()) ShowTextChange(before);
      return TRUE;
    case VK_ESCAPE:
      EndText();
      return TRUE;
    default:
      return FALSE;
  }
}

void COverlayDlg::OnKeyWhileTyping(WPARAM code, const KeyBindings& keys) {
  IWindows& windows = m_ports.windows;
  auto down = [&](UINT vk) { return (windows.GetKeyState(static_cast<int>(vk)) & 0x8000) != 0; };
  const bool control = down(VK_CONTROL) && !down(VK_MENU);
  if (control) {
    // The wider and narrower keys with Control size the text as they size the pen.
    const KeyCommandResult r = DecideKeyCommand(keys, m_nPenWidth, m_crPenColor, code);
    if (r.width != m_nPenWidth) {
      m_nPenWidth = r.width;
      const Rect before = m_pText->Bounds();
      m_pText->SetPenWidth(m_nPenWidth);
      ShowTextChange(before);
    }
    // An editing command (undo, save, copy) acts on the text as it is, ended.
    const bool first = code != 0 && code <= 0xFF && down(static_cast<UINT>(code)) && !m_keysHeld.test(code);
    if (first && DecideEditCommand(m_editKeys, keys, code, true, down(VK_SHIFT)) != EditCommand::None) EndText();
  }
  if (code != 0 && code <= 0xFF && (control || !down(static_cast<UINT>(code)))) OnEditKey(code, keys);
}

}  // namespace qv
