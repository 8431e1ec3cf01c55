// A picture of 32-bit pixels 0x00RRGGBB (the top byte is ignored), rows top to bottom, with a
// pixman image over its memory: the bitmaps, the captured desktop and the windows' contents.
//
// Pictures share their pixels until one is written: a copy of a whole picture only shares the
// source's pixels, so the desktop's picture, the clipboard's bitmap, the overlay's contents and
// its kept copy are one block of memory until a stroke is drawn.
// Whoever writes pixels calls Detach() first.
#pragma once

#include <pixman.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/wayland/WlShmBuffer.h"

namespace qv::wl {

class CImage {
 public:
  // Null when the memory cannot be had. The pixels start black.
  static std::unique_ptr<CImage> Create(int width, int height);
  // The pixels of a shared-memory buffer, which the image then keeps.
  static std::unique_ptr<CImage> Adopt(std::unique_ptr<CShmBuffer> buffer);
  ~CImage();
  CImage(const CImage&) = delete;
  CImage& operator=(const CImage&) = delete;

  int Width() const { return m_nWidth; }
  int Height() const { return m_nHeight; }
  int Stride() const { return m_pStorage->stride; }  // bytes
  // For reading; for writing only after Detach().
  std::uint32_t* Row(int y) const {
    return reinterpret_cast<std::uint32_t*>(reinterpret_cast<std::uint8_t*>(m_pStorage->data) +
                                            static_cast<std::size_t>(y) * m_pStorage->stride);
  }
  std::uint32_t Pixel(int x, int y) const { return Row(y)[x] & 0x00FFFFFFu; }
  pixman_image_t* Pixman() const { return m_pImage; }
  // The shared-memory buffer the pixels live in, or null.
  CShmBuffer* Shm() const { return m_pStorage->shm.get(); }

  // Makes the pixels this picture's own, and free to write: copied when another picture shares
  // them or the compositor is reading them. False when the memory for a copy cannot be had.
  bool Detach();
  // Takes the pixels of `from` (of the same size), as a copy of the whole would leave them,
  // without copying them. False when it cannot.
  bool ShareFrom(const CImage& from);

 private:
  struct CStorage {
    ~CStorage();
    void* mapped = nullptr;  // our own pixels, mapped anonymous memory
    std::size_t size = 0;
    std::unique_ptr<CShmBuffer> shm;
    std::uint32_t* data = nullptr;
    int stride = 0;
  };
  CImage() = default;
  bool Use(std::shared_ptr<CStorage> storage);

  std::shared_ptr<CStorage> m_pStorage;
  int m_nWidth = 0;
  int m_nHeight = 0;
  pixman_image_t* m_pImage = nullptr;
};

// Copies the rectangle of `from` at (sx, sy) to (dx, dy) of `to`, clipped to both.
void CopyRect(const CImage& from, int sx, int sy, CImage& to, int dx, int dy, int cx, int cy);

}  // namespace qv::wl
