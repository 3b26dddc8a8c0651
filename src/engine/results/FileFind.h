#pragma once
// The find: the ';'-separated name patterns with their matching rules, the size test, and the
// walk over the entry list from the find position. The "Find" dialog and the quick-find box both
// fill one FileFind, which holds the whole state of a search; the GUI shows what it finds.
//
// The find position is held as the entry's place in the list together with its id, and checked
// against the store before every walk: when the list was exchanged (a mask applied or taken off)
// the walk goes on from the entry with that id, or from the head when the id is gone.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "results/FoundEntry.h"

class FoundEntryStore;

// The longest text of the find's name edits.
inline constexpr size_t kFindTextUnits = 250;
// The largest size limit the size edit keeps, in kilobytes: a longer number loses its last digit.
inline constexpr uint64_t kMaxSizeLimitKb = 2999999;

// The texts of the size combo.
inline constexpr std::u16string_view kSizeAtLeast = u"at least";
inline constexpr std::u16string_view kSizeAtMost = u"at most";

// Cuts the text at each ';': one trailing ';' adds no pattern, two in a row give an empty one; the
// first pattern keeps every character, each later one loses the blanks before its first other
// character.
std::vector<std::u16string> SplitFindPatterns(std::u16string_view text);

// The name rules of one pattern against an entry name (the size test aside).
//   - The pattern's last '.' divides a name part from an extension part; a pattern without a
//     '.', or whose only '.' is its first character, is all name part and is tested against the
//     whole name, without an extension test. The entry's name divides at its last '.' the same
//     way (no '.': all base name, empty extension).
//   - Extension part: empty, "*", or with a '*' after its first character: any extension;
//     otherwise the same length, '?' matching any one character.
//   - Name part without '*' or '?': equal to a base name of the same length; contained in a
//     base name of another length (then the extension is not tested).
//   - With '?' only: the same length, '?' matching any one character.
//   - With '*': the base name begins with the text before the first '*', ends with the text
//     after the last '*', and holds the runs between them in order, each found after the one
//     before and apart from the beginning and the end ('?' matching one character, '*' any run).
// ASCII letters compare without regard to case unless `matchCase`; the containment test folds
// the case of every letter.
bool MatchFindName(std::u16string_view pattern, std::u16string_view name, bool matchCase);

class FileFind {
 public:
  // --- the search (members of the find dialog) ------------------------------------------------
  std::u16string m_strText;                    // the searched text, trimmed
  std::vector<std::u16string> m_astrPatterns;  // its patterns, in order
  std::u16string m_strLastFound;               // name of the entry found last
  int m_bSizeTest = 0;                         // the size test is in force
  uint64_t m_nSizeLimitBytes = 0;
  std::u16string m_strSizeRelation = std::u16string(kSizeAtLeast);  // "at least" or "at most"
  int m_bIncludeDeleted = 1;
  int m_bIncludeExisting = 1;
  int m_bFound = 0;     // the last search found an entry
  int m_bContinue = 0;  // a search has succeeded: the next one goes on after m_strLastFound
  int m_bFindMatchCase = 0;

  // m_astrPatterns from m_strText.
  void SplitPatterns() { m_astrPatterns = SplitFindPatterns(m_strText); }
  // Forgets the last find and the patterns (a new search, or a continuation that failed).
  void ClearSearch();
  // The find position goes to the head of the entry list.
  void ResetPosition() { m_bPositionSet = false; }

  // Whether some pattern matches the entry (its name rules and the size test).
  bool Matches(const FoundEntry& entry) const;
  // The walk, forward (direction 0) or backward (1) from the find position. On a hit the
  // position moves to the entry, m_strLastFound takes its name, m_bContinue is set and the
  // entry is copied to `hit`. False when the walk reached the end of the list.
  bool SearchWalk(const FoundEntryStore& store, int direction, FoundEntry& hit);

  // The find position: the entry's place and id (tests).
  bool PositionSet() const { return m_bPositionSet; }
  int64_t PositionId() const { return m_nPositionId; }

 private:
  bool SizePasses(const FoundEntry& entry) const;
  // The position checked against the store: its place, the first entry with its id, or the head.
  size_t ResolvePosition(const FoundEntryStore& store) const;

  bool m_bPositionSet = false;
  size_t m_nPositionIndex = 0;
  int64_t m_nPositionId = 0;
};
