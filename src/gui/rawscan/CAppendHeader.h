#pragma once
// "Add New Header" (template 144): the list of every file-type definition with Add, Edit and
// Remove. Each row is bound to its own definition.
#include "ui/DialogLook.h"

class QTableWidget;
struct HeaderDefinition;

class CAppendHeader : public CDialog {
  Q_OBJECT

 public:
  enum ControlId : int {
    IDC_LIST = 1012,
    IDC_REMOVE = 1016,
    IDC_HELP = 1052,
    IDC_TITLE = 1300,
    IDC_ADD = 1310,
    IDC_EDIT = 1506,
    IDC_NOTE = 1301,
  };
  static constexpr int kTemplateId = 144;
  static constexpr int kHelpContext = 2;

  explicit CAppendHeader(QWidget* parent = nullptr);
  static const DialogTemplate& Template();

  QTableWidget* List() const { return m_list; }
  // The definition of a row of the list.
  HeaderDefinition* RowDefinition(int row) const;

  void OnAdd();
  void OnEdit();
  void OnRemove();
  // Reads the definitions file again and refills the list, newest record first.
  void ReloadList();

 protected:
  bool OnInitDialog() override;

 private:
  void UpdateButtons();
  QTableWidget* m_list;
};
