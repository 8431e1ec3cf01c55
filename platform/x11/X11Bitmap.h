// A bitmap of the X11 GDI, as the clipboard sees it: a pixmap of the server; its pixels only
// come to us when a program asks for them.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/model/GdiObjects.h"
#include "platform/types.h"

namespace qv::x11 {

struct CX11PixmapStore;

struct CX11Bitmap : model::CBitmapRecord {
  Pixmap pixmap = None;  // where its pixels are now (see X11Surfaces.h)
  int depth = 0;
  std::shared_ptr<CX11PixmapStore> store;  // holds `pixmap`; null for the stock bitmap
};

CX11Bitmap* BitmapOf(BitmapHandle handle);  // null for a handle that is not a live bitmap
// Deletes a bitmap as its owner; one still selected goes when it is deselected.
void FreeBitmap(CX11Bitmap* bitmap);
// The pixels of a bitmap as 0x00RRGGBB, rows top to bottom (X11Pixels.cpp).
bool FetchBitmapPixels(const CX11Bitmap& bitmap, std::vector<std::uint32_t>* rgb);

}  // namespace qv::x11
