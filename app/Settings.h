// The settings file: name = value lines whose names are the switches' own, read under the command
// line, so that a switch given there wins. Nothing in a file stops a start: every line that is no
// setting gives one message with its file and line, and the other lines still apply.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/SettingsFile.h"
#include "overlay/KeyCommand.h"

namespace qv {

class CSwitchParser;

class CSettings {
 public:
  // The lines of the file `fileName` (as the messages name it); a later line of a name wins
  // over an earlier one. `cut`: the text is only the first part of the file.
  void Parse(const std::string& fileName, std::string_view text, bool cut = false);
  // The value of a setting as its switch would carry it (a flag that is on: the empty text);
  // null when the file does not set it. The name without dashes, in any case.
  const char* Value(const char* name) const;
  const std::map<std::string, std::string>& Values() const { return m_values; }
  const std::vector<std::string>& Messages() const { return m_messages; }
  // A problem of the file as a whole ("FILE: is a folder").
  void AddMessage(std::string text) { m_messages.push_back(std::move(text)); }

 private:
  // The name's problem or nothing; on success the value is stored.
  std::string Take(std::string_view name, std::string_view value);

  std::map<std::string, std::string> m_values;  // lower-case name to the switch's value text
  std::vector<std::string> m_messages;
};

// The command line over the settings file, asked as the switch parser is: a switch on the
// command line wins, and a name it does not give is looked up in the file.
class COptionSource {
 public:
  COptionSource(const CSwitchParser& switches, const CSettings* settings)
      : m_switches(switches), m_pSettings(settings) {}
  bool HasSwitch(const char* name) const { return GetSwitchValue(name) != nullptr; }
  const char* GetSwitchValue(const char* name) const;
  // The command line's value alone.
  const CSwitchParser& Switches() const { return m_switches; }
  const CSettings* Settings() const { return m_pSettings; }

 private:
  const CSwitchParser& m_switches;
  const CSettings* m_pSettings;
};

// Which settings file a command line asks for, and the command line that is left for the
// switches: --config FILE (or --config:FILE) names another file and --no-config none. The word
// after a --config without a value is the file's, not the switches'; nothing else changes.
struct SettingsRequest {
  bool none = false;
  std::string file;  // empty: the usual file
  std::string tail;
};
SettingsRequest SettingsRequestOf(const std::string& commandLineTail);

// A switch that names a file, as --config does: NAME:FILE, or NAME FILE, whose word FILE (or the
// text in double quotes) is then blanked out of *tail. False when the switch is not given; an
// empty *file when it names none. `name` as the parser keeps it ("-config" for --config).
bool TakeSwitchFile(std::string* tail, const char* name, std::string* file);

// The settings of the file that the request names, or of the usual file at `usualPath` (none
// when empty); a usual file that does not exist is no problem, a named one is.
CSettings LoadSettings(const SettingsRequest& request, const std::string& usualPath,
                       SettingsFileReader read);

// What a program's entry does before the framework starts: reads the file that the command
// line asks for into *settings, reports its problems, and gives the command line left for the
// switches.
std::string ReadProgramSettings(const std::string& commandLineTail, const std::string& usualPath,
                                SettingsFileReader read, CSettings* settings);
// --print-config: the same file read (its problems reported), and the settings in effect.
std::string PrintProgramSettings(const std::string& commandLineTail, const std::string& usualPath,
                                 SettingsFileReader read);

// The settings in effect, command line and file merged, as a settings file that gives them
// again when it is read.
std::string PrintSettings(const COptionSource& source);

// Each message a line on the standard error, after the program's name.
void ReportSettingsMessages(const CSettings& settings);

// "K:R,G,B K:R,G,B ...": the entries in order, each a one-byte key and three numbers from 0 to
// 255. False at the first entry that is not one, with that entry in *bad; the entries before it
// are in *entries.
bool ParsePalette(std::string_view text, std::vector<PaletteEntry>* entries, std::string* bad);

}  // namespace qv
