/*
 * Turns a SaveRequest into files, on a thread of its own where IFiles allows it and on the
 * caller's otherwise. CSaveJob writes a new PNG and SVG pair under a free name, while the kept
 * drawing replaces a single SVG. On both routes the running work owns the request and empties it
 * when finished, so a result may be read only after the done flag or a join.
 */
#include "overlay/SaveJob.h"

#include <cstdio>
#include <system_error>

#include "marks/PngWriter.h"
#include "marks/SvgWriter.h"

namespace qv {

namespace {

// The bare stem counts as the first try, so the last name tried ends in -999.
constexpr int kMaxSuffix = 1000;

SaveOutcome Failed(const std::string& what) { return SaveOutcome{false, {}, "Failed: save picture " + what}; }

}  // namespace

const char* FileFailureText(FileFailure failure) {
  switch (failure) {
    case FileFailure::NoSpace: return "no space left on the disk";
    case FileFailure::NoPermission: return "no permission to write there";
    case FileFailure::NoFolder: return "no such folder";
    case FileFailure::Other: break;
  }
  return "it cannot be written";
}

SaveOutcome WriteAnnotated(const SaveRequest& request) {
  IFiles& files = *request.files;
  const std::vector<unsigned char> png = EncodePng(request.annotated, request.width, request.height);
  if (png.empty()) return Failed("(it cannot be encoded)");
  std::string svgText = request.svgHead;
  if (!request.picture.empty()) {
    svgText += Base64(EncodePng(request.picture, request.width, request.height));
    svgText += request.svgTail;
  }
  const std::vector<unsigned char> svg(svgText.begin(), svgText.end());
  // The next free suffix for both files together.
  for (int n = 0; n < kMaxSuffix; ++n) {
    const std::string name = n == 0 ? request.stem : request.stem + "-" + std::to_string(n);
    FileFailure why = FileFailure::Other;
    // Zero means the name is taken, a negative result that the write failed. With shot.png there,
    // shot-1 is tried; if shot-1.svg exists, the new shot-1.png is deleted again and shot-2
    // follows.
    const int pngResult = files.WriteNewFile(name + ".png", png, &why);
    if (pngResult == 0) continue;
    if (pngResult < 0) return Failed(name + ".png (" + FileFailureText(why) + ")");
    const int svgResult = files.WriteNewFile(name + ".svg", svg, &why);
    if (svgResult <= 0) files.DeleteFile(name + ".png");
    if (svgResult == 0) continue;
    if (svgResult < 0) return Failed(name + ".svg (" + FileFailureText(why) + ")");
    return SaveOutcome{true, name, "Saved " + name + ".png"};
  }
  return Failed("(every name is taken)");
}

CSaveJob::CSaveJob(SaveRequest request) : m_request(std::move(request)) {
  auto work = [this] {
    m_outcome = WriteAnnotated(m_request);
    // The pixels are not needed once written; they may be large.
    m_request = SaveRequest{};
    // Stored last: the release pairs with the acquire in Done(), so whoever sees true also sees
    // the finished outcome.
    m_done.store(true, std::memory_order_release);
  };
  // Read before the thread starts, since the work resets m_request.
  if (m_request.files->WritesBesideTheLoop()) {
    try {
      m_thread = std::thread(work);
      return;
    } catch (const std::system_error&) {
      // No thread to be had: the save runs here, as it did before.
    }
  }
  work();
}

const SaveOutcome& CSaveJob::Wait() {
  if (m_thread.joinable()) m_thread.join();
  return m_outcome;
}

// Destroying a std::thread that is still joinable ends the program, and the work uses this
// object's members.
CSaveJob::~CSaveJob() { Wait(); }

namespace {

// The drawing being kept, with the thread that writes it.
class CKeptDrawing {
 public:
  ~CKeptDrawing() { Wait(); }
  void Start(SaveRequest request) {
    // A previous writer may still be reading m_request, and assigning to a joinable m_thread would
    // end the program.
    Wait();
    m_request = std::move(request);
    m_written = false;
    if (m_request.files->WritesBesideTheLoop()) {
      try {
        m_thread = std::thread([this] { Write(); });
        return;
      } catch (const std::system_error&) {
        // No thread to be had: written here and now.
      }
    }
    Write();
  }
  // A second call finds nothing to join and returns the same result; before the first Start that
  // is false.
  bool Wait() {
    if (m_thread.joinable()) m_thread.join();
    return m_written;
  }

 private:
  void Write() {
    std::string text = m_request.svgHead;
    if (!m_request.picture.empty()) {
      text += Base64(EncodePng(m_request.picture, m_request.width, m_request.height));
      text += m_request.svgTail;
    }
    FileFailure why = FileFailure::Other;
    m_written = m_request.files->ReplaceFile(m_request.stem, std::vector<unsigned char>(text.begin(), text.end()), &why);
    if (!m_written) {
      std::fprintf(stderr, "quorvane: Failed: keep the drawing in %s (%s)\n", m_request.stem.c_str(),
                   FileFailureText(why));
      std::fflush(stderr);
    }
    m_request = SaveRequest{};
  }

  SaveRequest m_request;
  bool m_written = false;
  std::thread m_thread;
};

// Made at first use; its destructor, at the process's end, joins a writer that is still running.
CKeptDrawing& Kept() {
  static CKeptDrawing s_kept;
  return s_kept;
}

}  // namespace

void KeepDrawing(SaveRequest request) { Kept().Start(std::move(request)); }

bool WaitForKeptDrawing() { return Kept().Wait(); }

void ReportSave(const SaveOutcome& outcome) {
  if (outcome.saved) {
    std::fprintf(stderr, "quorvane: saved %s.png and %s.svg\n", outcome.name.c_str(), outcome.name.c_str());
  } else {
    std::fprintf(stderr, "quorvane: %s\n", outcome.message.c_str());
  }
  std::fflush(stderr);
}

}  // namespace qv
