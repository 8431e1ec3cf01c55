#include "overlay/OverlayDlg.h"

#include "overlay/KeyCommand.h"
#include "overlay/OverlayOptions.h"
#include "overlay/SaveJob.h"

namespace qv {

namespace {
COverlayOptions* g_pOptions = nullptr;
}  // namespace

COverlayOptions::COverlayOptions() : m_pOuter(g_pOptions) { g_pOptions = this; }
COverlayOptions::~COverlayOptions() {
  if (g_pOptions == this) g_pOptions = m_pOuter;
}
COverlayOptions* COverlayOptions::Current() { return g_pOptions; }

COverlayDlg::COverlayDlg(CWnd* pParent)
    : CDialog(IDD_OVERLAY, pParent),
      m_chExitKey('X'),
      m_chClearKey('C'),
      m_chWiderKey('W'),
      m_chNarrowerKey('Q'),
      m_chBlueKey('B'),
      m_chRedKey('R'),
      m_chGreenKey('G'),
      m_chYellowKey('Y'),
      m_hIcon(AfxGetApp() != nullptr ? AfxGetApp()->LoadIcon(IDR_MAINFRAME)
                                     : m_ports.windows.LoadIcon(IDR_MAINFRAME)),
      m_nPenWidth(1),
      m_crPenColor(0x000000FF),
      m_marks(*this, m_ports.gdi) {
  // The note lies over the marks wherever the document puts the screen back.
  m_marks.SetDrawOver([this](DcHandle dc, Point offset, const Rect& r) {
    if (!m_strNote.empty() && m_rcNote.left < r.right && r.left < m_rcNote.right && m_rcNote.top < r.bottom &&
        r.top < m_rcNote.bottom) {
      DrawNote(dc, offset);
    }
  });
}

COverlayDlg::~COverlayDlg() {
  // A save still being written when the dialog ended: its files are made whole first.
  if (m_pSave != nullptr) ReportSave(m_pSave->Wait());
  m_marks.DeleteAll();
  DropPicture();
  if (m_hFileCursor != nullptr) m_ports.cursors.DestroyCursor(m_hFileCursor);
}

void COverlayDlg::SetPenType(int nType) {
  // Types 1 to 7 are the GDI styles 0 to 6; anything else is solid.
  m_nPenStyle = (nType >= 1 && nType <= 7) ? nType - 1 : PS_SOLID;
}

BOOL COverlayDlg::OnInitDialog() {
  CDialog::OnInitDialog();

  // No taskbar button: the app-window style goes before the window is first shown.
  ModifyStyleEx(WS_EX_APPWINDOW, 0, 0);
  SendMessage(WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
  SendMessage(WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hIcon));

  m_ptCurrent = Point{0, 0};
  m_ptLast = Point{0, 0};
  m_nPenStyle = PS_SOLID;
  m_bOverlayActive = FALSE;
  m_bDrawing = FALSE;

  if (m_ports.hook.InstallKBHook(m_hWnd) == 0) {
    AfxMessageBox("Failed: Hook keyboard event", MB_OK, 0);
    m_ports.windows.ExitProcess(1);
    return FALSE;
  }
  m_bHookInstalled = true;
  if (COverlayOptions* options = COverlayOptions::Current()) options->ApplyCommandLine(this);
  return TRUE;
}

void COverlayDlg::OnClose() {
  if (m_ports.hook.UnInstallKBHook(m_hWnd) == 0) {
    AfxMessageBox("Failed: unhook keybaord", MB_OK, 0);
  } else {
    m_bHookInstalled = false;
  }
  CopyOnExit();
  KeepLastDrawing();
  m_marks.DeleteAll();
  Default();  // dialogs turn WM_CLOSE into Cancel
}

void COverlayDlg::OnDestroy() {
  // However the dialog ended (the exit key, Enter, a close whose removal failed), the hook goes
  // with its window: a hook left in the chain would post each keystroke once more in the next
  // start. Only the close path reports a removal that fails.
  if (m_bHookInstalled && m_ports.hook.UnInstallKBHook(m_hWnd) != 0) m_bHookInstalled = false;
}

BOOL COverlayDlg::PreTranslateMessage(Message& msg) {
  if (Typing() && msg.hwnd == m_hWnd) {
    // Enter starts a new line instead of ending the dialog; Backspace and Escape edit the text.
    if (msg.message == WM_KEYDOWN && OnTypingKey(msg.wParam)) return TRUE;
    if (msg.message == WM_CHAR) {
      OnTypedUnit(msg.wParam);
      return TRUE;
    }
  }
  // Escape never cancels the overlay: it is dispatched normally, where nothing handles it.
  if (msg.message == WM_KEYDOWN && (msg.wParam & 0xFFFF) == VK_ESCAPE) return FALSE;
  return CDialog::PreTranslateMessage(msg);
}

void COverlayDlg::ClearStrokes() {
  m_ports.windows.RedrawWindow(nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN);
  m_marks.Wipe(/*clearRedo=*/true);
}

void COverlayDlg::OnOK() {
  CopyOnExit();
  KeepLastDrawing();
  CDialog::OnOK();
}

IconHandle COverlayDlg::OnQueryDragIcon() { return m_hIcon; }

BOOL COverlayDlg::OnWndMsg(const Message& msg, LRESULT* result) {
  *result = 0;
  switch (msg.message) {
    case WM_MOUSEMOVE:
      OnMouseMove(static_cast<UINT>(msg.wParam), PointFromLParam(msg.lParam));
      return TRUE;
    case WM_LBUTTONDOWN:
      OnLButtonDown(static_cast<UINT>(msg.wParam), PointFromLParam(msg.lParam));
      return TRUE;
    case WM_LBUTTONUP:
      OnLButtonUp(static_cast<UINT>(msg.wParam), PointFromLParam(msg.lParam));
      return TRUE;
    case WM_CLOSE:
      OnClose();
      return TRUE;
    case WM_DESTROY:
      OnDestroy();
      break;  // the window's default processing follows
    case WM_ERASEBKGND:
      *result = OnEraseBkgnd(reinterpret_cast<DcHandle>(msg.wParam));
      return TRUE;
    case WM_QUERYDRAGICON:
      *result = reinterpret_cast<LRESULT>(OnQueryDragIcon());
      return TRUE;
    case WM_SETCURSOR:
      *result = OnSetCursor(reinterpret_cast<WindowHandle>(msg.wParam),
                            static_cast<UINT>(msg.lParam & 0xFFFF),
                            static_cast<UINT>((msg.lParam >> 16) & 0xFFFF));
      return TRUE;
    case WM_KILLFOCUS:
      OnKillFocus(reinterpret_cast<WindowHandle>(msg.wParam));
      return TRUE;
    case WM_PAINT:
      OnPaint();
      return TRUE;
    default:
      break;
  }
  // Only the note's and the save's own timers: any other goes on to the default processing.
  if (msg.message == WM_TIMER && (msg.wParam == kNoteTimer || msg.wParam == kSaveTimer)) {
    OnTimer(static_cast<UINT>(msg.wParam));
    return TRUE;
  }
  // The registered key message, by the number obtained at start-up.
  if (msg.message == UWM_KEYDOWN_MSG) {
    *result = OnKeyCommand(msg.wParam, msg.lParam);
    return TRUE;
  }
  return CDialog::OnWndMsg(msg, result);
}

}  // namespace qv
