#include "platform/wayland/WlImage.h"

#include <algorithm>

namespace qv::wl {

std::unique_ptr<CImage> CImage::Create(int width, int height) {
  if (width <= 0 || height <= 0 || width > 32767 || height > 32767) return nullptr;
  std::unique_ptr<CImage> image(new CImage);
  image->m_own.reset(static_cast<std::uint32_t*>(
      std::calloc(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 4)));
  if (image->m_own == nullptr) return nullptr;
  image->m_pData = image->m_own.get();
  image->m_nWidth = width;
  image->m_nHeight = height;
  image->m_nStride = width * 4;
  image->m_pImage = pixman_image_create_bits(PIXMAN_x8r8g8b8, width, height, image->m_pData,
                                             image->m_nStride);
  if (image->m_pImage == nullptr) return nullptr;
  return image;
}

std::unique_ptr<CImage> CImage::Adopt(std::unique_ptr<CShmBuffer> buffer) {
  if (buffer == nullptr) return nullptr;
  std::unique_ptr<CImage> image(new CImage);
  image->m_pData = reinterpret_cast<std::uint32_t*>(buffer->Data());
  image->m_nWidth = buffer->Width();
  image->m_nHeight = buffer->Height();
  image->m_nStride = buffer->Stride();
  image->m_shm = std::move(buffer);
  image->m_pImage = pixman_image_create_bits(PIXMAN_x8r8g8b8, image->m_nWidth, image->m_nHeight,
                                             image->m_pData, image->m_nStride);
  if (image->m_pImage == nullptr) return nullptr;
  return image;
}

CImage::~CImage() {
  if (m_pImage != nullptr) pixman_image_unref(m_pImage);
}

void CopyRect(const CImage& from, int sx, int sy, CImage& to, int dx, int dy, int cx, int cy) {
  // Clip the source and the destination alike.
  if (sx < 0) { dx -= sx; cx += sx; sx = 0; }
  if (sy < 0) { dy -= sy; cy += sy; sy = 0; }
  if (dx < 0) { sx -= dx; cx += dx; dx = 0; }
  if (dy < 0) { sy -= dy; cy += dy; dy = 0; }
  cx = std::min({cx, from.Width() - sx, to.Width() - dx});
  cy = std::min({cy, from.Height() - sy, to.Height() - dy});
  if (cx <= 0 || cy <= 0) return;
  pixman_image_composite32(PIXMAN_OP_SRC, from.Pixman(), nullptr, to.Pixman(), sx, sy, 0, 0, dx,
                           dy, cx, cy);
}

}  // namespace qv::wl
