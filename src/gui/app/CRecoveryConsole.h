#pragma once
// The recovery console (template 152): the working window after the main window. Its first
// timer tick runs the scan progress dialog, whose worker fills the results tree; then it shows
// the tree, the results list, the status lines, the General Information pane and the preview
// area, and launches everything else (Save Scan, Recover, Mask and UnMask, Find and the
// quick-find box, the log viewer, About, Settings, help) and the way back to the main window or
// out of the program.
//
// It is the console of the results tree and list (ResultsConsole): they reach the list, the
// status statics and the selection buttons through it. The results are the store of the
// application's scan session.
#include <QPointer>
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "base/StringIds.h"
#include "results/MaskFind.h"
#include "results/ResultsConsole.h"
#include "ui/DialogLook.h"

class QLabel;
class QLineEdit;
class CFileListCtrl;
class CDragTitle;
class CEditFind;
class CFileFolderTree;
class CXBitmapButton;
class CXColorListCtrl;
class PreviewArea;
class ScanPrompter;
class ScanSink;
struct FoundEntry;
struct ScanSession;

constexpr int IDD_RECOVERY_CONSOLE = 152;

enum ConsoleControl : int {
  IDC_CON_TREE = 1051,
  IDC_CON_LIST = 1430,
  IDC_CON_HOME = 1093,
  IDC_CON_BACK = 1094,
  IDC_CON_FIND = 1095,
  IDC_CON_MASK = 1050,
  IDC_CON_UNMASK = 1052,
  IDC_CON_SELECT_ALL = 1053,
  IDC_CON_UNSELECT_ALL = 1054,
  IDC_CON_RECOVER = 1055,
  IDC_CON_SAVE_SCAN = 1284,
  IDC_CON_HELP = 1232,
  IDC_CON_INFO = 1296,
  IDC_CON_MINIMIZE = 1297,
  IDC_CON_CLOSE = 1298,
  IDC_CON_SETTINGS = 1299,
  IDC_CON_LOG_VIEWER = 1300,
  IDC_CON_QUICK_FIND = 1096,  // ">"
  IDC_CON_FIND_NEXT = 1097,   // "->"
  IDC_CON_FIND_EDIT = 1694,
  IDC_CON_TITLE = 1292,
  IDC_CON_SUMMARY = 1435,
  IDC_CON_MARKED = 1436,
  IDC_CON_F3_HINT = 1454,
  IDC_CON_PREVIEW_HINT = 1607,
  IDC_CON_PREVIEW_PICTURE = 1502,
  IDC_CON_PREVIEW_FRAME = 1431,
  IDC_CON_TABLE_LABEL = 1509,
  IDC_CON_TABLE_COMBO = 1028,
  IDC_CON_PREVIEW_LIST_LINK = 1612,
  IDC_CON_INFO_GROUP = 1682,
  IDC_CON_DATA_GROUP = 1126,
  IDC_CON_CAPTION_HELP = 1235,
  IDC_CON_CAPTION_HOME = 1236,
  IDC_CON_CAPTION_BACK = 1237,
  IDC_CON_CAPTION_FIND = 1238,
  IDC_CON_CAPTION_MASK = 1239,
  IDC_CON_CAPTION_SELECT_ALL = 1240,
  IDC_CON_CAPTION_UNSELECT_ALL = 1241,
  IDC_CON_CAPTION_RECOVER = 1242,
  IDC_CON_CAPTION_UNMASK = 1243,
  IDC_CON_CAPTION_SAVE_SCAN = 1282,
  IDC_CON_FILTER_LABEL = 1283,
  IDC_CON_FILTER = 1285,
};

// The General Information pane (group 1682): seven rows of a label static and a value static,
// the statics 1668 to 1681.
struct InfoPaneRow {
  int label;
  int value;
};
inline constexpr InfoPaneRow kInfoPaneRows[7] = {{1671, 1670}, {1668, 1669}, {1672, 1674}, {1673, 1675},
                                                 {1676, 1677}, {1678, 1679}, {1680, 1681}};

inline constexpr int kConsoleHelpContext = 37;
inline constexpr int kPreviewListHelpContext = 27;

class CRecoveryConsole : public CDialog, public ResultsConsole {
  Q_OBJECT
 public:
  explicit CRecoveryConsole(QWidget* parent = nullptr);
  ~CRecoveryConsole() override;
  static const DialogTemplate& Template();

  // --- handlers ---------------------------------------------------------------------------
  void OnClose();
  void OnHome();
  void OnFind();
  void OnMask();
  void OnUnmask();
  void OnSelectAll();
  void OnUnselectAll();
  void OnSaveScanInfo();
  void OnRecover();
  void OnFindNext();
  void OnQuickFind();
  void OnHelp();
  void OnPreviewHelp();
  // WM_ADD_FOUND_ENTRY and WM_RESET_RESULTS_TREE (any thread).
  void OnAddFoundEntry(const FoundEntry& entry, const std::u16string& name);
  void OnResetResultsTree(int lParam);
  // Frees the tree's store and items, the list's rows and the find dialog.
  void CloseViews();
  // Runs the scan progress dialog (the first timer tick does it once).
  void RunScan();
  // The work the scan dialog runs; empty: its own worker (ScanThreadProc). Tests put a wrapper
  // of the real worker here.
  std::function<void(ScanSession&, ScanSink&, ScanPrompter&)> m_scanWorker;
  // A left click on the row `row` of the results list (-1: none), after the list has handled
  // its check box: the preview of a file (ConsolePreview.cpp).
  void OnClickFileList(int row);
  // The list's loader: the preview of its selected row (ConsolePreview.cpp).
  void LoadPreview();
  // The preview windows (ConsolePreview.cpp).
  PreviewArea& Previews();

  // --- ResultsConsole --------------------------------------------------------------------
  void ClosePreview() override;
  // The General Information pane for a tree item (ConsoleProperties.cpp).
  void ShowProperties(int64_t id) override;
  void ShowFolder(int64_t id) override;
  void SetAllRowsCheck(uint8_t state) override;
  void SetRowCheckByFileId(int64_t id, uint8_t state) override;
  void RenameListRow(int64_t id, const std::u16string& name) override;
  bool GetScanTotals(ScanTotals& totals) override;
  void SetMarkedStatus(const std::string& text) override;
  void SetStatusText(const std::string& text) override;
  void SetScanDialogStatus(const std::string& text) override;
  void UpdateSelectionButtons(bool anyMarked, bool selectAllEnabled) override;
  void StartMaskRoot() override;

  // --- members ----------------------------------------------------------------------------
  int m_bFirstTickDone = 0;
  uint8_t m_bProceed = 1;
  CXBitmapButton* m_btnHelp = nullptr;
  CXBitmapButton* m_btnHome = nullptr;
  CXBitmapButton* m_btnBack = nullptr;
  CXBitmapButton* m_btnRecover = nullptr;
  CXBitmapButton* m_btnFind = nullptr;
  CXBitmapButton* m_btnMask = nullptr;
  CXBitmapButton* m_btnUnmask = nullptr;
  CXBitmapButton* m_btnSelectAll = nullptr;
  CXBitmapButton* m_btnUnselectAll = nullptr;
  CXBitmapButton* m_btnFindNext = nullptr;
  CXBitmapButton* m_btnSaveScan = nullptr;
  CXBitmapButton* m_btnInfo = nullptr;
  CXBitmapButton* m_btnMinimize = nullptr;
  CXBitmapButton* m_btnClose = nullptr;
  CXBitmapButton* m_btnSettings = nullptr;
  CXBitmapButton* m_btnLogViewer = nullptr;
  CXBitmapButton* m_btnQuickFind = nullptr;
  CDragTitle* m_title = nullptr;
  CFileFolderTree* m_tree = nullptr;
  CFileListCtrl* m_list = nullptr;  // the results list (control 1430)
  CEditFind* m_editFind = nullptr;  // the quick-find box (control 1694)

  // The runs of the scan dialog so far (tests).
  int ScanRuns() const { return m_nScanRuns; }

 protected:
  bool OnInitDialog() override;
  void OnOK() override {}  // Enter does nothing
  void OnCancel() override;
  void reject() override { OnCancel(); }
  void timerEvent(QTimerEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

  // The console's questions (tests answer them).
  virtual int Ask(int stringId, int kind);

 private:
  // The message filter's rules, for one event delivered to the console or a control of it.
  // True when the event is to be dropped.
  bool FilterEvent(QObject* watched, QEvent* e);
  void ApplyStandingRules();
  bool OwnsObject(QObject* o) const;
  // Close's steps 4 on: release, log question, views, quit.
  void EndProgram();

  int m_nTimerId = 0;
  int m_nScanRuns = 0;
  PreviewArea* m_pPreviewArea = nullptr;  // made on first use, owned as a child
  bool m_bEnded = false;
  ConsoleViews m_views;
};
