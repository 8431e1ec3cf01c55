/*
 * Finds out which drawing the command line asks for and loads it through a reader function that
 * the caller supplies. OpenRequestOf comes first; its result, with the path of the last drawing,
 * goes to OpenProgramDrawing. ReadDrawingText is the reader's second half, once it holds the text.
 */
#include "app/OpenRequest.h"

#include "app/Settings.h"
#include "app/SwitchParser.h"
#include "app/Usage.h"

namespace qv {

OpenRequest OpenRequestOf(const std::string& commandLineTail) {
  OpenRequest r;
  r.tail = commandLineTail;
  // --open is tried first and returns at once, so it wins when --last is given too.
  if (TakeSwitchFile(&r.tail, "-open", &r.file)) {
    r.what = OpenRequest::What::kFile;
    return r;
  }
  const CSwitchParser parser(commandLineTail.c_str(), /*caseSensitive=*/false);
  if (parser.HasSwitch("-last")) r.what = OpenRequest::What::kLast;
  return r;
}

std::string OpenProgramDrawing(const OpenRequest& request, const std::string& lastPath, DrawingFileReader read,
                               std::unique_ptr<CDrawing>* drawing, std::string* name) {
  drawing->reset();
  switch (request.what) {
    case OpenRequest::What::kNone: return {};
    case OpenRequest::What::kFile:
      if (request.file.empty()) return "--open: no file named; nothing opened";
      *name = request.file;
      break;
    case OpenRequest::What::kLast:
      if (lastPath.empty()) return "--last: no folder to keep the last drawing in (the home folder is not known); nothing opened";
      *name = lastPath;
      break;
  }
  // Read into an object of its own, so that after a failed read *drawing is still null; *name is
  // already set by then.
  auto opened = std::make_unique<CDrawing>();
  const std::string problem = read(*name, opened.get());
  if (!problem.empty()) return *name + ": " + problem + "; nothing opened";
  *drawing = std::move(opened);
  return {};
}

std::string ReadDrawingText(std::string_view text, bool cut, XmlReader xml, PngReader png, CDrawing* drawing) {
  if (cut) return "is larger than 128 MiB";
  return ReadDrawing(text, xml, png, drawing);
}

}  // namespace qv
