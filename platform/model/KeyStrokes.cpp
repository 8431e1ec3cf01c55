#include "platform/model/KeyStrokes.h"

#include "platform/model/WinDefs.h"

namespace qv::model {

KeyMessage CKeyboardState::Stroke(UINT vk, bool press, unsigned scan, bool extended) {
  const bool wasDown = IsDown(vk);
  // Alt counts as held for its own press and for its release.
  const bool alt = IsDown(VK_MENU) || vk == VK_MENU;
  const bool control = IsDown(VK_CONTROL);
  if (press) {
    m_down.insert(vk);
  } else {
    m_down.erase(vk);
  }
  // Alt with any key but Control makes the system keystrokes, and so does F10 alone.
  const bool system = (alt && !control) || vk == VK_F10;
  KeyMessage out;
  out.message = press ? (system ? WM_SYSKEYDOWN : WM_KEYDOWN) : (system ? WM_SYSKEYUP : WM_KEYUP);
  std::uint32_t flags = 1u | ((scan & 0xFFu) << 16);
  if (extended) flags |= kKeyExtended;
  if (alt && !control) flags |= kKeyContext;
  if (!press || wasDown) flags |= kKeyPrevious;
  if (!press) flags |= kKeyTransition;
  out.lParam = static_cast<LPARAM>(static_cast<std::int32_t>(flags));
  return out;
}

}  // namespace qv::model
