/*
 * Create sizes an anonymous memory file, maps it and wraps the same pages in a wl_buffer, so
 * pixels written through the mapping reach the compositor without a copy; the release event clears
 * the busy mark.
 */
#include "platform/wayland/WlShmBuffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

namespace qv::wl {

void CShmBuffer::Release(void* data, wl_buffer*) { static_cast<CShmBuffer*>(data)->m_bBusy = false; }

std::unique_ptr<CShmBuffer> CShmBuffer::Create(wl_shm* shm, int width, int height, int stride,
                                               std::uint32_t format) {
  if (shm == nullptr || width <= 0 || height <= 0 || stride < width * 4) return nullptr;
  // Widened before multiplying: stride 40000 by height 60000 is 2,400,000,000, which overflows an
  // int but is refused below.
  const std::size_t size = static_cast<std::size_t>(stride) * static_cast<std::size_t>(height);
  if (size > static_cast<std::size_t>(INT32_MAX)) return nullptr;  // a pool's size is an int
  const int fd = memfd_create("quorvane", MFD_CLOEXEC);
  if (fd < 0) return nullptr;
  int rc;
  do {
    // The new file is empty, and touching mapped pages past its end raises SIGBUS.
    rc = ftruncate(fd, static_cast<off_t>(size));
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) {
    close(fd);
    return nullptr;
  }
  void* data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (data == MAP_FAILED) {
    close(fd);
    return nullptr;
  }
  wl_shm_pool* pool = wl_shm_create_pool(shm, fd, static_cast<std::int32_t>(size));
  close(fd);  // the compositor has its own copy of the descriptor
  std::unique_ptr<CShmBuffer> buffer(new CShmBuffer);
  buffer->m_pData = data;
  buffer->m_size = size;
  buffer->m_nWidth = width;
  buffer->m_nHeight = height;
  buffer->m_nStride = stride;
  buffer->m_format = format;
  buffer->m_pBuffer = wl_shm_pool_create_buffer(pool, 0, width, height, stride, format);
  // The buffer keeps the pool's memory alive.
  wl_shm_pool_destroy(pool);
  static const wl_buffer_listener kListener = {.release = &CShmBuffer::Release};
  // libwayland keeps both pointers, hence the static listener and an object that stays at its heap
  // address.
  wl_buffer_add_listener(buffer->m_pBuffer, &kListener, buffer.get());
  return buffer;
}

CShmBuffer::~CShmBuffer() {
  if (m_pBuffer != nullptr) wl_buffer_destroy(m_pBuffer);
  if (m_pData != nullptr) munmap(m_pData, m_size);
}

}  // namespace qv::wl
