// The in-memory desktop's clipboard: the window model's clipboard state, with its CF_BITMAP in
// the desktop's GDI; another program can hold it open or put something on it.
#pragma once

#include "platform/model/ClipboardState.h"
#include "platform/ports.h"

namespace qv::sim {

class SimDesktop;

class SimClipboard : public IClipboard {
 public:
  explicit SimClipboard(SimDesktop& sim);

  // IClipboard
  BOOL OpenClipboard(WindowHandle owner) override;
  BOOL EmptyClipboard() override;
  BOOL SetClipboardBitmap(BitmapHandle bitmap) override;
  BOOL CloseClipboard() override;
  BOOL IsBitmapAvailable() override;
  BitmapHandle GetClipboardBitmap() override;

  bool IsOpen() const { return m_state.IsOpen(); }
  WindowHandle OpenedBy() const { return m_state.OpenedBy(); }
  WindowHandle Owner() const { return m_state.Owner(); }  // set by EmptyClipboard
  BitmapHandle Bitmap() const { return m_state.Bitmap(); }
  bool HasText() const { return m_text; }

  // Another program.
  void HoldOpen() { m_state.SetHeldByOther(true); }
  void Release() { m_state.SetHeldByOther(false); }
  bool HeldByOther() const { return m_state.IsHeldByOther(); }
  // Replaces the contents by a bitmap of that size in one colour, or by text only.
  BitmapHandle OtherProgramCopiesBitmap(int cx, int cy, COLORREF fill);
  void OtherProgramCopiesText();

 private:
  SimDesktop& m_sim;
  model::CClipboardState m_state;
  bool m_text = false;
};

}  // namespace qv::sim
