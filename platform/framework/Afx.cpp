/*
 * Carries the framework's run-time side: the one current application object, the dispatch of
 * window messages, the list of class records and the wrappers that give back device contexts and
 * pens. A message enters at WindowProc, is offered to the virtual OnWndMsg, and goes to the port's
 * default processing if that declines it. The ports must be installed with AfxSetPorts before a
 * window is constructed, because CWnd binds its reference then.
 */
#include "platform/framework/Afx.h"

#include <cstring>

namespace qv {

namespace {
Ports* g_pPorts = nullptr;
CWinApp* g_pApp = nullptr;

// Built on first use, so that classes registered from other static initialisers find it.
std::vector<const CRuntimeClass*>& ClassList() {
  static std::vector<const CRuntimeClass*> list;
  return list;
}
}  // namespace

// Dereferences the pointer unchecked, so a non-null one must have been set before.
Ports& AfxGetPorts() { return *g_pPorts; }
// Takes no ownership. Windows built earlier keep their reference to the previous ports, which must
// therefore outlive them.
void AfxSetPorts(Ports* ports) { g_pPorts = ports; }

// The null base ends the walk in IsDerivedFrom, and the null function makes CreateObject return
// null.
const CRuntimeClass CObject::classCObject = {"CObject", sizeof(CObject), 0xFFFF, nullptr, nullptr};

// Compares the addresses of records, not names, and counts a class as derived from itself.
bool CRuntimeClass::IsDerivedFrom(const CRuntimeClass* base) const {
  for (const CRuntimeClass* cls = this; cls != nullptr; cls = cls->m_pBaseClass) {
    if (cls == base) return true;
  }
  return false;
}

// Stores the pointer, so the record has to live as long as the list. Duplicates are not filtered;
// AfxFindClass returns the first one registered under a name.
void AfxClassInit(const CRuntimeClass* cls) { ClassList().push_back(cls); }

const CRuntimeClass* AfxFindClass(const char* name) {
  for (const CRuntimeClass* cls : ClassList()) {
    if (std::strcmp(cls->m_lpszClassName, name) == 0) return cls;
  }
  return nullptr;
}

CWinApp::CWinApp(const char* appName) {
  // With no name the framework uses its default one.
  m_strAppName = appName != nullptr ? appName : "quorvane";
  g_pApp = this;
}

// Clears the global only if it still points here, since an application object constructed later
// has taken its place.
CWinApp::~CWinApp() {
  if (g_pApp == this) g_pApp = nullptr;
}

IconHandle CWinApp::LoadIcon(int resourceId) const {
  return AfxGetPorts().windows.LoadIcon(resourceId);
}

CWinApp* AfxGetApp() { return g_pApp; }

int AfxWinMain(const std::string& commandLineTail) {
  CWinApp* app = AfxGetApp();
  if (app == nullptr) return -1;
  app->m_lpCmdLine = commandLineTail;
  int status = 0;
  // A TRUE from InitInstance ends with status 0 and without a call to ExitInstance.
  if (!app->InitInstance()) status = app->ExitInstance();
  return status;
}

int AfxMessageBox(const char* text, UINT type, UINT helpId) {
  (void)helpId;
  CWinApp* app = AfxGetApp();
  WindowHandle owner = nullptr;
  if (app != nullptr && app->m_pMainWnd != nullptr) owner = app->m_pMainWnd->GetSafeHwnd();
  // The caption is the application's title, as the framework's message boxes have.
  const char* caption = app != nullptr ? app->m_strAppName.c_str() : "quorvane";
  return AfxGetPorts().windows.MessageBox(owner, text, caption, type);
}

CWnd::CWnd() : m_ports(AfxGetPorts()) {}

LRESULT CWnd::WindowProc(const Message& msg) {
  // A handler may cause another message to arrive here before it returns. Saving and restoring the
  // outer message lets Default, called after that, still act on the right one. The member is
  // written after the handler returns, so a handler must not delete its own window object.
  const Message* outer = m_pCurrentMsg;
  m_pCurrentMsg = &msg;
  LRESULT result = 0;
  if (!OnWndMsg(msg, &result)) result = m_ports.windows.DefaultProc(msg);
  m_pCurrentMsg = outer;
  return result;
}

BOOL CWnd::OnWndMsg(const Message& msg, LRESULT* result) {
  (void)msg;
  (void)result;
  return FALSE;
}

LRESULT CWnd::Default() {
  // Outside a handler there is no message to process.
  if (m_pCurrentMsg == nullptr) return 0;
  return m_ports.windows.DefaultProc(*m_pCurrentMsg);
}

LRESULT CWnd::SendMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  return m_ports.windows.SendMessage(m_hWnd, msg, wParam, lParam);
}

BOOL CWnd::ModifyStyle(DWORD remove, DWORD add, UINT flags) {
  return m_ports.windows.ModifyStyle(m_hWnd, remove, add, flags);
}

BOOL CWnd::ModifyStyleEx(DWORD remove, DWORD add, UINT flags) {
  return m_ports.windows.ModifyStyleEx(m_hWnd, remove, add, flags);
}

void CWnd::MoveWindow(int x, int y, int cx, int cy, BOOL repaint) {
  m_ports.windows.MoveWindow(m_hWnd, x, y, cx, cy, repaint);
}

BOOL CWnd::SetWindowPosNoTopMost(int x, int y, int cx, int cy, UINT flags) {
  return m_ports.windows.SetWindowPosNoTopMost(m_hWnd, x, y, cx, cy, flags);
}

CFrameWnd::~CFrameWnd() {
  // The derived parts of the object are already gone, so a message arriving during this call gets
  // only CFrameWnd's own handling.
  if (m_hWnd != nullptr) m_ports.windows.DestroyWindow(m_hWnd);
  m_hWnd = nullptr;
}

BOOL CFrameWnd::Create(DWORD style) {
  m_hWnd = m_ports.windows.CreateFrameWindow(style);
  return m_hWnd != nullptr;
}

CDialog::CDialog(int templateId, CWnd* pParent) : m_nTemplateId(templateId), m_pParentWnd(pParent) {}

LRESULT CDialog::DoModal() {
  WindowHandle owner = m_pParentWnd != nullptr ? m_pParentWnd->GetSafeHwnd() : nullptr;
  return m_ports.windows.DoModal(*this, m_nTemplateId, owner);
}

void CDialog::EndDialog(int result) { m_ports.windows.EndDialog(m_hWnd, result); }

BOOL CDialog::PreTranslateMessage(Message& msg) {
  const bool keyboard = msg.message >= 0x0100 && msg.message <= 0x0109;
  const bool mouse = msg.message >= 0x0200 && msg.message <= 0x020E;
  // Other messages, such as WM_PAINT at 0x000F, are declined without asking the port.
  if (!keyboard && !mouse) return FALSE;
  return m_ports.windows.IsDialogMessage(m_hWnd, msg);
}

BOOL CDialog::OnWndMsg(const Message& msg, LRESULT* result) {
  switch (msg.message) {
    case WM_INITDIALOG:
      *result = OnInitDialog();
      return TRUE;
    case WM_COMMAND:
      // The low word of wParam is the command's id; the high word can carry a notification code
      // and is masked off.
      if ((msg.wParam & 0xFFFF) == static_cast<WPARAM>(IDOK)) {
        OnOK();
      } else if ((msg.wParam & 0xFFFF) == static_cast<WPARAM>(IDCANCEL)) {
        OnCancel();
      } else if ((msg.wParam & 0xFFFF) == ID_HELP) {
        if (CWinApp* app = AfxGetApp()) app->OnHelp();
      } else {
        // Unknown commands are declined so that WindowProc passes them to the default processing.
        return FALSE;
      }
      *result = 0;
      return TRUE;
    default:
      return FALSE;
  }
}

CClientDC::CClientDC(CWnd* wnd)
    : m_hDC(nullptr), m_gdi(AfxGetPorts().gdi), m_hWnd(wnd->GetSafeHwnd()) {
  m_hDC = m_gdi.GetDC(m_hWnd);
}
CClientDC::~CClientDC() {
  if (m_hDC != nullptr) m_gdi.ReleaseDC(m_hWnd, m_hDC);
}

CPaintDC::CPaintDC(CWnd* wnd)
    : m_hDC(nullptr), m_gdi(AfxGetPorts().gdi), m_hWnd(wnd->GetSafeHwnd()) {
  m_hDC = m_gdi.BeginPaint(m_hWnd);
}
// Every BeginPaint is paired with one EndPaint, whatever handle it returned.
CPaintDC::~CPaintDC() { m_gdi.EndPaint(m_hWnd, m_hDC); }

CWindowDC::CWindowDC(IGdi& gdi, WindowHandle hwnd) : m_hDC(nullptr), m_gdi(gdi), m_hWnd(hwnd) {
  m_hDC = m_gdi.GetWindowDC(m_hWnd);
}
CWindowDC::~CWindowDC() {
  if (m_hDC != nullptr) m_gdi.ReleaseDC(m_hWnd, m_hDC);
}

// Uses the parameter and not m_gdi: m_hDC is declared first and so is initialised before m_gdi is
// bound.
CMemoryDC::CMemoryDC(IGdi& gdi, DcHandle compatibleWith)
    : m_hDC(gdi.CreateCompatibleDC(compatibleWith)), m_gdi(gdi) {}
CMemoryDC::~CMemoryDC() {
  if (m_hDC != nullptr) m_gdi.DeleteDC(m_hDC);
}

// The old pen is deleted first, so it must no longer be selected anywhere, and a failure leaves
// the object with no pen at all.
BOOL CPen::CreatePen(int style, int width, COLORREF color) {
  DeleteObject();
  m_hPen = m_gdi.CreatePen(style, width, color);
  return m_hPen != nullptr;
}

// Setting the handle to null lets the destructor run after an explicit call without deleting
// twice.
void CPen::DeleteObject() {
  if (m_hPen != nullptr) m_gdi.DeletePen(m_hPen);
  m_hPen = nullptr;
}

}  // namespace qv
