// The clipboard as Windows keeps it: the window that has it open, its owner (the window that had
// it open when it was emptied) and its CF_BITMAP, which it owns: replaced or emptied, the
// clipboard deletes it, and so does another program that empties it. A backend keeps the data
// where its system wants it and tells the state when another program took the clipboard.
#pragma once

#include <functional>
#include <utility>

#include "platform/types.h"

namespace qv::model {

class CClipboardState {
 public:
  // How the backend deletes a bitmap that the clipboard owned.
  explicit CClipboardState(std::function<void(BitmapHandle)> freeBitmap)
      : m_freeBitmap(std::move(freeBitmap)) {}

  // OpenClipboard: the window that has it open may open it again; any other window may not,
  // nor anyone while another program holds it open.
  BOOL Open(WindowHandle window);
  // EmptyClipboard: its data goes, and the window that opened it becomes its owner (none when
  // it was opened without a window).
  BOOL Empty();
  // SetClipboardData(CF_BITMAP) of a bitmap of the program's: the clipboard owns it from now on
  // and deletes the bitmap it held before. Refused unless open, and when emptied with no owner.
  BOOL SetBitmap(BitmapHandle bitmap);
  BOOL Close();
  bool HasBitmap() const { return m_bitmap != nullptr; }
  BitmapHandle GetBitmap() const { return m_open ? m_bitmap : nullptr; }  // borrowed

  // Another program emptied the clipboard and put its data there: its own bitmap, which the
  // clipboard owns, or none.
  void TakenByOtherProgram(BitmapHandle theirs = nullptr);
  // Another program opens the clipboard and keeps it open, or lets it go.
  void SetHeldByOther(bool held) { m_bHeldByOther = held; }

  bool IsOpen() const { return m_open; }
  bool IsHeldByOther() const { return m_bHeldByOther; }
  WindowHandle OpenedBy() const { return m_openedBy; }
  WindowHandle Owner() const { return m_owner; }
  BitmapHandle Bitmap() const { return m_bitmap; }
  // The bitmap there is one the program put there, not another program's.
  bool HoldsOurBitmap() const { return m_bitmap != nullptr && m_bOurs; }

 private:
  void FreeData();

  std::function<void(BitmapHandle)> m_freeBitmap;
  bool m_open = false;
  bool m_bHeldByOther = false;
  bool m_emptied = false;  // EmptyClipboard ran since the clipboard was opened
  bool m_bOurs = false;
  WindowHandle m_openedBy = nullptr;
  WindowHandle m_owner = nullptr;
  BitmapHandle m_bitmap = nullptr;
};

}  // namespace qv::model
