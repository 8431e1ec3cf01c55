/*
 * Turns the text of a settings file into switch values, merges them under the command line and
 * prints the result as such a file again. Parse cuts the text into lines and Take checks each
 * value by its kind, then stores it in the form a switch would carry, so that the same code can
 * apply both sources. SettingsRequestOf, LoadSettings and ReportSettingsMessages run in that order
 * inside ReadProgramSettings. The tail it returns has the word after --config blanked out, so the
 * switches have to be parsed from that tail and not from the first command line.
 */
#include "app/Settings.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "app/OverlayApp.h"
#include "app/SwitchParser.h"
#include "app/Usage.h"
#include "overlay/SaveName.h"

namespace qv {

namespace {

constexpr std::size_t kShownLimit = 40;

bool Blank(char c) { return c == ' ' || c == '\t'; }

// The result is a view into the caller's text, so it lasts no longer than that text.
std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && Blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && Blank(s.back())) s.remove_suffix(1);
  return s;
}

// A value in double quotes keeps its blanks and quotes inside them.
std::string_view Unquoted(std::string_view s) {
  // The size test keeps a lone quote from counting as both the opening and the closing one.
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') return s.substr(1, s.size() - 2);
  return s;
}

// Text of the file as a message shows it: bytes that are no printable ASCII as \xNN, cut short.
std::string Shown(std::string_view s) {
  std::string out = "\"";
  // The limit counts bytes of the input, not of the output: 40 unprintable bytes give 160
  // characters.
  for (std::size_t i = 0; i < s.size() && i < kShownLimit; ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  out += s.size() > kShownLimit ? "\"..." : "\"";
  return out;
}

// A whole number with an optional sign, in the range of int.
bool Integer(std::string_view s, int* out) {
  s = Trimmed(s);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // Empty text and a sign alone are no numbers.
  if (s.empty()) return false;
  long long n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
    // One more than INT_MAX passes here, because -2147483648 has that magnitude; the range test
    // after the loop refuses 2147483648 without the minus. Stopping here also keeps n from
    // overflowing on a long row of digits.
    if (n > static_cast<long long>(INT_MAX) + 1) return false;
  }
  n = negative ? -n : n;
  if (n < INT_MIN || n > INT_MAX) return false;
  *out = static_cast<int>(n);
  return true;
}

// "R,G,B", each from 0 to 255, blanks allowed around the numbers.
bool Color(std::string_view s, COLORREF* out) {
  COLORREF color = 0;
  for (int part = 0; part < 3; ++part) {
    // The last part takes all that remains, so a fourth number fails: of "1,2,3,4" the last part
    // is "3,4", which Integer refuses for its comma.
    const std::size_t comma = part < 2 ? s.find(',') : std::string_view::npos;
    if (part < 2 && comma == std::string_view::npos) return false;
    int n = 0;
    if (!Integer(s.substr(0, comma), &n) || n < 0 || n > 255) return false;
    // Red is the lowest byte: "1,2,3" becomes 1 + 2 * 256 + 3 * 65536 = 197121.
    color |= static_cast<COLORREF>(n) << (8 * part);
    s = part < 2 ? s.substr(comma + 1) : std::string_view{};
  }
  *out = color;
  return true;
}

// Writes no blanks, which PaletteText relies on: ParsePalette ends an entry at the first blank.
std::string ColorText(COLORREF c) {
  return std::to_string(c & 0xFF) + "," + std::to_string((c >> 8) & 0xFF) + "," +
         std::to_string((c >> 16) & 0xFF);
}

std::string PaletteText(const std::vector<PaletteEntry>& entries) {
  std::string out;
  for (const PaletteEntry& e : entries) {
    if (!out.empty()) out += ' ';
    out += static_cast<char>(e.key);
    out += ':' + ColorText(e.color);
  }
  return out;
}

// Formats the pattern with a fixed date and drops the name; what counts is whether FormatSaveName
// accepts the pattern.
bool ValidSaveName(const std::string& pattern) {
  std::string name;
  return FormatSaveName(pattern, LocalTime{2000, 1, 1, 0, 0, 0}, &name);
}

std::string Lower(std::string s) {
  MakeLower(s);
  return s;
}

// One message per bad line, up to the limit; then how many more there were.
class CMessages {
 public:
  // Keeps a reference to the file name and a pointer to the list, so both must outlive this
  // object.
  CMessages(const std::string& file, std::vector<std::string>* out) : m_file(file), m_out(out) {}
  // The count of the messages left out is known only at the end, so it is added when the object
  // goes out of scope.
  ~CMessages() {
    if (m_more > 0) {
      m_out->push_back(m_file + ": " + std::to_string(m_more) + " more lines with problems not shown");
    }
  }
  CMessages(const CMessages&) = delete;
  CMessages& operator=(const CMessages&) = delete;
  void At(std::size_t line, const std::string& what) {
    if (m_shown == kSettingsMessageLimit) {
      ++m_more;
      return;
    }
    ++m_shown;
    m_out->push_back(m_file + ":" + std::to_string(line) + ": " + what);
  }

 private:
  const std::string& m_file;
  std::vector<std::string>* m_out;
  std::size_t m_shown = 0;
  std::size_t m_more = 0;
};

}  // namespace

// Appends to *entries without clearing it, and leaves *bad alone on success. Empty or blank text
// is a valid palette with no entries.
bool ParsePalette(std::string_view text, std::vector<PaletteEntry>* entries, std::string* bad) {
  std::size_t at = 0;
  while (at < text.size()) {
    if (Blank(text[at])) {
      ++at;
      continue;
    }
    std::size_t end = at;
    while (end < text.size() && !Blank(text[end])) ++end;
    const std::string_view entry = text.substr(at, end - at);
    COLORREF color = 0;
    // The size test comes first, so that entry[1] exists and something follows the colon. The key
    // may itself be a colon: "::1,2,3" binds ':' to 1,2,3. A blank after a comma splits the entry,
    // so "a:1, 2,3" stops at "a:1,".
    if (entry.size() < 3 || entry[1] != ':' || !Color(entry.substr(2), &color)) {
      *bad = std::string(entry);
      return false;
    }
    // The key is kept as a signed char, as ApplyCommandLine keeps key bindings; a byte above 127
    // becomes negative.
    entries->push_back(PaletteEntry{static_cast<signed char>(entry[0]), color});
    at = end;
  }
  return true;
}

std::string CSettings::Take(std::string_view nameText, std::string_view value) {
  // The name as a switch is written, dashes and all, is the same name.
  std::string_view bare = nameText;
  while (!bare.empty() && bare.front() == '-') bare.remove_prefix(1);
  const std::string name(bare);
  // Keys are looked up before switches, so a name found in both tables would be a key.
  if (const KeyDoc* key = FindKeyDoc(name.c_str())) {
    // One byte, the virtual-key code as the switch's first byte; empty binds no key.
    if (value.size() > 1) return SettingName(*key) + " takes one key character, not " + Shown(value);
    m_values[Lower(SettingName(*key))] = std::string(value);
    return {};
  }
  const SwitchDoc* row = FindSwitchDoc(name.c_str());
  if (row == nullptr) return "unknown name " + Shown(nameText);
  // A second spelling is stored under the name in its sameAs, so both spellings share one entry
  // and the later line wins, whichever it uses.
  const std::string stored = Lower(row->sameAs != nullptr ? row->sameAs : SettingName(*row));
  const std::string text(value);
  int n = 0;
  COLORREF color = 0;
  switch (row->kind) {
    case SettingKind::kNone:
      return SettingName(*row) + " is a switch for one start, not a setting";
    case SettingKind::kFlag: {
      const std::string word = Lower(text);
      if (word == "yes" || word == "true" || word == "on" || word == "1") {
        // For a flag, being present is what counts: HasSwitch tests for a value that is not null,
        // and the empty text is one.
        m_values[stored] = std::string();
      } else if (word == "no" || word == "false" || word == "off" || word == "0") {
        // Off is stored as no entry at all, which also undoes an earlier "yes" in the file. It
        // cannot turn off a flag given on the command line.
        m_values.erase(stored);
      } else {
        return SettingName(*row) + " is yes or no, not " + Shown(value);
      }
      return {};
    }
    case SettingKind::kColor:
      if (!Color(value, &color)) return SettingName(*row) + " is R,G,B from 0 to 255, not " + Shown(value);
      // Stored in one plain form, whatever the line looked like: "1, 2, 3" becomes "1,2,3", just
      // as the integer "+07" becomes "7".
      m_values[stored] = ColorText(color);
      return {};
    case SettingKind::kInteger:
      if (!Integer(value, &n)) return SettingName(*row) + " is a whole number, not " + Shown(value);
      m_values[stored] = std::to_string(n);
      return {};
    case SettingKind::kPenType:
      if (!Integer(value, &n) || n < 1 || n > 7) {
        return SettingName(*row) + " is a number from 1 to 7, not " + Shown(value);
      }
      m_values[stored] = std::to_string(n);
      return {};
    case SettingKind::kText:
      m_values[stored] = text;
      return {};
    case SettingKind::kFileName:
      if (!ValidSaveName(text)) {
        return SettingName(*row) +
               " is a file name with %Y %m %d %H %M %S and no folder or any of <>:\"|?*, not " +
               Shown(value);
      }
      m_values[stored] = text;
      return {};
    case SettingKind::kPalette: {
      std::vector<PaletteEntry> entries;
      std::string bad;
      const bool good = ParsePalette(value, &entries, &bad);
      // The entries before a bad one are kept even though a problem is returned: "a:1,2,3 zz
      // b:4,5,6" stores "a:1,2,3" and reports "zz". When the first entry is bad, the empty palette
      // replaces one from an earlier line.
      m_values[stored] = PaletteText(entries);
      if (!good) return SettingName(*row) + " entries are K:R,G,B; " + Shown(bad) + " and what follows it are skipped";
      return {};
    }
  }
  return {};
}

void CSettings::Parse(const std::string& fileName, std::string_view text, bool cut) {
  CMessages messages(fileName, &m_messages);
  // A file cut at the limit ends at its last whole line.
  if (cut) {
    const std::size_t lastBreak = text.rfind('\n');
    // The text after the last line break may be half a line, and half a value could pass as a
    // whole one. Without any line break nothing is left to read.
    text = text.substr(0, lastBreak == std::string_view::npos ? 0 : lastBreak + 1);
  }
  // Left in place, the mark would become part of the first line's name, or hide the # of a
  // comment.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);  // a UTF-8 byte order mark
  std::size_t number = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    // Counted before any test, so that blank, comment and skipped lines count too and a message
    // gives the line's true place in the file.
    ++number;
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    // After a last line without a line break this is one past the size, which ends the loop.
    at = end + 1;
    // Takes off the first half of a CR LF line end, before the length test, so that it does not
    // count towards the limit.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() > kSettingsLineLimit) {
      messages.At(number, "a line longer than " + std::to_string(kSettingsLineLimit) + " bytes, skipped");
      continue;
    }
    // Value hands out C strings, which would end at such a byte and lose the rest.
    if (line.find('\0') != std::string_view::npos) {
      messages.At(number, "a line with a NUL byte (not a text file?), skipped");
      continue;
    }
    // Only a line's end may hold one: a value cannot, as no line of the file could give it back.
    if (line.find('\r') != std::string_view::npos) {
      messages.At(number, "a line with a carriage return inside it, skipped");
      continue;
    }
    const std::string_view content = Trimmed(line);
    // A # begins a comment only as the first character after blanks; in "a = b # c" the value is
    // "b # c".
    if (content.empty() || content.front() == '#') continue;
    // The first = divides the line, so a value may hold further ones.
    const std::size_t equals = content.find('=');
    if (equals == std::string_view::npos) {
      messages.At(number, "not name = value: " + Shown(content));
      continue;
    }
    const std::string_view name = Trimmed(content.substr(0, equals));
    // Trimmed before the quotes come off, so that blanks inside the quotes survive: name = " x "
    // gives the value " x " with both blanks.
    const std::string_view value = Unquoted(Trimmed(content.substr(equals + 1)));
    if (name.empty()) {
      messages.At(number, "no name before the =");
      continue;
    }
    const std::string problem = Take(name, value);
    if (!problem.empty()) messages.At(number, problem);
  }
  if (cut) {
    // Goes straight to the list and so is not held back by the message limit. It stands before the
    // count of messages not shown, which is added when Parse returns.
    m_messages.push_back(fileName + ": longer than " + std::to_string(kSettingsFileLimit) +
                         " bytes; only its first " + std::to_string(number) + " lines were read");
  }
}

// The pointer leads into m_values and lasts until that entry is changed or erased, or the settings
// object goes. The name must not be null.
const char* CSettings::Value(const char* name) const {
  while (*name == '-') ++name;
  const auto it = m_values.find(Lower(name));
  return it == m_values.end() ? nullptr : it->second.c_str();
}

// An empty value on the command line is not null, so it still wins over the file's. Null means
// that neither gives the name.
const char* COptionSource::GetSwitchValue(const char* name) const {
  if (const char* value = m_switches.GetSwitchValue(name)) return value;
  return m_pSettings != nullptr ? m_pSettings->Value(name) : nullptr;
}

bool TakeSwitchFile(std::string* tail, const char* name, std::string* file) {
  const CSwitchParser parser(tail->c_str(), /*caseSensitive=*/false);
  const char* value = parser.GetSwitchValue(name);
  if (value == nullptr) return false;
  // With NAME:FILE the value is part of the switch itself, so *tail stays as it is.
  if (*value != '\0') {
    *file = value;
    return true;
  }
  // NAME FILE: the next word, or the text in double quotes, is the file; it goes from the text
  // that the switches are read from.
  std::size_t at = parser.EndOf(name);
  std::string& s = *tail;
  // A word can follow only where a blank ended the switch. Otherwise, as when nothing but blanks
  // follows, the switch counts as given and *file keeps what it held, so callers pass an empty
  // one.
  if (at == 0 || s[at - 1] != ' ') return true;
  while (at < s.size() && s[at] == ' ') ++at;
  if (at == s.size()) return true;
  std::size_t end;
  if (s[at] == '"') {
    // Without a closing quote the name runs to the end of the text.
    end = s.find('"', at + 1);
    *file = s.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
    end = end == std::string::npos ? s.size() : end + 1;
  } else {
    end = s.find(' ', at);
    if (end == std::string::npos) end = s.size();
    *file = s.substr(at, end - at);
  }
  // Blanks of the same length keep the words around it apart and in their places: in "--config
  // a.ini --last" the five characters of a.ini become five blanks. The file's name can then not be
  // read as a switch.
  s.replace(at, end - at, end - at, ' ');
  return true;
}

SettingsRequest SettingsRequestOf(const std::string& commandLineTail) {
  SettingsRequest r;
  r.tail = commandLineTail;
  const CSwitchParser parser(commandLineTail.c_str(), /*caseSensitive=*/false);
  // Taken from the whole command line, before the file's word is blanked out of r.tail.
  r.none = parser.HasSwitch("-no-config");
  TakeSwitchFile(&r.tail, "-config", &r.file);
  return r;
}

CSettings LoadSettings(const SettingsRequest& request, const std::string& usualPath,
                       SettingsFileReader read) {
  CSettings settings;
  // Tested before the file name, so --no-config wins when --config is given too.
  if (request.none) return settings;
  // A --config that names no file leaves this false, and the usual file is read.
  const bool named = !request.file.empty();
  const std::string& path = named ? request.file : usualPath;
  if (path.empty()) return settings;
  const SettingsFileText file = read(path, kSettingsFileLimit);
  switch (file.result) {
    case SettingsFileText::Result::kMissing:
      if (named) settings.AddMessage(path + ": " + file.problem + "; no settings read");
      break;
    case SettingsFileText::Result::kRefused:
      settings.AddMessage(path + ": " + file.problem + "; no settings read");
      break;
    case SettingsFileText::Result::kRead:
      settings.Parse(path, file.text, file.cut);
      break;
  }
  return settings;
}

namespace {

// A value as a line of the file gives it back: in double quotes when blanks at its ends, or a
// quote at its start, would be lost otherwise.
std::string Quoted(const std::string& v) {
  // Needs a value that is not empty, for front and back; Line sees to that. Unquoted takes off
  // just one outer pair, so inner quotes need no escape: "a with its opening quote is written ""a"
  // and read back as "a.
  if (Blank(v.front()) || Blank(v.back()) || v.front() == '"') return '"' + v + '"';
  return v;
}

// The switch text in effect for a setting: the command line's (the spellings that are the same
// setting first, as ApplyCommandLine reads them), then the file's.
const char* InEffect(const COptionSource& source, const SwitchDoc& row) {
  const std::string name = SettingName(row);
  std::vector<std::string> names;
  for (const SwitchDoc& other : SwitchTable()) {
    if (other.sameAs != nullptr && name == other.sameAs) names.push_back(SettingName(other));
  }
  names.push_back(name);
  for (const std::string& n : names) {
    if (const char* v = source.Switches().GetSwitchValue(n.c_str())) return v;
  }
  // One lookup is enough here, because Take stores both spellings under this name.
  return source.Settings() != nullptr ? source.Settings()->Value(name.c_str()) : nullptr;
}

// A null v means that neither source gives the setting. Text from the command line has not been
// through Take, so it is read here with the same lenient functions that ApplyCommandLine uses.
std::string Formatted(const SwitchDoc& row, const char* v) {
  switch (row.kind) {
    case SettingKind::kFlag: return v != nullptr ? "yes" : "no";
    // ParseColor keeps the low 8 bits of each number, so 300,0,0 on the command line is printed as
    // 44,0,0.
    case SettingKind::kColor: return v != nullptr ? ColorText(COverlayApp::ParseColor(v)) : row.byDefault;
    case SettingKind::kInteger: return v != nullptr ? std::to_string(AtoiSaturating(v)) : row.byDefault;
    case SettingKind::kPenType: {
      const int type = v != nullptr ? AtoiSaturating(v) : 1;
      // A number outside 1 to 7 is printed as 1.
      return std::to_string(type >= 1 && type <= 7 ? type : 1);
    }
    case SettingKind::kFileName: return v != nullptr && ValidSaveName(v) ? v : row.byDefault;
    case SettingKind::kPalette: {
      std::vector<PaletteEntry> entries;
      std::string bad;
      // The result is not needed: as in ApplyCommandLine, the entries before a bad one count.
      if (v != nullptr) ParsePalette(v, &entries, &bad);
      return PaletteText(entries);
    }
    case SettingKind::kText: return v != nullptr ? v : row.byDefault;
    case SettingKind::kNone: break;
  }
  return {};
}

void Line(std::string* out, const std::string& effect, const std::string& name, const std::string& value) {
  *out += "\n# " + effect + "\n";
  // Written as a comment, because the text after the break would be read as a line of its own.
  if (value.find_first_of("\r\n") != std::string::npos) {
    *out += "# " + name + ": its value holds a line break, which a line of this file cannot\n";
    return;
  }
  *out += value.empty() ? name + " =\n" : name + " = " + Quoted(value) + "\n";
}

}  // namespace

std::string PrintSettings(const COptionSource& source) {
  std::string out =
      "# quorvane settings: name = value, one a line; a line that begins with # is a comment.\n"
      "# A switch on the command line wins over its line here.\n";
  for (const SwitchDoc& row : SwitchTable()) {
    // A second spelling gets no line of its own; InEffect looks it up under the main name.
    if (row.kind == SettingKind::kNone || row.sameAs != nullptr) continue;
    // A setting of two spellings is told as the first of them tells it.
    const char* effect = row.effect;
    for (const SwitchDoc& other : SwitchTable()) {
      if (other.sameAs != nullptr && SettingName(row) == other.sameAs) {
        effect = other.effect;
        break;
      }
    }
    Line(&out, effect, SettingName(row), Formatted(row, InEffect(source, row)));
  }
  for (const KeyDoc& row : KeyTable()) {
    const std::string name = SettingName(row);
    const char* v = source.GetSwitchValue(name.c_str());
    const char byDefault = DefaultKey(row);
    // This concerns the default alone; a key that was set is printed below, whatever its byte.
    if (v == nullptr && (byDefault < '!' || byDefault > '~')) {
      // Control or Tab: no character of a line stands for it, and it stays as it is.
      out += "\n# the key that does: " + std::string(row.command) + "\n# " + name + ": " + row.key +
             " by default, which no character of this file names\n";
      continue;
    }
    // One byte, as ApplyCommandLine binds just the first. An empty value gives a line with nothing
    // after the =, which binds no key when read again. The key " is written as three quotes, from
    // which Unquoted gives back the middle one.
    const std::string key = v != nullptr ? std::string(v).substr(0, 1) : std::string(1, byDefault);
    Line(&out, std::string("the key that does: ") + row.command, name, key);
  }
  return out;
}

std::string ReadProgramSettings(const std::string& commandLineTail, const std::string& usualPath,
                                SettingsFileReader read, CSettings* settings) {
  SettingsRequest request = SettingsRequestOf(commandLineTail);
  *settings = LoadSettings(request, usualPath, read);
  ReportSettingsMessages(*settings);
  // The move has to be written out, since a member of a local is not moved from by itself on
  // return.
  return std::move(request.tail);
}

std::string PrintProgramSettings(const std::string& commandLineTail, const std::string& usualPath,
                                 SettingsFileReader read) {
  CSettings settings;
  const std::string tail = ReadProgramSettings(commandLineTail, usualPath, read, &settings);
  const CSwitchParser switches(tail.c_str(), /*caseSensitive=*/false);
  // The option source holds a reference to the parser and a pointer to the settings, so both must
  // stay alive until the text is made.
  return PrintSettings(COptionSource(switches, &settings));
}

void ReportSettingsMessages(const CSettings& settings) {
  // The message is an argument and not the format, since it may hold % signs, as the one about
  // file name patterns does.
  for (const std::string& m : settings.Messages()) std::fprintf(stderr, "%s: %s\n", kProgramName, m.c_str());
  if (!settings.Messages().empty()) std::fflush(stderr);
}

}  // namespace qv
