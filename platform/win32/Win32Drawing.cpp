// Reading a saved drawing on Windows: the XML through the system's XmlLite, the picture through
// the Windows Imaging Component, both loaded only when a drawing is read, so that a start without
// one loads neither.
#include "platform/win32/Win32Drawing.h"

#include "app/OpenRequest.h"
#include "app/SettingsFile.h"
#include "platform/win32/Win32Api.h"
#include "platform/win32/Win32Ports.h"

#include <initguid.h>
#include <objbase.h>
#include <shlwapi.h>
#include <wincodec.h>
#include <xmllite.h>

#include <cstdio>
#include <string>

namespace qv::win32 {
namespace {

// A COM pointer released at the end of its scope.
template <typename T>
class CComRef {
 public:
  // A reference starts out null, so one that a failed call never filled is destroyed without a
  // Release.
  CComRef() = default;
  // A copy would hold the same pointer and release it a second time.
  CComRef(const CComRef&) = delete;
  CComRef& operator=(const CComRef&) = delete;
  ~CComRef() {
    if (m_p != nullptr) m_p->Release();
  }
  // Hands out the raw slot for a call's out parameter. Nothing held before is released, so it is
  // for a reference that is still null.
  T** operator&() { return &m_p; }
  T* operator->() const { return m_p; }
  T* get() const { return m_p; }

 private:
  T* m_p = nullptr;
};

// Null when the library or the export is missing. The module is never freed, so callers may keep
// the pointer in a static; a null result is kept there too and not looked up again.
template <typename F>
F* Function(const char* library, const char* name) {
  const HMODULE module = ::LoadLibraryA(library);
  return module != nullptr ? reinterpret_cast<F*>(reinterpret_cast<void*>(::GetProcAddress(module, name))) : nullptr;
}

std::string Utf8(const WCHAR* text, UINT length) {
  if (text == nullptr || length == 0) return {};
  // The first call only measures, the second writes. With an explicit length no terminator is
  // counted: one WCHAR U+00E9 gives n = 2 and a string of two bytes. A failed conversion gives an
  // empty string.
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), &out[0], n, nullptr, nullptr);
  return out;
}

IStream* MemoryStream(const void* data, std::size_t size) {
  using MakeStream = IStream* WINAPI(const BYTE*, UINT);
  static MakeStream* const make = Function<MakeStream>("shlwapi.dll", "SHCreateMemStream");
  return make != nullptr ? make(static_cast<const BYTE*>(data), static_cast<UINT>(size)) : nullptr;
}

std::string XmlFailure(HRESULT hr, UINT line) {
  // XmlLite reports this once document types are prohibited on the reader; it gets its own wording
  // because such a file may be well-formed.
  if (hr == static_cast<HRESULT>(WC_E_DTDPROHIBITED)) return "holds a document type declaration, which no drawing of quorvane has";
  char text[96];
  std::snprintf(text, sizeof text, "is no well-formed XML (line %u: XmlLite error 0x%08lX)", line,
                static_cast<unsigned long>(hr));
  return text;
}

// A PNG of at most maxSide a side, as 0x00BBGGRR pixels.
bool DecodePngWithWic(const unsigned char* data, std::size_t size, int maxSide, int* width, int* height,
                      std::vector<COLORREF>* pixels) {
  using CoInit = HRESULT WINAPI(LPVOID, DWORD);
  using CoCreate = HRESULT WINAPI(REFCLSID, LPUNKNOWN, DWORD, REFIID, LPVOID*);
  using Convert = HRESULT WINAPI(REFWICPixelFormatGUID, IWICBitmapSource*, IWICBitmapSource**);
  static CoInit* const coInit = Function<CoInit>("ole32.dll", "CoInitializeEx");
  static CoCreate* const coCreate = Function<CoCreate>("ole32.dll", "CoCreateInstance");
  static Convert* const convert = Function<Convert>("windowscodecs.dll", "WICConvertBitmapSource");
  // The stream takes its length as a 32-bit DWORD, so a larger size is refused before the cast
  // could shorten it.
  if (coInit == nullptr || coCreate == nullptr || convert == nullptr || size > 0xFFFFFFFFu) return false;
  coInit(nullptr, COINIT_APARTMENTTHREADED);  // already initialised is no failure
  CComRef<IWICImagingFactory> factory;
  if (FAILED(coCreate(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, __uuidof(IWICImagingFactory),
                      reinterpret_cast<void**>(&factory)))) {
    return false;
  }
  // The stream reads the caller's bytes in place, so data has to stay valid until CopyPixels below
  // has decoded them.
  CComRef<IWICStream> stream;
  CComRef<IWICBitmapDecoder> decoder;
  CComRef<IWICBitmapFrameDecode> frame;
  CComRef<IWICBitmapSource> bgr;
  UINT cx = 0, cy = 0;
  // Each step uses what the one before it produced, and the chain stops at the first failure. The
  // sides are checked before any pixel memory is reserved, so a small file that declares a huge
  // picture costs nothing.
  if (FAILED(factory->CreateStream(&stream)) ||
      FAILED(stream->InitializeFromMemory(const_cast<BYTE*>(data), static_cast<DWORD>(size))) ||
      FAILED(factory->CreateDecoderFromStream(stream.get(), &GUID_ContainerFormatPng, WICDecodeMetadataCacheOnDemand,
                                              &decoder)) ||
      FAILED(decoder->GetFrame(0, &frame)) || FAILED(frame->GetSize(&cx, &cy)) || cx == 0 || cy == 0 ||
      cx > static_cast<UINT>(maxSide) || cy > static_cast<UINT>(maxSide) ||
      FAILED(convert(GUID_WICPixelFormat32bppBGR, frame.get(), &bgr))) {
    return false;
  }
  // Four bytes a pixel and rows without padding: 100 by 50 pixels take 20000 bytes at a stride of
  // 400. The cast comes first so that the product is formed in size_t.
  std::vector<unsigned char> bytes(static_cast<std::size_t>(cx) * cy * 4);
  if (FAILED(bgr->CopyPixels(nullptr, cx * 4, static_cast<UINT>(bytes.size()), bytes.data()))) return false;
  // The caller's outputs are touched from here on only, after the last step that can return false.
  pixels->resize(static_cast<std::size_t>(cx) * cy);
  // The source order is blue, green, red, unused: bytes 10, 20, 30, 0 become red 30, green 20,
  // blue 10, that is 0x000A141E.
  for (std::size_t i = 0; i < pixels->size(); ++i) {
    (*pixels)[i] = Rgb(bytes[4 * i + 2], bytes[4 * i + 1], bytes[4 * i]);
  }
  *width = static_cast<int>(cx);
  *height = static_cast<int>(cy);
  return true;
}

}  // namespace

// Lists the elements in document order, each with its depth (the root has 1), attributes and own
// text. On failure the list is empty and the problem says why.
bool ReadXmlWithXmlLite(std::string_view text, const XmlLimits& limits, std::vector<XmlElement>* elements,
                        std::string* problem) {
  elements->clear();
  problem->clear();
  using MakeReader = HRESULT WINAPI(REFIID, void**, IMalloc*);
  static MakeReader* const make = Function<MakeReader>("xmllite.dll", "CreateXmlReader");
  if (make == nullptr) {
    *problem = "cannot be read: the system has no XmlLite (xmllite.dll)";
    return false;
  }
  CComRef<IXmlReader> reader;
  // Owns the stream assigned through its slot below, and releases it on every return.
  CComRef<IStream> input;
  *(&input) = MemoryStream(text.data(), text.size());
  if (input.get() == nullptr || FAILED(make(__uuidof(IXmlReader), reinterpret_cast<void**>(&reader), nullptr))) {
    *problem = "cannot be read: no memory for the XML reader";
    return false;
  }
  // No document type: no entity of any kind is declared, expanded or fetched.
  reader->SetProperty(XmlReaderProperty_DtdProcessing, DtdProcessing_Prohibit);
  reader->SetProperty(XmlReaderProperty_XmlResolver, 0);
  // One level above the limit, so that an element one too deep still reaches the loop's own check,
  // which names the limit.
  reader->SetProperty(XmlReaderProperty_MaxElementDepth, static_cast<LONG_PTR>(limits.depth) + 1);
  if (FAILED(reader->SetInput(input.get()))) {
    *problem = "cannot be read: the XML reader takes no input";
    return false;
  }
  // Indices of the elements around the current node, outermost first. Indices stay right when the
  // list grows and moves its elements; pointers would not.
  std::vector<std::size_t> open;
  XmlNodeType type = XmlNodeType_None;
  HRESULT hr = S_OK;
  // Read gives S_OK for each node, S_FALSE at the end and a failure code for bad XML. A break
  // inside leaves S_OK, so the problem set there is not replaced below.
  while ((hr = reader->Read(&type)) == S_OK) {
    UINT depth = 0;
    reader->GetDepth(&depth);
    if (type == XmlNodeType_Element) {
      if (depth + 1 > static_cast<UINT>(limits.depth)) {
        *problem = "nests its elements deeper than " + std::to_string(limits.depth);
        break;
      }
      if (elements->size() >= limits.elements) {
        *problem = "holds more than " + std::to_string(limits.elements) + " elements";
        break;
      }
      XmlElement e;
      const WCHAR* name = nullptr;
      UINT length = 0;
      reader->GetQualifiedName(&name, &length);
      e.name = Utf8(name, length);
      e.depth = static_cast<int>(depth) + 1;
      // Asked before the attributes are visited: afterwards the reader stands on an attribute, and
      // the answer would no longer be about the element.
      const bool empty = reader->IsEmptyElement() != FALSE;
      for (HRESULT at = reader->MoveToFirstAttribute(); at == S_OK; at = reader->MoveToNextAttribute()) {
        const WCHAR* value = nullptr;
        UINT valueLength = 0;
        reader->GetQualifiedName(&name, &length);
        reader->GetValue(&value, &valueLength);
        e.attributes.emplace_back(Utf8(name, length), Utf8(value, valueLength));
      }
      // End tags are not handled; the stack is cut back to the node's depth instead. In
      // <a><b>y</b><c/></a>, c has depth 1, so b is dropped and a stays.
      open.resize(std::min<std::size_t>(open.size(), depth));
      // The index this element gets in the next line. An empty element has no content and is not
      // entered.
      if (!empty) open.push_back(elements->size());
      elements->push_back(std::move(e));
    } else if (type == XmlNodeType_Text || type == XmlNodeType_CDATA || type == XmlNodeType_Whitespace) {
      open.resize(std::min<std::size_t>(open.size(), depth));
      // Whitespace outside the root belongs to no element.
      if (open.empty()) continue;
      const WCHAR* value = nullptr;
      UINT length = 0;
      reader->GetValue(&value, &length);
      std::string& kept = (*elements)[open.back()].text;
      // Text around child elements arrives in pieces and is joined: <a>x<b>y</b>z</a> gives a
      // "xz". The limit counts UTF-8 bytes per element: with 10 allowed and 8 kept, a piece of 5
      // adds 2. What exceeds it is dropped without a problem.
      if (kept.size() < limits.textBytes) kept += Utf8(value, length).substr(0, limits.textBytes - kept.size());
    }
  }
  if (problem->empty() && FAILED(hr)) {
    UINT line = 0;
    reader->GetLineNumber(&line);
    *problem = XmlFailure(hr, line);
  }
  if (problem->empty() && elements->empty()) *problem = "is no well-formed XML (no element found)";
  if (!problem->empty()) {
    // Elements read before the problem are not handed on.
    elements->clear();
    return false;
  }
  return true;
}

std::string ReadDrawingFile(const std::string& path, CDrawing* drawing) {
  const SettingsFileText file = ReadWholeFile(path, kDrawingFileLimit);
  // A file that could not be read ends here with its own problem, and the drawing is not touched.
  if (file.result != SettingsFileText::Result::kRead) return file.problem;
  // Whether the file was cut at the limit is passed along with the text; the two readers go in as
  // functions, so their libraries load only when called.
  return ReadDrawingText(file.text, file.cut, ReadXmlWithXmlLite, DecodePngWithWic, drawing);
}

}  // namespace qv::win32
