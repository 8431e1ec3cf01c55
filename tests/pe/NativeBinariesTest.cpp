// Reads the native program and its hook library as the dynamic loader does (program headers,
// dynamic section, dynamic symbols) and checks the hardening that the build promises: full
// RELRO with every symbol bound at start-up, a stack that is not executable, a position-
// independent program, no search path but the program's own folder, and in the program the
// stack protector and FORTIFY's checked calls.
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

struct ElfFacts {
  std::uint16_t type = 0;
  bool hasInterpreter = false;
  bool hasRelro = false;
  std::optional<std::uint32_t> stackFlags;
  std::uint64_t flags = 0;   // DT_FLAGS
  std::uint64_t flags1 = 0;  // DT_FLAGS_1
  std::vector<std::string> runpath, rpath;
  std::set<std::string> needed;  // DT_NEEDED: what the loader opens with the file
  std::set<std::string> undefinedSymbols;
  std::set<std::string> exportedSymbols;  // defined, global or weak, and not hidden
};

template <typename T>
bool ReadAt(const std::vector<char>& file, std::uint64_t offset, T& out) {
  if (offset > file.size() || file.size() - offset < sizeof(T)) return false;
  std::memcpy(&out, file.data() + offset, sizeof(T));
  return true;
}

std::string StringAt(const std::vector<char>& file, std::uint64_t offset) {
  if (offset >= file.size()) return {};
  const char* start = file.data() + offset;
  return std::string(start, strnlen(start, file.size() - offset));
}

// The 64-bit little-endian ELF file's facts, or nothing with the reason in `error`.
std::optional<ElfFacts> ReadElf(const std::string& path, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot open the file";
    return std::nullopt;
  }
  const std::vector<char> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  Elf64_Ehdr header;
  if (!ReadAt(file, 0, header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
      header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB) {
    error = "not a 64-bit little-endian ELF file";
    return std::nullopt;
  }
  ElfFacts facts;
  facts.type = header.e_type;

  std::vector<Elf64_Phdr> loads;
  std::optional<Elf64_Phdr> dynamic;
  for (unsigned i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr ph;
    if (!ReadAt(file, header.e_phoff + std::uint64_t{i} * header.e_phentsize, ph)) {
      error = "a program header lies outside the file";
      return std::nullopt;
    }
    if (ph.p_type == PT_INTERP) facts.hasInterpreter = true;
    if (ph.p_type == PT_GNU_RELRO) facts.hasRelro = true;
    if (ph.p_type == PT_GNU_STACK) facts.stackFlags = ph.p_flags;
    if (ph.p_type == PT_LOAD) loads.push_back(ph);
    if (ph.p_type == PT_DYNAMIC) dynamic = ph;
  }
  if (!dynamic) {
    error = "no dynamic section";
    return std::nullopt;
  }
  const auto fileOffset = [&loads](std::uint64_t address) -> std::optional<std::uint64_t> {
    for (const Elf64_Phdr& ph : loads) {
      if (address >= ph.p_vaddr && address < ph.p_vaddr + ph.p_filesz) return address - ph.p_vaddr + ph.p_offset;
    }
    return std::nullopt;
  };

  std::vector<Elf64_Dyn> entries;
  std::uint64_t strtab = 0, strsz = 0;
  for (std::uint64_t at = dynamic->p_offset; at + sizeof(Elf64_Dyn) <= dynamic->p_offset + dynamic->p_filesz;
       at += sizeof(Elf64_Dyn)) {
    Elf64_Dyn entry;
    if (!ReadAt(file, at, entry) || entry.d_tag == DT_NULL) break;
    entries.push_back(entry);
    if (entry.d_tag == DT_STRTAB) strtab = entry.d_un.d_ptr;
    if (entry.d_tag == DT_STRSZ) strsz = entry.d_un.d_val;
    if (entry.d_tag == DT_FLAGS) facts.flags = entry.d_un.d_val;
    if (entry.d_tag == DT_FLAGS_1) facts.flags1 = entry.d_un.d_val;
  }
  const std::optional<std::uint64_t> strings = fileOffset(strtab);
  if (!strings) {
    error = "no dynamic string table";
    return std::nullopt;
  }
  const auto split = [](const std::string& text) {
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    for (;;) {
      const auto colon = text.find(':', start);
      parts.push_back(text.substr(start, colon - start));
      if (colon == std::string::npos) return parts;
      start = colon + 1;
    }
  };
  for (const Elf64_Dyn& entry : entries) {
    if (entry.d_tag == DT_RUNPATH) facts.runpath = split(StringAt(file, *strings + entry.d_un.d_val));
    if (entry.d_tag == DT_NEEDED) facts.needed.insert(StringAt(file, *strings + entry.d_un.d_val));
    if (entry.d_tag == DT_RPATH) facts.rpath = split(StringAt(file, *strings + entry.d_un.d_val));
  }
  // The imported symbols, from the section of the dynamic symbols (the loader's hash tables
  // would tell the count too, but each of the two kinds in its own way).
  for (unsigned i = 0; i < header.e_shnum; ++i) {
    Elf64_Shdr section;
    if (!ReadAt(file, header.e_shoff + std::uint64_t{i} * header.e_shentsize, section)) break;
    if (section.sh_type != SHT_DYNSYM || section.sh_entsize < sizeof(Elf64_Sym)) continue;
    for (std::uint64_t at = section.sh_offset + section.sh_entsize;
         at + sizeof(Elf64_Sym) <= section.sh_offset + section.sh_size; at += section.sh_entsize) {
      Elf64_Sym symbol;
      if (!ReadAt(file, at, symbol) || symbol.st_name >= strsz) break;
      const std::string name = StringAt(file, *strings + symbol.st_name);
      if (symbol.st_shndx == SHN_UNDEF) {
        facts.undefinedSymbols.insert(name);
      } else if (ELF64_ST_BIND(symbol.st_info) != STB_LOCAL &&
                 ELF64_ST_VISIBILITY(symbol.st_other) == STV_DEFAULT && !name.empty()) {
        facts.exportedSymbols.insert(name);
      }
    }
  }
  return facts;
}

struct NativeFile {
  const char* name;
  const char* path;
  bool isProgram;
};

void PrintTo(const NativeFile& file, std::ostream* out) { *out << file.path; }

class NativeBinaries : public testing::TestWithParam<NativeFile> {
 protected:
  void SetUp() override {
    std::string error;
    facts_ = ReadElf(GetParam().path, error);
    ASSERT_TRUE(facts_) << GetParam().path << ": " << error;
  }
  const ElfFacts& Facts() const { return *facts_; }

 private:
  std::optional<ElfFacts> facts_;
};

TEST_P(NativeBinaries, HaveFullRelroAndANonExecutableStack) {
  EXPECT_TRUE(Facts().hasRelro) << "no PT_GNU_RELRO";
  EXPECT_TRUE((Facts().flags & DF_BIND_NOW) != 0 || (Facts().flags1 & DF_1_NOW) != 0)
      << "symbols are bound lazily: RELRO is partial";
  ASSERT_TRUE(Facts().stackFlags) << "no PT_GNU_STACK: the loader would make the stack executable";
  EXPECT_EQ(*Facts().stackFlags & PF_X, 0u) << "the stack is executable";
}

TEST_P(NativeBinaries, SearchNoFolderButTheirOwn) {
  EXPECT_TRUE(Facts().rpath.empty()) << "DT_RPATH " << testing::PrintToString(Facts().rpath);
  if (GetParam().isProgram) {
    EXPECT_EQ(Facts().runpath, std::vector<std::string>{"$ORIGIN"});
  } else {
    EXPECT_TRUE(Facts().runpath.empty()) << testing::PrintToString(Facts().runpath);
  }
}

TEST(NativeProgram, IsPositionIndependentWithStackProtectorAndFortify) {
  // The library has no function that needs either check, so only the program can show them.
  std::string error;
  const std::optional<ElfFacts> facts = ReadElf(QV_NATIVE_PROGRAM, error);
  ASSERT_TRUE(facts) << QV_NATIVE_PROGRAM << ": " << error;
  EXPECT_EQ(facts->type, ET_DYN) << "not position-independent";
  EXPECT_TRUE(facts->hasInterpreter);
  EXPECT_TRUE((facts->flags1 & DF_1_PIE) != 0) << "no DF_1_PIE";
  const std::set<std::string>& imports = facts->undefinedSymbols;
  EXPECT_EQ(imports.count("__stack_chk_fail"), 1u) << "no stack protector";
  std::set<std::string> checked;
  for (const std::string& name : imports) {
    if (name.size() > 6 && name.rfind("__", 0) == 0 && name.compare(name.size() - 4, 4, "_chk") == 0 &&
        name != "__stack_chk_fail") {
      checked.insert(name);
    }
  }
  EXPECT_FALSE(checked.empty()) << "no FORTIFY checked call (__*_chk) among the imports";
}

TEST(NativeProgram, LeavesTheLibrariesOfRareStartsToBeOpenedWhenNeeded) {
  // Each library the loader opens delays every start; these serve other monitors, the repaint
  // wait, cursor files and pastes, and are opened by the program when first used.
  std::string error;
  const std::optional<ElfFacts> facts = ReadElf(QV_NATIVE_PROGRAM, error);
  ASSERT_TRUE(facts) << QV_NATIVE_PROGRAM << ": " << error;
  EXPECT_EQ(facts->needed.count("libX11.so.6"), 1u) << testing::PrintToString(facts->needed);
  for (const char* lazy : {"libXext.so.6", "libXcursor.so.1", "libXdamage.so.1", "libXrandr.so.2",
                           "libXinerama.so.1", "libpng16.so.16"}) {
    EXPECT_EQ(facts->needed.count(lazy), 0u) << lazy << " is loaded at every start";
  }
}

#ifdef QV_NATIVE_WAYLAND_MODULE
TEST(NativeProgram, LeavesTheWaylandLibrariesToItsModule) {
  // An X11 start loads none of them: they come with the module, which only a start that
  // chooses Wayland opens. The module shows its table and nothing of the code it carries.
  std::string error;
  const std::optional<ElfFacts> program = ReadElf(QV_NATIVE_PROGRAM, error);
  ASSERT_TRUE(program) << QV_NATIVE_PROGRAM << ": " << error;
  const std::optional<ElfFacts> module = ReadElf(QV_NATIVE_WAYLAND_MODULE, error);
  ASSERT_TRUE(module) << QV_NATIVE_WAYLAND_MODULE << ": " << error;
  for (const char* library : {"libwayland-client.so.0", "libwayland-cursor.so.0", "libxkbcommon.so.0",
                              "libpixman-1.so.0"}) {
    EXPECT_EQ(program->needed.count(library), 0u) << library << " is loaded at every start";
    EXPECT_EQ(module->needed.count(library), 1u) << library << " is not the module's";
  }
  // cairo (wide strokes, text) and the portal's bus library are opened when first used: neither
  // the program nor the module has the loader open them.
  for (const char* library : {"libcairo.so.2", "libsystemd.so.0"}) {
    EXPECT_EQ(program->needed.count(library), 0u) << library << " is loaded at every start";
    EXPECT_EQ(module->needed.count(library), 0u) << library << " is loaded at every Wayland start";
  }
  EXPECT_EQ(module->exportedSymbols, std::set<std::string>{"QvWaylandModule"});
}
#endif

// The built files, the Wayland module where the build has one (a directive may not stand
// inside the arguments of a macro).
const NativeFile kNativeFiles[] = {
    {"program", QV_NATIVE_PROGRAM, true},
    {"library", QV_NATIVE_LIBRARY, false},
#ifdef QV_NATIVE_WAYLAND_MODULE
    {"wayland", QV_NATIVE_WAYLAND_MODULE, false},
#endif
    {"keeper", QV_NATIVE_KEEPER, false},
};

INSTANTIATE_TEST_SUITE_P(Built, NativeBinaries, testing::ValuesIn(kNativeFiles),
                         [](const testing::TestParamInfo<NativeFile>& info) { return info.param.name; });

TEST(ElfReader, RejectsWhatIsNotAnElfFile) {
  std::string error;
  EXPECT_FALSE(ReadElf(QV_NOT_AN_ELF_FILE, error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(ReadElf("/nonexistent/quorvane", error));
}

}  // namespace
