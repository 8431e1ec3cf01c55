// The Windows program's reading of a saved drawing (--open, --last): the file read whole within
// its bound, its XML through XmlLite, its picture through the Windows Imaging Component.
#pragma once

#include <string>

#include "marks/SvgReader.h"

namespace qv::win32 {

// A DrawingFileReader (app/OpenRequest.h).
std::string ReadDrawingFile(const std::string& path, CDrawing* drawing);

// An XmlReader (marks/SvgReader.h) on XmlLite, with document types prohibited.
bool ReadXmlWithXmlLite(std::string_view text, const XmlLimits& limits, std::vector<XmlElement>* elements,
                        std::string* problem);

}  // namespace qv::win32
