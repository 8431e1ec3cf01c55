// The document of marks: the frozen picture, every mark drawn on it, oldest first, and the
// steps that undo and redo take back and bring back (one mark, or one wipe of all). It keeps
// the annotated screen, the picture with every finished mark on it as its pixels, and each
// mark's record of the pixels it changed there, so that undo and redo write pixels back rather
// than drawing marks again. The repaint, the clipboard copy, the PNG and the SVG are all made
// from it. It shows itself in the client area of its view, the overlay dialog.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "marks/Mark.h"
#include "marks/Redaction.h"
#include "platform/framework/Afx.h"

namespace qv {

class CMarkDocument {
 public:
  // What the view draws over the marks where it repairs the screen (the overlay's note): into
  // a buffer of the screen's rectangle `r`, whose 0, 0 is the screen's `-offset`.
  using DrawOver = std::function<void(DcHandle dc, Point offset, const Rect& r)>;

  CMarkDocument(CWnd& view, IGdi& gdi);
  ~CMarkDocument();
  CMarkDocument(const CMarkDocument&) = delete;
  CMarkDocument& operator=(const CMarkDocument&) = delete;
  void SetDrawOver(DrawOver drawOver) { m_drawOver = std::move(drawOver); }

  // The frozen picture, which the document owns from here on, and its size.
  void SetPicture(BitmapHandle picture, int cx, int cy);
  void DropPicture();
  BitmapHandle Picture() const { return m_hPicture; }
  int PictureWidth() const { return m_cxPicture; }
  int PictureHeight() const { return m_cyPicture; }

  // The marks, oldest first.
  std::size_t size() const { return m_marks.size(); }
  bool empty() const { return m_marks.empty(); }
  const CMark& operator[](std::size_t i) const { return *m_marks[i]; }
  const CMark& front() const { return *m_marks.front(); }
  const CMark& back() const { return *m_marks.back(); }
  // The marks as a range of `const CMark&`, for a range-for.
  class CMarks {
   public:
    using Base = std::deque<std::unique_ptr<CMark>>::const_iterator;
    class CIterator {
     public:
      explicit CIterator(Base at) : m_at(at) {}
      const CMark& operator*() const { return **m_at; }
      CIterator& operator++() {
        ++m_at;
        return *this;
      }
      bool operator!=(const CIterator& other) const { return m_at != other.m_at; }

     private:
      Base m_at;
    };
    CMarks(Base first, Base last) : m_first(first), m_last(last) {}
    CIterator begin() const { return CIterator(m_first); }
    CIterator end() const { return CIterator(m_last); }

   private:
    Base m_first, m_last;
  };
  CMarks Each() const { return CMarks(m_marks.begin(), m_marks.end()); }
  // The mark the last press began, while it is on the screen; null once a wipe or an undo took
  // it, so that the rest of its drag records nothing.
  CMark* Current() const { return m_pCurrent; }

  // A press: the new mark is a step that undo takes back, and what was undone cannot come back.
  CMark& Begin(std::unique_ptr<CMark> mark);
  // The drag of the current mark is over: it goes onto the annotated screen, between two drags.
  // A redaction's frame becomes the redaction of its rectangle in the picture: then the result
  // says whether the picture's pixels could be replaced.
  enum class Finished { Mark, Redacted, RedactionFailed };
  Finished Finish();
  void SetRedactionStyle(RedactionStyle style) { m_redactionStyle = style; }
  // The current mark is dropped while it is still open, with its step, as if it had never been
  // begun (a text left empty); the screen where it lay is put back.
  void Discard();
  // A finished mark, added as a drag would leave it (for pictures made without a pointer).
  void Add(std::unique_ptr<CMark> mark);

  // Takes every mark away as one step. `picture`: the picture's pixels, when a redone wipe has them.
  void Wipe(bool clearRedo);
  void Undo();
  void Redo();
  // The eraser: takes away the topmost mark whose line passes within `reach` pixels of `point`,
  // as one step of its own; false when the point touches none.
  bool EraseAt(Point point, int reach);
  bool RedoWipes() const;
  // Forgets every mark and step (the overlay's end).
  void DeleteAll();
  std::size_t UndoSteps() const { return m_undo.size(); }
  std::size_t RedoSteps() const { return m_redo.size(); }
  // What undo and redo keep beyond the marks' points: the annotated screen, the picture's
  // pixels and every change.
  std::size_t InkBytes() const;
  // Of that, the history: every mark's and step's record, kept screens and hidden pixels.
  std::size_t HistoryBytes() const;
  // The most the history may hold. Beyond it the oldest steps stop being undoable, oldest
  // first, until it holds a little less (the newest is always kept); what is on the screen
  // stays as it is.
  static constexpr std::size_t kDefaultHistoryLimit = std::size_t{256} << 20;
  void SetHistoryLimit(std::size_t bytes);
  std::size_t HistoryLimit() const { return m_historyLimit; }

  // Puts the picture and the marks over it back into the rectangle of the view, in one copy
  // from a buffer, so that the screen there is what a repaint would show.
  void RepairRect(Rect rect);
  // The picture and every mark whole, oldest first, straight into `dc` (the repaint).
  void Paint(DcHandle dc);
  // A new bitmap of the picture with every mark over it (the caller deletes it), or null.
  BitmapHandle RenderAnnotated();
  // A new bitmap of the picture alone, as redacted (the caller deletes it), or null.
  BitmapHandle CopyPicture();
  // The picture's pixels, as redacted, colours only: a copy of the annotated screen's own while
  // it is kept, which asks the window system nothing; else read from the bitmap.
  bool PicturePixels(std::vector<COLORREF>* pixels);
  // The SVG of the picture (given as its PNG) with every mark an element of its own.
  std::string Svg(const std::vector<unsigned char>& picturePng) const;

 private:
  using CMarkList = std::vector<std::unique_ptr<CMark>>;
  struct CEditStep {
    enum class Kind : unsigned char { Draw, Wipe, Erase, Redact } kind = Kind::Draw;
    // An erase: where the mark was in the list (the undo list also holds the mark in `marks`).
    std::size_t index = 0;
    // A redaction: the rectangle of the picture, and on the undo list the pixels that were
    // there, which nothing but the undo reads.
    Rect rect{};
    std::vector<COLORREF> original;
    // Undo list: the marks a wipe took away, with their records of changed pixels, which are
    // all its undo and redo need. Redo list: the mark an undo took away. Null for a mark still
    // on the screen, so that each mark drawn costs one pointer more.
    std::unique_ptr<CMarkList> marks;
    // A wipe of many pixels on the undo list: the annotated screen before the wipe. The newest
    // such wipe only keeps it; the marks' records would do the same, only slower.
    std::vector<COLORREF> screen;
    // With it, the bits of the pixels the marks had changed there (m_touched).
    std::vector<std::uint64_t> touched;
  };
  // A wipe whose marks changed more than this share of the screen's pixels reads the picture.
  static constexpr std::size_t kWholeScreenShare = 16;

  void RepairFromMarks(Rect rect);
  // Takes the mark at `index` out of the list, or puts `mark` in there, and makes the annotated
  // screen what it would be had the mark never been drawn, or drawn in that place: the marks
  // above it whose pixels can meet it come off the screen, newest first, and go on again.
  std::unique_ptr<CMark> TakeOut(std::size_t index);
  void PutBack(std::unique_ptr<CMark> mark, std::size_t index);
  // The marks from `index` up that can meet the rectangle, taking in each that meets one of them.
  std::vector<std::size_t> Above(std::size_t index, Rect rect) const;
  // Changes the picture's pixels in `rect` (`change` writes them into the picture's pixels it
  // is given) and the annotated screen with it: the marks that can meet the rectangle come off
  // the annotated screen, newest first, and go on again over the new pixels. False when the
  // picture cannot be read or written.
  bool ChangePicture(const Rect& rect, const std::function<void(std::vector<COLORREF>&)>& change);
  bool Redact(CEditStep& step);
  bool Unredact(CEditStep& step);
  // A mark that blends put onto a bitmap of cx x cy pixels that no context holds, whose 0, 0 is
  // the screen's -offset.
  bool BlendOnto(const CMark& mark, DcHandle dc, BitmapHandle bitmap, int cx, int cy, Point offset);
  // The same over only the pixels that a mark can touch.
  void RepairMark(const CMark& mark);
  // Brings the history within its limit: kept screens go first, then the oldest steps, and
  // if the marks on the screen alone hold more, the annotated screen for good.
  void Trim();
  // What forgetting the step would give back.
  static std::size_t StepBytes(const CEditStep& step);
  // What a wipe's kept screen holds, and giving it back.
  static std::size_t ScreenBytes(const CEditStep& step);
  static void FreeScreen(CEditStep& step);
  // The annotated screen (m_ink): made from the picture when first needed; false when it
  // cannot be had, and drawing goes on without it.
  bool EnsureInk();
  // The picture's pixels, colours only; false when they cannot be had.
  bool ReadPicture(std::vector<COLORREF>* pixels);
  // Puts every finished mark that is not on the annotated screen yet onto it, oldest first.
  bool CommitMarks();
  bool PutOnInk(CMark& mark);
  // The rectangles of the annotated screen into the view, with the mark being drawn and what
  // the view draws over them. False when the pixels could not be written.
  bool ShowInk(const std::vector<Rect>& bands);
  // Rows at a time for the annotated screen's work, and rectangles cut into such bands.
  int BandRows() const;
  std::vector<Rect> PlainBands(Rect rect) const;
  std::vector<Rect> MarkBands(const CMark& mark) const;
  // The pixels that the marks' records changed, as bands.
  std::vector<Rect> InkBands() const;
  // Forgets the annotated screen and every mark's and wipe's change; `failed`: for good.
  void DropInk(bool failed);
  void DrawOverMarks(DcHandle dc, Point offset, const Rect& r) const {
    if (m_drawOver) m_drawOver(dc, offset, r);
  }

  CWnd& m_view;
  IGdi& m_gdi;
  DrawOver m_drawOver;
  BitmapHandle m_hPicture = nullptr;
  int m_cxPicture = 0;
  int m_cyPicture = 0;
  std::deque<std::unique_ptr<CMark>> m_marks;  // oldest first
  CMark* m_pCurrent = nullptr;                 // not owning; the newest of m_marks
  bool m_bOpen = false;                        // its drag goes on: it is not on the annotated screen
  std::vector<CEditStep> m_undo;
  std::vector<CEditStep> m_redo;
  // The picture with every finished mark over it and without what the view draws over them,
  // as its pixels: undo and redo write a mark's changed pixels back here and show them from it.
  std::vector<COLORREF> m_ink;
  // The picture's pixels while m_ink is kept: the old colours the records leave out.
  std::vector<COLORREF> m_base;
  // A bit a pixel, set where a record changed it or wrote its new colours, cleared only where
  // m_ink is the picture again (a wipe): a clear pixel of m_ink is m_base's.
  std::vector<std::uint64_t> m_touched;
  std::size_t m_historyLimit = kDefaultHistoryLimit;
  // At least HistoryBytes(): what was counted last, and every record, screen and rectangle of
  // hidden pixels kept since.
  std::size_t m_historyEstimate = 0;
  bool m_bInkFailed = false;  // a call it needs failed for this picture
  RedactionStyle m_redactionStyle = RedactionStyle::Pixelate;
};

}  // namespace qv
