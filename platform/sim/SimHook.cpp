#include "platform/sim/SimHook.h"

#include <algorithm>

#include "platform/sim/SimDesktop.h"
#include "platform/sim/SimUtil.h"

namespace qv::sim {

namespace {
// The library is loaded once per process; the hook procedure the system calls is a plain
// function, so it finds the library through the process's one loaded copy.
SimHook* g_pLoaded = nullptr;
}  // namespace

SimHook::SimHook(SimDesktop& sim)
    : m_sim(sim),
      m_lib(*this),
      m_module(HandleFromId<ModuleHandle>(sim.NewId())),
      m_previousLoaded(g_pLoaded) {
  g_pLoaded = this;
}

SimHook::~SimHook() {
  if (g_pLoaded == this) g_pLoaded = m_previousLoaded;
}

void SimHook::AttachLibrary() { m_lib.OnProcessAttach(m_module); }

void SimHook::DetachLibrary() { m_lib.OnProcessDetach(); }

HookHandle SimHook::AddOtherProcessHook() {
  const HookHandle handle = HandleFromId<HookHandle>(m_sim.NewId());
  m_chain.push_back(SimHookRecord{handle, WH_KEYBOARD, &SimHook::LibraryHookProc, m_module, 0});
  return handle;
}

LRESULT SimHook::LibraryHookProc(int nCode, WPARAM wParam, LPARAM lParam) {
  if (g_pLoaded == nullptr) return 0;
  return g_pLoaded->m_lib.KeyboardHookProc(nCode, wParam, lParam);
}

int SimHook::InstallKBHook(WindowHandle hwnd) {
  m_sim.Enter(SimCall::InstallKBHook, CallText("InstallKBHook", hwnd));
  return m_lib.InstallKBHook(hwnd, &SimHook::LibraryHookProc);
}

int SimHook::UnInstallKBHook(WindowHandle hwnd) {
  m_sim.Enter(SimCall::UnInstallKBHook, CallText("UnInstallKBHook", hwnd));
  return m_lib.UnInstallKBHook(hwnd);
}

UINT SimHook::RegisterWindowMessageA(const char* name) {
  return m_sim.windows().RegisterWindowMessage(name);
}

HookHandle SimHook::SetWindowsHookExA(int idHook, HookProc proc, ModuleHandle module,
                                      DWORD threadId) {
  if (m_sim.Enter(SimCall::SetWindowsHookEx,
                  CallText("SetWindowsHookEx", idHook, module, threadId))) {
    return nullptr;
  }
  // Only keyboard hooks are modelled; a hook for all threads needs the library's module.
  if (idHook != WH_KEYBOARD || proc == nullptr) return nullptr;
  if (threadId == 0 && module == nullptr) return nullptr;
  const HookHandle handle = HandleFromId<HookHandle>(m_sim.NewId());
  m_chain.insert(m_chain.begin(), SimHookRecord{handle, idHook, proc, module, threadId});
  if (m_inHooks) ++m_running;  // the running hook moved one place down
  return handle;
}

LRESULT SimHook::CallNextHookEx(HookHandle hook, int nCode, WPARAM wParam, LPARAM lParam) {
  m_sim.Enter(SimCall::CallNextHookEx, CallText("CallNextHookEx", hook, nCode, wParam, lParam));
  if (!m_inHooks) return 0;
  return RunFrom(m_running + 1, nCode, wParam, lParam);
}

BOOL SimHook::UnhookWindowsHookEx(HookHandle hook) {
  if (m_sim.Enter(SimCall::UnhookWindowsHookEx, CallText("UnhookWindowsHookEx", hook))) {
    return FALSE;
  }
  auto it = std::find_if(m_chain.begin(), m_chain.end(),
                         [hook](const SimHookRecord& r) { return r.handle == hook; });
  if (hook == nullptr || it == m_chain.end()) return FALSE;
  const std::size_t index = static_cast<std::size_t>(it - m_chain.begin());
  m_chain.erase(it);
  if (m_inHooks && index < m_running) --m_running;
  return TRUE;
}

BOOL SimHook::PostMessageA(WindowHandle hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return m_sim.windows().PostMessage(hwnd, msg, wParam, lParam);
}

LRESULT SimHook::RunFrom(std::size_t index, int nCode, WPARAM wParam, LPARAM lParam) {
  if (index >= m_chain.size()) return 0;
  const std::size_t outer = m_running;
  m_running = index;
  const LRESULT result = m_chain[index].proc(nCode, wParam, lParam);
  m_running = outer;
  return result;
}

LRESULT SimHook::RunKeyboardHooks(int nCode, WPARAM wParam, LPARAM lParam) {
  if (m_chain.empty()) return 0;
  const bool outer = m_inHooks;
  m_inHooks = true;
  const LRESULT result = RunFrom(0, nCode, wParam, lParam);
  m_inHooks = outer;
  return result;
}

}  // namespace qv::sim
