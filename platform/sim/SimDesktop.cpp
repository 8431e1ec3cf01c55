/*
 * Joins the simulated parts into one desktop, installs their ports for the framework and keeps the
 * call log. Enter is the shared gate: it asks SimFailures for a verdict, logs the call with it and
 * returns it to the part.
 */
#include "platform/sim/SimDesktop.h"

namespace qv::sim {

namespace {
Ports* g_pInstalled = nullptr;  // what the innermost ScopedPorts installed
}  // namespace

// m_previous is saved before the global is overwritten, which chains nested scopes; they must end
// in reverse order.
ScopedPorts::ScopedPorts(Ports& ports) : m_previous(g_pInstalled) {
  g_pInstalled = &ports;
  AfxSetPorts(&ports);
}

ScopedPorts::~ScopedPorts() {
  g_pInstalled = m_previous;
  AfxSetPorts(m_previous);
}

SimDesktop::SimDesktop(SimConfig config)
    : m_gdi(*this, config.screenWidth, config.screenHeight),
      m_windows(*this, config.screenWidth, config.screenHeight),
      m_clipboard(*this),
      m_cursors(*this),
      m_hook(*this),
      m_files(*this),
      m_ports{m_windows, m_gdi, m_clipboard, m_cursors, m_hook, &m_files} {
  // Installed once all parts exist. m_installed is declared last, so it is destroyed first and the
  // framework loses these ports before the parts go.
  if (config.installPorts) m_installed.emplace(m_ports);
  if (config.attachHookLibrary) m_hook.AttachLibrary();
}

SimDesktop::~SimDesktop() = default;

bool SimDesktop::Enter(SimCall call, std::string text) {
  const bool fail = m_failures.Take(call);
  m_log.push_back(SimLogEntry{call, std::move(text), m_windows.ProcessEnded(), fail});
  return fail;
}

int SimDesktop::Find(SimCall call, int from) const {
  // A negative start means 0, and one past the end finds nothing; pass the last result plus 1 to
  // continue.
  for (int i = from < 0 ? 0 : from; i < static_cast<int>(m_log.size()); ++i) {
    if (m_log[static_cast<std::size_t>(i)].call == call) return i;
  }
  return -1;
}

std::vector<SimCall> SimDesktop::Calls() const {
  std::vector<SimCall> calls;
  calls.reserve(m_log.size());
  for (const SimLogEntry& e : m_log) calls.push_back(e.call);
  return calls;
}

std::string SimDesktop::LogText() const {
  std::string text;
  for (const SimLogEntry& e : m_log) {
    text += e.text;
    if (e.failed) text += " -> failed";
    if (e.afterExit) text += " [after exit]";
    text += '\n';
  }
  return text;
}

}  // namespace qv::sim
