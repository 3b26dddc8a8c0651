#pragma once
// The file mask and the find of the recovery console, one call each from its buttons, F3 and
// the quick-find box: they work on the console's views of the results. Until they exist they do
// nothing (the mask reports that it was not applied).
#include <QString>

class CFileFolderTree;
class CFileListCtrl;
class QWidget;
struct ScanSession;

// The console's views that the mask and the find work on.
struct ConsoleViews {
  QWidget* console = nullptr;      // the window (the parent of their dialogs)
  ScanSession* session = nullptr;  // the results (its store)
  CFileFolderTree* tree = nullptr;
  CFileListCtrl* list = nullptr;
};

// Mask: IDOK when a mask was applied, IDCANCEL otherwise.
int RunFileMask(ConsoleViews& views);
// UnMask: the results as they were before the mask.
void StartUnmask(ConsoleViews& views);
// Find: the find dialog.
void RunFindDialog(ConsoleViews& views);
// F3 (direction 0) and Shift+F3 (1): the next or previous entry of the find in force.
void FindAgain(ConsoleViews& views, int direction);
// The quick-find box's ">" with its text.
void RunQuickFind(ConsoleViews& views, const QString& text);
