/*
 * Filters the scan results by extension, state and size, and builds a smaller tree from the files
 * that pass. MaskedView reads the full list by index; each passing file goes into its own store,
 * followed by those folders on its path that are not there yet. The set of masked ids records
 * which folders were added, so that each joins once and a climb can stop early. The totals grow
 * along with the view, and the last two functions recount and uncheck a full list once it is back.
 */
#include "results/FileMask.h"

#include <algorithm>
#include <limits>

#include "results/NameCase.h"

bool MaskCriteria::SizeRangeValid() const {
  // Equal bounds are valid and let through files of exactly that size.
  return !(m_bUseMinSize && m_bUseMaxSize && m_nMaxSizeBytes < m_nMinSizeBytes);
}

std::vector<MaskPattern> SplitMaskPatterns(std::u16string_view text) {
  std::vector<MaskPattern> patterns;
  // A lone "*" therefore gives no pattern, and with an empty list no file passes by name.
  if (text.size() <= 1) return patterns;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find_first_of(u";,", start);
    if (end == std::u16string_view::npos) {
      patterns.push_back(MaskPattern{std::u16string(text.substr(start))});
      break;
    }
    patterns.push_back(MaskPattern{std::u16string(text.substr(start, end - start))});
    start = end + 1;
  }
  return patterns;
}

uint64_t KilobytesToBytes(std::u16string_view text) {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  uint64_t kilobytes = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') break;
    const uint64_t digit = static_cast<uint64_t>(c - u'0');
    // Tests before multiplying, so the sum cannot wrap: 1844674407370955161 may still take the
    // digit 5, which gives exactly the maximum, but not a 6.
    if (kilobytes > (kMax - digit) / 10) return kMax;
    kilobytes = kilobytes * 10 + digit;
  }
  // The largest count that fits is 18014398509481983 kilobytes; anything above it is held at the
  // maximum. "12a" reads as 12 and gives 12288.
  return kilobytes > kMax / 1024 ? kMax : kilobytes * 1024;
}

bool MatchMaskName(std::u16string_view name, const MaskCriteria& criteria) {
  const size_t dot = name.rfind(u'.');
  if (dot == std::u16string_view::npos) return false;
  // Each pattern against "*" and the name's extension from its last '.' on. Only '*' folds to
  // '*', so the star is compared as it is and the rest by the case rule.
  const std::u16string_view extension = name.substr(dot);
  for (const MaskPattern& p : criteria.m_maskPatterns) {
    const std::u16string_view pattern = p.pattern;
    // The pattern is one unit longer than the extension because of its star: "*.gz" has 4 units
    // and ".gz" has 3. For "backup.tar.gz" the extension is ".gz", so "*.tar.gz" fails here on its
    // length.
    if (pattern.size() != extension.size() + 1 || pattern[0] != u'*') continue;
    const std::u16string_view rest = pattern.substr(1);
    if (criteria.m_bMatchCase ? rest == extension : EqualsIgnoringCase(rest, extension)) return true;
  }
  return false;
}

namespace {

// "*.*" needs its own test because MatchMaskName takes the second star literally and refuses names
// without a dot.
bool HasAllNamesPattern(const MaskCriteria& criteria) {
  return std::any_of(criteria.m_maskPatterns.begin(), criteria.m_maskPatterns.end(),
                     [](const MaskPattern& p) { return p.pattern == u"*.*"; });
}

// A file's tests after the container test: its name (every name with "*.*"), its deleted or
// existing state and the size bounds.
bool PassesFile(const FoundEntry& entry, const MaskCriteria& criteria, bool allNames) {
  if (!allNames && !MatchMaskName(entry.name, criteria)) return false;
  if (entry.deleted ? !criteria.m_bMaskDeleted : !criteria.m_bMaskExisting) return false;
  if (criteria.m_bUseMinSize && entry.size < criteria.m_nMinSizeBytes) return false;
  if (criteria.m_bUseMaxSize && entry.size > criteria.m_nMaxSizeBytes) return false;
  return true;
}

}  // namespace

bool PassesMask(const FoundEntry& entry, const MaskCriteria& criteria) {
  return !entry.IsContainer() && PassesFile(entry, criteria, HasAllNamesPattern(criteria));
}

// --- the masked view ------------------------------------------------------------------------------

MaskedView::MaskedView(const FoundEntryStore& full, const MaskCriteria& criteria)
    : m_full(full), m_criteria(criteria), m_fullCount(full.EntryCount()), m_allNames(HasAllNamesPattern(criteria)) {
  StartMaskRoot(m_view);
  const size_t containers = full.ContainerCount();
  m_view.Reserve(m_fullCount, containers);
  m_maskedIds.reserve(containers + 1);
  // The root counts as an entry and a folder from the start, and its id goes into the set below so
  // that it is never added as an ancestor.
  m_totals.entryCount = 1;
  m_totals.folderCount = 1;
  m_maskedIds.insert(kRootId);
}

void MaskedView::StartMaskRoot(FoundEntryStore& view) {
  view.SetVolumeName(u"Root");
  view.StartRoot();
}

bool MaskedView::FilterStep() {
  if (m_position >= m_fullCount) return false;
  const size_t index = m_position++;
  FoundEntry& e = m_scratch;
  if (!m_full.GetEntry(index, e)) {
    // An entry that cannot be read ends the whole pass: with the position at the end, later calls
    // return false too.
    m_position = m_fullCount;
    return false;
  }
  // Containers are not added on their own account, so a folder with no passing file beneath it
  // does not appear in the view.
  if (e.IsContainer() || !PassesFile(e, m_criteria, m_allNames)) return m_position < m_fullCount;
  ++m_totals.fileCount;
  ++m_totals.entryCount;
  m_totals.totalBytes += e.size;
  // Taken before the add, which receives the record by non-const reference.
  const int64_t parentId = e.parentId;
  if (e.specialKind == SPECIAL_SYMLINK)
    AddMaskedEntry(e, m_full.LinkTarget(index));
  else
    AddMaskedEntry(e);
  // The file goes in first, then its new folders from the top down, so that a folder's parent is
  // in the view before it. For a first file in A/B the chain is A, B and the totals go from 1
  // entry and 1 folder to 4 and 3; a later file in A/C adds only C.
  if (parentId != kRootId && !IsMaskedId(parentId)) {
    for (const FoundEntry& folder : CollectMaskAncestors(parentId, true)) {
      if (IsMaskedId(folder.id)) continue;
      ++m_totals.folderCount;
      ++m_totals.entryCount;
      AddMaskedFolder(folder);
    }
  }
  return m_position < m_fullCount;
}

std::vector<FoundEntry> MaskedView::CollectMaskAncestors(int64_t parentId, bool onlyNew) const {
  std::vector<FoundEntry> chain;  // direct parent first; reversed at the end
  // The ids met on the way up: a look along the chain while it is short (as on every real
  // disc), a hash set once it is long.
  std::unordered_set<int64_t> visited;
  // At 32 folders the set is filled once from the chain, and from then on each new id is inserted
  // as it is checked.
  auto firstVisit = [&](int64_t id) {
    constexpr size_t kShortChain = 32;
    if (chain.size() < kShortChain)
      return std::none_of(chain.begin(), chain.end(), [id](const FoundEntry& f) { return f.id == id; });
    if (visited.empty())
      for (const FoundEntry& f : chain) visited.insert(f.id);
    return visited.insert(id).second;
  };
  // The visit check ends a loop in the parent links: if A lies in B and B in A, a file in A yields
  // both folders once and the climb stops on meeting A again.
  for (int64_t id = parentId; id != kRootId && !(onlyNew && IsMaskedId(id)) && firstVisit(id);) {
    const int64_t index = m_full.FindContainerById(id);
    FoundEntry found;
    if (index < 0 || !m_full.GetEntry(static_cast<size_t>(index), found)) break;
    // Special kind, data offset, storage kind and the synthetic flag are not carried over and keep
    // their defaults, which together with the directory attribute below turns a session or track
    // into a plain folder.
    FoundEntry copy;
    copy.name = std::move(found.name);
    copy.viewIndex = found.viewIndex;
    copy.id = found.id;
    copy.accessTime = found.accessTime;
    copy.accessDate = found.accessDate;
    copy.modifiedTime = found.modifiedTime;
    copy.modifiedDate = found.modifiedDate;
    copy.createdTime = found.createdTime;
    copy.createdDate = found.createdDate;
    copy.modifiedInstant = found.modifiedInstant;
    copy.size = found.size;
    copy.parentId = found.parentId;
    copy.checkState = found.checkState;
    copy.deleted = found.deleted;
    copy.startLba = found.startLba;
    copy.fileSystemKind = found.fileSystemKind;
    copy.sectorMode = found.sectorMode;
    copy.sessionNumber = found.sessionNumber;
    copy.embeddedData = found.embeddedData;
    copy.fragmented = found.fragmented;
    copy.attributes = ATTR_DIRECTORY;
    id = copy.parentId;
    chain.push_back(std::move(copy));
  }
  std::reverse(chain.begin(), chain.end());
  return chain;
}

// Touches neither the totals nor the masked ids; FilterStep does the counting.
void MaskedView::AddMaskedEntry(FoundEntry& record, std::u16string_view linkTarget) {
  m_view.AddEntry(record, record.name, linkTarget);
}

void MaskedView::AddMaskedFolder(const FoundEntry& record) {
  // AddEntry wants a record it can change, so it gets a copy and the caller's folder stays as it
  // was.
  FoundEntry copy = record;
  m_view.AddEntry(copy, record.name);
  m_maskedIds.insert(record.id);
}

// --- UnMask ---------------------------------------------------------------------------------------

ScanTotals CountRestoredTotals(const FoundEntryStore& store) {
  ScanTotals totals;
  const size_t n = store.EntryCount();
  FoundEntry e;
  for (size_t i = 0; i < n && store.GetEntry(i, e); ++i) {
    ++totals.entryCount;
    // The first entry counts as a folder whatever its attributes say. A root, one folder and files
    // of 10 and 20 bytes give 4 entries, 2 folders, 2 files and 30 bytes.
    if (i == 0 || e.IsDirectory()) {
      ++totals.folderCount;
    } else {
      ++totals.fileCount;
      totals.totalBytes += e.size;
    }
  }
  return totals;
}

void UncheckRestoredEntries(FoundEntryStore& store) {
  if (store.EntryCount() == 0) return;
  store.SetSubtreeCheck(0, CHECK_UNCHECKED);
  // Set after the subtree call, which starts at the same entry and could otherwise overwrite the
  // root's 0.
  store.SetEntryCheckState(0, 0);
}
