// The Wayland implementations of the ports, one object of each for the whole process, built on
// first use, and what they share with each other: the objects behind the core's opaque handles.
#pragma once

#include <memory>
#include <vector>

#include <poll.h>

#include "platform/model/GdiObjects.h"
#include "platform/ports.h"
#include "platform/wayland/WlImage.h"

namespace qv::wl {

IWindows& WlWindowsPort();
IGdi& WlGdi();
IClipboard& WlClipboard();
ICursors& WlCursors();

// The program's ports on Wayland, with the keyboard hook library's exports.
Ports& WlProgramPorts(IKeyboardHook& hook);

// A bitmap is a picture in the program's memory.
struct CWlBitmap : model::CBitmapRecord {
  std::unique_ptr<CImage> image;  // null for the one-pixel monochrome bitmap of a new context
  bool mono = false;
};
CWlBitmap* BitmapOf(BitmapHandle handle);  // null for a handle that is not a live bitmap
// Deletes a bitmap as its owner; one still selected goes when it is deselected.
void FreeBitmap(CWlBitmap* bitmap);

// The clipboard's side of the loop: a selection waiting for a serial, transfers being written.
void ClipboardSetIfWaiting();
// Our picture is the seat's selection now.
bool ClipboardHeld();
void ClipboardAddPollFds(std::vector<pollfd>& fds);
void ClipboardServe(const std::vector<pollfd>& fds, std::size_t first);
// A transfer is being written; the time until the next one is due to be given up (-1: none).
bool ClipboardBusy();
int ClipboardNextDeadlineMs();
// The shorter of two waits in poll's terms, where -1 is no limit.
inline int SoonerWait(int a, int b) { return a < 0 ? b : b < 0 ? a : (a < b ? a : b); }

// The pointer's shape: set on each enter (the compositor asks for it anew), and when SetCursor
// chose another one, once the program waits.
void CursorsPointerEntered();
void CursorsApplyPending();

// The end of the process: what is still being written to the clipboard's readers; then, while
// our picture is the selection, a child of the process keeps serving it (the keeper); the
// connection closes.
void ShutDown();

}  // namespace qv::wl
