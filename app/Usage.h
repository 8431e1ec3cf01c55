// What the program tells its user about itself: the one table of switches and key commands from
// which the usage text, the manual page and the README's tables are all made, and the version.
#pragma once

#include <span>
#include <string>

namespace qv {

class COverlayDlg;

inline constexpr const char* kProgramName = "quorvane";
inline constexpr const char* kVersionText = "1.0.0.1";

// What a switch's value is when the settings file holds it. A switch that acts once (-start,
// -exit, --help) is no setting: the file refuses its name.
enum class SettingKind {
  kNone,
  kFlag,      // yes or no
  kColor,     // R,G,B, each 0 to 255
  kInteger,   // a whole number
  kPenType,   // 1 to 7
  kText,      // any text, as it stands
  kFileName,  // a file name pattern of %Y %m %d %H %M %S, without folders
  kPalette,   // K:R,G,B entries apart by blanks
};

// A switch as the user types it: "-cursor" with the value "FILE" is written -cursor:FILE. An
// empty value means the switch takes none. A switch with a kind is also a setting of the file,
// named as the switch without its dashes, whose value in effect without any is `byDefault`;
// one whose `sameAs` names another setting is stored and printed as that one.
struct SwitchDoc {
  const char* name;
  const char* value;
  const char* effect;
  SettingKind kind = SettingKind::kNone;
  const char* byDefault = "";
  const char* sameAs = nullptr;
};

// A key command: its default key, what it does, and the switch that binds it to another key
// (written -Pred:K), which is also the setting of that name (Pred = K). ApplyCommandLine stores the binding switch's first byte where `binding`
// points; the default key is the last character of `key` ("R", or "Ctrl+Z" for Z with Control),
// or the key a word names: "Ctrl" Control, "Tab" Tab ("Ctrl+Shift": Control, with Shift).
struct KeyDoc {
  const char* key;
  const char* command;
  const char* bindSwitch;
  signed char& (*binding)(COverlayDlg& dlg);
};

std::span<const SwitchDoc> SwitchTable();
std::span<const KeyDoc> KeyTable();

// A switch as written in the usage text and the README: "-cursor:FILE".
std::string SwitchSpelling(const SwitchDoc& row);
std::string BindSpelling(const KeyDoc& row);
// The virtual-key code of the row's default key.
signed char DefaultKeyCode(const KeyDoc& row);
// The row of a switch or setting name given without its dashes, in any case; null when none.
const SwitchDoc* FindSwitchDoc(const char* name);
const KeyDoc* FindKeyDoc(const char* name);
// The setting's name: the switch without its dashes ("color", "Pred").
std::string SettingName(const SwitchDoc& row);
std::string SettingName(const KeyDoc& row);
// The default key of a key command: the last character of `key`.
char DefaultKey(const KeyDoc& row);

// The paragraphs that the usage text and the manual page share, each one line.
inline constexpr const char* kSummaryText =
    "Freezes the screen into an overlay and lets you draw on it with the left mouse button.";
inline constexpr const char* kSwitchSyntaxText =
    "Switches begin with - or /; a value follows a colon, in double quotes when it holds "
    "blanks: -cursor:\"my pen.cur\". Names are matched in any case, the first of a name wins, "
    "and unknown switches are ignored.";
inline constexpr const char* kKeysText =
    "Enter ends the program too; Escape does nothing. One tap of W or Q changes the width by 4 "
    "(a tap is reported on press and release, and these letters twice each). A key is a "
    "virtual-key code: a lower-case letter names a keypad or function key (r is F3).";
inline constexpr const char* kClipboardText =
    "At every start the frozen picture replaces what the clipboard holds, and it stays there "
    "after the program ends, until another program takes the clipboard. Under X11 a running "
    "clipboard manager takes it over at the end; without one, a small process of the program "
    "(quorvane-keeper) keeps serving it in the background until then.";

inline constexpr const char* kSettingsText =
    "Settings last in a file of name = value lines (# begins a comment line): "
    "$XDG_CONFIG_HOME/quorvane/quorvane.conf, else ~/.config/quorvane/quorvane.conf; "
    "%APPDATA%\\quorvane\\quorvane.ini on Windows. The names are the switches' own without "
    "their dashes, each key's switch included (color = 0,0,255, Pclear = E); a switch on the "
    "command line wins over the file. A bad line is reported with its file and line and the "
    "rest applies. --print-config writes the settings in effect in this form.";

// The usage for a terminal (columns, lines of at most 80 characters), or for a message box,
// which breaks the lines itself and has no fixed-width font.
enum class UsageForm { kTerminal, kMessageBox };
std::string UsageText(UsageForm form = UsageForm::kTerminal);
// The usage's rows of switches and of keys alone (the Windows README holds them as a terminal
// shows them).
std::string SwitchRows(UsageForm form = UsageForm::kTerminal);
std::string KeyRows(UsageForm form = UsageForm::kTerminal);
// "quorvane 1.0.0.1".
std::string VersionLine();

// Requests answered before anything touches the screen. --help, -h and /? ask for the usage;
// --version for the version; --print-config for the settings in effect. Help wins over the
// version, and both over the settings.
enum class EarlyRequest { kNone, kHelp, kVersion, kPrintConfig };
EarlyRequest EarlyRequestOf(const char* commandLineTail);

}  // namespace qv
