// A small reader of PE images (the Windows .exe/.dll format), enough to check what the cross build
// put into quorvane.exe and QuorvaneDll.dll: headers, sections, resources, exports and imports.
// Every read is bounds-checked; a malformed file gives an error text, never a crash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qv::pe {

using Bytes = std::vector<std::uint8_t>;

// Header values.
constexpr std::uint16_t kDllCharHighEntropyVa = 0x0020;
constexpr std::uint16_t kDllCharDynamicBase = 0x0040;
constexpr std::uint16_t kDllCharNxCompat = 0x0100;
constexpr std::uint32_t kScnMemShared = 0x10000000;

// Resource types.
constexpr std::uint16_t kRtIcon = 3;
constexpr std::uint16_t kRtDialog = 5;
constexpr std::uint16_t kRtGroupIcon = 14;
constexpr std::uint16_t kRtVersion = 16;
constexpr std::uint16_t kRtManifest = 24;

struct Section {
  std::string name;
  std::uint32_t virtualAddress = 0;
  std::uint32_t virtualSize = 0;
  std::uint32_t rawOffset = 0;
  std::uint32_t rawSize = 0;
  std::uint32_t characteristics = 0;
};

// A resource directory entry's identity: a number, or a name (ASCII-narrowed UTF-16).
struct ResourceKey {
  bool isName = false;
  std::uint16_t id = 0;
  std::string name;
  friend bool operator==(const ResourceKey&, const ResourceKey&) = default;
};

struct Resource {
  ResourceKey type;
  ResourceKey name;
  std::uint16_t language = 0;
  Bytes data;
};

struct ImportedModule {
  std::string dll;
  std::vector<std::string> names;      // functions imported by name
  std::vector<std::uint16_t> ordinals; // functions imported by ordinal only
  bool delayLoaded = false;
};

struct PeImage {
  bool is64 = false;
  std::uint16_t machine = 0;
  std::uint16_t characteristics = 0;
  std::uint16_t dllCharacteristics = 0;
  std::vector<Section> sections;
  std::vector<Resource> resources;
  std::string exportDllName;
  std::uint32_t exportFunctionCount = 0;
  std::vector<std::string> exportNames;
  std::vector<ImportedModule> imports;  // the import table, then the delay-load table

  // The resource with this numeric type and id, in any language when `language` is 0xFFFF.
  const Resource* FindResource(std::uint16_t type, std::uint16_t id,
                               std::uint16_t language = 0xFFFF) const;
  std::vector<const Resource*> ResourcesOfType(std::uint16_t type) const;
};

// Parses an image held in memory. On failure returns nothing and sets `error`.
std::optional<PeImage> ParsePe(const Bytes& file, std::string& error);
std::optional<PeImage> LoadPe(const std::string& path, std::string& error);
std::optional<Bytes> ReadFileBytes(const std::string& path);

// ---- decoders of resource formats ----

// DLGTEMPLATEEX header, up to and including the font (dialogs with DS_SETFONT).
struct DialogTemplateEx {
  std::uint16_t dlgVer = 0;
  std::uint16_t signature = 0;
  std::uint32_t helpId = 0;
  std::uint32_t exStyle = 0;
  std::uint32_t style = 0;
  std::uint16_t itemCount = 0;
  std::int16_t x = 0, y = 0, cx = 0, cy = 0;
  ResourceKey menu;         // id 0 and no name: none
  ResourceKey windowClass;  // id 0 and no name: the default dialog class
  std::string title;
  bool hasFont = false;
  std::uint16_t pointSize = 0;
  std::uint16_t weight = 0;
  std::uint8_t italic = 0;
  std::uint8_t charset = 0;
  std::string typeface;
  std::size_t headerSize = 0;  // bytes consumed up to the end of the typeface
};
std::optional<DialogTemplateEx> DecodeDialogEx(const Bytes& data, std::string& error);

// GRPICONDIRENTRY of a group icon resource.
struct GroupIconEntry {
  std::uint32_t width = 0;  // 0 in the file means 256
  std::uint32_t height = 0;
  std::uint8_t colorCount = 0;
  std::uint16_t planes = 0;
  std::uint16_t bitCount = 0;
  std::uint32_t bytesInRes = 0;
  std::uint16_t iconId = 0;
};
std::optional<std::vector<GroupIconEntry>> DecodeGroupIcon(const Bytes& data, std::string& error);

// One image of an .ico file with its directory entry.
struct IcoImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint16_t bitCount = 0;
  Bytes data;
};
std::optional<std::vector<IcoImage>> DecodeIcoFile(const Bytes& file, std::string& error);

// The leading BITMAPINFOHEADER of an RT_ICON image.
struct IconImageHeader {
  std::int32_t width = 0;
  std::int32_t height = 0;  // twice the icon height: colour rows and mask rows
  std::uint16_t bitCount = 0;
};
std::optional<IconImageHeader> DecodeIconImageHeader(const Bytes& data, std::string& error);

// VS_VERSIONINFO.
struct FixedFileInfo {
  std::uint32_t signature = 0;
  std::uint32_t strucVersion = 0;
  std::uint32_t fileVersionMS = 0, fileVersionLS = 0;
  std::uint32_t productVersionMS = 0, productVersionLS = 0;
  std::uint32_t fileFlagsMask = 0, fileFlags = 0;
  std::uint32_t fileOS = 0, fileType = 0, fileSubtype = 0;
  std::uint32_t fileDateMS = 0, fileDateLS = 0;
};
struct VersionString {
  std::string key;
  std::string value;
  friend bool operator==(const VersionString&, const VersionString&) = default;
};
struct VersionStringTable {
  std::string key;  // language and code page, e.g. "040904B0"
  std::vector<VersionString> strings;
};
struct VersionInfo {
  std::string key;  // "VS_VERSION_INFO"
  FixedFileInfo fixed;
  std::vector<VersionStringTable> stringTables;
  std::vector<std::uint16_t> translations;  // pairs of language, code page
};
std::optional<VersionInfo> DecodeVersionInfo(const Bytes& data, std::string& error);

}  // namespace qv::pe
