/*
 * Builds the usage text from two static tables, one of switches and one of key commands, and finds
 * their rows by setting name. UsageText joins the shared paragraphs with SwitchRows and KeyRows,
 * which hand their rows to Row; Row sets them in columns through Wrapped for a terminal, or leaves
 * the line breaks to a message box. Each key row also carries a function that returns the dialog's
 * field for its key, so a binding can be reached from the table. EarlyRequestOf does not use the
 * tables: it parses the command line itself and picks at most one request.
 */
#include "app/Usage.h"

#include <algorithm>
#include <cstring>

#include "app/SwitchParser.h"
#include "overlay/OverlayDlg.h"
#include "overlay/SaveName.h"

namespace qv {

namespace {

// In the order in which ApplyCommandLine applies them; the last seven are answered at the start.
constexpr SwitchDoc kSwitches[] = {
    {"-allscreens", "", "freezes and covers every monitor (the whole virtual screen), not only the primary one",
     SettingKind::kFlag, "no"},
    {"-copyonexit", "", "at the end, the annotated picture goes to the clipboard instead of the frozen one",
     SettingKind::kFlag, "no"},
    {"-redact", "STYLE", "how a rectangle drawn with H held is hidden: pixelate (the default) or solid",
     SettingKind::kText, "pixelate"},
    {"-textfont", "FAMILY", "the font of typed text (T), a family name of the system; its size follows the pen width",
     SettingKind::kText, kDefaultTextFont},
    {"-textsize", "PX", "the size of typed text at pen width 1, in pixels (6 to 400); each step of the width adds 2",
     SettingKind::kInteger, "16"},
    {"-undomemory", "MB", "the most that undo keeps, in megabytes (at least 1); beyond it the oldest steps stop being undoable",
     SettingKind::kInteger, "256"},
    {"-highlightopacity", "PERCENT", "how strongly the highlighter tints what lies beneath it, from 1 to 100",
     SettingKind::kInteger, "50"},
    {"-palette", "\"K:R,G,B ...\"", "more pen colours on keys, after R, G, B and Y: O:255,128,0 makes O an orange pen",
     SettingKind::kPalette, ""},
    {"-savefolder", "FOLDER", "where Ctrl+S saves; the pictures folder when empty", SettingKind::kText, ""},
    {"-savename", "PATTERN", "the saved files' name before .png and .svg, with the time's %Y %m %d %H %M %S",
     SettingKind::kFileName, kDefaultSaveName},
    {"-nolast", "", "keeps no copy of the drawing at the end (the one that --last opens)", SettingKind::kFlag, "no"},
    {"-start", "", "takes the picture once more before the other switches apply"},
    {"-clear", "", "wipes the strokes (at the start only a repaint)"},
    {"-cursor", "FILE", "the pointer over the overlay, from a .cur file; the arrow if unreadable",
     SettingKind::kText, ""},
    {"-color", "R,G,B", "the pen colour, three numbers from 0 to 255", SettingKind::kColor, "255,0,0"},
    {"-thinkness", "N", "the pen width in pixels (0 draws one pixel wide)", SettingKind::kInteger, "1",
     "thickness"},
    {"-thickness", "N", "the same as -thinkness, used when -thinkness is not given", SettingKind::kInteger, "1"},
    {"-pentype", "N", "1 solid, 2 dash, 3 dot, 4 dash-dot, 5 dash-dot-dot, 6 none, 7 inside frame",
     SettingKind::kPenType, "1"},
    {"-exit", "", "closes the overlay at once; the picture is still put on the clipboard"},
    {"--config", "FILE", "reads the settings from FILE instead of the usual file (also --config FILE)"},
    {"--no-config", "", "reads no settings file"},
    {"--open", "FILE", "starts with the drawing of an SVG that quorvane saved, not the screen: its picture, and "
     "its marks to undo, erase and save again (also --open FILE)"},
    {"--last", "", "the same with the drawing kept at the last end that had marks, "
     "$XDG_STATE_HOME/quorvane/last.svg (%LOCALAPPDATA%\\quorvane on Windows)"},
    {"--print-config", "", "writes the settings in effect (file and switches) in the file's form, and does nothing else"},
    {"--help", "", "shows the usage and does nothing else; -h and /? do the same"},
    {"--version", "", "shows the version and does nothing else"},
};

// A binding that is a member of the dialog.
template <signed char COverlayDlg::*kMember>
signed char& Bound(COverlayDlg& dlg) {
  // The member is a template argument, so each instantiation is a plain function whose address
  // fits KeyDoc::binding. The reference points into dlg and must not outlive it.
  return dlg.*kMember;
}

// An editing key, held with Control, in the dialog's editing keys.
template <signed char EditKeys::*kMember>
signed char& Edit(COverlayDlg& dlg) {
  // A pointer to a member of COverlayDlg cannot name a field inside m_editKeys, hence a template
  // of its own for the extra step.
  return dlg.m_editKeys.*kMember;
}

// A key held at the press that picks a kind of mark.
template <signed char MarkKeys::*kMember>
signed char& Mark(COverlayDlg& dlg) {
  return dlg.m_markKeys.*kMember;
}

// In the order in which ApplyCommandLine binds them.
const KeyDoc kKeys[] = {
    {"C", "wipe every stroke", "-Pclear", Bound<&COverlayDlg::m_chClearKey>},
    {"X", "end the program", "-Pexit", Bound<&COverlayDlg::m_chExitKey>},
    {"W", "wider pen", "-Pincrw", Bound<&COverlayDlg::m_chWiderKey>},
    {"Q", "narrower pen (not below 0)", "-Pdecrq", Bound<&COverlayDlg::m_chNarrowerKey>},
    {"B", "blue pen", "-Pblue", Bound<&COverlayDlg::m_chBlueKey>},
    {"R", "red pen", "-Pred", Bound<&COverlayDlg::m_chRedKey>},
    {"G", "green pen", "-Pgreen", Bound<&COverlayDlg::m_chGreenKey>},
    {"Y", "yellow pen", "-Pyellow", Bound<&COverlayDlg::m_chYellowKey>},
    {"Ctrl+Z", "undo the last stroke, or the last wipe", "-Pundo", Edit<&EditKeys::undo>},
    {"Ctrl+Shift+Z", "redo what was undone", "-Predo", Edit<&EditKeys::redo>},
    {"Ctrl+S", "save the annotated picture as PNG and SVG", "-Psave", Edit<&EditKeys::save>},
    {"Ctrl+K", "copy the annotated picture to the clipboard", "-Pcopy", Edit<&EditKeys::copy>},
    {"Ctrl", "held at the press: a rectangle", "-Prectangle", Mark<&MarkKeys::rectangle>},
    {"Tab", "held at the press: an ellipse", "-Pellipse", Mark<&MarkKeys::ellipse>},
    {"Ctrl+Shift", "held at the press: an arrow", "-Parrow", Mark<&MarkKeys::arrow>},
    {"Shift+R/G/B/Y", "a highlighter of that colour", "-Phighlight", Mark<&MarkKeys::highlight>},
    {"E", "eraser on or off: takes whole marks away", "-Peraser", Mark<&MarkKeys::eraser>},
    {"H", "held at the press: hides the rectangle", "-Phide", Mark<&MarkKeys::redaction>},
    {"T", "text mode on or off: a click places a text", "-Ptext", Mark<&MarkKeys::text>},
};

// Keys named by a word: the virtual-key code that the word stands for.
struct NamedKey {
  const char* name;
  signed char code;
};
// Names are compared whole, so Ctrl+Z does not match Ctrl here. Both Control entries share one
// code, so the code alone does not tell the rectangle's key from the arrow's.
constexpr NamedKey kNamedKeys[] = {{"Ctrl+Shift", 0x11}, {"Ctrl", 0x11}, {"Tab", 0x09}, {"Shift+R/G/B/Y", 0x10}};

constexpr std::size_t kTerminalWidth = 80;

// Breaks a paragraph into lines of at most `width` characters at its blanks.
std::string Wrapped(const std::string& text, std::size_t width) {
  // At the top of the loop out is exactly word characters long, because every blank is replaced by
  // one character.
  std::string out;
  std::size_t lineStart = 0;
  std::size_t word = 0;
  while (word < text.size()) {
    std::size_t end = text.find(' ', word);
    if (end == std::string::npos) end = text.size();
    // A word longer than the width stays whole on a line of its own; the second test also keeps
    // back() from being called on an empty out. With width 6, "aa bbb cc" breaks before cc, since
    // 9 - 0 exceeds 6.
    if (end - lineStart > width && word > lineStart) {
      out.back() = '\n';
      lineStart = word;
    }
    out.append(text, word, end - word).push_back(' ');
    word = end + 1;
  }
  // The blank after the last word turns into the closing newline; an empty text stays empty.
  if (!out.empty()) out.back() = '\n';
  return out;
}

// One row of a table: in columns for a terminal, the two parts apart for a message box.
void Row(std::string* out, UsageForm form, const std::string& left, std::size_t width,
         const std::string& right) {
  if (form == UsageForm::kMessageBox) {
    out->append(left).append("   ").append(right).push_back('\n');
    return;
  }
  // The right column is wrapped to the rest of the line, its further lines indented under it.
  const std::size_t indent = 2 + width;
  // The subtraction is unsigned, so width must not exceed 78. SwitchRows passes 16, which leaves
  // 62 characters for the right column.
  const std::string lines = Wrapped(right, kTerminalWidth - indent);
  out->append("  ").append(left);
  // A left part too long for its column is followed by one blank, or by the right part under
  // it when that would not fit beside it.
  const bool under = left.size() >= width && 2 + left.size() + 1 + right.size() > kTerminalWidth;
  // -savefolder:FOLDER has 18 characters and its effect 50, so they share a line of 2 + 18 + 1 +
  // 50 = 71; the effect of -highlightopacity:PERCENT is too long for that and starts on the next
  // line. A right part kept beside an overlong left one is short enough to be a single wrapped
  // line.
  if (under) {
    out->push_back('\n');
  } else {
    out->append(left.size() < width ? width - left.size() : 1, ' ');
  }
  for (std::size_t at = 0; at < lines.size();) {
    const std::size_t end = lines.find('\n', at);
    if (at > 0 || under) out->append(indent, ' ');
    // Wrapped ends a non-empty text with a newline, so find succeeds here, and the newline is
    // copied with its line.
    out->append(lines, at, end + 1 - at);
    at = end + 1;
  }
}

}  // namespace

std::span<const SwitchDoc> SwitchTable() { return kSwitches; }
std::span<const KeyDoc> KeyTable() { return kKeys; }

std::string SwitchSpelling(const SwitchDoc& row) {
  std::string s = row.name;
  if (*row.value != '\0') s.append(":").append(row.value);
  return s;
}

signed char DefaultKeyCode(const KeyDoc& row) {
  for (const NamedKey& named : kNamedKeys) {
    if (std::string(row.key) == named.name) return named.code;
  }
  // A key that is no listed word gives its last character: Z for both Ctrl+Z and Ctrl+Shift+Z, so
  // undo and redo have the same default code. The key must not be empty.
  return std::string(row.key).back();
}

std::string BindSpelling(const KeyDoc& row) { return std::string(row.bindSwitch) + ":K"; }

std::string SettingName(const SwitchDoc& row) {
  // All leading dashes go, since some switches have two: --config gives config.
  const char* name = row.name;
  while (*name == '-') ++name;
  return name;
}
// Every bindSwitch in the table begins with exactly one dash, so one character is skipped: -Pred
// gives Pred.
std::string SettingName(const KeyDoc& row) { return row.bindSwitch + 1; }

char DefaultKey(const KeyDoc& row) { return static_cast<char>(DefaultKeyCode(row)); }

namespace {
// Both names are taken by value, because MakeLower changes its argument in place.
bool SameName(std::string a, std::string b) {
  MakeLower(a);
  MakeLower(b);
  return a == b;
}
}  // namespace

const SwitchDoc* FindSwitchDoc(const char* name) {
  for (const SwitchDoc& row : kSwitches) {
    // The name becomes a std::string here, so it must not be null. The row returned lies in a
    // static table and stays valid.
    if (SameName(SettingName(row), name)) return &row;
  }
  return nullptr;
}

const KeyDoc* FindKeyDoc(const char* name) {
  for (const KeyDoc& row : kKeys) {
    if (SameName(SettingName(row), name)) return &row;
  }
  return nullptr;
}

std::string VersionLine() { return std::string(kProgramName) + ' ' + kVersionText; }

std::string SwitchRows(UsageForm form) {
  std::string t;
  for (const SwitchDoc& row : kSwitches) Row(&t, form, SwitchSpelling(row), 16, row.effect);
  return t;
}

std::string KeyRows(UsageForm form) {
  // The key column as wide as its longest row, so that the binding switches line up.
  std::size_t keyWidth = 0;
  for (const KeyDoc& row : kKeys) {
    // Two blanks part the key from its command and two more follow, so no left part reaches
    // keyWidth and Row puts each binding beside it. The Ctrl+K row is the longest: 6 + 2 + 43 + 2
    // = 53.
    keyWidth = std::max(keyWidth, std::string(row.key).size() + 2 + std::string(row.command).size() + 2);
  }
  std::string t;
  for (const KeyDoc& row : kKeys) {
    Row(&t, form, std::string(row.key) + "  " + row.command, keyWidth, BindSpelling(row));
  }
  return t;
}

std::string UsageText(UsageForm form) {
  const auto paragraph = [form](const char* text) {
    // Both forms end in a newline, so one more newline after a paragraph makes an empty line.
    return form == UsageForm::kTerminal ? Wrapped(text, kTerminalWidth) : std::string(text) + '\n';
  };
  std::string t = "Usage: quorvane [SWITCH]...\n" + paragraph(kSummaryText) + '\n';
  t += paragraph(kSwitchSyntaxText) + '\n' + SwitchRows(form);
  t += "\nKeys, and the switch that moves each command to another key K:\n" + KeyRows(form);
  t += '\n' + paragraph(kKeysText) + "\nThe settings file:\n" + paragraph(kSettingsText);
  t += "\nThe clipboard:\n" + paragraph(kClipboardText);
  return t;
}

EarlyRequest EarlyRequestOf(const char* commandLineTail) {
  const CSwitchParser parser(commandLineTail, /*caseSensitive=*/false);
  // The parser sees "--help" as the switch "-help" and "/?" as "?".
  if (parser.HasSwitch("-help") || parser.HasSwitch("h") || parser.HasSwitch("?")) {
    return EarlyRequest::kHelp;
  }
  // The second dash is part of the stored name, so -version with one dash does not count. The
  // tests stand in order of precedence, and the first hit decides.
  if (parser.HasSwitch("-version")) return EarlyRequest::kVersion;
  if (parser.HasSwitch("-print-config")) return EarlyRequest::kPrintConfig;
  return EarlyRequest::kNone;
}

}  // namespace qv
