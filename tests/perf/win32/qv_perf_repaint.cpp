// Repaint cost of a running quorvane as its strokes grow, timed inside Wine: strokes are fed to
// the overlay as sent mouse messages (a sent message is never merged, unlike pointer input that
// piles up), then each repaint is a sent WM_PAINT, whose round trip runs the whole repaint in the
// program's thread.
//
//   qv_perf_repaint <total-points>...   e.g. qv_perf_repaint 100 10000 1000000
// Prints one line per total: "REPAINT <points> <median-ms> <min-ms> <max-ms> feed=<s>".
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct Search {
  HWND found = nullptr;
  int cx = 0;
  int cy = 0;
};

// The overlay: a visible dialog window as large as the screen.
BOOL CALLBACK FindOverlay(HWND hwnd, LPARAM lParam) {
  auto* search = reinterpret_cast<Search*>(lParam);
  char cls[64] = {};
  ::GetClassNameA(hwnd, cls, sizeof cls);
  RECT r{};
  ::GetWindowRect(hwnd, &r);
  if (std::strcmp(cls, "#32770") == 0 && ::IsWindowVisible(hwnd) && r.right - r.left == search->cx &&
      r.bottom - r.top == search->cy) {
    search->found = hwnd;
    return FALSE;
  }
  return TRUE;
}

double Now() {
  static LARGE_INTEGER frequency = [] {
    LARGE_INTEGER f;
    ::QueryPerformanceFrequency(&f);
    return f;
  }();
  LARGE_INTEGER t;
  ::QueryPerformanceCounter(&t);
  return static_cast<double>(t.QuadPart) / static_cast<double>(frequency.QuadPart);
}

LPARAM At(int x, int y) { return MAKELPARAM(static_cast<WORD>(x), static_cast<WORD>(y)); }

}  // namespace

int main(int argc, char** argv) {
  Search search;
  search.cx = ::GetSystemMetrics(SM_CXSCREEN);
  search.cy = ::GetSystemMetrics(SM_CYSCREEN);
  for (int tries = 0; tries < 600 && search.found == nullptr; ++tries) {
    ::EnumWindows(FindOverlay, reinterpret_cast<LPARAM>(&search));
    if (search.found == nullptr) ::Sleep(50);
  }
  if (search.found == nullptr) {
    std::printf("NOOVERLAY\n");
    return 1;
  }
  const HWND overlay = search.found;
  // Zigzag rows 2 pixels apart, strokes of up to 1900 points, inside the screen.
  const int left = 10, right = search.cx - 10, top = 10, bottom = search.cy - 10;
  long fed = 0;
  int x = left, y = top, dx = 2;
  for (int i = 1; i < argc; ++i) {
    const long total = std::atol(argv[i]);
    const double feedStart = Now();
    while (fed < total) {
      ::SendMessageA(overlay, WM_LBUTTONDOWN, MK_LBUTTON, At(x, y));
      ++fed;
      for (int n = 1; n < 1900 && fed < total; ++n, ++fed) {
        x += dx;
        if (x >= right || x <= left) {
          dx = -dx;
          y += 2;
          if (y >= bottom) y = top;
        }
        ::SendMessageA(overlay, WM_MOUSEMOVE, MK_LBUTTON, At(x, y));
      }
      ::SendMessageA(overlay, WM_LBUTTONUP, 0, At(x, y));
    }
    const double feedSeconds = Now() - feedStart;
    std::vector<double> ms;
    for (int run = 0; run < 7; ++run) {
      const double t0 = Now();
      ::SendMessageA(overlay, WM_PAINT, 0, 0);
      ms.push_back((Now() - t0) * 1000.0);
    }
    std::sort(ms.begin(), ms.end());
    std::printf("REPAINT %ld %.2f %.2f %.2f feed=%.1fs\n", fed, ms[3], ms.front(), ms.back(),
                feedSeconds);
    std::fflush(stdout);
  }
  return 0;
}
