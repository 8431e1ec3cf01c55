// The thread's queue and the framework's modal loop: sent messages run at once, posted ones
// wait; the loop takes posted messages, then input (through the keyboard hooks), then paints,
// and shows a hidden dialog the first time its queue runs dry.
#include <algorithm>

#include "platform/model/WinDefs.h"
#include "platform/model/WindowManager.h"

namespace qv::model {

LRESULT CWindowManager::Deliver(WindowRecord& w, const Message& msg) {
  if (w.target != nullptr) return w.target->WindowProc(msg);
  return DefaultProc(msg);
}

LRESULT CWindowManager::Send(WindowHandle hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  WindowRecord* w = FindAlive(hwnd);
  if (w == nullptr) return 0;
  return Deliver(*w, Message{hwnd, msg, wParam, lParam});
}

void CWindowManager::Post(WindowHandle hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  m_posted.push_back(Message{hwnd, msg, wParam, lParam});
}

LRESULT CWindowManager::Dispatch(const Message& msg) {
  if (msg.hwnd == nullptr) {
    // A thread message: DispatchMessage has no window to give it to.
    m_threadMessages.push_back(msg);
    return 0;
  }
  WindowRecord* w = FindAlive(msg.hwnd);
  if (w == nullptr) return 0;
  return Deliver(*w, msg);
}

// Posted messages first, then input, then paints: the order in which GetMessage retrieves them.
bool CWindowManager::Take(Message* msg) {
  for (;;) {
    // Checked again after each input event: turning one into a message may post another.
    if (!m_posted.empty()) {
      *msg = m_posted.front();
      m_posted.pop_front();
      return true;
    }
    Message input;
    const InputResult got = NextInput(&input);
    if (got == InputResult::Idle) break;
    if (got == InputResult::Dropped) continue;
    if (IsKeystroke(input.message)) {
      if (input.message == WM_KEYUP || input.message == WM_SYSKEYUP) {
        m_keysDown.erase(input.wParam);
      } else {
        m_keysDown.insert(input.wParam);
      }
    }
    // The keyboard hooks see each keystroke as it is taken; a hook may swallow it.
    if (IsKeystroke(input.message) && !m_hooks.Empty() &&
        m_hooks.Run(HC_ACTION, input.wParam, input.lParam) != 0) {
      continue;
    }
    *msg = input;
    return true;
  }
  return TakePaint(msg) || TakeTimer(msg);
}

bool CWindowManager::TakeTimer(Message* msg) {
  const std::uint64_t now = ClockMs();
  for (auto& [key, timer] : m_timers) {
    if (timer.due > now || FindAlive(key.first) == nullptr) continue;
    timer.due = now + std::max<UINT>(timer.period, 1);
    *msg = Message{key.first, WM_TIMER, key.second, 0};
    return true;
  }
  return false;
}

int CWindowManager::MsUntilNextTimer() const {
  const std::uint64_t now = ClockMs();
  std::int64_t wait = -1;
  for (const auto& [key, timer] : m_timers) {
    const std::int64_t left = timer.due > now ? static_cast<std::int64_t>(timer.due - now) : 0;
    if (wait < 0 || left < wait) wait = left;
  }
  return static_cast<int>(std::min<std::int64_t>(wait, 1 << 30));
}

short CWindowManager::GetKeyState(int vk) {
  return m_keysDown.count(static_cast<WPARAM>(vk)) != 0 ? static_cast<short>(0x8000) : 0;
}

BOOL CWindowManager::SetTimer(WindowHandle hwnd, UINT id, UINT ms) {
  if (FindAlive(hwnd) == nullptr) return FALSE;
  m_timers[{hwnd, id}] = Timer{ms, ClockMs() + ms};
  return TRUE;
}

BOOL CWindowManager::KillTimer(WindowHandle hwnd, UINT id) {
  return m_timers.erase({hwnd, id}) != 0;
}

bool CWindowManager::TakePaint(Message* msg) {
  WindowRecord& desktop = *Find(m_desktop);
  if (desktop.invalid) {
    PaintDesktop();
    Validate(m_desktop);
  }
  for (auto& [id, w] : m_windows) {
    if (w->kind == WindowKind::Desktop || !w->invalid || !w->visible()) continue;
    ++w->paints;
    *msg = Message{w->hwnd, WM_PAINT, 0, 0};
    return true;
  }
  return false;
}

void CWindowManager::AfterPaint(WindowHandle hwnd) {
  WindowRecord* w = Find(hwnd);
  if (w == nullptr || !w->invalid) return;
  // Windows would send WM_PAINT again and again; the model says so once and moves on.
  Misuse("WM_PAINT left the window invalid");
  Validate(hwnd);
}

void CWindowManager::RunModal(Modal& modal) {
  // The framework shows a dialog that is still hidden once its queue first runs dry.
  const WindowRecord* dialog = Find(modal.hwnd);
  bool showOnIdle = dialog != nullptr && !dialog->visible();
  int taken = 0;
  while (!modal.ended && !ProcessEnded() && FindAlive(modal.hwnd) != nullptr) {
    Message msg;
    if (!Take(&msg)) {
      if (showOnIdle) {
        showOnIdle = false;
        if (WindowRecord* w = FindAlive(modal.hwnd); w != nullptr && !w->visible()) {
          Show(*w, /*activate=*/true);
        }
        continue;
      }
      if (!WaitForMessages()) {
        m_abandoned = true;
        break;
      }
      continue;
    }
    if (++taken > m_messageLimit) {
      Misuse("the modal loop took more messages than its limit");
      m_abandoned = true;
      break;
    }
    const bool consumed = modal.target->PreTranslateMessage(msg) != FALSE;
    NoteTaken(msg, consumed);
    if (!consumed) Dispatch(msg);
    if (msg.message == WM_PAINT) AfterPaint(msg.hwnd);
  }
}

}  // namespace qv::model
