// Reads the cross-built quorvane.exe and QuorvaneDll.dll and checks what the build put into them:
// the program's resources, the hardening flags, the library's exports and the program's imports.
// The folder of the two files comes from the environment variable QV_WIN_BIN_DIR or, failing
// that, from the CMake cache variable of the same name; with neither the tests are skipped.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "tests/pe/PeReader.h"

namespace qv::pe {
namespace {

constexpr std::uint16_t kEnUs = 1033;

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::string ConfiguredBinDir() {
  if (const char* env = std::getenv("QV_WIN_BIN_DIR"); env != nullptr && *env != '\0') return env;
  return QV_WIN_BIN_DIR_DEFAULT;
}

struct LoadedImage {
  std::optional<PeImage> image;
  std::string error;
};

class WindowsBinaries : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_binDir = ConfiguredBinDir();
    if (s_binDir.empty()) return;
    s_exe.image = LoadPe(s_binDir + "/quorvane.exe", s_exe.error);
    s_dll.image = LoadPe(s_binDir + "/QuorvaneDll.dll", s_dll.error);
  }

  void SetUp() override {
    if (s_binDir.empty()) {
      GTEST_SKIP() << "no Windows build to inspect: set QV_WIN_BIN_DIR (environment or CMake "
                      "cache) to the folder holding quorvane.exe and QuorvaneDll.dll";
    }
    // A folder was named, so a missing or unreadable file is a failure, not a skip.
    ASSERT_TRUE(s_exe.image) << s_binDir << "/quorvane.exe: " << s_exe.error;
    ASSERT_TRUE(s_dll.image) << s_binDir << "/QuorvaneDll.dll: " << s_dll.error;
  }

  static const PeImage& Exe() { return *s_exe.image; }
  static const std::string& BinDir() { return s_binDir; }
  static const PeImage& Dll() { return *s_dll.image; }

  // The program's one resource of this type and id, which must be in English (United States);
  // the test fails when there are none or several.
  static const Resource* Single(std::uint16_t type, std::uint16_t id) {
    int count = 0;
    for (const Resource* r : Exe().ResourcesOfType(type)) {
      if (!r->name.isName && r->name.id == id) ++count;
    }
    EXPECT_EQ(count, 1) << "resources of type " << type << " with id " << id;
    const Resource* res = Exe().FindResource(type, id);
    if (res != nullptr) {
      EXPECT_EQ(res->language, kEnUs) << "type " << type << " id " << id;
    }
    return res;
  }

  // That resource, decoded; nothing (and a failure) when it is missing or malformed.
  template <typename T>
  static std::optional<T> Decoded(std::uint16_t type, std::uint16_t id,
                                  std::optional<T> (*decode)(const Bytes&, std::string&)) {
    const Resource* res = Single(type, id);
    if (res == nullptr) return std::nullopt;
    std::string error;
    auto value = decode(res->data, error);
    EXPECT_TRUE(value) << "type " << type << " id " << id << ": " << error;
    return value;
  }

  static inline std::string s_binDir;
  static inline LoadedImage s_exe;
  static inline LoadedImage s_dll;
};

struct Field {
  const char* name;
  std::uint64_t actual;
  std::uint64_t expected;
};

void ExpectFields(const std::vector<Field>& fields) {
  for (const Field& f : fields) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(f.actual, f.expected) << std::hex << "0x" << f.actual << " vs 0x" << f.expected;
  }
}

TEST_F(WindowsBinaries, Dialog102_IsAHiddenBorderlessPopupWithNoControls) {
  const auto dlg = Decoded(kRtDialog, 102, DecodeDialogEx);
  ASSERT_TRUE(dlg);
  const Bytes& data = Exe().FindResource(kRtDialog, 102)->data;

  ExpectFields({
      {"dlgVer", dlg->dlgVer, 1},
      {"signature", dlg->signature, 0xFFFF},
      {"helpID", dlg->helpId, 0},
      // WS_EX_APPWINDOW | WS_EX_TRANSPARENT
      {"exStyle", dlg->exStyle, 0x00040020},
      // WS_POPUP | DS_SETFONT | DS_ABSALIGN: a caption, border, system menu or WS_VISIBLE
      // that a resource compiler adds by default would show here.
      {"style", dlg->style, 0x80000041},
      {"cDlgItems", dlg->itemCount, 0},
      {"x", static_cast<std::uint64_t>(dlg->x), 0},
      {"y", static_cast<std::uint64_t>(dlg->y), 0},
      {"cx", static_cast<std::uint64_t>(dlg->cx), 5},
      {"cy", static_cast<std::uint64_t>(dlg->cy), 5},
      {"menu is an ordinal", dlg->menu.isName, 0},
      {"menu", dlg->menu.id, 0},
      {"class is an ordinal", dlg->windowClass.isName, 0},
      {"class", dlg->windowClass.id, 0},
      {"pointsize", dlg->pointSize, 8},
      {"weight", dlg->weight, 0},
      {"italic", dlg->italic, 0},
      {"charset", dlg->charset, 1},
  });
  EXPECT_EQ(dlg->title, "");
  EXPECT_EQ(dlg->typeface, "MS Sans Serif");
  // No item follows the header: at most the padding to a 4-byte boundary.
  ASSERT_LE(dlg->headerSize, data.size());
  EXPECT_LT(data.size() - dlg->headerSize, 4u);
  for (std::size_t i = dlg->headerSize; i < data.size(); ++i) {
    EXPECT_EQ(data[i], 0) << "byte " << i;
  }
}

TEST_F(WindowsBinaries, IconGroup128_HoldsTheTwelveImagesOfTheIconFile) {
  const auto entries = Decoded(kRtGroupIcon, 128, DecodeGroupIcon);
  ASSERT_TRUE(entries);
  std::string error;

  const auto icoBytes = ReadFileBytes(QV_ICON_FILE);
  ASSERT_TRUE(icoBytes) << QV_ICON_FILE;
  const auto icoImages = DecodeIcoFile(*icoBytes, error);
  ASSERT_TRUE(icoImages) << error;

  std::vector<std::pair<std::uint32_t, std::uint16_t>> seen;
  for (const GroupIconEntry& e : *entries) {
    SCOPED_TRACE(testing::Message() << e.width << " px, " << e.bitCount << " bpp, RT_ICON "
                                    << e.iconId);
    seen.emplace_back(e.width, e.bitCount);
    EXPECT_EQ(e.height, e.width);
    EXPECT_EQ(e.planes, 1);
    EXPECT_EQ(e.colorCount, 0);  // 0 for 8 bits per pixel and more

    const Resource* icon = Exe().FindResource(kRtIcon, e.iconId);
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->language, kEnUs);
    EXPECT_EQ(icon->data.size(), e.bytesInRes);
    const auto header = DecodeIconImageHeader(icon->data, error);
    ASSERT_TRUE(header) << error;
    EXPECT_EQ(header->width, static_cast<std::int32_t>(e.width));
    EXPECT_EQ(header->height, static_cast<std::int32_t>(2 * e.height));  // colour + mask rows
    EXPECT_EQ(header->bitCount, e.bitCount);

    const auto source = std::find_if(icoImages->begin(), icoImages->end(), [&](const IcoImage& i) {
      return i.width == e.width && i.bitCount == e.bitCount;
    });
    ASSERT_NE(source, icoImages->end()) << "no such image in " << QV_ICON_FILE;
    EXPECT_TRUE(source->data == icon->data) << "RT_ICON differs from the icon file's image";
  }
  std::sort(seen.begin(), seen.end());
  const std::vector<std::pair<std::uint32_t, std::uint16_t>> expected = {
      {16, 8},  {16, 32}, {24, 8},  {24, 32}, {32, 8},  {32, 32},
      {48, 8},  {48, 32}, {64, 32}, {72, 32}, {96, 32}, {128, 32}};
  EXPECT_EQ(seen, expected);
}

TEST_F(WindowsBinaries, VersionResource_MatchesTheProductTable) {
  const auto info = Decoded(kRtVersion, 1, DecodeVersionInfo);
  ASSERT_TRUE(info);

  const FixedFileInfo& f = info->fixed;
  ExpectFields({
      {"signature", f.signature, 0xFEEF04BD},
      {"struc version", f.strucVersion, 0x00010000},
      {"file version MS", f.fileVersionMS, 0x00010000},
      {"file version LS", f.fileVersionLS, 0x00000001},
      {"product version MS", f.productVersionMS, 0x00010000},
      {"product version LS", f.productVersionLS, 0x00000001},
      {"file flags mask", f.fileFlagsMask, 0x3F},
      {"file flags", f.fileFlags, 0},
      {"file OS", f.fileOS, 4},  // VOS__WINDOWS32
      {"file type", f.fileType, 1},  // VFT_APP
      {"file subtype", f.fileSubtype, 0},
  });

  ASSERT_EQ(info->stringTables.size(), 1u);
  EXPECT_EQ(info->stringTables[0].key, "040904B0");
  std::map<std::string, std::string> strings;
  for (const VersionString& s : info->stringTables[0].strings) {
    EXPECT_TRUE(strings.emplace(s.key, s.value).second) << "duplicate " << s.key;
  }
  const std::map<std::string, std::string> expected = {
      {"CompanyName", ""},
      {"FileDescription", "quorvane MFC Application"},
      {"FileVersion", "1, 0, 0, 1"},
      {"InternalName", "quorvane"},
      {"LegalTrademarks", ""},
      {"OriginalFilename", "quorvane.EXE"},
      {"ProductName", "quorvane Application"},
      {"ProductVersion", "1, 0, 0, 1"},
  };
  EXPECT_EQ(strings, expected);
  EXPECT_EQ(info->translations, (std::vector<std::uint16_t>{0x0409, 0x04B0}));
}

TEST_F(WindowsBinaries, Manifest_DeclaresPerMonitorDpiAwarenessAndAsInvoker) {
  ASSERT_EQ(Exe().ResourcesOfType(kRtManifest).size(), 1u) << "one manifest, no second default";
  const Resource* res = Single(kRtManifest, 1);
  ASSERT_NE(res, nullptr);
  const std::string text(res->data.begin(), res->data.end());

  // Each setting counts only in its own namespace; elsewhere the system ignores it.
  const struct {
    const char* what;
    const char* pattern;
  } rows[] = {
      {"dpiAware",
       R"(<dpiAware\s+xmlns="http://schemas\.microsoft\.com/SMI/2005/WindowsSettings"\s*>)"
       R"(\s*true/pm\s*</dpiAware>)"},
      {"dpiAwareness",
       R"(<dpiAwareness\s+xmlns="http://schemas\.microsoft\.com/SMI/2016/WindowsSettings"\s*>)"
       R"(\s*PerMonitorV2\s*,\s*PerMonitor\s*</dpiAwareness>)"},
      {"execution level", R"(<requestedExecutionLevel\s+level="asInvoker")"},
      {"supported OS (Windows 10 and 11)",
       R"(<supportedOS\s+Id="\{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a\}")"},
      {"assembly root", R"(^<\?xml[^>]*\?>\s*<assembly\s+xmlns="urn:schemas-microsoft-com:asm\.v1")"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_TRUE(std::regex_search(text, std::regex(row.pattern))) << text;
  }
}

TEST_F(WindowsBinaries, BothFiles_Are64BitWithAslrHighEntropyAndDep) {
  const struct {
    const char* file;
    const PeImage& image;
  } files[] = {{"quorvane.exe", Exe()}, {"QuorvaneDll.dll", Dll()}};
  for (const auto& f : files) {
    SCOPED_TRACE(f.file);
    EXPECT_TRUE(f.image.is64);
    EXPECT_EQ(f.image.machine, 0x8664);
    const std::uint16_t flags = f.image.dllCharacteristics;
    EXPECT_TRUE(flags & kDllCharDynamicBase) << "DYNAMIC_BASE";
    EXPECT_TRUE(flags & kDllCharHighEntropyVa) << "HIGH_ENTROPY_VA";
    EXPECT_TRUE(flags & kDllCharNxCompat) << "NX_COMPAT";
  }
}

TEST_F(WindowsBinaries, Dll_HasNoSharedSection) {
  // The hook state must stay private to each process the library is mapped into.
  ASSERT_FALSE(Dll().sections.empty());
  for (const Section& s : Dll().sections) {
    EXPECT_FALSE(s.characteristics & kScnMemShared) << "section " << s.name << " is shared";
  }
}

TEST_F(WindowsBinaries, Dll_ExportsExactlyTheTwoHookFunctionsByName) {
  std::vector<std::string> names = Dll().exportNames;
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"InstallKBHook", "UnInstallKBHook"}));
  EXPECT_EQ(Dll().exportFunctionCount, 2u) << "exports without a name";
  EXPECT_EQ(Lower(Dll().exportDllName), "quorvanedll.dll");
}

TEST_F(WindowsBinaries, Exe_ImportsBothHookFunctionsByNameAtLoadTime) {
  const ImportedModule* lib = nullptr;
  for (const ImportedModule& m : Exe().imports) {
    if (Lower(m.dll) == "quorvanedll.dll") {
      EXPECT_EQ(lib, nullptr) << "QuorvaneDll.dll listed twice";
      lib = &m;
    }
  }
  ASSERT_NE(lib, nullptr) << "quorvane.exe does not import QuorvaneDll.dll";
  EXPECT_EQ(lib->dll, "QuorvaneDll.dll");
  // Loaded with the program, so the library registers its message before the program runs.
  EXPECT_FALSE(lib->delayLoaded);
  EXPECT_TRUE(lib->ordinals.empty());
  for (const char* name : {"InstallKBHook", "UnInstallKBHook"}) {
    EXPECT_NE(std::find(lib->names.begin(), lib->names.end(), name), lib->names.end()) << name;
  }
}

TEST_F(WindowsBinaries, NeitherFile_NeedsAMinGwRuntimeDll) {
  const char* const runtimes[] = {"libstdc++-6.dll", "libgcc_s_seh-1.dll",
                                  "libwinpthread-1.dll", "libssp-0.dll", "libatomic-1.dll"};
  const struct {
    const char* file;
    const PeImage& image;
  } files[] = {{"quorvane.exe", Exe()}, {"QuorvaneDll.dll", Dll()}};
  for (const auto& f : files) {
    SCOPED_TRACE(f.file);
    EXPECT_FALSE(f.image.imports.empty());
    for (const ImportedModule& m : f.image.imports) {
      for (const char* runtime : runtimes) EXPECT_NE(Lower(m.dll), runtime);
    }
  }
}

// -fstack-protector-strong links libssp's failure handler into the program (statically, see
// above) only where a function has a canary to check; its message shows that it is there. The
// library has no function that needs one.
TEST_F(WindowsBinaries, Exe_CarriesTheStackProtector) {
  const std::optional<Bytes> file = ReadFileBytes(BinDir() + "/quorvane.exe");
  ASSERT_TRUE(file);
  const std::string text(file->begin(), file->end());
  EXPECT_NE(text.find("*** stack smashing detected ***"), std::string::npos)
      << "no stack protector in quorvane.exe (build with -fstack-protector-strong)";
}

// The reader itself: input that is not an image gives an error, never a crash or an image.
TEST(PeReader, RejectsInputThatIsNotAnImage) {
  Bytes mzOnly = {'M', 'Z'};
  Bytes farHeader(0x40, 0);
  farHeader[0] = 'M';
  farHeader[1] = 'Z';
  farHeader[0x3C] = 0xF0;  // PE header offset past the end
  Bytes noSections = farHeader;
  noSections[0x3C] = 0x40;
  noSections.insert(noSections.end(), {'P', 'E', 0, 0, 0x64, 0x86, 0x01, 0});  // one section
  const struct {
    const char* what;
    Bytes bytes;
  } rows[] = {
      {"empty", {}},
      {"MZ only", mzOnly},
      {"PE offset past the end", farHeader},
      {"truncated file header", noSections},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    std::string error;
    EXPECT_FALSE(ParsePe(row.bytes, error));
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
}  // namespace qv::pe
