#include "platform/model/HookChain.h"

#include <algorithm>

namespace qv::model {

HookHandle CHookChain::Add(int idHook, HookProc proc, ModuleHandle module, DWORD threadId,
                           HookHandle handle) {
  if (idHook != WH_KEYBOARD || proc == nullptr || handle == nullptr) return nullptr;
  if (threadId == 0 && module == nullptr) return nullptr;
  m_chain.insert(m_chain.begin(), HookRecord{handle, idHook, proc, module, threadId});
  // Every running call's next hook moved one place down with the insertion.
  for (std::size_t& next : m_next) ++next;
  return handle;
}

HookHandle CHookChain::AddOlder(const HookRecord& record) {
  if (record.idHook != WH_KEYBOARD || record.proc == nullptr || record.handle == nullptr) return nullptr;
  m_chain.push_back(record);  // after every hook: no running position moves
  return record.handle;
}

BOOL CHookChain::Remove(HookHandle hook) {
  if (hook == nullptr) return FALSE;
  auto it = std::find_if(m_chain.begin(), m_chain.end(),
                         [hook](const HookRecord& r) { return r.handle == hook; });
  if (it == m_chain.end()) return FALSE;
  const std::size_t index = static_cast<std::size_t>(it - m_chain.begin());
  m_chain.erase(it);
  // Positions after the removed hook move up; a call whose own hook went on with the one after.
  for (std::size_t& next : m_next) {
    if (next > index) --next;
  }
  return TRUE;
}

LRESULT CHookChain::RunFrom(std::size_t index, int nCode, WPARAM wParam, LPARAM lParam) {
  if (index >= m_chain.size()) return 0;
  const HookProc proc = m_chain[index].proc;
  m_next.push_back(index + 1);
  const LRESULT result = proc(nCode, wParam, lParam);
  m_next.pop_back();
  return result;
}

LRESULT CHookChain::Run(int nCode, WPARAM wParam, LPARAM lParam) {
  return RunFrom(0, nCode, wParam, lParam);
}

LRESULT CHookChain::CallNext(int nCode, WPARAM wParam, LPARAM lParam) {
  if (m_next.empty()) return 0;
  return RunFrom(m_next.back(), nCode, wParam, lParam);
}

}  // namespace qv::model
