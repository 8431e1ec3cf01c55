// The overlay dialog: the one window the user sees. It holds the pen, the keys and the document
// of marks (marks/), and turns the pointer and the keys into marks and commands.
#pragma once

#include <algorithm>
#include <algorithm>
#include <bitset>
#include <memory>
#include <string>

#include "marks/MarkDocument.h"
#include "marks/SvgReader.h"
#include "marks/TextMark.h"
#include "overlay/KeyCommand.h"
#include "overlay/SaveName.h"
#include "platform/framework/Afx.h"

namespace qv {

class CSaveJob;
struct SaveRequest;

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
  // "pixelate" (the default) or "solid": how a rectangle drawn with H held is hidden.
  void SetRedaction(const std::string& style);
  // The font family of texts typed from now on; empty: the default.
  void SetTextFont(std::string family) { m_strTextFont = family.empty() ? kDefaultTextFont : std::move(family); }
  // The em of texts at pen width 1, within kMinTextSize to kMaxTextSize.
  void SetTextSize(int pixels) { m_nTextSize = std::clamp(pixels, kMinTextSize, kMaxTextSize); }
  // The most the undo history holds, in megabytes; less than 1 counts as 1.
  void SetUndoMemory(int megabytes);
  // How strongly the highlighter tints what lies beneath it, in percent; kept within 1 to 100.
  void SetHighlightOpacity(int percent) { m_nHighlightOpacity = std::clamp(percent, 1, 100); }

  // A drawing taken up again: the start shows its picture instead of freezing the desktop, and
  // its marks are the document's, to undo, erase and save again. `name` is the file's.
  void SetOpenedDrawing(std::unique_ptr<CDrawing> drawing, std::string name);
  bool Reopened() const { return m_pOpened != nullptr; }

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
  void OnOK() override;

  // The editing commands: undo and redo of whole marks (a wipe is one step), saving and
  // copying the annotated picture.
  void Undo();
  void Redo();
  BOOL SaveAnnotated();
  BOOL CopyAnnotated();
  void OnTimer(UINT nIDEvent);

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

  EditKeys m_editKeys;
  MarkKeys m_markKeys;
  BOOL m_bHighlighter = FALSE;  // a plain drag draws with the highlighter (Shift and a colour key)
  int m_nHighlightOpacity = 50;
  BOOL m_bEraser = FALSE;       // a press or a drag takes whole marks away (E)
  BOOL m_bTextMode = FALSE;     // a click places a text (T)
  std::string m_strTextFont = kDefaultTextFont;
  int m_nTextSize = kDefaultTextSize;  // the em of a text typed at pen width 1
  // How near the pointer must pass to a mark's line for the eraser to take it.
  static constexpr int kEraserReach = 5;
  BOOL m_bCopyOnExit = FALSE;  // the annotated picture goes to the clipboard as the dialog ends
  BOOL m_bAllScreens = FALSE;  // the start freezes every monitor, not only the primary one
  BOOL m_bKeepLast = TRUE;     // the end keeps the drawing, for --last
  // Pen colours on further keys, compared after the four colour commands: the last match wins.
  std::vector<PaletteEntry> m_palette;
  std::string m_strSaveFolder;  // empty: the pictures folder
  std::string m_strSaveName = kDefaultSaveName;

  // The marks drawn so far, the picture beneath them and the steps of undo and redo.
  const CMarkDocument& Marks() const { return m_marks; }
  CMarkDocument& Marks() { return m_marks; }
  // The picture shown at the last successful start, kept so that a repaint can bring it back.
  BitmapHandle PictureBitmap() const { return m_marks.Picture(); }
  std::size_t UndoSteps() const { return m_marks.UndoSteps(); }
  std::size_t RedoSteps() const { return m_marks.RedoSteps(); }
  // What undo and redo keep beyond the marks' points: the annotated screen and every change.
  std::size_t InkBytes() const { return m_marks.InkBytes(); }
  // The note on the screen (the path saved), empty when none is shown, and where it lies.
  const std::string& Note() const { return m_strNote; }
  Rect NoteRect() const { return m_rcNote; }
  // The PNG written by the last save, empty before one.
  const std::string& LastSaved() const { return m_strLastSaved; }
  static constexpr UINT kNoteTimer = 0x5156;
  static constexpr UINT kNoteMs = 4000;
  // While a save runs, how often the loop looks whether it is done.
  static constexpr UINT kSaveTimer = 0x5157;
  static constexpr UINT kSavePollMs = 20;
  // A text is being typed: the text placed by the last click in text mode, still open.
  bool Typing() const { return m_pText != nullptr && m_marks.Current() == m_pText; }
  const CTextMark* TypedText() const { return Typing() ? m_pText : nullptr; }
  // The text being typed ends: it goes onto the annotated screen, or, left empty, leaves nothing.
  void EndText();
  // A save is being written beside the loop.
  bool Saving() const { return m_pSave != nullptr; }

 private:
  void OnEditKey(WPARAM code, const KeyBindings& keys);
  // Text: a click in text mode places one; typed characters, Backspace, Enter; the keys held
  // with Control while typing.
  void PlaceText(Point point);
  void OnTypedUnit(WPARAM unit);
  BOOL OnTypingKey(WPARAM vk);
  void OnKeyWhileTyping(WPARAM code, const KeyBindings& keys);
  // Measures the text again after a change and puts the screen right where it lay before and after.
  void ShowTextChange(const Rect& before);
  KeyBindings Bindings() const;
  void CopyOnExit();
  // The drawing as it is at the end goes to the files' place for the last one, beside the end.
  void KeepLastDrawing();
  // The SVG of the picture and the marks as a save writes it: the text around the picture's
  // PNG, whose pixels are read here and encoded beside the loop. False when they cannot be read.
  BOOL MakeSvgRequest(SaveRequest* request);
  // The frozen picture on the clipboard, which stays there after the end, is replaced by the
  // picture as redacted, if the clipboard still holds a picture.
  void KeepRedactedPicture();
  void ShowNote(const std::string& text);
  void HideNote();
  void DrawNote(DcHandle dc, Point offset);
  void CaptureAllScreensToClipboard(const Rect& screen);
  // The note of the save that is done, and the merged press's save after it.
  BOOL FinishSave();
  void OnSaveTimer();

  // The start of a drawing taken up again, fitted to the screen.
  BOOL StartOpened();

  CursorHandle ChooseCursor();
  void KeepPicture(DcHandle dc, DcHandle source, int cx, int cy);
  void DropPicture();

  // The hook that OnInitDialog installed is still in place: the window's end removes it.
  bool m_bHookInstalled = false;
  // The cursor loaded from m_strCursorFile, kept for the name it was loaded from.
  std::string m_strLoadedCursorFile;
  CursorHandle m_hFileCursor = nullptr;

  std::bitset<256> m_keysHeld;  // keys whose press already ran its editing command
  Rect m_rcBand{};              // where the mark that follows the pointer lies on the screen now
  BOOL m_bErasing = FALSE;      // the button went down with the eraser on
  BOOL m_bCopiedOnExit = FALSE;
  Point m_ptOrigin{};           // the overlay's place on the screen
  std::string m_strNote;
  Rect m_rcNote{};
  std::string m_strLastSaved;
  CMarkDocument m_marks;
  CTextMark* m_pText = nullptr;   // the text being typed, owned by m_marks (see Typing)
  char16_t m_chHighSurrogate = 0;  // the first half of a character that comes in two
  // The save being written, and whether a press came meanwhile. The dialog's end waits for it.
  std::unique_ptr<CSaveJob> m_pSave;
  BOOL m_bSaveAgain = FALSE;
  // The drawing of --open, until its first start moves its marks into the document.
  std::unique_ptr<CDrawing> m_pOpened;
  std::string m_strOpenedName;
  bool m_bOpenedShown = false;
  BOOL m_bKeptLast = FALSE;
};

}  // namespace qv
