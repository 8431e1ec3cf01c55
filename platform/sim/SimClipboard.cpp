#include "platform/sim/SimClipboard.h"

#include "platform/sim/SimDesktop.h"
#include "platform/sim/SimUtil.h"

namespace qv::sim {

SimClipboard::SimClipboard(SimDesktop& sim)
    : m_sim(sim), m_state([&sim](BitmapHandle bitmap) { sim.gdi().FreeBitmap(bitmap); }) {}

BOOL SimClipboard::OpenClipboard(WindowHandle owner) {
  if (m_sim.Enter(SimCall::OpenClipboard, CallText("OpenClipboard", owner))) return FALSE;
  return m_state.Open(owner);
}

BOOL SimClipboard::EmptyClipboard() {
  if (m_sim.Enter(SimCall::EmptyClipboard, "EmptyClipboard()")) return FALSE;
  if (!m_state.Empty()) return FALSE;
  m_text = false;
  return TRUE;
}

BOOL SimClipboard::SetClipboardBitmap(BitmapHandle bitmap) {
  if (m_sim.Enter(SimCall::SetClipboardBitmap, CallText("SetClipboardBitmap", bitmap))) {
    return FALSE;
  }
  SimGdi& gdi = m_sim.gdi();
  if (!gdi.IsProgramBitmap(bitmap) || !m_state.SetBitmap(bitmap)) return FALSE;
  gdi.SetOwner(bitmap, SimBitmapOwner::Clipboard);
  return TRUE;
}

BOOL SimClipboard::CloseClipboard() {
  if (m_sim.Enter(SimCall::CloseClipboard, "CloseClipboard()")) return FALSE;
  return m_state.Close();
}

BOOL SimClipboard::IsBitmapAvailable() {
  if (m_sim.Enter(SimCall::IsBitmapAvailable, "IsBitmapAvailable()")) return FALSE;
  return m_state.HasBitmap() ? TRUE : FALSE;
}

BitmapHandle SimClipboard::GetClipboardBitmap() {
  if (m_sim.Enter(SimCall::GetClipboardBitmap, "GetClipboardBitmap()")) return nullptr;
  return m_state.GetBitmap();
}

BitmapHandle SimClipboard::OtherProgramCopiesBitmap(int cx, int cy, COLORREF fill) {
  m_state.TakenByOtherProgram(m_sim.gdi().NewBitmap(cx, cy, false, SimBitmapOwner::Clipboard, fill));
  m_text = false;
  return m_state.Bitmap();
}

void SimClipboard::OtherProgramCopiesText() {
  m_state.TakenByOtherProgram();
  m_text = true;
}

}  // namespace qv::sim
