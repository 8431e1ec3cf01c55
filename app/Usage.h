// What the program tells its user about itself: the one table of switches and key commands from
// which the usage text, the manual page and the README's tables are all made, and the version.
#pragma once

#include <span>
#include <string>

namespace qv {

class COverlayDlg;

inline constexpr const char* kProgramName = "quorvane";
inline constexpr const char* kVersionText = "1.0.0.1";

// A switch as the user types it: "-cursor" with the value "FILE" is written -cursor:FILE. An
// empty value means the switch takes none.
struct SwitchDoc {
  const char* name;
  const char* value;
  const char* effect;
};

// A key command: its default key, what it does, and the switch that binds it to another key
// (written -Pred:K). ApplyCommandLine stores the binding switch's first byte where `binding`
// points; the default key is the last character of `key` ("R", or "Ctrl+Z" for Z with Control).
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
// --version for the version; help wins when both are given.
enum class EarlyRequest { kNone, kHelp, kVersion };
EarlyRequest EarlyRequestOf(const char* commandLineTail);

}  // namespace qv
