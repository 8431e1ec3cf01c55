// The overlay dialog: the one window the user sees, and the owner of all drawing state.
#pragma once

#include <bitset>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "overlay/KeyCommand.h"
#include "overlay/SaveName.h"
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
  void OnOK() override;

  // The editing commands: undo and redo of whole strokes (a wipe is one step), saving and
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
  CStroke* m_pCurStroke;                          // not owning; the newest stroke of m_strokes
  std::deque<std::unique_ptr<CStroke>> m_strokes;  // oldest first

  EditKeys m_editKeys;
  BOOL m_bCopyOnExit = FALSE;  // the annotated picture goes to the clipboard as the dialog ends
  BOOL m_bAllScreens = FALSE;  // the start freezes every monitor, not only the primary one
  // Pen colours on further keys, compared after the four colour commands: the last match wins.
  std::vector<PaletteEntry> m_palette;
  std::string m_strSaveFolder;  // empty: the pictures folder
  std::string m_strSaveName = kDefaultSaveName;

  // The picture shown at the last successful start, kept so that a repaint can bring it back.
  BitmapHandle PictureBitmap() const { return m_hPicture; }
  std::size_t UndoSteps() const { return m_undo.size(); }
  std::size_t RedoSteps() const { return m_redo.size(); }
  // What undo and redo keep beyond the strokes' points: the annotated screen and every change.
  std::size_t InkBytes() const;
  // The note on the screen (the path saved), empty when none is shown, and where it lies.
  const std::string& Note() const { return m_strNote; }
  Rect NoteRect() const { return m_rcNote; }
  // The PNG written by the last save, empty before one.
  const std::string& LastSaved() const { return m_strLastSaved; }
  static constexpr UINT kNoteTimer = 0x5156;
  static constexpr UINT kNoteMs = 4000;

 private:
  using CStrokeList = std::vector<std::unique_ptr<CStroke>>;
  struct CEditStep {
    enum class Kind : unsigned char { Draw, Wipe } kind = Kind::Draw;
    // Undo list: the strokes a wipe took away, with their records of changed pixels, which
    // are all its undo and redo need. Redo list: the stroke an undo took away. Null for a
    // stroke still on the screen, so that each stroke drawn costs one pointer more.
    std::unique_ptr<CStrokeList> strokes;
    // A wipe of many pixels: the annotated screen on the step's other side (before the wipe on
    // the undo list, the picture on the redo list). The newest such wipe only keeps it.
    std::vector<COLORREF> screen;
  };
  // A wipe whose strokes changed more than this share of the screen's pixels reads the picture.
  static constexpr std::size_t kWholeScreenShare = 16;

  // `picture`: the picture's pixels, when a redone wipe has them.
  void WipeStrokes(bool clearRedo, std::vector<COLORREF> picture = {});
  void OnEditKey(WPARAM code, const KeyBindings& keys);
  void CopyOnExit();
  // Puts the picture and the strokes over it back into the rectangle of the client area, in one
  // copy from a buffer, so that the screen there is what a repaint would show: from the
  // annotated screen where it can be kept, else by drawing every stroke there again.
  void RepairRect(Rect rect);
  void RepairFromStrokes(Rect rect);
  // The same over only the pixels that a stroke can touch.
  void RepairStroke(const CStroke& stroke);

  // The annotated screen (m_ink): made from the picture when first needed; false when it
  // cannot be had, and drawing goes on without it.
  bool EnsureInk();
  // The picture's pixels, colours only; false when they cannot be had.
  bool ReadPicture(std::vector<COLORREF>* pixels);
  // Puts every finished stroke that is not on the annotated screen yet onto it, oldest first.
  bool CommitStrokes();
  bool PutOnInk(CStroke& stroke);
  // The rectangle of the annotated screen into the client area, with the stroke being drawn and
  // the note over it. False when the pixels could not be written.
  bool ShowInk(const std::vector<Rect>& bands);
  // Rows at a time for the annotated screen's work, and rectangles cut into such bands.
  int BandRows() const;
  std::vector<Rect> PlainBands(Rect rect) const;
  std::vector<Rect> StrokeBands(const CStroke& stroke) const;
  // The pixels that the strokes' records changed, as bands.
  std::vector<Rect> InkBands() const;
  // Forgets the annotated screen and every stroke's and wipe's change; `failed`: for good.
  void DropInk(bool failed);
  // A new bitmap of the picture with every stroke over it (the caller deletes it), or null.
  BitmapHandle RenderAnnotated();
  void ShowNote(const std::string& text);
  void HideNote();
  void DrawNote(DcHandle dc, Point offset);
  void CaptureAllScreensToClipboard(const Rect& screen);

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

  std::vector<CEditStep> m_undo;
  std::vector<CEditStep> m_redo;
  std::bitset<256> m_keysHeld;  // keys whose press already ran its editing command
  BOOL m_bStraight = FALSE;     // the stroke being drawn is one straight segment
  Rect m_rcBand{};              // where that segment lies on the screen now
  BOOL m_bCopiedOnExit = FALSE;
  Point m_ptOrigin{};           // the overlay's place on the screen
  std::string m_strNote;
  Rect m_rcNote{};
  std::string m_strLastSaved;
  // The picture with every finished stroke over it and without the note, as its pixels: undo
  // and redo write a stroke's changed pixels back here and show the rectangle from it.
  std::vector<COLORREF> m_ink;
  BOOL m_bInkFailed = FALSE;  // a call it needs failed for this picture
};

}  // namespace qv
