// Saving the annotated picture: a PNG of the screen and beside it an SVG with every mark an element.
#include <cstdio>

#include "overlay/OverlayDlg.h"
#include "marks/PngWriter.h"

namespace qv {

namespace {

// The name of the pattern; a pattern that cannot be used gives the usual name, which sorts by
// time and holds no character that a file system refuses.
std::string Stem(const std::string& pattern, const LocalTime& t) {
  std::string name;
  if (!FormatSaveName(pattern, t, &name)) FormatSaveName(kDefaultSaveName, t, &name);
  return name;
}

constexpr int kMaxSuffix = 1000;

}  // namespace

BOOL COverlayDlg::SaveAnnotated() {
  IFiles* files = m_ports.files;
  IGdi& gdi = m_ports.gdi;
  auto fail = [&](const char* why) {
    std::fprintf(stderr, "quorvane: %s\n", why);
    std::fflush(stderr);
    ShowNote(why);
    return FALSE;
  };
  const BitmapHandle hPicture = m_marks.Picture();
  const int cx = m_marks.PictureWidth();
  const int cy = m_marks.PictureHeight();
  if (files == nullptr || hPicture == nullptr) return fail("Failed: save picture (nothing to save)");

  std::vector<COLORREF> annotated;
  std::vector<COLORREF> picture;
  {
    const BitmapHandle bitmap = m_marks.RenderAnnotated();
    if (bitmap == nullptr) return fail("Failed: save picture (no memory for it)");
    CClientDC dc(this);
    const BOOL read = gdi.GetBitmapPixels(dc.m_hDC, bitmap, &annotated) &&
                      gdi.GetBitmapPixels(dc.m_hDC, hPicture, &picture);
    gdi.DeleteBitmap(bitmap);
    if (!read) return fail("Failed: save picture (its pixels cannot be read)");
  }
  const std::vector<unsigned char> png = EncodePng(annotated, cx, cy);
  const std::string svgText = m_marks.Svg(EncodePng(picture, cx, cy));
  const std::vector<unsigned char> svg(svgText.begin(), svgText.end());
  if (png.empty()) return fail("Failed: save picture (it cannot be encoded)");

  std::string folder = m_strSaveFolder.empty() ? files->PicturesFolder() : m_strSaveFolder;
  // A folder of the settings may end in a separator already; / is one on Windows too.
  if (!folder.empty() && folder.back() != files->PathSeparator() && folder.back() != '/') {
    folder += files->PathSeparator();
  }
  const std::string stem = folder + Stem(m_strSaveName, files->Now());
  // Never over an existing file: the next free suffix for both files together.
  for (int n = 0; n < kMaxSuffix; ++n) {
    const std::string name = n == 0 ? stem : stem + "-" + std::to_string(n);
    const int pngResult = files->WriteNewFile(name + ".png", png);
    if (pngResult == 0) continue;
    if (pngResult < 0) return fail(("Failed: save picture " + name + ".png").c_str());
    const int svgResult = files->WriteNewFile(name + ".svg", svg);
    if (svgResult <= 0) files->DeleteFile(name + ".png");
    if (svgResult == 0) continue;
    if (svgResult < 0) return fail(("Failed: save picture " + name + ".svg").c_str());
    std::fprintf(stderr, "quorvane: saved %s.png and %s.svg\n", name.c_str(), name.c_str());
    std::fflush(stderr);
    m_strLastSaved = name + ".png";
    ShowNote("Saved " + name + ".png");
    return TRUE;
  }
  return fail("Failed: save picture (every name is taken)");
}

}  // namespace qv
