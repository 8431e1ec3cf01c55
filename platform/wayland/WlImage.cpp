/*
 * Keeps pictures as a pixman image over reference-counted storage, which is either anonymous
 * memory or an adopted shared-memory buffer. Whole copies pass the storage on, and Detach gives a
 * picture storage of its own before a write. Both go through Use, which swaps the storage and its
 * pixman image together, so pointers from Row or Pixman must be fetched again afterwards.
 */
#include "platform/wayland/WlImage.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>

namespace qv::wl {

// An adopted buffer has no mapping here and is freed by its own owner, shm.
CImage::CStorage::~CStorage() {
  if (mapped != nullptr) munmap(mapped, size);
}

bool CImage::Use(std::shared_ptr<CStorage> storage) {
  // The new image is made first, so a failure leaves the picture as it was. Pixman does not own
  // these pixels: m_pStorage keeps them alive.
  pixman_image_t* image = pixman_image_create_bits(PIXMAN_x8r8g8b8, m_nWidth, m_nHeight,
                                                   storage->data, storage->stride);
  if (image == nullptr) return false;
  if (m_pImage != nullptr) pixman_image_unref(m_pImage);
  m_pImage = image;
  m_pStorage = std::move(storage);
  return true;
}

std::unique_ptr<CImage> CImage::Create(int width, int height) {
  if (width <= 0 || height <= 0 || width > 32767 || height > 32767) return nullptr;
  auto storage = std::make_shared<CStorage>();
  // Mapped afresh, not taken from the heap: a large picture's zeroes cost nothing until they are
  // written (a heap block given back and taken again would be cleared byte by byte).
  storage->size = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
  void* mapped = mmap(nullptr, storage->size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  storage->mapped = mapped;
  storage->data = static_cast<std::uint32_t*>(mapped);
  storage->stride = width * 4;
  std::unique_ptr<CImage> image(new CImage);
  image->m_nWidth = width;
  image->m_nHeight = height;
  if (!image->Use(std::move(storage))) return nullptr;
  return image;
}

std::unique_ptr<CImage> CImage::Adopt(std::unique_ptr<CShmBuffer> buffer) {
  if (buffer == nullptr) return nullptr;
  auto storage = std::make_shared<CStorage>();
  // The fields are read before the buffer is moved into the storage.
  storage->data = reinterpret_cast<std::uint32_t*>(buffer->Data());
  storage->stride = buffer->Stride();
  std::unique_ptr<CImage> image(new CImage);
  image->m_nWidth = buffer->Width();
  image->m_nHeight = buffer->Height();
  storage->shm = std::move(buffer);
  if (!image->Use(std::move(storage))) return nullptr;
  return image;
}

CImage::~CImage() {
  if (m_pImage != nullptr) pixman_image_unref(m_pImage);
}

bool CImage::Detach() {
  const bool shared = m_pStorage.use_count() > 1;
  // Even unshared pixels must not change while the compositor still reads them.
  const bool read = m_pStorage->shm != nullptr && m_pStorage->shm->Busy();
  if (shared || read) {
    std::unique_ptr<CImage> copy = Create(m_nWidth, m_nHeight);
    if (copy == nullptr) return false;
    for (int y = 0; y < m_nHeight; ++y) {
      std::memcpy(copy->Row(y), Row(y), static_cast<std::size_t>(m_nWidth) * 4);
    }
    // The temporary copy dies at the end of this block, leaving this picture as the sole owner.
    if (!Use(copy->m_pStorage)) return false;
  }
  return true;
}

bool CImage::ShareFrom(const CImage& from) {
  if (from.m_nWidth != m_nWidth || from.m_nHeight != m_nHeight) return false;
  if (!Use(from.m_pStorage)) return false;
  return true;
}

void CopyRect(const CImage& from, int sx, int sy, CImage& to, int dx, int dy, int cx, int cy) {
  // Clip the source and the destination alike.
  if (sx < 0) { dx -= sx; cx += sx; sx = 0; }
  if (sy < 0) { dy -= sy; cy += sy; sy = 0; }
  // What is cut from one side moves the other: dx = -5 with cx = 20 becomes dx = 0, cx = 15 and sx
  // larger by 5.
  if (dx < 0) { sx -= dx; cx += dx; dx = 0; }
  if (dy < 0) { sy -= dy; cy += dy; dy = 0; }
  cx = std::min({cx, from.Width() - sx, to.Width() - dx});
  cy = std::min({cy, from.Height() - sy, to.Height() - dy});
  if (cx <= 0 || cy <= 0) return;
  // A copy that covers the whole picture leaves nothing of what it held: the pixels are
  // shared instead of copied.
  if (sx == 0 && sy == 0 && dx == 0 && dy == 0 && cx == to.Width() && cy == to.Height() &&
      &from != &to && to.ShareFrom(from)) {
    return;
  }
  // Without memory for a separate copy, the target is left unchanged.
  if (!to.Detach()) return;
  pixman_image_composite32(PIXMAN_OP_SRC, from.Pixman(), nullptr, to.Pixman(), sx, sy, 0, 0, dx,
                           dy, cx, cy);
}

}  // namespace qv::wl
