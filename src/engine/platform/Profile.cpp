/*
 * Reads and writes single entries of an INI file by loading the whole file into lines, locating
 * the section and entry, and either unquoting the value found or changing the lines and replacing
 * the file. Reading and writing share LoadLines and Find, so both settle on the same line. The
 * free functions build a new IniFile for each call, and the typed profile::Read and profile::Write
 * pass their descriptors on to them. Because an IniFile's mutex covers just that object, writes of
 * the program's profile also take one process-wide mutex.
 */
#include "platform/Profile.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/Folders.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The result is a view into the caller's text and must not outlive it. A carriage return is
// dropped at the end only.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && (IsBlank(s.back()) || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

bool HasLineBreakOrNul(std::string_view s) {
  for (char c : s)
    if (c == '\n' || c == '\r' || c == '\0') return true;
  return false;
}

// Refuses names that would not be found again after a write: Trim would shorten one with blanks
// around it, SplitEntry cuts at '=', and brackets mark section headers.
bool ValidName(std::string_view name) {
  if (name.empty() || Trim(name).size() != name.size() || HasLineBreakOrNul(name)) return false;
  for (char c : name)
    if (c == '[' || c == ']' || c == '=') return false;
  return true;
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  // Left in place, the mark would stand before a '[' on the first line and hide that section from
  // SectionName.
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) start = 3;  // UTF-8 byte order mark
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    // Steps over the '\n', so a final line break adds no empty line: "a\n\nb\n" gives "a", "" and
    // "b".
    start = end + 1;
  }
  return lines;
}

// "[name]" (with blanks allowed around it and anything after the bracket): the section's name.
std::optional<std::string_view> SectionName(std::string_view line) {
  line = Trim(line);
  if (line.empty() || line.front() != '[') return std::nullopt;
  const size_t close = line.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  // "[]" gives an empty name, not nullopt, so it still ends the section before it.
  return Trim(line.substr(1, close - 1));
}

// "entry = value": the entry's name and the raw value; nullopt for a line without '='.
bool SplitEntry(std::string_view line, std::string_view& name, std::string_view& value) {
  // The first '=' divides the line, so a value may hold more of them: "a = b=c" gives "a" and
  // "b=c".
  const size_t eq = line.find('=');
  if (eq == std::string_view::npos) return false;
  name = Trim(line.substr(0, eq));
  value = Trim(line.substr(eq + 1));
  return true;
}

// Line numbers count from 0 and mean something only when the matching flag is set. With "[LOG]",
// "SaveLog=1", "" and "[Tip]", section LOG has sectionLine 0 and sectionEnd 2, so a new entry goes
// in before the blank line.
struct Location {
  bool sectionFound = false;
  size_t sectionLine = 0;    // the header line
  size_t sectionEnd = 0;     // one past the section's last non-empty line
  bool entryFound = false;
  size_t entryLine = 0;
};

// The first section of that name and the first entry of that name in it.
Location Find(const std::vector<std::string>& lines, std::string_view section, std::string_view entry) {
  Location loc;
  size_t i = 0;
  for (; i < lines.size(); ++i) {
    const auto name = SectionName(lines[i]);
    if (name && SameName(*name, section)) break;
  }
  if (i == lines.size()) return loc;
  loc.sectionFound = true;
  loc.sectionLine = i;
  loc.sectionEnd = i + 1;
  for (size_t j = i + 1; j < lines.size(); ++j) {
    if (SectionName(lines[j])) break;
    if (!Trim(lines[j]).empty()) loc.sectionEnd = j + 1;
    std::string_view name, value;
    // The scan goes on after a match because sectionEnd still has to reach the section's last
    // non-empty line. The whole text before '=' must match, so ";SaveLog=1" does not count as
    // SaveLog.
    if (!loc.entryFound && SplitEntry(lines[j], name, value) && SameName(name, entry)) {
      loc.entryFound = true;
      loc.entryLine = j;
    }
  }
  return loc;
}

std::string Unquote(std::string_view v) {
  // The size check keeps a lone quote from being taken as both ends of a pair.
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    v = v.substr(1, v.size() - 2);
  return std::string(v);
}

// The number at the start of the text: an optional sign, then decimal digits, or digits after
// "0x" (hexadecimal), "0o" (octal) or "0b" (binary); 0 when the text does not start with one.
// Clamped to int.
int ParseInt(std::string_view s) {
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
  int base = 10;
  if (i + 1 < s.size() && s[i] == '0') {
    const char p = Lower(s[i + 1]);
    // A leading zero alone does not mean octal: "010" is 10, "0o10" is 8.
    base = p == 'x' ? 16 : p == 'o' ? 8 : p == 'b' ? 2 : 10;
    if (base != 10) i += 2;
  }
  // One above INT_MAX, so that "-2147483648" reaches INT_MIN exactly; without a minus sign the
  // same digits are lowered to INT_MAX below.
  constexpr int64_t kLimit = static_cast<int64_t>(INT_MAX) + 1;
  int64_t value = 0;
  for (; i < s.size(); ++i) {
    const char c = Lower(s[i]);
    const int digit = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : 99;
    // A digit too large for the base ends the number like any other character: "12abc" gives 12,
    // "0x1F" gives 31.
    if (digit >= base) break;
    value = value * base + digit;
    // Clamping at each step keeps the 64-bit value from overflowing, however many digits follow.
    if (value > kLimit) value = kLimit;
  }
  if (negative) value = -value;
  if (value > INT_MAX) value = INT_MAX;
  if (value < INT_MIN) value = INT_MIN;
  return static_cast<int>(value);
}

bool LoadLines(const std::string& path, std::vector<std::string>& lines) {
  std::string text;
  if (!ReadWholeFile(path, text, IniFile::kMaxFileBytes)) return false;
  lines = SplitLines(text);
  return true;
}

}  // namespace

bool IniFile::ReadEntry(std::string_view section, std::string_view entry, std::string& value) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<std::string> lines;
  if (!LoadLines(m_path, lines)) return false;
  const Location loc = Find(lines, section, entry);
  if (!loc.entryFound) return false;
  std::string_view name, raw;
  // Find has already split this line successfully. The views point into `lines`, and Unquote
  // copies the text out before `lines` goes away.
  SplitEntry(lines[loc.entryLine], name, raw);
  value = Unquote(raw);
  return true;
}

int IniFile::GetProfileInt(std::string_view section, std::string_view entry, int nDefault) const {
  std::string value;
  // An entry holding just a pair of quotes is empty after Unquote and gives the default too, while
  // "abc" gives 0.
  if (!ReadEntry(section, entry, value) || value.empty()) return nDefault;  // empty: the default
  return ParseInt(value);
}

std::string IniFile::GetProfileString(std::string_view section, std::string_view entry,
                                      std::string_view strDefault) const {
  std::string value;
  // Unlike GetProfileInt, an entry that is present but empty gives the empty string, not the
  // default.
  if (!ReadEntry(section, entry, value)) return std::string(strDefault);
  return value;
}

bool IniFile::HasEntry(std::string_view section, std::string_view entry) const {
  std::string value;
  return ReadEntry(section, entry, value);
}

bool IniFile::WriteProfileInt(std::string_view section, std::string_view entry, int nValue) {
  return WriteProfileString(section, entry, std::to_string(nValue));
}

bool IniFile::WriteProfileString(std::string_view section, std::string_view entry,
                                 std::string_view value) {
  // Checked before the file is touched: a line break in a value could otherwise add entries or
  // sections of its own.
  if (!ValidName(section) || !ValidName(entry) || HasLineBreakOrNul(value)) return false;
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<std::string> lines;
  // A missing file starts empty; one that is there but cannot be read is left alone.
  if (!LoadLines(m_path, lines) && errno != ENOENT) return false;
  // A value with blanks around it or in quotes is written quoted, so that it reads back as given.
  std::string stored(value);
  // Unquote takes off just the outer pair, so a value that is itself "a" in quotes is stored as
  // ""a"" and comes back with its own quotes.
  if (!value.empty() && (Trim(value).size() != value.size() || value.front() == '"' ||
                         value.front() == '\''))
    stored = "\"" + stored + "\"";
  const std::string line = std::string(entry) + "=" + stored;
  const Location loc = Find(lines, section, entry);
  if (loc.entryFound) {
    // The whole line is replaced, so the entry's name takes the caller's spelling.
    lines[loc.entryLine] = line;
  } else if (loc.sectionFound) {
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(loc.sectionEnd), line);
  } else {
    // Sets a new section off with one blank line, unless the file is empty or already ends in one.
    if (!lines.empty() && !Trim(lines.back()).empty()) lines.emplace_back();
    lines.push_back("[" + std::string(section) + "]");
    lines.push_back(line);
  }
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  return WriteFileAtomically(m_path, text, 0600);
}

std::string ProfilePath() { return ConfigFolder() + "/" + kProfileFileName; }

int GetProfileInt(std::string_view section, std::string_view entry, int nDefault) {
  return IniFile(ProfilePath()).GetProfileInt(section, entry, nDefault);
}

std::string GetProfileString(std::string_view section, std::string_view entry,
                             std::string_view strDefault) {
  return IniFile(ProfilePath()).GetProfileString(section, entry, strDefault);
}

namespace {
// Writes of the program's profile from different threads do not lose each other's changes.
std::mutex& ProfileWriteMutex() {
  // A function-local static is initialised once, even when several threads arrive together.
  static std::mutex m;
  return m;
}
}  // namespace

bool WriteProfileInt(std::string_view section, std::string_view entry, int nValue) {
  // Held over the whole load, change and replace. The temporary IniFile's own mutex is new with
  // each call and could not keep two writers apart.
  std::lock_guard<std::mutex> lock(ProfileWriteMutex());
  return IniFile(ProfilePath()).WriteProfileInt(section, entry, nValue);
}

bool WriteProfileString(std::string_view section, std::string_view entry, std::string_view value) {
  std::lock_guard<std::mutex> lock(ProfileWriteMutex());
  return IniFile(ProfilePath()).WriteProfileString(section, entry, value);
}

namespace profile {

int Read(const IntValue& v) { return GetProfileInt(v.section, v.entry, v.nDefault); }
std::string Read(const StringValue& v) { return GetProfileString(v.section, v.entry, v.strDefault); }
// The descriptor's type picks the overload, so an int entry cannot be given text here.
bool Write(const IntValue& v, int nValue) { return WriteProfileInt(v.section, v.entry, nValue); }
bool Write(const StringValue& v, std::string_view value) {
  return WriteProfileString(v.section, v.entry, value);
}

}  // namespace profile
