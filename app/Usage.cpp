#include "app/Usage.h"

#include "app/SwitchParser.h"
#include "overlay/OverlayDlg.h"

namespace qv {

namespace {

// In the order in which ApplyCommandLine applies them; the last two are answered at the start.
constexpr SwitchDoc kSwitches[] = {
    {"-start", "", "takes the picture once more before the other switches apply"},
    {"-clear", "", "wipes the strokes (at the start only a repaint)"},
    {"-cursor", "FILE", "the pointer over the overlay, from a .cur file; the arrow if unreadable"},
    {"-color", "R,G,B", "the pen colour, three numbers from 0 to 255"},
    {"-thinkness", "N", "the pen width in pixels (0 draws one pixel wide)"},
    {"-thickness", "N", "the same as -thinkness, used when -thinkness is not given"},
    {"-pentype", "N", "1 solid, 2 dash, 3 dot, 4 dash-dot, 5 dash-dot-dot, 6 none, 7 inside frame"},
    {"-exit", "", "closes the overlay at once; the picture is still put on the clipboard"},
    {"--help", "", "shows this usage and does nothing else; -h and /? do the same"},
    {"--version", "", "shows the version and does nothing else"},
};

// In the order in which ApplyCommandLine binds them.
const KeyDoc kKeys[] = {
    {"C", "wipe every stroke", "-Pclear", &COverlayDlg::m_chClearKey},
    {"X", "end the program", "-Pexit", &COverlayDlg::m_chExitKey},
    {"W", "wider pen", "-Pincrw", &COverlayDlg::m_chWiderKey},
    {"Q", "narrower pen (not below 0)", "-Pdecrq", &COverlayDlg::m_chNarrowerKey},
    {"B", "blue pen", "-Pblue", &COverlayDlg::m_chBlueKey},
    {"R", "red pen", "-Pred", &COverlayDlg::m_chRedKey},
    {"G", "green pen", "-Pgreen", &COverlayDlg::m_chGreenKey},
    {"Y", "yellow pen", "-Pyellow", &COverlayDlg::m_chYellowKey},
};

void Column(std::string* out, const std::string& left, std::size_t width, const char* right) {
  *out += "  ";
  *out += left;
  *out += std::string(left.size() < width ? width - left.size() : 1, ' ');
  *out += right;
  *out += '\n';
}

}  // namespace

std::span<const SwitchDoc> SwitchTable() { return kSwitches; }
std::span<const KeyDoc> KeyTable() { return kKeys; }

std::string SwitchSpelling(const SwitchDoc& row) {
  std::string s = row.name;
  if (*row.value != '\0') s.append(":").append(row.value);
  return s;
}

std::string BindSpelling(const KeyDoc& row) { return std::string(row.bindSwitch) + ":K"; }

std::string VersionLine() { return std::string(kProgramName) + ' ' + kVersionText; }

std::string UsageText() {
  std::string t = "Usage: quorvane [SWITCH]...\n";
  t.append(kSummaryText).append("\n").append(kSwitchSyntaxText);
  for (const SwitchDoc& row : kSwitches) Column(&t, SwitchSpelling(row), 16, row.effect);
  t += "\nKeys, and the switch that moves each command to another key K:\n";
  for (const KeyDoc& row : kKeys) {
    Column(&t, std::string(row.key) + "  " + row.command, 32, BindSpelling(row).c_str());
  }
  t.append(kKeysText).append("\nThe clipboard:\n").append(kClipboardText);
  return t;
}

EarlyRequest EarlyRequestOf(const char* commandLineTail) {
  const CSwitchParser parser(commandLineTail, /*caseSensitive=*/false);
  // The parser sees "--help" as the switch "-help" and "/?" as "?".
  if (parser.HasSwitch("-help") || parser.HasSwitch("h") || parser.HasSwitch("?")) {
    return EarlyRequest::kHelp;
  }
  if (parser.HasSwitch("-version")) return EarlyRequest::kVersion;
  return EarlyRequest::kNone;
}

}  // namespace qv
