// Libraries that only some starts need (other monitors, the repaint wait, a cursor file, a
// paste) are opened the first time one of their functions is called, not by the loader at
// every start: each library the loader opens costs the start its mapping and symbol binding
// before the overlay can show. A library that cannot be opened is treated as a server without
// the extension.
#pragma once

namespace qv::x11 {

class CLazyLibrary {
 public:
  explicit CLazyLibrary(const char* soname) : m_soname(soname) {}
  CLazyLibrary(const CLazyLibrary&) = delete;
  CLazyLibrary& operator=(const CLazyLibrary&) = delete;

  // The address of the library's symbol; null when the library or the symbol is missing.
  void* Find(const char* symbol);

 private:
  const char* m_soname;
  void* m_handle = nullptr;
  bool m_bTried = false;
};

// The libraries of the X extensions and picture formats that are opened on demand.
enum class LazyLib { kXext, kXcursor, kXdamage, kXrandr, kXinerama, kPng, kCairo, kXkbcommon };
CLazyLibrary& Library(LazyLib which);

template <typename F>
F* LazyFunction(CLazyLibrary& library, const char* name) {
  return reinterpret_cast<F*>(library.Find(name));
}

}  // namespace qv::x11

// The function of that name from the library, typed as its header declares it (null if absent).
#define QV_LAZY(library, function) (::qv::x11::LazyFunction<decltype(function)>((library), #function))
