// A parsed command line: switch names and their value texts.
#pragma once

#include <map>
#include <string>

namespace qv {

// Whether a byte begins a double-byte character in the active code page. The default knows no
// double-byte characters (single-byte code pages and UTF-8); the Windows backend installs the
// system's own test.
using LeadByteTest = bool (*)(unsigned char);
void SetLeadByteTest(LeadByteTest test);
bool IsLeadByte(unsigned char c);

// Lower-cases "A" to "Z" in place, stepping over double-byte characters whole.
void MakeLower(std::string& text);

class CSwitchParser {
 public:
  explicit CSwitchParser(const char* commandLine = nullptr, bool caseSensitive = false);
  virtual ~CSwitchParser() = default;

  void Parse(const char* commandLine);
  bool HasSwitch(const char* name) const;
  // The value as typed; the empty text for a switch without a value; null when absent.
  const char* GetSwitchValue(const char* name) const;

  // Where the text of a switch that was kept ends: just past the blank or quote that ended it,
  // or the text's length; 0 when absent.
  std::size_t EndOf(const char* name) const;

  const std::string& CommandLine() const { return m_strCommandLine; }
  const std::map<std::string, std::string>& Switches() const { return m_switches; }

 private:
  std::map<std::string, std::string>::const_iterator FindSwitch(const char* name) const;
  void Insert(std::string name, std::string value, std::size_t end);

  std::string m_strCommandLine;
  // Byte-wise order of the names; only exact matches are ever looked up.
  std::map<std::string, std::string> m_switches;
  bool m_bCaseSensitive;
  std::map<std::string, std::size_t> m_ends;
};

}  // namespace qv
