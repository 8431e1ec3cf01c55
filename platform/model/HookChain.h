// The system's chain of keyboard hooks: newest first, each hook passing a keystroke on with
// CallNextHookEx. The chain may change while a hook runs: a hook added then goes first and is
// not called for the keystroke under way; a hook removed is skipped; the running position
// follows the edits, for every call still running (hooks may call into the chain again).
#pragma once

#include <cstddef>
#include <vector>

#include "platform/types.h"

namespace qv::model {

using HookProc = LRESULT (*)(int nCode, WPARAM wParam, LPARAM lParam);

struct HookRecord {
  HookHandle handle = nullptr;
  int idHook = 0;
  HookProc proc = nullptr;
  ModuleHandle module = nullptr;
  DWORD threadId = 0;
};

class CHookChain {
 public:
  // SetWindowsHookEx. Only keyboard hooks are granted; a hook for every thread (threadId 0)
  // needs the module that holds its procedure. `handle` is the backend's handle for the record.
  // Null when refused.
  HookHandle Add(int idHook, HookProc proc, ModuleHandle module, DWORD threadId,
                 HookHandle handle);
  // A hook that another process set before all of these: it runs last. (The system runs it in
  // whichever process retrieves the keystroke.)
  HookHandle AddOlder(const HookRecord& record);
  // UnhookWindowsHookEx: FALSE for a handle that is not in the chain.
  BOOL Remove(HookHandle hook);

  // The system side: runs the hooks for a keystroke being retrieved, from the newest. Nonzero
  // means a hook swallowed it.
  LRESULT Run(int nCode, WPARAM wParam, LPARAM lParam);
  // CallNextHookEx: the hook after the running one, or 0 past the end or outside any hook.
  LRESULT CallNext(int nCode, WPARAM wParam, LPARAM lParam);

  bool Empty() const { return m_chain.empty(); }
  const std::vector<HookRecord>& Records() const { return m_chain; }

 private:
  LRESULT RunFrom(std::size_t index, int nCode, WPARAM wParam, LPARAM lParam);

  std::vector<HookRecord> m_chain;   // newest first
  std::vector<std::size_t> m_next;   // per running call, innermost last: where CallNext goes on
};

}  // namespace qv::model
