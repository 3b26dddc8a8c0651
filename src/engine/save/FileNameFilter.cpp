/*
 * Decides by name patterns which files a recovery saves. Patterns are kept as typed in a
 * FileFilterList; a FileFilterMatcher turns them into upper-case masks once and then tests each
 * name against them. The one-off functions take the same path but normalise again on every call,
 * so a loop over many names should hold a matcher.
 */
#include "save/FileNameFilter.h"

#include <algorithm>

#include "base/Text.h"

namespace {

// A part of a pattern that begins with '*' matches this many characters of anything.
constexpr size_t kWildcardRun = 128;

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

void AppendPart(std::string& out, std::string_view part) {
  if (!part.empty() && part[0] == '*') {
    // Whatever follows the star in this part is dropped: "*abc.doc" gives the same mask as
    // "*.doc". A star further inside a part is kept as a literal character.
    out.append(kWildcardRun, '?');
    return;
  }
  for (char c : part) out += Upper(c);
}

// MatchMask with the pattern already normalised.
bool MatchNormalisedMask(std::string_view m, std::string_view name) {
  if (m.empty()) return false;
  const size_t nameDot = name.rfind('.');
  const bool nameHasExtension = nameDot != std::string_view::npos;
  const std::string_view extension = nameHasExtension ? name.substr(nameDot + 1) : std::string_view();

  size_t i = 0;
  // The base: compared position by position with the start of the name.
  for (; i < m.size() && m[i] != '.'; ++i) {
    if (m[i] == '?') continue;
    if (i >= name.size() || Upper(name[i]) != m[i]) return false;
  }
  if (i == m.size()) return true;
  // The extension: compared with the start of the name's extension.
  if (!nameHasExtension) return false;
  // Counts only the extension characters matched by literals. With "*.d?c", D takes the first
  // character and C the second, so x.dc matches and x.doc does not.
  size_t used = 0;
  for (++i; i < m.size(); ++i) {
    if (m[i] == '?') continue;
    if (used >= extension.size() || Upper(extension[used]) != m[i]) return false;
    ++used;
  }
  return true;
}

}  // namespace

bool FileFilterList::Add(std::u16string_view pattern) {
  if (std::find(patterns.begin(), patterns.end(), pattern) != patterns.end()) return false;
  patterns.emplace_back(pattern);
  return true;
}

bool FileFilterList::Remove(std::u16string_view pattern) {
  const auto it = std::find(patterns.begin(), patterns.end(), pattern);
  if (it == patterns.end()) return false;
  patterns.erase(it);
  return true;
}

void FileFilterList::CutTo(size_t count) {
  // The size test matters because resize with a larger count would add empty patterns.
  if (patterns.size() > count) patterns.resize(count);
}

std::string NormaliseMask(std::string_view pattern) {
  std::string out;
  const size_t dot = pattern.rfind('.');
  AppendPart(out, pattern.substr(0, dot));
  if (dot != std::string_view::npos) {
    out += '.';
    AppendPart(out, pattern.substr(dot + 1));
  }
  return out;
}

bool MatchMask(std::string_view pattern, std::string_view name) {
  return MatchNormalisedMask(NormaliseMask(pattern), name);
}

// Mode and masks are copied, so later changes to the filter do not reach this matcher.
FileFilterMatcher::FileFilterMatcher(const FileFilterList& filter) : m_include(filter.mode == FILTER_INCLUDE) {
  m_masks.reserve(filter.patterns.size());
  for (const std::u16string& pattern : filter.patterns) m_masks.push_back(NormaliseMask(Utf16ToUtf8(pattern)));
}

bool FileFilterMatcher::Passes(std::u16string_view name) const {
  if (m_masks.empty()) return true;
  const std::string utf8 = Utf16ToUtf8(name);
  for (const std::string& mask : m_masks)
    if (MatchNormalisedMask(mask, utf8)) return m_include;
  return !m_include;
}

bool PassesFileFilter(std::u16string_view name, const FileFilterList& filter) {
  return FileFilterMatcher(filter).Passes(name);
}
