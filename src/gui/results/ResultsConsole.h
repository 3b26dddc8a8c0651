#pragma once
// The console and the windows around the results tree and list (recovery console, results list,
// properties pane, preview, scan dialog), as the tree, the list and the progress dialogs reach
// them: one call each. The defaults do nothing, so a tree or a list without a console works on
// its own (tests, tools). Calls come on the GUI thread unless noted.
#include <cstdint>
#include <string>

#include "results/ResultsInterfaces.h"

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
  // Results list: the row of entry `id` takes `state` (any thread).
  virtual void SetRowCheckByFileId(int64_t id, uint8_t state) {}
  // Results list: the row of entry `id` shows the new name.
  virtual void RenameListRow(int64_t id, const std::u16string& name) {}
  // The scan context's totals; false when there is no scan context (any thread).
  virtual bool GetScanTotals(ScanTotals& totals) { return false; }
  // The console's marked-status static (1436) (any thread).
  virtual void SetMarkedStatus(const std::string& text) {}
  // m_strStatusText, the totals line (any thread).
  virtual void SetStatusText(const std::string& text) {}
  // The second status static of the running scan dialog (any thread).
  virtual void SetScanDialogStatus(const std::string& text) {}
  // Recover / Select All / Unselect All after a check change: `anyMarked` enables Recover and
  // Unselect All; `selectAllEnabled` is Select All's state (any thread).
  virtual void UpdateSelectionButtons(bool anyMarked, bool selectAllEnabled) {}
  // The file mask's tree root (WM_RESET_RESULTS_TREE with a non-zero lParam).
  virtual void StartMaskRoot() {}
};
