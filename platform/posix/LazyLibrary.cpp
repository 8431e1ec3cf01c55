#include "platform/posix/LazyLibrary.h"

#include <dlfcn.h>

namespace qv::posix {

void* CLazyLibrary::Find(const char* symbol) {
  if (!m_bTried) {
    m_bTried = true;
    m_handle = dlopen(m_soname, RTLD_NOW | RTLD_LOCAL);
  }
  return m_handle != nullptr ? dlsym(m_handle, symbol) : nullptr;
}

}  // namespace qv::posix
