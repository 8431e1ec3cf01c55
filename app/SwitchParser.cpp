/*
 * Splits a command line into switch names and value texts and finds them again by name. Parse
 * walks the text once from left to right: a - or / opens a switch, a blank or colon ends its name,
 * and Insert files the result in two maps under one key. Each lookup folds its name the way Insert
 * did, so both sides agree. The scans step by whole characters through NextChar, so a lead-byte
 * test has to be installed before the parsing that it should affect.
 */
#include "app/SwitchParser.h"

#include <cstring>

namespace qv {

namespace {

bool NoLeadBytes(unsigned char) { return false; }
LeadByteTest g_leadByteTest = NoLeadBytes;

constexpr std::size_t npos = std::string::npos;

// The position of the character after the one at i; a lead byte at the very end stands alone.
std::size_t NextChar(const std::string& s, std::size_t i) {
  if (IsLeadByte(static_cast<unsigned char>(s[i])) && i + 1 < s.size()) return i + 2;
  return i + 1;
}

// The first whole character at or after i that is one of the single-byte delimiters in set.
std::size_t FindAny(const std::string& s, std::size_t i, const char* set) {
  while (i < s.size()) {
    const char c = s[i];
    // strchr also finds the terminator of set, so without the first test a zero byte in the text
    // would pass for a delimiter.
    if (c != '\0' && std::strchr(set, c) != nullptr) return i;
    i = NextChar(s, i);
  }
  return npos;
}

}  // namespace

void SetLeadByteTest(LeadByteTest test) { g_leadByteTest = test != nullptr ? test : NoLeadBytes; }

bool IsLeadByte(unsigned char c) { return g_leadByteTest(c); }

void MakeLower(std::string& text) {
  for (std::size_t i = 0; i < text.size(); i = NextChar(text, i)) {
    if (text[i] >= 'A' && text[i] <= 'Z') text[i] = static_cast<char>(text[i] - 'A' + 'a');
  }
}

CSwitchParser::CSwitchParser(const char* commandLine, bool caseSensitive)
    : m_bCaseSensitive(caseSensitive) {
  if (commandLine != nullptr) Parse(commandLine);
}

void CSwitchParser::Insert(std::string name, std::string value, std::size_t end) {
  if (name.empty()) return;
  if (!m_bCaseSensitive) MakeLower(name);
  // The name is copied into the first map because the second still needs it. m_ends gains an entry
  // only together with m_switches, so the two hold the same keys.
  if (m_switches.emplace(name, std::move(value)).second) m_ends.emplace(std::move(name), end);  // the first occurrence stays
}

void CSwitchParser::Parse(const char* commandLine) {
  if (commandLine == nullptr) return;
  m_strCommandLine = commandLine;
  m_switches.clear();
  m_ends.clear();

  const std::string& s = m_strCommandLine;
  std::size_t p = 0;
  while (p < s.size()) {
    const std::size_t dash = FindAny(s, p, "-/");
    if (dash == npos) return;
    const std::size_t start = NextChar(s, dash);
    if (start >= s.size()) return;

    const std::size_t q = FindAny(s, start, " :");
    if (q == npos) {
      Insert(s.substr(start), std::string(), s.size());
      return;
    }
    std::string name = s.substr(start, q - start);
    // A colon as the last character counts as no value, which also keeps s[v] below within the
    // text.
    if (s[q] == ' ' || q + 1 >= s.size()) {
      Insert(std::move(name), std::string(), q + 1);
      p = q + 1;
      continue;
    }

    std::size_t v = q + 1;
    std::size_t end;
    if (s[v] == '"') {
      ++v;
      // Blanks, dashes and slashes inside the quotes belong to the value. For -cursor:"my pen.cur"
      // the value runs from 9 up to the quote at 19, and 20 is recorded as the end.
      end = FindAny(s, v, "\"");
    } else {
      end = FindAny(s, v, " ");
    }
    if (end == npos) {
      // An unterminated value takes the rest of the text.
      Insert(std::move(name), s.substr(v), s.size());
      return;
    }
    Insert(std::move(name), s.substr(v, end - v), end + 1);
    p = end + 1;
  }
}

std::map<std::string, std::string>::const_iterator CSwitchParser::FindSwitch(
    const char* name) const {
  if (name == nullptr) return m_switches.end();
  std::string key(name);
  if (!m_bCaseSensitive) MakeLower(key);
  return m_switches.find(key);
}

std::size_t CSwitchParser::EndOf(const char* name) const {
  if (name == nullptr) return 0;
  std::string key(name);
  if (!m_bCaseSensitive) MakeLower(key);
  const auto it = m_ends.find(key);
  return it == m_ends.end() ? 0 : it->second;
}

bool CSwitchParser::HasSwitch(const char* name) const { return FindSwitch(name) != m_switches.end(); }

const char* CSwitchParser::GetSwitchValue(const char* name) const {
  const auto it = FindSwitch(name);
  return it == m_switches.end() ? nullptr : it->second.c_str();
}

}  // namespace qv
