// Opening the clipboard while another program has it open. Windows refuses at once rather than
// waiting, and the holder lets go a moment later as a rule: a clipboard manager copying what was
// just put there, Wine's bridge serving an X program's paste, any program between its
// OpenClipboard and CloseClipboard. So the open is tried again for a short while before it
// counts as failed. Free of <windows.h>, so that the clock and the sleep can be replaced.
#pragma once

#include <cstdint>

namespace qv::win32 {

// A try every 10 ms: short against the few milliseconds a holder usually keeps the clipboard,
// so a start waits little more than the holder. Up to 1 s in all: long enough for a manager
// that copies a screen-sized picture through Wine's bridge, and what the common frameworks
// allow too (ten tries 100 ms apart); short enough that a holder that never lets go costs the
// start a second before it fails as it would have at once.
constexpr std::uint64_t kClipboardRetryStepMs = 10;
constexpr std::uint64_t kClipboardRetryBoundMs = 1000;

// Calls open() until it succeeds, until heldByAnother() (asked right after a refusal) says the
// refusal had another cause, or until the bound has passed since the first refusal; the last
// try is made at the bound. nowMs() is a clock in milliseconds, sleepMs(n) waits n of them.
// A first try that succeeds calls nothing else.
template <typename Open, typename HeldByAnother, typename Now, typename Sleep>
bool OpenRetryingWhileHeld(Open open, HeldByAnother heldByAnother, Now nowMs, Sleep sleepMs,
                           std::uint64_t stepMs = kClipboardRetryStepMs,
                           std::uint64_t boundMs = kClipboardRetryBoundMs) {
  if (open()) return true;
  if (!heldByAnother()) return false;
  const std::uint64_t refused = nowMs();
  for (;;) {
    const std::uint64_t waited = nowMs() - refused;
    if (waited >= boundMs) return false;
    const std::uint64_t left = boundMs - waited;
    sleepMs(left < stepMs ? left : stepMs);
    if (open()) return true;
    if (!heldByAnother()) return false;
  }
}

}  // namespace qv::win32
