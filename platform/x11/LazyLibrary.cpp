#include "platform/x11/LazyLibrary.h"

#include <dlfcn.h>

namespace qv::x11 {

void* CLazyLibrary::Find(const char* symbol) {
  if (!m_bTried) {
    m_bTried = true;
    m_handle = dlopen(m_soname, RTLD_NOW | RTLD_LOCAL);
  }
  return m_handle != nullptr ? dlsym(m_handle, symbol) : nullptr;
}

CLazyLibrary& Library(LazyLib which) {
  // The sonames the build linked before they were opened on demand: the ABI of the headers.
  static CLazyLibrary s_libraries[] = {
      CLazyLibrary("libXext.so.6"),    CLazyLibrary("libXcursor.so.1"),
      CLazyLibrary("libXdamage.so.1"), CLazyLibrary("libXrandr.so.2"),
      CLazyLibrary("libXinerama.so.1"), CLazyLibrary("libpng16.so.16"),
      CLazyLibrary("libcairo.so.2"),   CLazyLibrary("libxkbcommon.so.0")};
  return s_libraries[static_cast<int>(which)];
}

}  // namespace qv::x11
