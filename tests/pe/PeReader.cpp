/*
 * Turns the raw bytes of a Windows executable into a PeImage and decodes the dialog, icon and
 * version data carried in its resources, without calling any Windows API. The headers are parsed
 * first, because the section table and data directories they yield are what later steps use to
 * turn an RVA into a file offset. Resource contents are copied out as byte blobs, in the form the
 * dialog, icon and version decoders take as input. Reads go through a bounds-checked reader whose
 * failure flag stays set, so a group of fields is read first and checked afterwards. A failure
 * comes back as an empty optional, with the reason in `error` where the function takes one.
 */
#include "tests/pe/PeReader.h"

#include <fstream>
#include <iterator>

namespace qv::pe {
namespace {

// Bounds-checked little-endian reads over a byte buffer. The first read past the end sets the
// failure flag; later reads return 0, so a caller checks once after a group of reads.
class Reader {
 public:
  // `begin` and `end` are absolute offsets into the buffer, and so are all positions later on.
  // `end` is cut to the buffer size, so the default means the whole buffer and an oversized
  // directory length cannot widen the window.
  explicit Reader(const Bytes& bytes, std::size_t begin = 0, std::size_t end = SIZE_MAX)
      : m_bytes(bytes), m_pos(begin), m_end(end < bytes.size() ? end : bytes.size()) {
    // The position then lies beyond the end, where `m_end - m_pos` would wrap; Uint and Take
    // therefore test the flag before they subtract.
    if (begin > m_end) m_failed = true;
  }

  // Nothing clears the flag, not even a later Seek to a valid position.
  bool Failed() const { return m_failed; }
  std::size_t Pos() const { return m_pos; }
  std::size_t End() const { return m_end; }
  // Seeking exactly to the end is allowed, as nothing has been read yet. A refused seek leaves the
  // position where it was.
  void Seek(std::size_t pos) {
    if (pos > m_end) m_failed = true;
    else m_pos = pos;
  }
  // Compares with what is left instead of adding first, so a huge `n` cannot wrap around to a
  // valid position. `m_end + 1` is simply a target that Seek refuses.
  void Skip(std::size_t n) { Seek(n > m_end - m_pos ? m_end + 1 : m_pos + n); }
  void AlignFrom(std::size_t origin, std::size_t to) {
    // With origin 0 and `to` 4, position 6 gives (4 - 2) % 4 = 2 and moves to 8. Position 8 gives
    // (4 - 0) % 4 = 0 and stays; without the outer remainder it would skip a whole unit.
    const std::size_t rel = m_pos - origin;
    Skip((to - rel % to) % to);
  }

  // `n` must be at most 8, or the shift would exceed the 64-bit result. The lowest byte comes
  // first: 4D 5A reads as 0x5A4D.
  std::uint64_t Uint(std::size_t n) {
    if (m_failed || n > m_end - m_pos) {
      m_failed = true;
      return 0;
    }
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v |= std::uint64_t{m_bytes[m_pos + i]} << (8 * i);
    m_pos += n;
    return v;
  }
  std::uint8_t U8() { return static_cast<std::uint8_t>(Uint(1)); }
  std::uint16_t U16() { return static_cast<std::uint16_t>(Uint(2)); }
  std::uint32_t U32() { return static_cast<std::uint32_t>(Uint(4)); }
  std::uint64_t U64() { return Uint(8); }

  // NUL-terminated ASCII.
  std::string CString() {
    std::string s;
    while (!m_failed) {
      const std::uint8_t c = U8();
      // A read past the end also returns 0, so only the flag tells a finished string from one cut
      // short. Callers must check Failed before they use the text.
      if (c == 0 || m_failed) break;
      s.push_back(static_cast<char>(c));
    }
    return s;
  }
  // NUL-terminated UTF-16; characters above 0x7F become '?', as only ASCII texts are compared.
  std::string WString() {
    std::string s;
    while (!m_failed) {
      // Works on 16-bit units, so a character stored as a surrogate pair becomes two '?'.
      const std::uint16_t c = U16();
      if (c == 0 || m_failed) break;
      s.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    }
    return s;
  }
  // All or nothing: when fewer than `n` bytes remain, the result is empty, the flag is set and the
  // position does not move. Taking 0 bytes is no failure, so an empty result alone proves nothing.
  Bytes Take(std::size_t n) {
    if (m_failed || n > m_end - m_pos) {
      m_failed = true;
      return {};
    }
    Bytes out(m_bytes.begin() + static_cast<std::ptrdiff_t>(m_pos),
              m_bytes.begin() + static_cast<std::ptrdiff_t>(m_pos + n));
    m_pos += n;
    return out;
  }

 private:
  // Not owned: the buffer must outlive the reader and keep its size, since `m_end` is computed
  // once.
  const Bytes& m_bytes;
  std::size_t m_pos;
  std::size_t m_end;
  bool m_failed = false;
};

// An `rva` of 0 means that the image has no such directory; the parse steps treat that as success
// with nothing to read.
struct DataDirectory {
  std::uint32_t rva = 0;
  std::uint32_t size = 0;
};

// Meant for a single Parse call, which moves the collected image out. The file bytes and the error
// string are held by reference and must outlive the parser.
class ImageParser {
 public:
  ImageParser(const Bytes& file, std::string& error) : m_file(file), m_error(error) {}

  std::optional<PeImage> Parse() {
    // ParseHeaders has to come first, as it fills the sections and `m_dirs` that the others depend
    // on. The chain stops at the first failure, so the error describes that one. Ordinary imports
    // precede delay-loaded ones in the result because of this order.
    if (!ParseHeaders() || !ParseResources() || !ParseExports() || !ParseImports() ||
        !ParseDelayImports()) {
      return std::nullopt;
    }
    return std::move(m_image);
  }

 private:
  // Returns false so that a parse step can record its reason and stop in one statement.
  bool Fail(const std::string& what) {
    m_error = what;
    return false;
  }

  // File offset of an RVA, when it lies in a section's raw data.
  std::optional<std::size_t> Offset(std::uint32_t rva) const {
    for (const Section& s : m_image.sections) {
      // The raw size is the limit because the rest of a section exists only in memory. With
      // virtual address 0x1000, raw size 0x200 and raw offset 0x400, RVA 0x1010 maps to 0x410,
      // while 0x1200 has no place in the file.
      const std::uint32_t span = s.rawSize;
      // The first comparison keeps the unsigned subtraction in the second from wrapping.
      if (rva >= s.virtualAddress && rva - s.virtualAddress < span) {
        return std::size_t{s.rawOffset} + (rva - s.virtualAddress);
      }
    }
    return std::nullopt;
  }

  // Gives nothing both when the RVA has no file offset and when no NUL follows before the end of
  // the file.
  std::optional<std::string> CStringAt(std::uint32_t rva) const {
    const auto off = Offset(rva);
    if (!off) return std::nullopt;
    Reader r(m_file, *off);
    std::string s = r.CString();
    if (r.Failed()) return std::nullopt;
    return s;
  }

  bool ParseHeaders() {
    Reader r(m_file);
    if (r.U16() != 0x5A4D) return Fail("no MZ signature");
    // The DOS header keeps the file offset of the PE signature here.
    r.Seek(0x3C);
    const std::uint32_t peOffset = r.U32();
    r.Seek(peOffset);
    // A failed seek or read yields 0, which does not match the signature either, so a bad offset
    // ends here too.
    if (r.U32() != 0x00004550 || r.Failed()) return Fail("no PE signature");
    m_image.machine = r.U16();
    const std::uint16_t sectionCount = r.U16();
    r.Skip(12);  // time stamp, symbol table, symbol count
    const std::uint16_t optionalSize = r.U16();
    m_image.characteristics = r.U16();
    const std::size_t optionalStart = r.Pos();
    const std::uint16_t magic = r.U16();
    // 0x10B marks the 32-bit layout (PE32), 0x20B the 64-bit one (PE32+).
    if (magic != 0x10B && magic != 0x20B) return Fail("unknown optional header magic");
    m_image.is64 = magic == 0x20B;
    // DllCharacteristics sits at the same offset in both layouts.
    r.Seek(optionalStart + 70);
    m_image.dllCharacteristics = r.U16();
    // Position of the directory count. The 64-bit layout widens five fields by 4 bytes (image
    // base, stack and heap sizes) and drops one 4-byte field, hence 92 + 20 - 4 = 108.
    r.Seek(optionalStart + (m_image.is64 ? 108 : 92));
    const std::uint32_t dirCount = r.U32();
    // `m_dirs` has 16 slots, so a larger count in the file must not be followed. Slots that the
    // file does not supply stay zero and count as absent.
    for (std::uint32_t i = 0; i < dirCount && i < 16; ++i) {
      m_dirs[i].rva = r.U32();
      m_dirs[i].size = r.U32();
    }
    // The directories must also fit the declared header size: in the 64-bit layout 16 of them end
    // at 108 + 4 + 16 * 8 = 240.
    if (r.Failed() || r.Pos() > optionalStart + optionalSize) return Fail("truncated headers");
    // The section table starts after the declared size, not after the last directory read, so
    // extra bytes in the optional header do no harm.
    r.Seek(optionalStart + optionalSize);
    for (std::uint16_t i = 0; i < sectionCount; ++i) {
      Section s;
      // A name of the full eight characters has no NUL, so CString would run on into the next
      // field.
      const Bytes name = r.Take(8);
      for (std::uint8_t c : name) {
        if (c == 0) break;
        s.name.push_back(static_cast<char>(c));
      }
      s.virtualSize = r.U32();
      s.virtualAddress = r.U32();
      s.rawSize = r.U32();
      s.rawOffset = r.U32();
      r.Skip(12);  // relocations, line numbers and their counts
      s.characteristics = r.U32();
      if (r.Failed()) return Fail("truncated section table");
      // Widened before the addition, as two 32-bit values could wrap. Offset relies on this check:
      // what it returns lies inside the file because every stored section does.
      if (std::size_t{s.rawOffset} + s.rawSize > m_file.size()) {
        return Fail("section " + s.name + " runs past the end of the file");
      }
      m_image.sections.push_back(s);
    }
    return true;
  }

  ResourceKey KeyOf(std::uint32_t nameField, std::size_t rsrcStart, std::size_t rsrcEnd,
                    bool& ok) const {
    ResourceKey key;
    // The top bit selects the form: 0x00000010 is the id 16, while 0x80000120 is a name stored
    // 0x120 bytes after the start of the resource directory.
    if ((nameField & 0x80000000u) == 0) {
      key.id = static_cast<std::uint16_t>(nameField);
      return key;
    }
    key.isName = true;
    Reader r(m_file, rsrcStart + (nameField & 0x7FFFFFFFu), rsrcEnd);
    // Resource names carry a length and no NUL, so WString cannot read them.
    const std::uint16_t length = r.U16();
    for (std::uint16_t i = 0; i < length; ++i) {
      const std::uint16_t c = r.U16();
      key.name.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    }
    // Only ever lowers `ok`; the caller has to set it to true beforehand.
    ok = ok && !r.Failed();
    return key;
  }

  // Walks type, name and language levels; the tree is not deeper than that.
  bool WalkResources(std::size_t rsrcStart, std::size_t rsrcEnd, std::uint32_t dirOffset,
                     int level, Resource path) {
    // This limit also ends the recursion when a directory entry points back to its own directory
    // or to one above it.
    if (level > 2) return Fail("resource tree deeper than three levels");
    Reader r(m_file, rsrcStart + dirOffset, rsrcEnd);
    r.Skip(12);  // characteristics, time stamp, version
    // Named entries and id entries have separate counts but follow each other in one array, so a
    // single loop covers both.
    const std::uint32_t count = std::uint32_t{r.U16()} + r.U16();
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint32_t nameField = r.U32();
      const std::uint32_t target = r.U32();
      if (r.Failed()) return Fail("truncated resource directory");
      bool ok = true;
      const ResourceKey key = KeyOf(nameField, rsrcStart, rsrcEnd, ok);
      if (!ok) return Fail("truncated resource name");
      // A fresh copy per entry keeps the keys of one branch from leaking into its siblings.
      Resource next = path;
      if (level == 0) next.type = key;
      else if (level == 1) next.name = key;
      else next.language = key.id;
      // With the top bit set, the low 31 bits locate a subdirectory; otherwise the value locates a
      // data entry. Both offsets count from the start of the resource directory.
      if (target & 0x80000000u) {
        if (!WalkResources(rsrcStart, rsrcEnd, target & 0x7FFFFFFFu, level + 1, next)) {
          return false;
        }
        continue;
      }
      // Ensures that a stored resource has had its type, name and language levels all read.
      if (level != 2) return Fail("resource leaf above the language level");
      Reader leaf(m_file, rsrcStart + target, rsrcEnd);
      const std::uint32_t dataRva = leaf.U32();
      const std::uint32_t size = leaf.U32();
      if (leaf.Failed()) return Fail("truncated resource data entry");
      // Unlike the offsets inside the tree, this is an RVA of the image and needs the section
      // table. The data may lie outside the resource directory, so the reader below is bounded by
      // the file alone.
      const auto off = Offset(dataRva);
      if (!off) return Fail("resource data outside every section");
      Reader data(m_file, *off);
      next.data = data.Take(size);
      if (data.Failed()) return Fail("resource data runs past the end of the file");
      m_image.resources.push_back(std::move(next));
    }
    return true;
  }

  bool ParseResources() {
    const DataDirectory dir = m_dirs[2];
    if (dir.rva == 0) return true;
    const auto start = Offset(dir.rva);
    if (!start) return Fail("resource directory outside every section");
    return WalkResources(*start, *start + dir.size, 0, 0, Resource{});
  }

  bool ParseExports() {
    const DataDirectory dir = m_dirs[0];
    if (dir.rva == 0) return true;
    const auto start = Offset(dir.rva);
    if (!start) return Fail("export directory outside every section");
    Reader r(m_file, *start);
    r.Skip(12);
    const std::uint32_t nameRva = r.U32();
    r.Skip(4);  // ordinal base
    // Kept apart from the name count, since functions exported only by ordinal have no name.
    m_image.exportFunctionCount = r.U32();
    const std::uint32_t nameCount = r.U32();
    r.Skip(4);  // function addresses
    const std::uint32_t namesRva = r.U32();
    if (r.Failed()) return Fail("truncated export directory");
    const auto dllName = CStringAt(nameRva);
    if (!dllName) return Fail("export name outside every section");
    m_image.exportDllName = *dllName;
    const auto names = Offset(namesRva);
    // Without names the table may be missing; the loop below, which dereferences `names`, then
    // does not run.
    if (nameCount != 0 && !names) return Fail("export name table outside every section");
    for (std::uint32_t i = 0; i < nameCount; ++i) {
      Reader n(m_file, *names + std::size_t{i} * 4);
      const auto name = CStringAt(n.U32());
      if (n.Failed() || !name) return Fail("bad export name");
      m_image.exportNames.push_back(*name);
    }
    return true;
  }

  // Reads a thunk list (import lookup table) into `module`.
  bool ReadThunks(std::uint32_t rva, ImportedModule& module) {
    const auto start = Offset(rva);
    if (!start) return Fail("import lookup table outside every section");
    const std::size_t width = m_image.is64 ? 8 : 4;
    // The top bit of an entry, at the width of the image, marks an import by ordinal.
    const std::uint64_t ordinalFlag = m_image.is64 ? (std::uint64_t{1} << 63) : 0x80000000u;
    Reader r(m_file, *start);
    for (;;) {
      const std::uint64_t thunk = r.Uint(width);
      if (r.Failed()) return Fail("truncated import lookup table");
      // A zero entry ends the list and is the only way to succeed; reaching the end of the file
      // first is an error.
      if (thunk == 0) return true;
      if (thunk & ordinalFlag) {
        // The ordinal is the low 16 bits: 0x8000000000000011 gives 17.
        module.ordinals.push_back(static_cast<std::uint16_t>(thunk));
        continue;
      }
      // Hint, then the name.
      const auto name = CStringAt(static_cast<std::uint32_t>(thunk) + 2);
      if (!name) return Fail("bad import name");
      module.names.push_back(*name);
    }
  }

  bool ParseImports() {
    const DataDirectory dir = m_dirs[1];
    if (dir.rva == 0) return true;
    const auto start = Offset(dir.rva);
    if (!start) return Fail("import directory outside every section");
    // Descriptors are 20 bytes long and run until an empty one; the size in the directory is not
    // consulted.
    for (std::size_t at = *start;; at += 20) {
      Reader r(m_file, at);
      const std::uint32_t lookupRva = r.U32();
      r.Skip(8);
      const std::uint32_t nameRva = r.U32();
      const std::uint32_t addressRva = r.U32();
      if (r.Failed()) return Fail("truncated import directory");
      if (lookupRva == 0 && nameRva == 0 && addressRva == 0) return true;
      ImportedModule module;
      const auto name = CStringAt(nameRva);
      if (!name) return Fail("bad imported module name");
      module.dll = *name;
      // A file may leave the lookup table out. The address table then serves, as on disk it holds
      // the same kind of entries until a loader replaces them with addresses.
      if (!ReadThunks(lookupRva != 0 ? lookupRva : addressRva, module)) return false;
      m_image.imports.push_back(std::move(module));
    }
  }

  bool ParseDelayImports() {
    const DataDirectory dir = m_dirs[13];
    if (dir.rva == 0) return true;
    const auto start = Offset(dir.rva);
    if (!start) return Fail("delay-load directory outside every section");
    // These descriptors take 32 bytes, and a zero name RVA alone ends the list. The modules join
    // the ordinary imports in one vector, told apart by `delayLoaded`.
    for (std::size_t at = *start;; at += 32) {
      Reader r(m_file, at);
      r.Skip(4);  // attributes: the MinGW and MSVC linkers both write RVAs
      const std::uint32_t nameRva = r.U32();
      r.Skip(8);  // module handle, address table
      const std::uint32_t lookupRva = r.U32();
      if (r.Failed()) return Fail("truncated delay-load directory");
      if (nameRva == 0) return true;
      ImportedModule module;
      module.delayLoaded = true;
      const auto name = CStringAt(nameRva);
      if (!name) return Fail("bad delay-loaded module name");
      module.dll = *name;
      if (!ReadThunks(lookupRva, module)) return false;
      m_image.imports.push_back(std::move(module));
    }
  }

  const Bytes& m_file;
  std::string& m_error;
  PeImage m_image;
  DataDirectory m_dirs[16];
};

// One node of a version resource: wLength, wValueLength, wType, szKey, value, children.
struct VersionNode {
  // All positions in a node are absolute offsets into the resource data, and `end` is exclusive.
  std::size_t start = 0;
  std::size_t end = 0;
  // Kept as stored. It is used as a byte count for the fixed part and for the values under
  // VarFileInfo; string values are delimited by their NUL and the node's end instead.
  std::uint16_t valueLength = 0;
  std::uint16_t type = 0;
  std::string key;
  std::size_t valueStart = 0;
};

std::optional<VersionNode> ReadVersionNode(const Bytes& data, std::size_t at, std::size_t limit) {
  Reader r(data, at, limit);
  VersionNode node;
  node.start = at;
  const std::uint16_t length = r.U16();
  node.valueLength = r.U16();
  node.type = r.U16();
  node.key = r.WString();
  // Padding is counted from the start of the resource data. For the root, 6 header bytes plus 32
  // for "VS_VERSION_INFO" and its NUL make 38, so the value starts at 40.
  r.AlignFrom(0, 4);
  node.valueStart = r.Pos();
  node.end = at + length;
  // A length under 6 would not even cover the three header words. An accepted node ends after it
  // starts and within its parent, so ForEachChild moves forward with each child.
  if (r.Failed() || length < 6 || node.end > limit || node.valueStart > node.end) {
    return std::nullopt;
  }
  return node;
}

// The children of a node start after its value, at the next 4-byte boundary.
template <typename Visit>
bool ForEachChild(const Bytes& data, const VersionNode& parent, std::size_t valueBytes,
                  Visit visit) {
  std::size_t at = parent.valueStart + valueBytes;
  for (;;) {
    at = (at + 3) & ~std::size_t{3};
    // Rounding up can pass the parent's end by at most 3: an end of 62 gives 64, which is fine. A
    // larger overshoot means that the value itself did not fit in the parent.
    if (at >= parent.end) return at <= parent.end + 3;
    const auto child = ReadVersionNode(data, at, parent.end);
    // A visitor that returns false stops the walk and makes the whole result false, through nested
    // walks as well.
    if (!child || !visit(*child)) return false;
    // Goes by the child's stated length, however much of it the visitor has read.
    at = child->end;
  }
}

// The header that .ico files and group icon resources share; gives the entry count.
std::optional<std::uint16_t> ReadIconDir(Reader& r) {
  const std::uint16_t reserved = r.U16();
  const std::uint16_t type = r.U16();
  const std::uint16_t count = r.U16();
  // Type 1 is an icon; cursors use 2 and are refused. On success the reader stands at the first
  // directory entry.
  if (r.Failed() || reserved != 0 || type != 1) return std::nullopt;
  return count;
}

// Icon directories store 256 as 0.
std::uint32_t IconSide(std::uint8_t stored) { return stored == 0 ? 256 : stored; }

}  // namespace

// A `language` of 0xFFFF accepts any language and returns the first match in file order. Resources
// whose type or name is a string never match. The pointer refers into `resources`, so it lasts
// only while the image lives and that vector stays unchanged.
const Resource* PeImage::FindResource(std::uint16_t type, std::uint16_t id,
                                      std::uint16_t language) const {
  for (const Resource& res : resources) {
    if (!res.type.isName && res.type.id == type && !res.name.isName && res.name.id == id &&
        (language == 0xFFFF || res.language == language)) {
      return &res;
    }
  }
  return nullptr;
}

// The pointers refer into `resources` and share its lifetime; do not call this on a temporary
// image.
std::vector<const Resource*> PeImage::ResourcesOfType(std::uint16_t type) const {
  std::vector<const Resource*> out;
  for (const Resource& res : resources) {
    if (!res.type.isName && res.type.id == type) out.push_back(&res);
  }
  return out;
}

std::optional<PeImage> ParsePe(const Bytes& file, std::string& error) {
  return ImageParser(file, error).Parse();
}

std::optional<Bytes> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // Only a failed open gives nothing. An empty file gives an empty buffer, which ParsePe then
  // rejects for its missing MZ signature.
  if (!in) return std::nullopt;
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::optional<PeImage> LoadPe(const std::string& path, std::string& error) {
  const auto bytes = ReadFileBytes(path);
  if (!bytes) {
    error = "cannot read " + path;
    return std::nullopt;
  }
  return ParsePe(*bytes, error);
}

std::optional<DialogTemplateEx> DecodeDialogEx(const Bytes& data, std::string& error) {
  Reader r(data);
  DialogTemplateEx d;
  d.dlgVer = r.U16();
  d.signature = r.U16();
  // This pair of values sets the extended template apart from the older DLGTEMPLATE, whose fields
  // are laid out differently.
  if (d.dlgVer != 1 || d.signature != 0xFFFF) {
    error = "not a DLGTEMPLATEEX";
    return std::nullopt;
  }
  d.helpId = r.U32();
  d.exStyle = r.U32();
  d.style = r.U32();
  d.itemCount = r.U16();
  // Coordinates are signed, so a stored 0xFFFF becomes -1.
  d.x = static_cast<std::int16_t>(r.U16());
  d.y = static_cast<std::int16_t>(r.U16());
  d.cx = static_cast<std::int16_t>(r.U16());
  d.cy = static_cast<std::int16_t>(r.U16());
  // Menu and class: 0x0000 (none), 0xFFFF plus an ordinal, or a UTF-16 string.
  for (ResourceKey* key : {&d.menu, &d.windowClass}) {
    const std::size_t at = r.Pos();
    const std::uint16_t first = r.U16();
    if (first == 0xFFFF) {
      key->id = r.U16();
    } else if (first != 0) {
      // The unit just read is already the first character of the string, so the reader goes back
      // before reading the whole text.
      r.Seek(at);
      key->isName = true;
      key->name = r.WString();
    }
  }
  d.title = r.WString();
  constexpr std::uint32_t kDsSetFont = 0x40;
  d.hasFont = (d.style & kDsSetFont) != 0;
  // The font fields are present only when the style has this bit. Reading them regardless would
  // consume bytes that belong to the dialog items.
  if (d.hasFont) {
    d.pointSize = r.U16();
    d.weight = r.U16();
    d.italic = r.U8();
    d.charset = r.U8();
    d.typeface = r.WString();
  }
  // Counts the bytes up to the end of the last header field, before any padding ahead of the first
  // item. The items themselves are not decoded.
  d.headerSize = r.Pos();
  if (r.Failed()) {
    error = "truncated dialog template";
    return std::nullopt;
  }
  return d;
}

std::optional<std::vector<GroupIconEntry>> DecodeGroupIcon(const Bytes& data, std::string& error) {
  Reader r(data);
  const auto count = ReadIconDir(r);
  if (!count) {
    error = "not a group icon";
    return std::nullopt;
  }
  std::vector<GroupIconEntry> entries;
  for (std::uint16_t i = 0; i < *count; ++i) {
    GroupIconEntry e;
    e.width = IconSide(r.U8());
    e.height = IconSide(r.U8());
    e.colorCount = r.U8();
    r.Skip(1);
    e.planes = r.U16();
    e.bitCount = r.U16();
    e.bytesInRes = r.U32();
    e.iconId = r.U16();
    entries.push_back(e);
  }
  // The entries must fill the data exactly: three of them need 6 + 3 * 14 = 48 bytes, and trailing
  // bytes are refused as well.
  if (r.Failed() || r.Pos() != data.size()) {
    error = "group icon size does not match its entry count";
    return std::nullopt;
  }
  return entries;
}

std::optional<std::vector<IcoImage>> DecodeIcoFile(const Bytes& file, std::string& error) {
  Reader r(file);
  const auto count = ReadIconDir(r);
  if (!count) {
    error = "not an .ico file";
    return std::nullopt;
  }
  std::vector<IcoImage> images;
  for (std::uint16_t i = 0; i < *count; ++i) {
    IcoImage image;
    image.width = IconSide(r.U8());
    image.height = IconSide(r.U8());
    r.Skip(4);  // colour count, reserved, planes
    image.bitCount = r.U16();
    const std::uint32_t size = r.U32();
    const std::uint32_t offset = r.U32();
    // Entries here end with a file offset where group icons have a resource id. A second reader
    // fetches the image so that `r` stays in the directory for the next entry.
    Reader body(file, offset);
    image.data = body.Take(size);
    if (r.Failed() || body.Failed()) {
      error = "truncated .ico file";
      return std::nullopt;
    }
    images.push_back(std::move(image));
  }
  return images;
}

std::optional<IconImageHeader> DecodeIconImageHeader(const Bytes& data, std::string& error) {
  Reader r(data);
  const std::uint32_t headerSize = r.U32();
  IconImageHeader h;
  h.width = static_cast<std::int32_t>(r.U32());
  // Passed on as stored. In an icon image this height counts the colour rows and the mask rows
  // together, so a 32 by 32 icon says 64.
  h.height = static_cast<std::int32_t>(r.U32());
  r.Skip(2);  // planes
  h.bitCount = r.U16();
  // An image stored as PNG starts with its own signature instead of the size 40 and is therefore
  // refused.
  if (r.Failed() || headerSize != 40) {
    error = "icon image without a BITMAPINFOHEADER";
    return std::nullopt;
  }
  return h;
}

std::optional<VersionInfo> DecodeVersionInfo(const Bytes& data, std::string& error) {
  const auto root = ReadVersionNode(data, 0, data.size());
  // The fixed part is 13 fields of 4 bytes, 52 in all; the walk over the children below skips the
  // same number.
  if (!root || root->key != "VS_VERSION_INFO" || root->valueLength != 52) {
    error = "not a VS_VERSIONINFO with a fixed part";
    return std::nullopt;
  }
  VersionInfo info;
  info.key = root->key;
  Reader f(data, root->valueStart, root->end);
  FixedFileInfo& x = info.fixed;
  // The order of this list is the order of the fields in the data; changing it would put values in
  // the wrong members.
  for (std::uint32_t* field :
       {&x.signature, &x.strucVersion, &x.fileVersionMS, &x.fileVersionLS, &x.productVersionMS,
        &x.productVersionLS, &x.fileFlagsMask, &x.fileFlags, &x.fileOS, &x.fileType,
        &x.fileSubtype, &x.fileDateMS, &x.fileDateLS}) {
    *field = f.U32();
  }
  if (f.Failed()) {
    error = "truncated fixed file info";
    return std::nullopt;
  }

  const auto readText = [&](const VersionNode& n, std::string& out) {
    Reader t(data, n.valueStart, n.end);
    out.clear();
    // The value runs to its NUL; what follows up to the node's end may only be padding.
    while (t.Pos() < t.End()) {
      const std::uint16_t c = t.U16();
      if (c == 0) break;
      out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    }
    while (t.Pos() < t.End()) {
      if (t.U8() != 0) return false;
    }
    return !t.Failed();
  };

  const bool ok = ForEachChild(data, *root, 52, [&](const VersionNode& block) {
    if (block.key == "StringFileInfo") {
      // The string block and its tables have no value of their own, so their children start right
      // after the padded key.
      return ForEachChild(data, block, 0, [&](const VersionNode& table) {
        VersionStringTable st;
        st.key = table.key;
        const bool tableOk = ForEachChild(data, table, 0, [&](const VersionNode& str) {
          VersionString s;
          s.key = str.key;
          if (!readText(str, s.value)) return false;
          st.strings.push_back(s);
          return true;
        });
        // Added even when the table is malformed, which does no harm: the false result makes the
        // function drop `info` altogether.
        info.stringTables.push_back(std::move(st));
        return tableOk;
      });
    }
    if (block.key == "VarFileInfo") {
      return ForEachChild(data, block, 0, [&](const VersionNode& var) {
        Reader v(data, var.valueStart, var.end);
        // Only whole words are read, and they are stored flat: the bytes 09 04 B0 04 add 0x0409
        // and then 0x04B0. Values under other keys are read too, so a length that exceeds the node
        // fails for them as well.
        for (std::size_t i = 0; i + 2 <= var.valueLength; i += 2) {
          const std::uint16_t word = v.U16();
          if (var.key == "Translation") info.translations.push_back(word);
        }
        return !v.Failed();
      });
    }
    return true;  // a block of another kind is not ours to judge
  });
  if (!ok) {
    error = "malformed version resource tree";
    return std::nullopt;
  }
  return info;
}

}  // namespace qv::pe
