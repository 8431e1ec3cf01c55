// Small helpers shared by the parts of the in-memory desktop: handle values and call-log texts.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <type_traits>

#include "platform/types.h"

namespace qv::sim {

// Handles are plain numbers, unique across every kind of object, so that a stale or mixed-up
// handle is found in no table instead of pointing at freed memory.
template <class H>
H HandleFromId(std::uintptr_t id) {
  return reinterpret_cast<H>(id);
}
template <class H>
std::uintptr_t IdOf(H handle) {
  return reinterpret_cast<std::uintptr_t>(handle);
}

struct Hex {
  std::uint64_t value;
};

inline std::string ArgText(const Hex& h) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%08llX", static_cast<unsigned long long>(h.value));
  return buf;
}
inline std::string ArgText(const char* s) { return s ? "\"" + std::string(s) + "\"" : "null"; }
inline std::string ArgText(const std::string& s) { return "\"" + s + "\""; }
inline std::string ArgText(const Point& p) {
  return "(" + std::to_string(p.x) + "," + std::to_string(p.y) + ")";
}
template <class T>
std::string ArgText(const T& v) {
  if constexpr (std::is_pointer_v<T>) {
    if (v == nullptr) return "null";
    return "#" + std::to_string(IdOf(v));
  } else {
    return std::to_string(v);
  }
}

// "Name(a, b, c)".
template <class... T>
std::string CallText(const char* name, const T&... args) {
  std::string text = name;
  text += '(';
  bool first = true;
  ((text += (first ? "" : ", ") + ArgText(args), first = false), ...);
  text += ')';
  return text;
}

}  // namespace qv::sim
