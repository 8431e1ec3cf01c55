/*
 * Reads XML into a flat list of elements in document order, each with its depth, attributes and
 * text, through an expat library loaded at run time. The whole text goes through one XML_Parse
 * call, whose handlers share a CParse as user data. The first limit or rule broken is recorded
 * there and stops the parse; on failure the caller gets that reason and an empty list.
 */
#include "platform/formats/ExpatXml.h"

#include <dlfcn.h>
#include <expat.h>

#include <climits>

namespace qv::formats {

namespace {

// The one list of expat functions used: it is expanded once to declare the pointers and once to
// look them up, so a further call needs only a line here.
#define QV_EXPAT_CALLS(X)            \
  X(XML_ParserCreate)                \
  X(XML_ParserFree)                  \
  X(XML_SetUserData)                 \
  X(XML_SetElementHandler)           \
  X(XML_SetCharacterDataHandler)     \
  X(XML_SetStartDoctypeDeclHandler)  \
  X(XML_SetEntityDeclHandler)        \
  X(XML_SetParamEntityParsing)       \
  X(XML_Parse)                       \
  X(XML_StopParser)                  \
  X(XML_GetErrorCode)                \
  X(XML_ErrorString)                 \
  X(XML_GetCurrentLineNumber)

// The types come from expat.h through decltype, which does not evaluate its operand, so nothing
// here has to be linked against the library.
struct CExpatCalls {
#define QV_DECLARE(name) decltype(&::name) name = nullptr;
  QV_EXPAT_CALLS(QV_DECLARE)
#undef QV_DECLARE
  bool complete = false;
};

// Loaded once, at the first call, and the result is kept for the process, a failure included. The
// library is not closed, because the pointers stay in use.
const CExpatCalls& Expat() {
  static const CExpatCalls calls = [] {
    CExpatCalls c;
    void* library = ::dlopen("libexpat.so.1", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return c;
    c.complete = true;
#define QV_FIND(name)                                                   \
  c.name = reinterpret_cast<decltype(&::name)>(::dlsym(library, #name)); \
  c.complete = c.complete && c.name != nullptr;
    QV_EXPAT_CALLS(QV_FIND)
#undef QV_FIND
    return c;
  }();
  return calls;
}

struct CParse {
  XML_Parser parser = nullptr;
  const XmlLimits* limits = nullptr;
  std::vector<XmlElement>* elements = nullptr;
  // Indices, not pointers: the elements move when their vector grows.
  std::vector<std::size_t> open;  // the elements not yet closed, by index
  std::string problem;
};

// Keeps the first reason if more follow. XML_FALSE makes the stop final, and XML_Parse then
// reports an error.
void Stop(CParse& p, std::string problem) {
  if (p.problem.empty()) p.problem = std::move(problem);
  Expat().XML_StopParser(p.parser, XML_FALSE);
}

void OnStart(void* data, const XML_Char* name, const XML_Char** attributes) {
  CParse& p = *static_cast<CParse*>(data);
  // Expat may still deliver some calls after a stop.
  if (!p.problem.empty()) return;
  // With a limit of 3, the fourth element inside one another is refused.
  if (static_cast<int>(p.open.size()) >= p.limits->depth) {
    Stop(p, "nests its elements deeper than " + std::to_string(p.limits->depth));
    return;
  }
  if (p.elements->size() >= p.limits->elements) {
    Stop(p, "holds more than " + std::to_string(p.limits->elements) + " elements");
    return;
  }
  XmlElement e;
  e.name = name;
  e.depth = static_cast<int>(p.open.size()) + 1;
  for (const XML_Char** a = attributes; a[0] != nullptr && a[1] != nullptr; a += 2) e.attributes.emplace_back(a[0], a[1]);
  // Taken before the push, the size is the new element's index.
  p.open.push_back(p.elements->size());
  p.elements->push_back(std::move(e));
}

void OnEnd(void* data, const XML_Char*) {
  CParse& p = *static_cast<CParse*>(data);
  // An end can still come for an element that OnStart refused, so the stack may be empty.
  if (!p.open.empty()) p.open.pop_back();
}

void OnText(void* data, const XML_Char* text, int length) {
  CParse& p = *static_cast<CParse*>(data);
  if (p.open.empty() || length <= 0) return;
  // Text belongs to the innermost open element and may come in pieces: <a>x<b>y</b>z</a> gives a
  // the text xz and b the text y.
  std::string& kept = (*p.elements)[p.open.back()].text;
  // Text past the limit is dropped without stopping the parse: with a limit of 10 and 8 bytes
  // kept, a piece of 5 adds 2.
  const std::size_t room = p.limits->textBytes > kept.size() ? p.limits->textBytes - kept.size() : 0;
  kept.append(text, std::min(room, static_cast<std::size_t>(length)));
}

// A drawing of this program has no document type: one that begins is where entities, and with
// them expansion bombs and external references, would come from.
void OnDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  Stop(*static_cast<CParse*>(data), "holds a document type declaration, which no drawing of quorvane has");
}

void OnEntity(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*, const XML_Char*,
              const XML_Char*, const XML_Char*) {
  Stop(*static_cast<CParse*>(data), "declares an entity, which no drawing of quorvane does");
}

}  // namespace

// On success *problem is left as it was. The reasons begin with a verb, so that a subject can be
// put in front.
bool ReadXmlWithExpat(std::string_view text, const XmlLimits& limits, std::vector<XmlElement>* elements,
                      std::string* problem) {
  elements->clear();
  const CExpatCalls& x = Expat();
  if (!x.complete) {
    *problem = "cannot be read: the XML library (libexpat.so.1) is not installed";
    return false;
  }
  // XML_Parse takes the length as an int.
  if (text.size() > static_cast<std::size_t>(INT_MAX)) {
    *problem = "is too large to read";
    return false;
  }
  CParse p;
  p.parser = x.XML_ParserCreate(nullptr);
  if (p.parser == nullptr) {
    *problem = "cannot be read: no memory for the XML library";
    return false;
  }
  p.limits = &limits;
  p.elements = elements;
  x.XML_SetUserData(p.parser, &p);
  x.XML_SetElementHandler(p.parser, &OnStart, &OnEnd);
  x.XML_SetCharacterDataHandler(p.parser, &OnText);
  x.XML_SetStartDoctypeDeclHandler(p.parser, &OnDoctype);
  x.XML_SetEntityDeclHandler(p.parser, &OnEntity);
  x.XML_SetParamEntityParsing(p.parser, XML_PARAM_ENTITY_PARSING_NEVER);
  // XML_TRUE marks this as the last piece, so an element left open at the end is an error.
  const bool parsed = x.XML_Parse(p.parser, text.data(), static_cast<int>(text.size()), XML_TRUE) == XML_STATUS_OK;
  // A stop by a handler fails the parse too, but its own reason says more than expat's. The error
  // and line must be read before the parser is freed.
  if (!parsed && p.problem.empty()) {
    const XML_LChar* why = x.XML_ErrorString(x.XML_GetErrorCode(p.parser));
    p.problem = "is no well-formed XML (line " + std::to_string(x.XML_GetCurrentLineNumber(p.parser)) + ": " +
                (why != nullptr ? why : "unknown error") + ")";
  }
  x.XML_ParserFree(p.parser);
  if (!parsed || !p.problem.empty()) {
    *problem = p.problem;
    elements->clear();
    return false;
  }
  return true;
}

}  // namespace qv::formats
