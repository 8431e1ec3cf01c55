/*
 * Plays the clipboard in memory, with a single bitmap slot whose contents are freed and change
 * owner through SimGdi. The program's calls pass through SimDesktop::Enter first, so an injected
 * failure returns before any state changes. The functions for another program skip both that step
 * and the open state. To replace the contents the program opens, empties, sets and closes, in that
 * order.
 */
#include "platform/sim/SimClipboard.h"

#include "platform/sim/SimDesktop.h"
#include "platform/sim/SimUtil.h"

namespace qv::sim {

BOOL SimClipboard::OpenClipboard(WindowHandle owner) {
  if (m_sim.Enter(SimCall::OpenClipboard, CallText("OpenClipboard", owner))) return FALSE;
  if (m_heldByOther) return FALSE;
  m_open = true;
  m_openedBy = owner;
  // Reset at each opening, so the owner test in SetClipboardBitmap looks only at an emptying done
  // since then.
  m_emptied = false;
  return TRUE;
}

void SimClipboard::Clear() {
  if (m_bitmap != nullptr) m_sim.gdi().FreeBitmap(m_bitmap);
  m_bitmap = nullptr;
  m_text = false;
}

BOOL SimClipboard::EmptyClipboard() {
  if (m_sim.Enter(SimCall::EmptyClipboard, "EmptyClipboard()")) return FALSE;
  if (!m_open) return FALSE;
  Clear();
  // Emptying makes the window that opened the clipboard its owner.
  m_owner = m_openedBy;
  m_emptied = true;
  return TRUE;
}

BOOL SimClipboard::SetClipboardBitmap(BitmapHandle bitmap) {
  if (m_sim.Enter(SimCall::SetClipboardBitmap, CallText("SetClipboardBitmap", bitmap))) {
    return FALSE;
  }
  SimGdi& gdi = m_sim.gdi();
  if (!m_open || !gdi.IsProgramBitmap(bitmap)) return FALSE;
  // Opened without a window and emptied, the clipboard has no owner to hold data.
  if (m_emptied && m_owner == nullptr) return FALSE;
  // Setting the handle already in the slot must not free it, because it is stored again just
  // below.
  if (m_bitmap != nullptr && m_bitmap != bitmap) gdi.FreeBitmap(m_bitmap);
  m_bitmap = bitmap;
  // Ownership passes only here; after any FALSE above, the slot and the bitmap's owner are
  // unchanged.
  gdi.SetOwner(bitmap, SimBitmapOwner::Clipboard);
  return TRUE;
}

BOOL SimClipboard::CloseClipboard() {
  if (m_sim.Enter(SimCall::CloseClipboard, "CloseClipboard()")) return FALSE;
  if (!m_open) return FALSE;
  m_open = false;
  // m_owner is left alone, so the window that emptied the clipboard remains its owner after
  // closing.
  m_openedBy = nullptr;
  return TRUE;
}

BOOL SimClipboard::IsBitmapAvailable() {
  if (m_sim.Enter(SimCall::IsBitmapAvailable, "IsBitmapAvailable()")) return FALSE;
  // Works without opening the clipboard, unlike GetClipboardBitmap, which returns null unless it
  // is open.
  return m_bitmap != nullptr ? TRUE : FALSE;
}

BitmapHandle SimClipboard::GetClipboardBitmap() {
  if (m_sim.Enter(SimCall::GetClipboardBitmap, "GetClipboardBitmap()")) return nullptr;
  return m_open ? m_bitmap : nullptr;
}

BitmapHandle SimClipboard::OtherProgramCopiesBitmap(int cx, int cy, COLORREF fill) {
  Clear();
  m_owner = nullptr;
  m_bitmap = m_sim.gdi().NewBitmap(cx, cy, false, SimBitmapOwner::Clipboard, fill);
  return m_bitmap;
}

void SimClipboard::OtherProgramCopiesText() {
  Clear();
  m_owner = nullptr;
  m_text = true;
}

}  // namespace qv::sim
