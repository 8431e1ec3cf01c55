/*
 * Keeps the simulated cursors in a map from id to SimCursor and remembers the pointer shape in
 * force. Loading a file adds an entry and destroying it removes the entry, so a handle is known
 * only while its entry exists. The shared arrow is made by the constructor and stays for the
 * object's lifetime.
 */
#include "platform/sim/SimCursors.h"

#include <algorithm>
#include <fstream>

#include "platform/sim/SimDesktop.h"
#include "platform/sim/SimUtil.h"

namespace qv::sim {

namespace {
// A .cur file starts with a reserved zero word and the resource type 2.
bool LooksLikeCursorFile(const char* fileName) {
  std::ifstream in(fileName, std::ios::binary);
  char head[4] = {};
  // A missing file or one shorter than four bytes fails this read and is not a cursor.
  if (!in.read(head, sizeof head)) return false;
  return head[0] == 0 && head[1] == 0 && head[2] == 2 && head[3] == 0;
}
}  // namespace

SimCursors::SimCursors(SimDesktop& sim) : m_sim(sim) {
  // Takes an id from the desktop during construction, so SimDesktop must declare m_nextId before
  // m_cursors.
  const std::uintptr_t id = m_sim.NewId();
  m_cursors[id] = SimCursor{"", true};
  m_arrow = HandleFromId<CursorHandle>(id);
  m_current = m_arrow;
}

CursorHandle SimCursors::LoadCursorFromFile(const char* fileName) {
  if (m_sim.Enter(SimCall::LoadCursorFromFile, CallText("LoadCursorFromFile", fileName))) {
    return nullptr;
  }
  if (fileName == nullptr || *fileName == '\0') return nullptr;
  // Registered names are tried first and need no disk access.
  if (m_files.count(fileName) == 0 && !LooksLikeCursorFile(fileName)) return nullptr;
  // Every load makes a new cursor of its own.
  const std::uintptr_t id = m_sim.NewId();
  m_cursors[id] = SimCursor{fileName, false};
  return HandleFromId<CursorHandle>(id);
}

CursorHandle SimCursors::LoadArrowCursor() {
  if (m_sim.Enter(SimCall::LoadArrowCursor, "LoadArrowCursor()")) return nullptr;
  return m_arrow;
}

BOOL SimCursors::DestroyCursor(CursorHandle cursor) {
  if (m_sim.Enter(SimCall::DestroyCursor, CallText("DestroyCursor", cursor))) return FALSE;
  auto it = m_cursors.find(IdOf(cursor));
  if (it == m_cursors.end()) return FALSE;
  // The arrow is refused and recorded as misuse, whereas an unknown or already destroyed handle
  // just returns FALSE.
  if (it->second.shared) {
    m_sim.Misuse(CallText("DestroyCursor", cursor) + ": a shared cursor");
    return FALSE;
  }
  m_cursors.erase(it);
  return TRUE;
}

CursorHandle SimCursors::SetCursor(CursorHandle cursor) {
  // The result of Enter is not used: an injected failure shows in the log, but the pointer still
  // changes.
  m_sim.Enter(SimCall::SetCursor, CallText("SetCursor", cursor));
  m_setCalls.push_back(cursor);
  const CursorHandle previous = m_current;
  m_current = cursor;  // null takes the pointer off the screen
  return previous;
}

const SimCursor* SimCursors::Cursor(CursorHandle cursor) const {
  auto it = m_cursors.find(IdOf(cursor));
  return it == m_cursors.end() ? nullptr : &it->second;
}

int SimCursors::LiveCursors() const {
  // Leaves out the shared arrow, so the count is 0 once every loaded cursor has been destroyed.
  return static_cast<int>(std::count_if(m_cursors.begin(), m_cursors.end(),
                                         [](const auto& c) { return !c.second.shared; }));
}

}  // namespace qv::sim
