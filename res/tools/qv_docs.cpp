// Writes what is made from the program's table of switches and keys: the manual page, the
// README's three tables and the plain-text ones of the Windows README, which the README check
// compares with the READMEs themselves.
//   qv_docs man | readme-switches | readme-keys | readme-settings | windows-switches | windows-keys
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/Usage.h"

namespace {

// roff: a backslash is doubled, a minus is \-, and no text line may begin with . or '.
std::string Roff(const std::string& text) {
  std::string out;
  // The text is taken to start a line even when the caller puts it after a request such as .B; the
  // guard then prints nothing and does no harm. So ".a-b" becomes "\&.a\-b".
  bool lineStart = true;
  for (char c : text) {
    if (lineStart && (c == '.' || c == '\'')) out += "\\&";
    if (c == '\\') {
      // Written as \e, which roff prints as a backslash, rather than as two backslashes.
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
    lineStart = c == '\n';
  }
  return out;
}

// The settings file's names, the value each takes, and the value without a line of it.
struct SettingRow {
  std::string name;
  std::string value;
  // Empty both for an alias and for a setting whose default is empty; the writers tell them apart
  // by the value's text.
  std::string byDefault;
};

// Rows for the man page and the README alike: settings from switches first, then one for each key.
std::vector<SettingRow> Settings() {
  std::vector<SettingRow> rows;
  for (const qv::SwitchDoc& row : qv::SwitchTable()) {
    if (row.kind == qv::SettingKind::kNone) continue;
    const std::string name = qv::SettingName(row);
    if (row.sameAs != nullptr) {
      // The opening words "the same" also serve as a mark: ManPage and ReadmeSettings look for
      // them to leave out the default, so a new wording here must be made there too.
      rows.push_back({name, std::string("the same setting as ") + row.sameAs, ""});
      continue;
    }
    // A flag's own value text is not used. For other kinds, a value written "a b" with its quotes
    // becomes a b, while a lone quote mark stays as it is.
    std::string value = row.kind == qv::SettingKind::kFlag ? "yes or no" : row.value;
    // The file needs no quotes around a value with blanks.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    rows.push_back({name, value, row.byDefault});
  }
  for (const qv::KeyDoc& row : qv::KeyTable()) {
    rows.push_back({qv::SettingName(row), "K, one key", std::string(1, qv::DefaultKey(row))});
  }
  return rows;
}

// Texts from the tables pass through Roff; the requests and font changes around them do not, since
// their dots and backslashes must reach roff as they are.
std::string ManPage() {
  std::string m;
  m += ".TH QUORVANE 1 \"\" \"" + qv::VersionLine() + "\" \"User Commands\"\n";
  m += ".SH NAME\nquorvane \\- draw on a frozen picture of the screen\n";
  m += ".SH SYNOPSIS\n.B quorvane\n.RI [ SWITCH ]...\n";
  m += ".SH DESCRIPTION\n" + Roff(qv::kSummaryText) + "\n";
  m += ".SH SWITCHES\n" + Roff(qv::kSwitchSyntaxText) + "\n";
  for (const qv::SwitchDoc& row : qv::SwitchTable()) {
    // .TP takes the next line as the tag and what follows as the indented text, so the line break
    // before the effect must stay.
    m += ".TP\n.B " + Roff(row.name);
    // The first character is read without a null test, so a switch that takes no value needs an
    // empty string in the table.
    if (*row.value != '\0') m += std::string(":\\fI") + Roff(row.value) + "\\fR";
    m += "\n" + Roff(row.effect) + "\n";
  }
  m += ".SH KEYS\n";
  for (const qv::KeyDoc& row : qv::KeyTable()) {
    m += ".TP\n.B " + Roff(row.key) + "\n" + Roff(row.command) + " (to move it: \\fB" +
         Roff(row.bindSwitch) + ":\\fIK\\fR)\n";
  }
  m += ".PP\n" + Roff(qv::kKeysText) + "\n";
  m += ".SH SETTINGS\n" + Roff(qv::kSettingsText) + "\n";
  for (const SettingRow& row : Settings()) {
    m += ".TP\n.B " + Roff(row.name) + "\n" + Roff(row.value);
    // rfind with position 0 can match only at the start, which makes it a prefix test.
    if (row.value.rfind("the same", 0) != 0) {
      m += " (without it: " + (row.byDefault.empty() ? std::string("empty") : Roff(row.byDefault)) + ")";
    }
    m += "\n";
  }
  m += ".SH CLIPBOARD\n" + Roff(qv::kClipboardText) + "\n";
  // This text skips Roff, so its minus signs are escaped by hand.
  m += ".SH EXIT STATUS\n1 when the keyboard hook cannot be installed, the display cannot be "
       "opened, or the drawing of \\-\\-open or \\-\\-last is refused, otherwise 0.\n";
  return m;
}

std::string Code(const std::string& text) { return "`" + text + "`"; }

std::string ReadmeSwitches() {
  std::string t = "| switch | effect |\n|---|---|\n";
  // Effects go into the cell unescaped; a vertical bar in one would start another cell.
  for (const qv::SwitchDoc& row : qv::SwitchTable()) {
    t += "| " + Code(qv::SwitchSpelling(row)) + " | " + row.effect + " |\n";
  }
  return t;
}

std::string ReadmeKeys() {
  std::string t = "| key | command | to move it to key K |\n|---|---|---|\n";
  for (const qv::KeyDoc& row : qv::KeyTable()) {
    t += "| " + Code(row.key) + " | " + row.command + " | " + Code(qv::BindSpelling(row)) + " |\n";
  }
  return t;
}

std::string ReadmeSettings() {
  std::string t = "| setting | value | without it |\n|---|---|---|\n";
  for (const SettingRow& row : Settings()) {
    // An alias leaves the last cell blank, while an empty default is spelled out as the word
    // empty, without backquotes.
    const bool alias = row.value.rfind("the same", 0) == 0;
    t += "| " + Code(row.name) + " | " + row.value + " | " +
         (alias ? "" : row.byDefault.empty() ? "empty" : Code(row.byDefault)) + " |\n";
  }
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  // A wrong number of arguments becomes an empty name, which matches no table and ends in the
  // usage text with status 2.
  const char* what = argc == 2 ? argv[1] : "";
  std::string text;
  if (std::strcmp(what, "man") == 0) {
    text = ManPage();
  } else if (std::strcmp(what, "readme-switches") == 0) {
    text = ReadmeSwitches();
  } else if (std::strcmp(what, "readme-keys") == 0) {
    text = ReadmeKeys();
  } else if (std::strcmp(what, "readme-settings") == 0) {
    text = ReadmeSettings();
  } else if (std::strcmp(what, "windows-switches") == 0) {
    text = qv::SwitchRows();
  } else if (std::strcmp(what, "windows-keys") == 0) {
    text = qv::KeyRows();
  } else {
    std::fputs("usage: qv_docs man | readme-switches | readme-keys | readme-settings | windows-switches | "
               "windows-keys\n", stderr);
    return 2;
  }
  // Short output can sit in the buffer after fwrite succeeds, so a full disk may show only at the
  // flush; either failure gives status 1.
  return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0
             ? 0
             : 1;
}
