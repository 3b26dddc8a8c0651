#pragma once
// The file-name filter of a recovery (template 146), set from the destination dialog's Add
// Filter: name patterns are typed or taken from five preset groups, and the dialog is closed with
// Include (save only the marked files that match a pattern) or Exclude (only those that match
// none). The patterns and the mode are the application's FileFilterList; Cancel takes back the
// patterns added during the dialog.
#include <QString>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ui/DialogLook.h"

class QListWidget;
class XTipComboBox;

constexpr int IDD_ADD_FILE_FILTER = 146;

enum AddFileFilterControl : int {
  IDC_FF_GROUP = 1300,    // "Add File Filter"
  IDC_FF_ADD = 1309,
  IDC_FF_COMBO = 1495,    // the pattern, typed or a preset group
  IDC_FF_LIST = 1496,     // the patterns
  IDC_FF_REMOVE = 1497,
  IDC_FF_INCLUDE = 1498,
  IDC_FF_EXCLUDE = 1025,
  IDC_FF_HELP = 1513,
};

inline constexpr int kAddFileFilterHelpContext = 3;
// The value EndDialog gets from Include and Exclude.
inline constexpr int kFilterChosen = 5;

class CAddFileFilter : public CDialog {
  Q_OBJECT
 public:
  explicit CAddFileFilter(QWidget* parent = nullptr);
  static const DialogTemplate& Template();

  // The patterns of preset group `row` (0-4).
  static const std::vector<const char16_t*>& GroupPatterns(int row);

  QListWidget* m_pList = nullptr;
  XTipComboBox* m_pCombo = nullptr;
  uint16_t m_nShown = 0;      // patterns shown
  uint16_t m_nAtOpen = 0;     // patterns the list held when the dialog opened
  uint8_t m_bFirstMessage = 1;

 protected:
  bool OnInitDialog() override;
  void OnOK() override {}  // Enter never presses a button
  void OnCancel() override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* e) override;
  void OnAdd();
  void OnRemove();
  void OnChoose(uint8_t mode);

 private:
  int m_nChosenRow = -1;  // the preset row picked, until the text is edited
};

// The file-name filter dialog over `parent`; its result is left in the application's filter.
void RunAddFileFilter(QWidget* parent);
