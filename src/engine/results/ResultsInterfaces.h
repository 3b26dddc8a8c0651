#pragma once
// What the results store shares with the rest of the program: the marked counters, the totals
// of a scan, what a change of check marks asks of the results list, and the tree view the store
// tells of its changes (CFileFolderTree in the GUI). The store decides nothing a window shows:
// its operations report what changed, and the GUI chooses the texts and the buttons.
#include <atomic>
#include <cstdint>
#include <string>

// The marked folders, files and bytes. The GUI thread and the saving thread both change them.
struct SelectionCounters {
  std::atomic<int> m_nMarkedFolders{0};
  std::atomic<int> m_nMarkedFiles{0};
  std::atomic<uint64_t> m_nMarkedBytes{0};

  void Clear() {
    m_nMarkedFolders = 0;
    m_nMarkedFiles = 0;
    m_nMarkedBytes = 0;
  }
  bool AnyMarked() const { return m_nMarkedFolders != 0 || m_nMarkedFiles != 0; }
};

// The totals of a scan (entries found so far).
struct ScanTotals {
  int entryCount = 0;
  int folderCount = 0;
  int fileCount = 0;
  uint64_t totalBytes = 0;
};

// What a change of check marks asks of the rows of the listed folder.
struct RowCheckChange {
  enum Kind : uint8_t {
    NONE,      // no row changes
    ALL_ROWS,  // every row takes `state`
    ONE_ROW,   // the row of entry `id` takes `state`
  };
  Kind kind = NONE;
  int64_t id = 0;
  uint8_t state = 0;
};

// The tree control. Items are numbered from 0 (the root) in the order the store makes them; an
// entry's viewIndex is its item number + 1. The store calls these from whichever thread runs the
// operation (the scan thread too); an implementation must not wait for the GUI thread inside
// them, and must not block on another thread that uses the store.
class ResultsTreeView {
 public:
  virtual ~ResultsTreeView() = default;
  // New items (or a new generation after StartRoot / FreeEntries) can be fetched. Called at most
  // once per 500 added entries or per ~100 ms while a worker adds, and once at the end.
  virtual void ItemsPublished() = 0;
  // Check states of records changed (repaint the check boxes).
  virtual void ChecksChanged() = 0;
  // A bulk add ended (every container has its item): the view shows the tree from its root
  // with the first level collapsed.
  virtual void TreeCompleted() = 0;
};
