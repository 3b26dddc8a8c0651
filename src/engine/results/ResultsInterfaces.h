#pragma once
// What the results store reaches outside itself: the tree view that shows it (CFileFolderTree in
// the GUI) and the console around it (recovery console, results list, properties pane, preview,
// scan context, file-name filter, session log). Each is one call; the defaults do nothing, so a
// store without a console works on its own (tests, tools).
#include <atomic>
#include <cstdint>
#include <string>

// The marked folders, files and bytes shown by ShowSelectionStatus and followed by the console's
// buttons. The GUI thread and the saving thread both change them.
struct SelectionCounters {
  std::atomic<int> m_nMarkedFolders{0};
  std::atomic<int> m_nMarkedFiles{0};
  std::atomic<uint64_t> m_nMarkedBytes{0};

  void Clear() {
    m_nMarkedFolders = 0;
    m_nMarkedFiles = 0;
    m_nMarkedBytes = 0;
  }
};

// The totals of the current scan context (entries found so far).
struct ScanTotals {
  int entryCount = 0;
  int folderCount = 0;
  int fileCount = 0;
  uint64_t totalBytes = 0;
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
  // Collapse every first-level child of the root, then SelectRoot.
  virtual void CollapseToRoot() = 0;
  // Collapse and expand the root, list its children and select it.
  virtual void SelectRoot() = 0;
  // Expand the item and select it (the find's "show this entry").
  virtual void ExpandAndSelect(uint32_t item) = 0;
  // Collapse the item's children, expand it and select it (a folder row opened in the list).
  virtual void OpenItem(uint32_t item) = 0;
};

// The console and the Parts around the tree. Texts are UTF-8. A call comes on the thread of the
// operation that makes it (the scan and saving threads call ShowSelectionStatus, the scan
// thread AddToLog); check clicks call from the GUI thread with the store locked. An
// implementation carries display work to the GUI thread without waiting for it, and never
// calls back into the store from another thread while it is called.
class ResultsConsole {
 public:
  virtual ~ResultsConsole() = default;
  // Sets m_bShowPreviewHint and closes the open preview.
  virtual void ClosePreview() {}
  // Fills the properties pane for the entry.
  virtual void ShowProperties(int64_t id) {}
  // Results list: fill with the children of the container `id`.
  virtual void ShowFolder(int64_t id) {}
  // Results list: every row takes `state` (CheckState).
  virtual void SetAllRowsCheck(uint8_t state) {}
  // Results list: the row of entry `id` takes `state`.
  virtual void SetRowCheckByFileId(int64_t id, uint8_t state) {}
  // Results list: the row of entry `id` shows the new name.
  virtual void RenameListRow(int64_t id, const std::u16string& name) {}
  // The scan context's totals; false when there is no scan context.
  virtual bool GetScanTotals(ScanTotals& totals) { return false; }
  // The console's marked-status static (1436).
  virtual void SetMarkedStatus(const std::string& text) {}
  // m_strStatusText, the totals line.
  virtual void SetStatusText(const std::string& text) {}
  // The second status static of the running scan dialog.
  virtual void SetScanDialogStatus(const std::string& text) {}
  // Recover / Select All / Unselect All after a check change: `anyMarked` enables Recover and
  // Unselect All; `selectAllEnabled` is Select All's state.
  virtual void UpdateSelectionButtons(bool anyMarked, bool selectAllEnabled) {}
  // A file-name filter of the saving is in force.
  virtual bool FileFilterInForce() { return false; }
  // A line for the session log.
  virtual void AddToLog(const std::string& text) {}
  // The file mask's tree root (WM_RESET_RESULTS_TREE with a non-zero lParam).
  virtual void StartMaskRoot() {}
};
