/*
 * Finds the next entry whose name and size fit a search, starting from a remembered place in the
 * list. The search text is cut into patterns, and SearchWalk then settles the start position
 * against the store, steps past the previous hit when continuing, and hands the entries one by one
 * to Matches. A hit is written back into the position, the last name and the continue flag, which
 * the next walk starts from. The patterns must be filled before a walk, since an empty list
 * matches no entry.
 */
#include "results/FileFind.h"

#include <algorithm>

#include "results/FoundEntryStore.h"
#include "results/NameCase.h"

// "a; b;;c;" gives "a", "b", "" and "c". An empty text still gives one empty pattern, and
// MatchFindName finds an empty pattern in every name.
std::vector<std::u16string> SplitFindPatterns(std::u16string_view text) {
  std::vector<std::u16string> patterns;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find(u';', start);
    std::u16string_view piece = text.substr(start, end == std::u16string_view::npos ? end : end - start);
    if (!patterns.empty()) {
      const size_t first = piece.find_first_not_of(u' ');
      piece = first == std::u16string_view::npos ? std::u16string_view() : piece.substr(first);
    }
    patterns.emplace_back(piece);
    if (end == std::u16string_view::npos) break;
    start = end + 1;
    if (start == text.size()) break;  // a ';' at the very end adds no pattern
  }
  return patterns;
}

namespace {

// One pattern character against one name character: '?' stands for any character.
bool CharMatches(char16_t p, char16_t c, bool matchCase) {
  if (p == u'?') return true;
  return matchCase ? p == c : FoldAscii(p) == FoldAscii(c);
}

// `part` (with '?') against `text` at `at`; `text` holds at least at + part.size() units.
bool RunMatchesAt(std::u16string_view part, std::u16string_view text, size_t at, bool matchCase) {
  for (size_t i = 0; i < part.size(); ++i)
    if (!CharMatches(part[i], text[at + i], matchCase)) return false;
  return true;
}

// The size comparison comes first because RunMatchesAt reads the text without a bounds check.
bool SameLengthMatch(std::u16string_view part, std::u16string_view text, bool matchCase) {
  return part.size() == text.size() && RunMatchesAt(part, text, 0, matchCase);
}

bool ContainsText(std::u16string_view text, std::u16string_view part, bool matchCase) {
  if (matchCase) return text.find(part) != std::u16string_view::npos;
  // Unit by unit through FoldCase, without folded copies of the two texts.
  const auto sameFolded = [](char16_t a, char16_t b) { return FoldCase(a) == FoldCase(b); };
  // For two empty texts std::search returns the end, which would read as a miss; the check on
  // `part` keeps the answer the same as that of find() above.
  return part.empty() || std::search(text.begin(), text.end(), part.begin(), part.end(), sameFolded) != text.end();
}

// `part` must hold at least one '*'. For "a*b?*d" against "aXbYcd" the prefix "a" and the suffix
// "d" fit, and the run "b?" is then found at 2, inside the range 1 to 5 left between them.
bool StarMatch(std::u16string_view part, std::u16string_view base, bool matchCase) {
  const size_t firstStar = part.find(u'*');
  const size_t lastStar = part.rfind(u'*');
  const std::u16string_view prefix = part.substr(0, firstStar);
  const std::u16string_view suffix = part.substr(lastStar + 1);
  // Keeps prefix and suffix from sharing characters ("ab*ba" does not match "aba") and keeps
  // `limit` below from wrapping under zero.
  if (base.size() < prefix.size() + suffix.size()) return false;
  if (!RunMatchesAt(prefix, base, 0, matchCase)) return false;
  const size_t limit = base.size() - suffix.size();
  if (!RunMatchesAt(suffix, base, limit, matchCase)) return false;
  // The runs between the first and the last '*', each searched for after the one before.
  size_t at = prefix.size();
  size_t runStart = firstStar + 1;
  while (runStart < lastStar) {
    // This always finds a star, since runStart is still before lastStar.
    size_t runEnd = part.find(u'*', runStart);
    const std::u16string_view run = part.substr(runStart, runEnd - runStart);
    runStart = runEnd + 1;
    if (run.empty()) continue;
    bool found = false;
    // Taking the earliest place for each run is enough: it leaves the most room for the runs after
    // it, so no earlier choice has to be revisited.
    for (; at + run.size() <= limit; ++at) {
      if (RunMatchesAt(run, base, at, matchCase)) {
        found = true;
        break;
      }
    }
    if (!found) return false;
    at += run.size();
  }
  return true;
}

bool ExtensionMatches(std::u16string_view part, std::u16string_view ext, bool matchCase) {
  if (part.empty() || part == u"*" || part.find(u'*', 1) != std::u16string_view::npos) return true;
  return SameLengthMatch(part, ext, matchCase);
}

}  // namespace

// "a.b" against "a.b" compares equal-length base names and then the extension, while against
// "cat.txt" the "a" is merely contained in "cat" and the extension no longer counts. ".txt" has
// its only dot in front, so it is looked for in the whole of "notes.txt".
bool MatchFindName(std::u16string_view pattern, std::u16string_view name, bool matchCase) {
  const size_t patternDot = pattern.rfind(u'.');
  const bool wholeName =
      patternDot == std::u16string_view::npos || (patternDot == 0 && pattern.find(u'.') == patternDot);
  std::u16string_view namePart = pattern;
  std::u16string_view extPart;
  std::u16string_view base = name;
  std::u16string_view ext;
  bool testExtension = !wholeName;
  if (!wholeName) {
    namePart = pattern.substr(0, patternDot);
    extPart = pattern.substr(patternDot + 1);
    const size_t nameDot = name.rfind(u'.');
    if (nameDot != std::u16string_view::npos) {
      base = name.substr(0, nameDot);
      ext = name.substr(nameDot + 1);
    }
  }
  const bool star = namePart.find(u'*') != std::u16string_view::npos;
  const bool question = namePart.find(u'?') != std::u16string_view::npos;
  if (star) {
    if (!StarMatch(namePart, base, matchCase)) return false;
  } else if (question) {
    if (!SameLengthMatch(namePart, base, matchCase)) return false;
  } else if (base.size() == namePart.size()) {
    if (!SameLengthMatch(namePart, base, matchCase)) return false;
  } else {
    if (!ContainsText(base, namePart, matchCase)) return false;
    testExtension = false;
  }
  return !testExtension || ExtensionMatches(extPart, ext, matchCase);
}

// --- the search ---------------------------------------------------------------------------------

void FileFind::ClearSearch() {
  m_strLastFound.clear();
  m_bContinue = 0;
  m_astrPatterns.clear();
}

bool FileFind::SizePasses(const FoundEntry& entry) const {
  if (!m_bSizeTest) return true;
  // The root and the entry with id 5 never pass a size test.
  if (entry.id == kRootId || entry.id == 5) return false;
  // Both relations include the limit itself, and any text other than "at most" acts as "at least".
  if (m_strSizeRelation == kSizeAtMost) return entry.size <= m_nSizeLimitBytes;
  return entry.size >= m_nSizeLimitBytes;
}

bool FileFind::Matches(const FoundEntry& entry) const {
  if (!SizePasses(entry)) return false;
  for (const std::u16string& p : m_astrPatterns)
    if (MatchFindName(p, entry.name, m_bFindMatchCase != 0)) return true;
  return false;
}

size_t FileFind::ResolvePosition(const FoundEntryStore& store) const {
  if (!m_bPositionSet) return 0;
  FoundEntry e;
  // The index alone is not enough: after the list was exchanged the same place may hold another
  // entry, so the id must agree before the quick answer is used.
  if (store.GetEntry(m_nPositionIndex, e) && e.id == m_nPositionId) return m_nPositionIndex;
  const int64_t index = store.FindEntryById(m_nPositionId);
  return index < 0 ? 0 : static_cast<size_t>(index);
}

bool FileFind::SearchWalk(const FoundEntryStore& store, int direction, FoundEntry& hit) {
  const size_t count = store.EntryCount();
  if (count == 0) return false;
  const bool backward = direction == 1;
  size_t i = ResolvePosition(store);
  // One step on; false at the end of the list.
  auto step = [&]() {
    if (backward) {
      if (i == 0) return false;
      --i;
      return true;
    }
    return ++i < count;
  };
  FoundEntry e;
  // The position still points at the last hit, so without this part the next walk would return the
  // same entry again. Normally the first comparison succeeds at once; if the position fell back to
  // the head, the walk looks for the name from there.
  if (m_bContinue) {
    for (;;) {
      if (!store.GetEntry(i, e)) return false;
      if (e.name == m_strLastFound) break;
      if (!step()) return false;
    }
    if (!step()) return false;
  }
  // The start entry is tested before the first step, so a new search can hit the entry it starts
  // on. A walk without a hit leaves position, last name and continue flag unchanged.
  do {
    if (!store.GetEntry(i, e)) return false;
    if (Matches(e)) {
      m_bPositionSet = true;
      m_nPositionIndex = i;
      m_nPositionId = e.id;
      m_strLastFound = e.name;
      m_bContinue = 1;
      // The move comes last because the id and name are read from `e` just above.
      hit = std::move(e);
      return true;
    }
  } while (step());
  return false;
}
