// The keyboard-hook library as loaded into the in-memory desktop's process: the library's
// decisions bound to the desktop's hook chain (the window model's), queue and registered messages.
#pragma once

#include <vector>

#include "hooklib/KeyboardHookCore.h"
#include "platform/model/HookChain.h"
#include "platform/ports.h"

namespace qv::sim {

class SimDesktop;

using SimHookRecord = model::HookRecord;

class SimHook : public IKeyboardHook, public IHookCalls {
 public:
  explicit SimHook(SimDesktop& sim);
  ~SimHook() override;
  SimHook(const SimHook&) = delete;
  SimHook& operator=(const SimHook&) = delete;

  // The library's process-attach step, as when the program is loaded.
  void AttachLibrary();
  // Its process-detach step, as when the program's process ends.
  void DetachLibrary();
  // A global hook of this same library that another process put in the chain (a second
  // instance, or an ended one whose hook was left behind): when a keystroke reaches this
  // process, the system runs it here, in this process's copy of the library.
  HookHandle AddOtherProcessHook();

  // IKeyboardHook: the library's two exports.
  int InstallKBHook(WindowHandle hwnd) override;
  int UnInstallKBHook(WindowHandle hwnd) override;

  // IHookCalls: the five system calls the library makes.
  UINT RegisterWindowMessageA(const char* name) override;
  HookHandle SetWindowsHookExA(int idHook, HookProc proc, ModuleHandle module,
                               DWORD threadId) override;
  LRESULT CallNextHookEx(HookHandle hook, int nCode, WPARAM wParam, LPARAM lParam) override;
  BOOL UnhookWindowsHookEx(HookHandle hook) override;
  BOOL PostMessageA(WindowHandle hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override;

  // The system side: runs the keyboard hooks, newest first, for a keystroke being retrieved.
  // Nonzero means a hook swallowed it.
  LRESULT RunKeyboardHooks(int nCode, WPARAM wParam, LPARAM lParam);

  CKeyboardHookLib& Library() { return m_lib; }
  ModuleHandle LibraryModule() const { return m_module; }
  const std::vector<SimHookRecord>& Hooks() const;

 private:
  static LRESULT LibraryHookProc(int nCode, WPARAM wParam, LPARAM lParam);

  SimDesktop& m_sim;
  CKeyboardHookLib m_lib;
  ModuleHandle m_module;
  SimHook* m_previousLoaded = nullptr;
};

}  // namespace qv::sim
