#pragma once
// The "Find" dialog (template 143) and the find it holds. One CFindDlg is the application's
// find (m_pFindDlg): shown by the console's Find, or made and never shown by the quick find.
// Its search state is the engine's FileFind (results/FileFind.h); the dialog shows the hits: the
// hit's folder selected in the tree, its row in the list.
#include <QString>
#include <cstdint>

#include "results/FileFind.h"
#include "results/MaskFind.h"
#include "ui/DialogLook.h"

constexpr int IDD_FIND = 143;

enum FindControl : int {
  IDC_FIND_NAMES = 1442,       // "Enter file type(s) delimited by semi-colons"
  IDC_FIND_MATCH_CASE = 1443,
  IDC_FIND_DELETED = 1444,     // hidden
  IDC_FIND_EXISTING = 1445,    // hidden
  IDC_FIND_SIZE = 1446,        // "Size"
  IDC_FIND_SIZE_COMBO = 1048,  // "at least" / "at most"
  IDC_FIND_SIZE_EDIT = 1448,   // kilobytes
  IDC_FIND_HELP = 1516,
  IDC_FIND_ADVANCED = 1207,    // hidden
  IDC_FIND_ADVANCED_FRAME = 1208,  // hidden; the dialog ends at its bottom
  IDC_FIND_GROUP = 1300,
  IDC_FIND_FRAME = 1301,
};

inline constexpr int kFindHelpContext = 10;

class CFindDlg : public CDialog, public FileFind {
  Q_OBJECT
 public:
  CFindDlg(ConsoleViews& views, QWidget* parent = nullptr);
  ~CFindDlg() override;
  static const DialogTemplate& Template();

  // One search from the find position: 1 with a hit (shown in the tree and the list), else 0;
  // a first search that finds nothing says so (string 345) and ends the find.
  int FindEntry(int direction);
  void OnSearchNow();

 protected:
  bool OnInitDialog() override;
  void OnOK() override { OnSearchNow(); }
  void OnCancel() override;

 private:
  void OnNamesChanged();
  void OnSizeClicked();
  void OnSizeEditUpdated();

  ConsoleViews m_views;
  bool m_bInSizeUpdate = false;
};

// F3 and "->" (direction 0), Shift+F3 (direction 1): the find in force goes on; when it finds
// nothing more it ends (the next F3 says so). The results list gets the focus.
void FindNextEntry(CFindDlg& dlg, ConsoleViews& views);
void FindPreviousEntry(CFindDlg& dlg, ConsoleViews& views);
// The quick find: a new hidden find dialog searches for `text` from the head of the entry list.
void QuickFind(ConsoleViews& views, const QString& text);
