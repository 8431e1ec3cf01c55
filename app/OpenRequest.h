// Taking a drawing up again: --open FILE (or --open:FILE) names an SVG that the program saved,
// --last the one kept at the last end. Read before the framework starts, so that a file that is
// no drawing of ours ends the start with its message and nothing else happens.
#pragma once

#include <memory>
#include <string>

#include "marks/SvgReader.h"

namespace qv {

struct OpenRequest {
  enum class What { kNone, kFile, kLast };
  What what = What::kNone;
  std::string file;  // kFile
  std::string tail;  // the command line left for the switches
};
OpenRequest OpenRequestOf(const std::string& commandLineTail);

// The platform's reading of a drawing's file: empty on success, else why not.
using DrawingFileReader = std::string (*)(const std::string& path, CDrawing* drawing);

// The drawing that the request names (`lastPath`: where the last one is kept), read into
// *drawing with *name the file it came from. Empty when nothing is asked or it was read; else
// the one line that tells why nothing opens.
std::string OpenProgramDrawing(const OpenRequest& request, const std::string& lastPath, DrawingFileReader read,
                               std::unique_ptr<CDrawing>* drawing, std::string* name);

// What the platform's reader does with the file's text once it has it (bounded by
// kDrawingFileLimit, `cut` when there was more).
std::string ReadDrawingText(std::string_view text, bool cut, XmlReader xml, PngReader png, CDrawing* drawing);

}  // namespace qv
