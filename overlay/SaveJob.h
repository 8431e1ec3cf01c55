// A save of the annotated picture beside the input loop: the PNG and the SVG are made and
// written from a copy of the pixels on a thread of their own, so that a key that comes
// meanwhile, the exit key above all, waits for neither the encoding nor the disk.
#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/ports.h"

namespace qv {

struct SaveRequest {
  IFiles* files = nullptr;
  std::string stem;  // folder and name, without the suffix of a taken name and the extension
  int width = 0;
  int height = 0;
  std::vector<COLORREF> annotated;  // what the PNG shows
  // The SVG: its text before and after the frozen picture's PNG (base64), which is encoded from
  // `picture` here; with `picture` empty, svgHead is the whole text.
  std::string svgHead;
  std::string svgTail;
  std::vector<COLORREF> picture;
};

struct SaveOutcome {
  bool saved = false;
  std::string name;     // the name written, without the extension, when saved
  std::string message;  // for the note and standard error
};

// The user's words for why a file could not be written.
const char* FileFailureText(FileFailure failure);

// The save's line on standard error: where the files went, or why they did not.
void ReportSave(const SaveOutcome& outcome);

// Encodes and writes both files under the first free name, never over a file that exists.
SaveOutcome WriteAnnotated(const SaveRequest& request);

// The drawing at the end, as its SVG, written over the file `request.stem` whole or not at all
// (IFiles::ReplaceFile) on a thread of its own, beside the rest of the program's end. Only the
// newest is kept: a second one waits for the first.
void KeepDrawing(SaveRequest request);
// Waits until the kept drawing is written (the program's end calls it last, and the process's
// end at the latest); false when it could not be written.
bool WaitForKeptDrawing();

class CSaveJob {
 public:
  // On a thread of its own where the files allow it, else here and now.
  explicit CSaveJob(SaveRequest request);
  ~CSaveJob();  // waits until both files are whole or gone
  CSaveJob(const CSaveJob&) = delete;
  CSaveJob& operator=(const CSaveJob&) = delete;

  bool Done() const { return m_done.load(std::memory_order_acquire); }
  const SaveOutcome& Outcome() const { return m_outcome; }  // once Done
  const SaveOutcome& Wait();

 private:
  SaveRequest m_request;
  SaveOutcome m_outcome;
  std::atomic<bool> m_done{false};
  std::thread m_thread;
};

}  // namespace qv
