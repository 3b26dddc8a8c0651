#pragma once
// The file mask: the criteria of "Set File Mask", the test of one file against them, and the
// masked view of the results, built aside from the full entry list and swapped into the
// session's store when it is complete (FoundEntryStore::SwapEntries).
//
// The masked view is a store of its own: a synthetic root "Root" (id 0), the files that pass
// and, above each of them, copies of the folders on its path (sessions, tracks and file-system
// nodes included, each as a plain folder). The full list stays aside, untouched, until UnMask
// swaps it back.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "results/FoundEntry.h"
#include "results/FoundEntryStore.h"
#include "results/ResultsInterfaces.h"

// One pattern of "Files of Type:" ("*.txt"); the patterns are kept in the order typed.
struct MaskPattern {
  std::u16string pattern;
};

// The criteria of the mask (members of the application's state). Defaults as a new "Set File
// Mask" dialog starts them; no date criteria exist, since the dialog never offers any.
struct MaskCriteria {
  std::vector<MaskPattern> m_maskPatterns;  // the pattern list, in order
  int m_bMatchCase = 0;                     // compare the patterns case-sensitively
  int m_bMaskDeleted = 1;                   // deleted files pass
  int m_bMaskExisting = 1;                  // existing files pass
  int m_bUseMinSize = 0;                    // lower size bound in force
  uint64_t m_nMinSizeBytes = 0;
  int m_bUseMaxSize = 0;                    // upper size bound in force
  uint64_t m_nMaxSizeBytes = 0;

  void SetDefaults() { *this = MaskCriteria(); }
  // False when both bounds are in force and the upper one lies below the lower one.
  bool SizeRangeValid() const;
};

// The longest text of the dialog's pattern edit.
inline constexpr size_t kMaskTextUnits = 125;

// Splits the pattern text at each ';' or ',': every character between two separators belongs to
// its pattern, blanks included; a separator at the start or two in a row give an empty pattern,
// a separator at the very end none. A text of one character or less gives no pattern.
std::vector<MaskPattern> SplitMaskPatterns(std::u16string_view text);

// A size edit's kilobytes as bytes: the leading decimal digits of the text (none: 0) times 1024,
// held at UINT64_MAX when the value does not fit.
uint64_t KilobytesToBytes(std::u16string_view text);

// The extension test of the mask: "*." and the text after the name's last '.' equals one of the
// patterns (exactly with Match Case, else without regard to case). A name without a '.' never
// matches.
bool MatchMaskName(std::u16string_view name, const MaskCriteria& criteria);

// Whether a file passes: its name ("*.*" among the patterns lets every name pass), its deleted
// or existing state, and the size bounds (both inclusive). Containers never pass.
bool PassesMask(const FoundEntry& entry, const MaskCriteria& criteria);

// Builds the masked view of `full` one entry at a time (FilterStep) into a store of its own.
// `full` must not change while the view is built (it is the list set aside by the mask).
class MaskedView {
 public:
  MaskedView(const FoundEntryStore& full, const MaskCriteria& criteria);

  // Starts `view` as the masked tree's root: only the record "Root" (id 0, parent -1, a
  // synthetic folder, check state 0).
  static void StartMaskRoot(FoundEntryStore& view);

  // Tests the entry at the mask's position and moves on; false once every entry was tested.
  bool FilterStep();
  // Runs FilterStep to the end, or until `stop` is set (checked every step). False when stopped.
  template <class Stop>
  bool Run(const Stop& stop) {
    while (!stop())
      if (!FilterStep()) return true;
    return false;
  }

  // The id is in the filtered tree already (the root always is).
  bool IsMaskedId(int64_t id) const { return m_maskedIds.count(id) != 0; }
  // The folders above a file whose parent is `parentId`, from the topmost (a child of the root)
  // down to the direct parent: each the first container of the full list with its id, copied as
  // a folder. The chain ends at the root, at a parent that is not a container of the list, or at
  // an id met before on the way up (a loop in the parent links). With `onlyNew` the walk also
  // ends at the first folder already in the filtered tree, since everything above it is there
  // as well: the chain then holds just the folders still to add.
  std::vector<FoundEntry> CollectMaskAncestors(int64_t parentId, bool onlyNew = false) const;
  // A passing file joins the view (a symbolic link with its target).
  void AddMaskedEntry(FoundEntry& record, std::u16string_view linkTarget = {});
  // A folder on a passing file's path joins the view (under its parent's tree item when the
  // parent is in the view) and the masked-id set.
  void AddMaskedFolder(const FoundEntry& record);

  // The view as far as it is built.
  FoundEntryStore& Store() { return m_view; }
  // Entries, folders (the root included), files and bytes of the view.
  const ScanTotals& Totals() const { return m_totals; }
  // Entries of the full list tested so far.
  size_t Tested() const { return m_position; }
  size_t FullCount() const { return m_fullCount; }

 private:
  const FoundEntryStore& m_full;
  const MaskCriteria m_criteria;  // a copy: the dialog may set new criteria meanwhile
  FoundEntryStore m_view;
  ScanTotals m_totals;
  std::unordered_set<int64_t> m_maskedIds;
  FoundEntry m_scratch;   // the entry under test (its name buffer is reused from step to step)
  size_t m_position = 0;  // the entry FilterStep tests next (the mask's own position)
  size_t m_fullCount = 0;
  bool m_allNames = false;  // "*.*" is among the patterns
};

// The totals of a full list as UnMask counts them again: the root as a folder, every later
// directory as a folder, everything else as a file with its size.
ScanTotals CountRestoredTotals(const FoundEntryStore& store);

// After the full list is back: every record unchecked, the root at 0 as a new root starts.
void UncheckRestoredEntries(FoundEntryStore& store);
