// The in-memory desktop's cursors: files that hold a cursor, the shared arrow and the pointer
// shape in force.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/ports.h"

namespace qv::sim {

class SimDesktop;

struct SimCursor {
  std::string file;  // empty for the arrow
  bool shared = false;
};

class SimCursors : public ICursors {
 public:
  explicit SimCursors(SimDesktop& sim);

  // ICursors
  CursorHandle LoadCursorFromFile(const char* fileName) override;
  CursorHandle LoadArrowCursor() override;
  BOOL DestroyCursor(CursorHandle cursor) override;
  CursorHandle SetCursor(CursorHandle cursor) override;

  // Names that load as cursors without a file on disk. Real files load when their bytes begin
  // like a cursor file (00 00 02 00).
  void RegisterCursorFile(const std::string& name) { m_files.insert(name); }
  // The system's own pointer change (the default WM_SETCURSOR processing); not a port call.
  void Show(CursorHandle cursor) { m_current = cursor; }
  CursorHandle Current() const { return m_current; }
  // Every cursor the program gave SetCursor, in order.
  const std::vector<CursorHandle>& SetCursorCalls() const { return m_setCalls; }
  bool PointerVisible() const { return m_current != nullptr; }
  CursorHandle Arrow() const { return m_arrow; }
  const SimCursor* Cursor(CursorHandle cursor) const;
  int LiveCursors() const;  // loaded from files and not destroyed

 private:
  SimDesktop& m_sim;
  std::set<std::string> m_files;
  std::map<std::uintptr_t, SimCursor> m_cursors;
  CursorHandle m_arrow = nullptr;
  CursorHandle m_current = nullptr;
  std::vector<CursorHandle> m_setCalls;
};

}  // namespace qv::sim
