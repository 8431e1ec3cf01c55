// A small application framework of our own: the application object, window objects with a
// message dispatch, the modal dialog, run-time class records and scoped GDI objects. It keeps the
// contracts the program relies on and reaches the window system only through the ports.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/ports.h"

namespace qv {

// The ports of the running program. A program's backend defines AfxProgramPorts (built on first
// use, so it exists before any static initialiser of the program needs it); the program's first
// static initialiser installs it. Tests install a fresh in-memory desktop with AfxSetPorts.
Ports& AfxGetPorts();
void AfxSetPorts(Ports* ports);
Ports& AfxProgramPorts();

class CObject;

struct CRuntimeClass {
  const char* m_lpszClassName;
  int m_nObjectSize;
  UINT m_wSchema;
  CObject* (*m_pfnCreateObject)();
  const CRuntimeClass* m_pBaseClass;

  CObject* CreateObject() const { return m_pfnCreateObject ? m_pfnCreateObject() : nullptr; }
  bool IsDerivedFrom(const CRuntimeClass* base) const;
};

class CObject {
 public:
  static const CRuntimeClass classCObject;
  virtual ~CObject() = default;
  virtual const CRuntimeClass* GetRuntimeClass() const { return &classCObject; }
  // Nothing is ever stored: the inherited serialisation writes and reads nothing.
  virtual void Serialize() {}
  bool IsKindOf(const CRuntimeClass* cls) const { return GetRuntimeClass()->IsDerivedFrom(cls); }
};

// The framework's list of classes, filled during static initialisation.
void AfxClassInit(const CRuntimeClass* cls);
const CRuntimeClass* AfxFindClass(const char* name);

class CWnd;

class CWinApp : public CObject {
 public:
  explicit CWinApp(const char* appName = nullptr);
  ~CWinApp() override;

  virtual BOOL InitInstance() { return FALSE; }
  virtual int ExitInstance() { return 0; }
  // The platform's default help command; there is no help content.
  virtual void OnHelp() {}

  IconHandle LoadIcon(int resourceId) const;

  std::string m_strAppName;
  std::string m_lpCmdLine;  // the command line after the program name
  CWnd* m_pMainWnd = nullptr;
};

CWinApp* AfxGetApp();

// The framework's start-up: hands the application object the command line after the program
// name, calls InitInstance and, when it returns FALSE, ExitInstance. The result is the exit status.
int AfxWinMain(const std::string& commandLineTail);

int AfxMessageBox(const char* text, UINT type = MB_OK, UINT helpId = 0);

class CWnd : public CObject, public IMessageTarget {
 public:
  CWnd();
  ~CWnd() override = default;
  CWnd(const CWnd&) = delete;
  CWnd& operator=(const CWnd&) = delete;

  WindowHandle GetSafeHwnd() const { return m_hWnd; }

  // IMessageTarget
  void AttachHandle(WindowHandle hwnd) override { m_hWnd = hwnd; }
  LRESULT WindowProc(const Message& msg) override;
  BOOL PreTranslateMessage(Message& msg) override { (void)msg; return FALSE; }

  // The message map: TRUE with *result set when the message has a handler.
  virtual BOOL OnWndMsg(const Message& msg, LRESULT* result);
  // The default processing of the message being handled.
  LRESULT Default();

  LRESULT SendMessage(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0);
  BOOL ModifyStyle(DWORD remove, DWORD add, UINT flags = 0);
  BOOL ModifyStyleEx(DWORD remove, DWORD add, UINT flags = 0);
  void MoveWindow(int x, int y, int cx, int cy, BOOL repaint = TRUE);
  BOOL SetWindowPosNoTopMost(int x, int y, int cx, int cy, UINT flags);

  WindowHandle m_hWnd = nullptr;

 protected:
  Ports& m_ports;

 private:
  const Message* m_pCurrentMsg = nullptr;
};

class CFrameWnd : public CWnd {
 public:
  ~CFrameWnd() override;  // a window that still exists is destroyed with the object
  BOOL Create(DWORD style);
};

class CDialog : public CWnd {
 public:
  CDialog(int templateId, CWnd* pParent);

  virtual LRESULT DoModal();
  void EndDialog(int result);
  virtual BOOL OnInitDialog() { return TRUE; }
  virtual void DoDataExchange() {}
  virtual void OnOK() { EndDialog(IDOK); }
  virtual void OnCancel() { EndDialog(IDCANCEL); }

  // The dialog keyboard interface for keyboard and mouse input.
  BOOL PreTranslateMessage(Message& msg) override;
  BOOL OnWndMsg(const Message& msg, LRESULT* result) override;

 protected:
  int m_nTemplateId;
  CWnd* m_pParentWnd;
};

// Scoped device contexts and pens: given back on every path.
class CClientDC {
 public:
  explicit CClientDC(CWnd* wnd);
  ~CClientDC();
  CClientDC(const CClientDC&) = delete;
  CClientDC& operator=(const CClientDC&) = delete;
  DcHandle m_hDC;

 private:
  IGdi& m_gdi;
  WindowHandle m_hWnd;
};

class CPaintDC {
 public:
  explicit CPaintDC(CWnd* wnd);
  ~CPaintDC();
  CPaintDC(const CPaintDC&) = delete;
  CPaintDC& operator=(const CPaintDC&) = delete;
  DcHandle m_hDC;

 private:
  IGdi& m_gdi;
  WindowHandle m_hWnd;
};

class CWindowDC {
 public:
  CWindowDC(IGdi& gdi, WindowHandle hwnd);
  ~CWindowDC();
  CWindowDC(const CWindowDC&) = delete;
  CWindowDC& operator=(const CWindowDC&) = delete;
  DcHandle m_hDC;

 private:
  IGdi& m_gdi;
  WindowHandle m_hWnd;
};

class CMemoryDC {
 public:
  CMemoryDC(IGdi& gdi, DcHandle compatibleWith);
  ~CMemoryDC();
  CMemoryDC(const CMemoryDC&) = delete;
  CMemoryDC& operator=(const CMemoryDC&) = delete;
  DcHandle m_hDC;

 private:
  IGdi& m_gdi;
};

class CPen {
 public:
  explicit CPen(IGdi& gdi) : m_gdi(gdi) {}
  ~CPen() { DeleteObject(); }
  CPen(const CPen&) = delete;
  CPen& operator=(const CPen&) = delete;
  BOOL CreatePen(int style, int width, COLORREF color);
  void DeleteObject();
  PenHandle m_hPen = nullptr;

 private:
  IGdi& m_gdi;
};

// Selects a pen into a context for the length of a scope and puts the previous one back.
class CSelectPen {
 public:
  CSelectPen(IGdi& gdi, DcHandle dc, PenHandle pen)
      : m_gdi(gdi), m_hDC(dc), m_hOld(gdi.SelectPen(dc, pen)) {}
  ~CSelectPen() { m_gdi.SelectPen(m_hDC, m_hOld); }
  CSelectPen(const CSelectPen&) = delete;
  CSelectPen& operator=(const CSelectPen&) = delete;

 private:
  IGdi& m_gdi;
  DcHandle m_hDC;
  PenHandle m_hOld;
};

class CSelectBitmap {
 public:
  CSelectBitmap(IGdi& gdi, DcHandle dc, BitmapHandle bitmap)
      : m_gdi(gdi), m_hDC(dc), m_hOld(gdi.SelectBitmap(dc, bitmap)) {}
  ~CSelectBitmap() { Restore(); }
  CSelectBitmap(const CSelectBitmap&) = delete;
  CSelectBitmap& operator=(const CSelectBitmap&) = delete;
  void Restore() {
    if (m_bSelected) m_gdi.SelectBitmap(m_hDC, m_hOld);
    m_bSelected = false;
  }

 private:
  IGdi& m_gdi;
  DcHandle m_hDC;
  BitmapHandle m_hOld;
  bool m_bSelected = true;
};

}  // namespace qv
