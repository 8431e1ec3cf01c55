// The overlay dialog: the one window the user sees, and the owner of all drawing state.
#pragma once

#include <deque>
#include <memory>
#include <string>

#include "overlay/Stroke.h"
#include "platform/framework/Afx.h"

namespace qv {

inline constexpr int IDD_OVERLAY = 102;
inline constexpr int IDR_MAINFRAME = 128;

// How long the screen must stay unchanged, after the overlay uncovered it, before it counts as
// repainted, and the longest a start waits for that.
inline constexpr UINT kRepaintQuietMs = 100;
inline constexpr UINT kRepaintDeadlineMs = 2000;

class COverlayDlg : public CDialog {
 public:
  explicit COverlayDlg(CWnd* pParent);
  ~COverlayDlg() override;

  // Options.
  void SetPenWidth(int nWidth) { m_nPenWidth = nWidth; }
  void SetPenColor(COLORREF crColor) { m_crPenColor = crColor; }
  void SetPenType(int nType);
  void SetCursorFile(std::string strFile) { m_strCursorFile = std::move(strFile); }

  // Capture and start.
  BOOL StartOverlay();
  void CaptureWindowToClipboard(WindowHandle hWnd);

  void ClearStrokes();

  // Framework overrides.
  BOOL OnInitDialog() override;
  BOOL PreTranslateMessage(Message& msg) override;
  void DoDataExchange() override {}
  BOOL OnWndMsg(const Message& msg, LRESULT* result) override;

  // Message handlers.
  void OnMouseMove(UINT nFlags, Point point);
  void OnLButtonDown(UINT nFlags, Point point);
  void OnLButtonUp(UINT nFlags, Point point);
  void OnClose();
  void OnDestroy();
  BOOL OnEraseBkgnd(DcHandle dc);
  IconHandle OnQueryDragIcon();
  BOOL OnSetCursor(WindowHandle hWnd, UINT nHitTest, UINT message);
  void OnKillFocus(WindowHandle hNewWnd);
  void OnPaint();
  LRESULT OnKeyCommand(WPARAM wParam, LPARAM lParam);

  signed char m_chExitKey;
  signed char m_chClearKey;
  signed char m_chWiderKey;
  signed char m_chNarrowerKey;
  signed char m_chBlueKey;
  signed char m_chRedKey;
  signed char m_chGreenKey;
  signed char m_chYellowKey;
  IconHandle m_hIcon;
  BOOL m_bDrawing = FALSE;
  BOOL m_bOverlayActive = FALSE;
  Point m_ptCurrent;
  Point m_ptLast;
  std::string m_strCursorFile;
  int m_nPenWidth;
  COLORREF m_crPenColor;
  int m_nPenStyle = PS_SOLID;
  CStroke* m_pCurStroke;                          // not owning; the newest stroke of m_strokes
  std::deque<std::unique_ptr<CStroke>> m_strokes;  // oldest first

  // The picture shown at the last successful start, kept so that a repaint can bring it back.
  BitmapHandle PictureBitmap() const { return m_hPicture; }

 private:
  CursorHandle ChooseCursor();
  void DeleteAllStrokes();
  void KeepPicture(DcHandle dc, DcHandle source, int cx, int cy);
  void DropPicture();

  // The hook that OnInitDialog installed is still in place: the window's end removes it.
  bool m_bHookInstalled = false;
  BitmapHandle m_hPicture = nullptr;
  int m_cxPicture = 0;
  int m_cyPicture = 0;
  // The cursor loaded from m_strCursorFile, kept for the name it was loaded from.
  std::string m_strLoadedCursorFile;
  CursorHandle m_hFileCursor = nullptr;
};

}  // namespace qv
