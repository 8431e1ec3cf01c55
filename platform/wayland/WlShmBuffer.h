// A picture in shared memory that the compositor can read (a surface's buffer) or write (a
// screen copy): 32-bit pixels, rows top to bottom.
#pragma once

#include <wayland-client.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace qv::wl {

class CShmBuffer {
 public:
  // Null when the memory or the buffer cannot be had.
  static std::unique_ptr<CShmBuffer> Create(wl_shm* shm, int width, int height, int stride,
                                            std::uint32_t format);
  ~CShmBuffer();
  CShmBuffer(const CShmBuffer&) = delete;
  CShmBuffer& operator=(const CShmBuffer&) = delete;

  wl_buffer* Buffer() const { return m_pBuffer; }
  std::uint8_t* Data() const { return static_cast<std::uint8_t*>(m_pData); }
  std::uint32_t* Row(int y) const {
    return reinterpret_cast<std::uint32_t*>(Data() + static_cast<std::size_t>(y) * m_nStride);
  }
  int Width() const { return m_nWidth; }
  int Height() const { return m_nHeight; }
  int Stride() const { return m_nStride; }
  std::uint32_t Format() const { return m_format; }
  // Held by the compositor from an attach until it releases it.
  bool Busy() const { return m_bBusy; }
  void MarkBusy() { m_bBusy = true; }

 private:
  CShmBuffer() = default;
  static void Release(void* data, wl_buffer* buffer);

  wl_buffer* m_pBuffer = nullptr;
  void* m_pData = nullptr;
  std::size_t m_size = 0;
  int m_nWidth = 0;
  int m_nHeight = 0;
  int m_nStride = 0;
  std::uint32_t m_format = 0;
  bool m_bBusy = false;
};

}  // namespace qv::wl
