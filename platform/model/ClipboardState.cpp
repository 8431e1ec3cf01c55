/*
 * Tracks who has the clipboard open, who owns it and which bitmap it holds. Empty and SetBitmap
 * work only between Open and Close. Close keeps the owner and the bitmap.
 */
#include "platform/model/ClipboardState.h"

namespace qv::model {

BOOL CClipboardState::Open(WindowHandle window) {
  if (m_bHeldByOther || (m_open && window != m_openedBy)) return FALSE;
  // Reopening by the same window keeps the mark, so SetBitmap still refuses after an ownerless
  // Empty.
  if (!m_open) m_emptied = false;
  m_open = true;
  m_openedBy = window;
  return TRUE;
}

void CClipboardState::FreeData() {
  if (m_bitmap != nullptr && m_freeBitmap) m_freeBitmap(m_bitmap);
  m_bitmap = nullptr;
  m_bOurs = false;
}

BOOL CClipboardState::Empty() {
  if (!m_open) return FALSE;
  FreeData();
  m_owner = m_openedBy;
  m_emptied = true;
  return TRUE;
}

BOOL CClipboardState::SetBitmap(BitmapHandle bitmap) {
  if (!m_open || bitmap == nullptr) return FALSE;
  if (m_emptied && m_owner == nullptr) return FALSE;
  // Setting the handle already held must not free it.
  if (bitmap != m_bitmap) FreeData();
  m_bitmap = bitmap;
  m_bOurs = true;
  return TRUE;
}

BOOL CClipboardState::Close() {
  if (!m_open) return FALSE;
  m_open = false;
  m_openedBy = nullptr;
  return TRUE;
}

void CClipboardState::TakenByOtherProgram(BitmapHandle theirs) {
  FreeData();
  m_owner = nullptr;
  m_bitmap = theirs;
  m_bOurs = false;
}

}  // namespace qv::model
