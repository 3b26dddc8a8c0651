#pragma once
// The file-name filter of a recovery: name patterns collected before a recovery, with their
// mode (include: save only the marked files that match a pattern; exclude: only those that match
// none). The saving thread asks PassesFileFilter for every marked file; while a filter is in
// force, a folder whose files the filter left marked keeps its mark.
//
// Matching, as the patterns have always been read: a pattern is split at its last '.' into a
// base and an extension; a part that begins with '*' stands for any text. The base is compared
// with the start of the name (a prefix, without regard to ASCII case; '?' takes any character or
// none); the extension is compared with the start of the name's extension (after its last '.'),
// '?' using up nothing there. So "*.doc" matches x.DOCX, "*.*" every name with a '.', "*" every
// name, and a name without an extension never matches a pattern that has one. Names and patterns
// are compared as UTF-8 text; bytes outside ASCII are compared as they are.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// FileFilterList::mode.
enum FileFilterMode : uint8_t {
  FILTER_INCLUDE = 0,
  FILTER_EXCLUDE = 1,
};

// The patterns in the order they were added, each at most once (exact comparison), and the mode.
// The mode is set only by the filter dialog's Include and Exclude and carries over to later
// recoveries; the patterns are freed at each Recover.
struct FileFilterList {
  std::vector<std::u16string> patterns;
  uint8_t mode = FILTER_INCLUDE;

  bool InForce() const { return !patterns.empty(); }
  // Appends `pattern` unless the list holds it already; true when it was added.
  bool Add(std::u16string_view pattern);
  // Removes the first pattern equal to `pattern`; true when one was removed.
  bool Remove(std::u16string_view pattern);
  // Keeps the first `count` patterns.
  void CutTo(size_t count);
  // Frees the patterns; the mode stays.
  void FreePatterns() { patterns.clear(); }
};

// True when the file `name` is to be saved: an empty list passes every name; otherwise the first
// pattern that matches decides (include mode: saved; exclude mode: not saved), and a name that
// no pattern matches is saved only in exclude mode.
bool PassesFileFilter(std::u16string_view name, const FileFilterList& filter);

// PassesFileFilter for many names against one filter: its patterns are normalised once, so a
// name costs one conversion to UTF-8 and no work on the patterns.
class FileFilterMatcher {
 public:
  explicit FileFilterMatcher(const FileFilterList& filter);
  bool Passes(std::u16string_view name) const;

 private:
  std::vector<std::string> m_masks;  // NormaliseMask of each pattern, in order
  bool m_include = true;
};

// The normalised form of a pattern: its base and its extension (after the last '.') in ASCII upper
// case, a part that begins with '*' written as 128 '?'.
std::string NormaliseMask(std::string_view pattern);
// True when the UTF-8 `name` matches the UTF-8 `pattern`.
bool MatchMask(std::string_view pattern, std::string_view name);
