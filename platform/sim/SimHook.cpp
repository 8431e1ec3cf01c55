/*
 * Runs the keyboard hook library inside the in-memory desktop, playing both the program that calls
 * it and the system beneath it. Install and uninstall requests go to m_lib, which is given this
 * object for its system calls; those end in the hook chain kept by the desktop's windows. A key
 * takes the way back: RunKeyboardHooks runs the chain, whose records can call the static
 * LibraryHookProc, and that reaches the library through g_pLoaded.
 */
#include "platform/sim/SimHook.h"

#include "platform/sim/SimDesktop.h"
#include "platform/sim/SimUtil.h"

namespace qv::sim {

namespace {
// The library is loaded once per process; the hook procedure the system calls is a plain
// function, so it finds the library through the process's one loaded copy.
SimHook* g_pLoaded = nullptr;
}  // namespace

// Remembers the copy loaded before, so that a newer desktop can stand in for an older one and hand
// back to it when destroyed first.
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

// Adds a record with the same procedure directly to the chain, without Enter, so the failure
// switch for SetWindowsHookEx does not affect it.
HookHandle SimHook::AddOtherProcessHook() {
  const HookHandle handle = HandleFromId<HookHandle>(m_sim.NewId());
  return m_sim.windows().Hooks().AddOlder(
      SimHookRecord{handle, WH_KEYBOARD, &SimHook::LibraryHookProc, m_module, 0});
}

LRESULT SimHook::LibraryHookProc(int nCode, WPARAM wParam, LPARAM lParam) {
  // With no library loaded, 0 lets the key pass on.
  if (g_pLoaded == nullptr) return 0;
  return g_pLoaded->m_lib.KeyboardHookProc(nCode, wParam, lParam);
}

int SimHook::InstallKBHook(WindowHandle hwnd) {
  // The result is ignored and the library is called regardless; a failed install is forced in
  // SetWindowsHookExA instead.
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
  return m_sim.windows().Hooks().Add(idHook, proc, module, threadId,
                                     HandleFromId<HookHandle>(m_sim.NewId()));
}

LRESULT SimHook::CallNextHookEx(HookHandle hook, int nCode, WPARAM wParam, LPARAM lParam) {
  m_sim.Enter(SimCall::CallNextHookEx, CallText("CallNextHookEx", hook, nCode, wParam, lParam));
  // The handle is only logged; the chain itself knows which hook comes next.
  return m_sim.windows().Hooks().CallNext(nCode, wParam, lParam);
}

BOOL SimHook::UnhookWindowsHookEx(HookHandle hook) {
  // On a forced failure the hook stays in the chain.
  if (m_sim.Enter(SimCall::UnhookWindowsHookEx, CallText("UnhookWindowsHookEx", hook))) {
    return FALSE;
  }
  return m_sim.windows().Hooks().Remove(hook);
}

BOOL SimHook::PostMessageA(WindowHandle hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return m_sim.windows().PostMessage(hwnd, msg, wParam, lParam);
}

LRESULT SimHook::RunKeyboardHooks(int nCode, WPARAM wParam, LPARAM lParam) {
  return m_sim.windows().Hooks().Run(nCode, wParam, lParam);
}

const std::vector<SimHookRecord>& SimHook::Hooks() const { return m_sim.windows().Hooks().Records(); }

}  // namespace qv::sim
