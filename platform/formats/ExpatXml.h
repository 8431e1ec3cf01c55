// The XML reader of the native programs: libexpat, opened the first time a drawing is read, so
// that a start without one maps nothing of it.
#pragma once

#include "marks/SvgReader.h"

namespace qv::formats {

// An XmlReader (marks/SvgReader.h). A document type declaration is refused as soon as it
// begins, so that no entity of any kind, internal or external, is ever declared, let alone
// expanded or fetched.
bool ReadXmlWithExpat(std::string_view text, const XmlLimits& limits, std::vector<XmlElement>* elements,
                      std::string* problem);

}  // namespace qv::formats
