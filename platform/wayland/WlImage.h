// A picture of 32-bit pixels 0x00RRGGBB (the top byte is ignored), rows top to bottom, with a
// pixman image over its memory: the bitmaps, the captured desktop and the windows' contents.
#pragma once

#include <pixman.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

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
  int Stride() const { return m_nStride; }  // bytes
  std::uint32_t* Row(int y) const {
    return reinterpret_cast<std::uint32_t*>(reinterpret_cast<std::uint8_t*>(m_pData) +
                                            static_cast<std::size_t>(y) * m_nStride);
  }
  std::uint32_t Pixel(int x, int y) const { return Row(y)[x] & 0x00FFFFFFu; }
  pixman_image_t* Pixman() const { return m_pImage; }
  // The shared-memory buffer the pixels live in (Adopt), or null.
  CShmBuffer* Shm() const { return m_shm.get(); }

 private:
  CImage() = default;
  // Our own pixels: calloc'd, so that a large picture's zeroes cost nothing until written.
  std::unique_ptr<std::uint32_t, void (*)(void*)> m_own{nullptr, &std::free};
  std::unique_ptr<CShmBuffer> m_shm;
  std::uint32_t* m_pData = nullptr;
  int m_nWidth = 0;
  int m_nHeight = 0;
  int m_nStride = 0;
  pixman_image_t* m_pImage = nullptr;
};

// Copies the rectangle of `from` at (sx, sy) to (dx, dy) of `to`, clipped to both.
void CopyRect(const CImage& from, int sx, int sy, CImage& to, int dx, int dy, int cx, int cy);

}  // namespace qv::wl
