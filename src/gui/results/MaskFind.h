#pragma once
// The file mask and the find of the recovery console, one call each from its buttons, F3 and
// the quick-find box. The mask is applied and taken off by the mask thread (CThreadForMask,
// results/CFileMask.h); the find is held by one find dialog (CFindDlg, results/CFindDlg.h),
// shown by Find and made hidden by the quick find.
#include <QString>

class CEditFind;
class CFileFolderTree;
class CFileListCtrl;
class CFindDlg;
class CXBitmapButton;
class QLabel;
class QWidget;
class ResultsConsole;
struct ScanSession;

// The console's views, buttons and statics that the mask and the find work on.
struct ConsoleViews {
  QWidget* console = nullptr;      // the window (the parent of their dialogs)
  ScanSession* session = nullptr;  // the results (its store)
  CFileFolderTree* tree = nullptr;
  CFileListCtrl* list = nullptr;
  CEditFind* editFind = nullptr;     // the quick-find box (1694)
  CFindDlg** findDialog = nullptr;   // the application's find dialog (m_pFindDlg)
  // Back, Find, Select All, Save Scan and Close: disabled while the mask thread runs.
  CXBitmapButton* back = nullptr;
  CXBitmapButton* find = nullptr;
  CXBitmapButton* selectAll = nullptr;
  CXBitmapButton* saveScan = nullptr;
  CXBitmapButton* close = nullptr;
  CXBitmapButton* mask = nullptr;
  CXBitmapButton* unmask = nullptr;
  CXBitmapButton* quickFind = nullptr;  // ">"
  CXBitmapButton* findNext = nullptr;   // "->"
  QLabel* summary = nullptr;            // 1435
  QLabel* marked = nullptr;             // 1436
  QWidget* f3Hint = nullptr;            // 1454, "Press ' F3 ' to Find Next"

  // The console as the tree reaches it (ClosePreview).
  ResultsConsole& Console() const;
  // Whether a worker runs on the results (the mask thread among them).
  bool Busy() const;
};

// Mask: IDOK when a mask was started, IDCANCEL otherwise.
int RunFileMask(ConsoleViews& views);
// The masked tree's root (WM_RESET_RESULTS_TREE with a non-zero lParam): the full results go
// aside and the session's store shows only "Root" until the masked view is swapped in.
void StartMaskRoot(ConsoleViews& views);
// UnMask: the results as they were before the mask (nothing when no mask is applied).
void StartUnmask(ConsoleViews& views);
// The mask thread is running (tests wait for it).
bool MaskThreadRunning();
// Find: a new find dialog, run modally.
void RunFindDialog(ConsoleViews& views);
// F3 (direction 0) and Shift+F3 (1): the next or previous entry of the find in force.
void FindAgain(ConsoleViews& views, int direction);
// The quick-find box's ">" and Enter with its text (trimmed).
void RunQuickFind(ConsoleViews& views, const QString& text);
// Deletes the find dialog and clears the application's pointer to it.
void DeleteFindDialog(ConsoleViews& views);
