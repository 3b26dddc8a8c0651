#pragma once
// The settings dialog (template 218): the general choices of the program, kept in the profile,
// and the file-type definitions of the raw signature scan with their check marks, group filter,
// editor and the header-list dialog. Its "Update Now" leaves the dialog for the update wizard.
#include <QPoint>
#include <QString>
#include <cstdint>
#include <utility>
#include <vector>

#include "ui/DialogLook.h"

class CEditList;
class CXColorTab;
class QComboBox;
class QSpinBox;
struct HeaderDefinition;

constexpr int IDD_SETTINGS = 218;

enum SettingsControl : int {
  IDC_SET_GROUP = 1392,
  IDC_SET_TABS = 1333,
  IDC_SET_SHOW_TIP = 1357,
  IDC_SET_SAVE_LOG = 1359,
  IDC_SET_LOG_PATH = 1363,
  IDC_SET_BROWSE = 1099,
  IDC_SET_CHECK_UPDATE = 1358,
  IDC_SET_READ_EDIT = 1371,
  IDC_SET_READ_SPIN = 1372,
  IDC_SET_READ_LABEL = 1366,
  IDC_SET_SURFACE_TAB = 1685,
  IDC_SET_LIST = 1380,
  IDC_SET_GROUP_COMBO = 1379,
  IDC_SET_GROUP_LABEL = 1374,
  IDC_SET_EDIT = 1383,
  IDC_SET_GENERAL_LABEL = 1684,
  IDC_SET_LOG_LABEL = 1360,
  IDC_SET_SCAN_LABEL = 1364,
  IDC_SET_GENERAL_LINE = 1367,
  IDC_SET_LOG_LINE = 1361,
  IDC_SET_SCAN_LINE = 1365,
  IDC_SET_LOG_PATH_LABEL = 1362,
  IDC_SET_UPDATE_NOW = 1014,
  IDC_SET_APPEND = 1377,
  IDC_SET_APPEND_HINT = 1378,
  IDC_SET_SELECT_ALL = 1381,
  IDC_SET_UNSELECT_ALL = 1382,
  IDC_SET_SINGLE_SET = 1034,
};

// The state images of the file-type rows.
enum FileTypeState : int {
  FILE_TYPE_UNCHECKED = 2,
  FILE_TYPE_CHECKED = 3,
};

class CSettings : public CDialog {
  Q_OBJECT
 public:
  explicit CSettings(QWidget* parent = nullptr);
  static const DialogTemplate& Template();

  // --- the members, each mirroring a profile value ----------------------------------------
  int m_bShowTip = 0;          // "Tip"/"StartUp" inverted
  int m_bSaveLog = 0;          // "LOG"/"SaveLog"
  QString m_strLogPath;        // "LOG"/"LogPath"
  int m_bCheckUpdate = 0;      // "Update"/"CheckUpdate"
  QString m_strReadAttempts;   // "Read"/"SetRead"
  int m_bShowSurfaceTab = 1;   // "Raw"/"SetRaw"
  int m_nRowCount = 0;
  int m_nCheckedCount = 0;

  CXColorTab* m_tabs = nullptr;
  CEditList* m_list = nullptr;

  // The check toggle of row `row` (the Space key in the list, a click on a row's state icon).
  void ToggleRowCheck(int row);
  // A click on the list at `pos` (viewport coordinates) on row `row`: toggles only when the
  // point lies on the row's state icon.
  void ToggleFileTypeCheck(int row, const QPoint& pos);
  // The state image of a row (FileTypeState).
  int RowState(int row) const;

  // Handlers.
  void OnTabChanged(int tab);
  void OnBrowse();
  void OnSaveLogClicked();
  void OnSpinDelta(int delta);
  void OnAppendHeader();
  void OnEdit();
  void OnSelectAll();
  void OnUnselectAll();
  void OnGroupChanged(int item);
  void OnUpdateNow();

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;
  bool eventFilter(QObject* watched, QEvent* e) override;

  // The folder chosen by the folder browser; empty when none was chosen (tests replace it).
  virtual QString BrowseForFolder();

 private:
  void UpdateData(bool toMembers);
  void FillList(int group);
  void AddRow(HeaderDefinition* def);
  void SetRowState(int row, int state);
  void UpdateSelectButtons();
  void ReportWrite(bool ok);
  // The `selected` bytes as the dialog found them, given back by Cancel.
  std::vector<std::pair<HeaderDefinition*, uint8_t>> m_initialSelection;
  QPoint m_lastPress;
};
