// The in-memory desktop's clipboard: one owner, an open state and one CF_BITMAP slot that owns
// its bitmap; another program can hold it open or put something on it.
#pragma once

#include "platform/ports.h"

namespace qv::sim {

class SimDesktop;

class SimClipboard : public IClipboard {
 public:
  explicit SimClipboard(SimDesktop& sim) : m_sim(sim) {}

  // IClipboard
  BOOL OpenClipboard(WindowHandle owner) override;
  BOOL EmptyClipboard() override;
  BOOL SetClipboardBitmap(BitmapHandle bitmap) override;
  BOOL CloseClipboard() override;
  BOOL IsBitmapAvailable() override;
  BitmapHandle GetClipboardBitmap() override;

  bool IsOpen() const { return m_open; }
  WindowHandle OpenedBy() const { return m_openedBy; }
  WindowHandle Owner() const { return m_owner; }  // set by EmptyClipboard
  BitmapHandle Bitmap() const { return m_bitmap; }
  bool HasText() const { return m_text; }

  // Another program.
  void HoldOpen() { m_heldByOther = true; }
  void Release() { m_heldByOther = false; }
  bool HeldByOther() const { return m_heldByOther; }
  // Replaces the contents by a bitmap of that size in one colour, or by text only.
  BitmapHandle OtherProgramCopiesBitmap(int cx, int cy, COLORREF fill);
  void OtherProgramCopiesText();

 private:
  void Clear();

  SimDesktop& m_sim;
  bool m_open = false;
  bool m_heldByOther = false;
  WindowHandle m_openedBy = nullptr;
  WindowHandle m_owner = nullptr;
  BitmapHandle m_bitmap = nullptr;
  bool m_text = false;
  bool m_emptied = false;  // EmptyClipboard ran since the clipboard was opened
};

}  // namespace qv::sim
