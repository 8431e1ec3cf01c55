// Saving the annotated picture: a PNG of the screen and beside it an SVG with every mark an element,
// written beside the input loop (SaveJob). A press while a save runs is merged into one more
// save, of the screen as it is when the running one ends.
#include <cstdio>

#include "marks/PngWriter.h"
#include "overlay/OverlayDlg.h"
#include "overlay/SaveJob.h"
#include "overlay/SaveName.h"

namespace qv {

namespace {

// The name of the pattern; a pattern that cannot be used gives the usual name, which sorts by
// time and holds no character that a file system refuses.
std::string Stem(const std::string& pattern, const LocalTime& t) {
  std::string name;
  if (!FormatSaveName(pattern, t, &name)) FormatSaveName(kDefaultSaveName, t, &name);
  return name;
}

}  // namespace

BOOL COverlayDlg::SaveAnnotated() {
  if (m_pSave != nullptr) {
    m_bSaveAgain = TRUE;
    return TRUE;
  }
  IFiles* files = m_ports.files;
  IGdi& gdi = m_ports.gdi;
  auto fail = [&](const char* why) {
    std::fprintf(stderr, "quorvane: %s\n", why);
    std::fflush(stderr);
    ShowNote(why);
    return FALSE;
  };
  const BitmapHandle hPicture = m_marks.Picture();
  if (files == nullptr || hPicture == nullptr) return fail("Failed: save picture (nothing to save)");
  std::string folder = m_strSaveFolder.empty() ? files->PicturesFolder() : m_strSaveFolder;
  if (folder.empty()) return fail("Failed: save picture (no folder to save in: the home folder is not known)");

  SaveRequest request;
  request.files = files;
  {
    const BitmapHandle bitmap = m_marks.RenderAnnotated();
    if (bitmap == nullptr) return fail("Failed: save picture (no memory for it)");
    CClientDC dc(this);
    const BOOL read = gdi.GetBitmapPixels(dc.m_hDC, bitmap, &request.annotated);
    gdi.DeleteBitmap(bitmap);
    if (!read) return fail("Failed: save picture (its pixels cannot be read)");
  }
  if (!MakeSvgRequest(&request)) return fail("Failed: save picture (its pixels cannot be read)");
  // A folder of the settings may end in a separator already; / is one on Windows too.
  if (folder.back() != files->PathSeparator() && folder.back() != '/') folder += files->PathSeparator();
  request.stem = folder + Stem(m_strSaveName, files->Now());
  m_pSave = std::make_unique<CSaveJob>(std::move(request));
  if (m_pSave->Done()) return FinishSave();
  m_ports.windows.SetTimer(m_hWnd, kSaveTimer, kSavePollMs);
  return TRUE;
}

BOOL COverlayDlg::MakeSvgRequest(SaveRequest* request) {
  if (m_marks.Picture() == nullptr) return FALSE;
  request->width = m_marks.PictureWidth();
  request->height = m_marks.PictureHeight();
  std::vector<COLORREF> picture;
  if (!m_marks.PicturePixels(&picture)) return FALSE;
  // The marks' part of the SVG is made here, from the marks as they are; the frozen picture's
  // PNG, the costly part, goes in beside the loop, where the text leaves it.
  const std::string svgText = m_marks.Svg({});
  const std::string before = "base64,";
  const std::size_t at = svgText.find(before);
  if (at != std::string::npos) {
    request->svgHead = svgText.substr(0, at + before.size());
    request->svgTail = svgText.substr(at + before.size());
    request->picture = std::move(picture);
  } else {
    request->svgHead = m_marks.Svg(EncodePng(picture, request->width, request->height));
  }
  return TRUE;
}

void COverlayDlg::KeepLastDrawing() {
  // A drawing without marks is kept by no end: a start ended at once would otherwise put the
  // picture alone over the drawing that --last is there to bring back.
  if (!m_bKeepLast || m_bKeptLast || m_ports.files == nullptr || m_marks.Picture() == nullptr || m_marks.empty()) {
    return;
  }
  m_bKeptLast = TRUE;
  SaveRequest request;
  request.stem = m_ports.files->LastDrawingPath();
  if (request.stem.empty()) return;
  request.files = m_ports.files;
  if (MakeSvgRequest(&request)) KeepDrawing(std::move(request));
}

BOOL COverlayDlg::FinishSave() {
  m_ports.windows.KillTimer(m_hWnd, kSaveTimer);
  const SaveOutcome outcome = m_pSave->Outcome();
  m_pSave.reset();
  ReportSave(outcome);
  if (outcome.saved) m_strLastSaved = outcome.name + ".png";
  ShowNote(outcome.message);
  if (m_bSaveAgain) {
    m_bSaveAgain = FALSE;
    return SaveAnnotated();
  }
  return outcome.saved;
}

void COverlayDlg::OnSaveTimer() {
  if (m_pSave != nullptr && m_pSave->Done()) FinishSave();
}

}  // namespace qv
